#pragma once
// Input and output data sets, the observation reader, utility files.
#include <cstdint>

#include "interface/data_set.h"
#include "module/host/call_layer.h"

namespace kestrel {

using nuv::Handle;

// Rewind codes.
inline constexpr int kRewindBeforeFirst = 70;
inline constexpr int kRewindGroupStart = 66;

inline int HostDataSetByGroups(Handle ds, nuv::ByInformation* out, int flag) {
  return CallHost<nuv::svc::DataSetByGroups>(ds, out, flag);
}
inline int xoinfo(Handle ds, int item, void* value) {
  return CallHost<nuv::svc::DataSetInfo>(ds, item, value);
}
inline int HostDataSetRewind(Handle ds, int code) { return CallHost<nuv::svc::DataSetRewind>(ds, code); }
inline int HostDataSetNextGroup(Handle ds) { return CallHost<nuv::svc::DataSetNextGroup>(ds); }
inline int HostDataSetPrepare(Handle ds) { return CallHost<nuv::svc::DataSetPrepare>(ds); }
inline int HostFindVariable(Handle ds, const char* name, int length, std::int32_t* number) {
  return CallHost<nuv::svc::FindVariable>(ds, name, length, number, 0);
}
inline int HostLayoutBegin(Handle ds, int count, Handle* layout) {
  return CallHost<nuv::svc::LayoutBegin>(ds, count, layout);
}
inline int HostLayoutAdd(Handle layout, int number, int offset, int length, int size) {
  return CallHost<nuv::svc::LayoutAdd>(layout, number, offset, 0, length, size, 0, 0);
}
inline int HostLayoutEnd(Handle layout, int record_length = 0) {
  return CallHost<nuv::svc::LayoutEnd>(layout, record_length);
}
inline int HostLayoutFetch(Handle layout, void* buffer) {
  return CallHost<nuv::svc::LayoutFetch>(layout, buffer);
}
// Up to `capacity` further rows of the current group into records
// `record_stride` bytes apart; *count rows were read (fewer only at the
// group's end). The caller counts them on the element as ReadNextRow does.
inline int HostLayoutFetchRows(Handle layout, void* records, std::int32_t record_stride,
                               std::int32_t capacity, std::int32_t* count) {
  return CallHost<nuv::svc::LayoutFetchRows>(layout, records, record_stride, capacity, count);
}
// The current group's values of the raw number a layout maps at `offset`
// of its record, viewed where the host holds them (see svc::LayoutColumn).
inline int HostLayoutColumn(Handle layout, std::int32_t offset, const double** values, std::int64_t* rows) {
  return CallHost<nuv::svc::LayoutColumn>(layout, offset, values, rows);
}
inline int HostLayoutRelease(Handle layout) { return CallHost<nuv::svc::LayoutRelease>(layout); }
inline int HostPipeStep(nuv::ObservationReader* reader) { return CallHost<nuv::svc::PipeStep>(reader); }
inline int HostReaderNext(void* request) { return CallHost<nuv::svc::ReaderNext>(request); }
inline int HostReaderRestart(void* request) { return CallHost<nuv::svc::ReaderRestart>(request); }
inline int HostRowNumericValue(Handle row, int number, double* out) {
  return CallHost<nuv::svc::RowNumericValue>(row, number, out);
}
inline int HostRowFormattedValue(Handle row, int number, int width, char* out) {
  return CallHost<nuv::svc::RowFormattedValue>(row, number, width, out);
}
inline int HostRowCharacterValue(Handle row, int number, int length, char* out) {
  return CallHost<nuv::svc::RowCharacterValue>(row, number, length, out);
}
inline int HostDataSetCreate(Handle* out, const nuv::DataSetNameRecord* name) {
  return CallHost<nuv::svc::DataSetCreate>(out, name);
}
inline int HostOutputVariablesBegin(Handle ds, int count, Handle* definitions) {
  return CallHost<nuv::svc::OutputVariablesBegin>(ds, count, 32, definitions);
}
inline int HostVariableDescInit(nuv::VariableAttributes* description, int kind = 0) {
  return CallHost<nuv::svc::VariableDescInit>(description, kind);
}
inline int HostOutputVariableAdd(Handle definitions, const nuv::VariableAttributes* description,
                                 int source_number, const void* value_address, int flags,
                                 Handle source_data_set = nullptr) {
  return CallHost<nuv::svc::OutputVariableAdd>(definitions, description, source_number, value_address, flags,
                                               0, source_data_set);
}
inline int HostOutputVariablesCopy(Handle definitions, Handle source, const std::int32_t* numbers,
                                   int count) {
  return CallHost<nuv::svc::OutputVariablesCopy>(definitions, source, numbers, count, 0);
}
inline int HostOutputVariablesEnd(Handle definitions) {
  return CallHost<nuv::svc::OutputVariablesEnd>(definitions);
}
inline int HostWriteObservation(Handle writer, int status = 0) {
  return CallHost<nuv::svc::WriteObservation>(writer, status);
}
inline int HostWriterRelease(Handle writer) { return CallHost<nuv::svc::WriterRelease>(writer); }
inline int HostDataSetClose(Handle ds) { return CallHost<nuv::svc::DataSetClose>(ds, 0); }
// Drops a data set the step will not write (its statement was ignored).
inline int HostDataSetDiscard(Handle ds) {
  return CallHost<nuv::svc::DataSetClose>(ds, nuv::svc::kDataSetCloseDiscard);
}
inline int HostMemberDelete(Handle session, const nuv::DataSetNameRecord* name) {
  return CallHost<nuv::svc::MemberDelete>(session, name, "DATA", 0, 0.0, -1000);
}

inline int HostFileOpen(Handle* out, const nuv::UtilityFileOptions* options) {
  return CallHost<nuv::svc::FileOpen>(out, options);
}
inline int HostFileClose(Handle file) { return CallHost<nuv::svc::FileClose>(file, 1); }
inline int HostFileSeek(Handle file, std::int64_t offset) {
  return CallHost<nuv::svc::FileSeek>(file, offset);
}
inline int HostFileSeekLarge(Handle file, double offset) {
  return CallHost<nuv::svc::FileSeekLarge>(file, offset);
}
inline int HostFileRead(Handle file, void* buffer, std::int64_t length) {
  return CallHost<nuv::svc::FileRead>(file, buffer, length);
}
inline int HostFileWrite(Handle file, const void* buffer, std::int64_t length) {
  return CallHost<nuv::svc::FileWrite>(file, buffer, length);
}
inline int HostPipeStatus(void* element_or_reader, int status, int side) {
  return CallHost<nuv::svc::PipeStatus>(element_or_reader, status, side);
}
inline int HostVariableAttributes(Handle ds, int number, nuv::VariableAttributes** out) {
  return CallHost<nuv::svc::VariableAttributesOf>(ds, number, out);
}
inline bool IsNoSuchVariable(int status) {
  return (static_cast<std::uint32_t>(status) & nuv::kNoSuchVariableMask) == nuv::kNoSuchVariableStatus;
}

// Fills the options record of a utility file ("UTILITY ").
nuv::UtilityFileOptions UtilityFileOptionsRecord();

// Reads one row through the reader block; returns true when a row was read.
// When counting, rows are counted on the element and end/errors are handed
// back to the host.
bool ReadNextRow(nuv::ObservationReader* reader, bool counting);

}  // namespace kestrel
