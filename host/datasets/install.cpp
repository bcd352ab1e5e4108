/*
 * Binds the host's data-set, utility-file and sort handlers to a service registry. Each nuv::svc
 * type, given as a template argument, is paired with the address of a function in
 * dataset_services; no handler runs here. The first call in the process also registers a describer
 * that turns failure statuses into texts. Later calls skip that step but still fill whichever
 * registry they are given.
 */
#include <optional>
#include <string>

#include "host/core/host_status.h"
#include "host/core/service_families.h"
#include "host/datasets/services.h"
#include "host/datasets/status_text.h"

namespace nuvhost {

// Data-set and utility-file services (tables 203 and 39).
void InstallDataSetServices(ServiceRegistry& registry) {
  // The texts of the failure statuses, for HostStatusMessage; once per process.
  static const bool described = [] {
    // The lambda captures nothing, so it depends on no local of this function. An empty optional
    // means there is no text: 0 and 4 stop at the first test, a negative status only when
    // DescribeHostStatus returns null.
    RegisterStatusDescriber([](int status) -> std::optional<std::string> {
      if (status >= 0) return std::nullopt;  // positive statuses are ordinary outcomes
      if (const char* text = DescribeHostStatus(status)) return std::string(text);
      return std::nullopt;
    });
    // The value itself is of no interest: initialising the static runs the outer lambda, which the
    // language does once even when threads arrive together.
    return true;
  }();
  (void)described;
  namespace s = nuv::svc;
  namespace d = dataset_services;
  registry.Install<s::DataSetByGroups>(&d::DataSetByGroups);
  registry.Install<s::DataSetInfo>(&d::DataSetInfo);
  registry.Install<s::DataSetRewind>(&d::DataSetRewind);
  registry.Install<s::DataSetNextGroup>(&d::DataSetNextGroup);
  registry.Install<s::DataSetPrepare>(&d::DataSetPrepare);
  registry.Install<s::FindVariable>(&d::FindVariable);
  registry.Install<s::LayoutBegin>(&d::LayoutBegin);
  registry.Install<s::LayoutAdd>(&d::LayoutAdd);
  registry.Install<s::LayoutEnd>(&d::LayoutEnd);
  registry.Install<s::LayoutFetch>(&d::LayoutFetch);
  registry.Install<s::LayoutFetchRows>(&d::LayoutFetchRows);
  registry.Install<s::LayoutColumn>(&d::LayoutColumn);
  registry.Install<s::LayoutRelease>(&d::LayoutRelease);
  registry.Install<s::PipeStep>(&d::PipeStep);
  registry.Install<s::ReaderNext>(&d::ReaderNext);
  registry.Install<s::ReaderRestart>(&d::ReaderRestart);
  registry.Install<s::RowNumericValue>(&d::RowNumericValue);
  registry.Install<s::RowFormattedValue>(&d::RowFormattedValue);
  registry.Install<s::RowCharacterValue>(&d::RowCharacterValue);
  registry.Install<s::DataSetCreate>(&d::DataSetCreate);
  registry.Install<s::OutputVariablesBegin>(&d::OutputVariablesBegin);
  registry.Install<s::VariableDescInit>(&d::VariableDescInit);
  registry.Install<s::OutputVariableAdd>(&d::OutputVariableAdd);
  registry.Install<s::OutputVariablesCopy>(&d::OutputVariablesCopy);
  registry.Install<s::OutputVariablesEnd>(&d::OutputVariablesEnd);
  registry.Install<s::WriteObservation>(&d::WriteObservation);
  registry.Install<s::WriterRelease>(&d::WriterRelease);
  registry.Install<s::DataSetClose>(&d::DataSetClose);
  registry.Install<s::MemberDelete>(&d::MemberDelete);

  registry.Install<s::FileOpen>(&d::FileOpen);
  registry.Install<s::FileClose>(&d::FileClose);
  registry.Install<s::FileSeek>(&d::FileSeek);
  registry.Install<s::FileSeekLarge>(&d::FileSeekLarge);
  registry.Install<s::FileRead>(&d::FileRead);
  registry.Install<s::FileWrite>(&d::FileWrite);
  registry.Install<s::PipeStatus>(&d::PipeStatus);
  registry.Install<s::VariableAttributesOf>(&d::VariableAttributesOf);
  registry.Install<s::SaveState>(&d::SaveState);
  registry.Install<s::RestoreState>(&d::RestoreState);

  registry.Install<s::SortRun>(&d::SortRun);
  // From here the service names end in bare letters, so only the handler tells what is bound. The
  // two names no longer match as they do above; keep each letter with its handler when moving
  // lines.
  registry.Install<s::SortRoutineA>(&d::SortReadRuns);
  registry.Install<s::SortRoutineB>(&d::SortCompareRecords);
  registry.Install<s::SortRoutineC>(&d::SortMergeRuns);
  registry.Install<s::SortRoutineD>(&d::SortRewindOutput);
  registry.Install<s::SortRoutineE>(&d::SortReleaseRuns);
}

}  // namespace nuvhost
