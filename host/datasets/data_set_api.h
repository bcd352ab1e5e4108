#pragma once
// The host's C++ interface to its data sets, for the statement parser (which
// opens the DATA= input and the OUT=/OUTEST= outputs of a step), the step
// runner and the tests. The module reaches the same data sets through the
// service tables (install.cpp). Functions that can fail return an Outcome
// whose message names the data set, file, line or variable; they write
// nothing to the log: the caller reports the message in its own context.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/core/message_subjects.h"
#include "host/core/service_families.h"
#include "host/datasets/member_names.h"
#include "host/datasets/outcome.h"
#include "interface/data_set.h"

// The data sets' step end and the origin of a character value are declared
// in the core (service_families.h, message_subjects.h), which calls them.
namespace nuvhost {

struct DataSetResult {
  nuv::Handle handle = nullptr;  // the data set; also its host-run pipe element
  Outcome outcome;
  bool ok() const { return outcome.ok(); }
};

// Opens "lib.member" or "member" (WORK) for input: the whole file is read
// into memory now and checked (header, row lengths, quoting).
DataSetResult OpenInputDataSet(std::string_view name);
DataSetResult OpenInputDataSet(const DataSetName& name);

struct ByVariable {
  std::string name;
  bool descending = false;
};
// Sets the BY variables of an input data set (none: one group, the whole
// data set) and checks the order of its observations unless `notsorted`.
// The data set then stands before its first BY group.
Outcome SetByVariables(nuv::Handle data_set, std::span<const ByVariable> variables, bool notsorted);

// Opens a data set for output: its observations go to a temporary file in
// the library's directory until it is closed.
DataSetResult CreateOutputDataSet(std::string_view name);
DataSetResult CreateOutputDataSet(const DataSetName& name);

// Closes a data set. An output data set is completed and renamed into place
// (replacing an older data set of the same name); one whose variables were
// never defined is discarded with a failure.
Outcome CloseDataSet(nuv::Handle data_set);
// Closes a data set without completing it: an output data set leaves no file.
Outcome DiscardDataSet(nuv::Handle data_set);
// Deletes a data set's file.
Outcome DeleteDataSet(const DataSetName& name);

// Facts about an open data set, for the parser (null/0/-1 for a handle that
// is not an open data set).
std::string DataSetDisplayName(nuv::Handle data_set);
int VariableCount(nuv::Handle data_set);
int FindVariableNumber(nuv::Handle data_set, std::string_view name);  // 1-based; 0 when none
// The host's attribute record of variable `number` (1-based); valid while
// the data set is open.
const nuv::VariableAttributes* VariableAttributesOf(nuv::Handle data_set, int number);
// Input: its observations; output: those written so far.
std::int64_t ObservationCount(nuv::Handle data_set);
// Data-set type and label set through xoinfo 21 and 22 (output data sets).
std::string DataSetType(nuv::Handle data_set);
std::string DataSetLabel(nuv::Handle data_set);

// xoinfo also reaches objects of other host services (the data views of the
// output-delivery service). A handler installed here answers xoinfo for any
// handle that is not one of these data sets; it returns the status.
using ForeignInfoHandler = std::function<int(nuv::Handle object, int item, void* value)>;
void SetForeignInfoHandler(ForeignInfoHandler handler);
const ForeignInfoHandler& CurrentForeignInfoHandler();

}  // namespace nuvhost
