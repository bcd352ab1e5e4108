#pragma once
// The routines of table 203 (data sets) and table 39 (utility files and
// variable attributes) that the module calls; install.cpp puts them in the
// service tables. Each returns 0 on success; a failure returns a negative
// status of status_text.h after an ERROR line in the log.
//
// Choices of this host where the module leaves them open:
// - Every pipe element is run by the host (flag 1): HostPipeStep leaves the
//   next row's handle at element +48, null at the group's end (and sets the
//   end flag 2). The element of a data set is the data set's handle itself.
// - The BY-information record (HostDataSetByGroups, xoinfo 95): first int the
//   number of variables of the data set, second int the number of BY
//   variables, then a pointer to their (1-based) variable numbers, valid while
//   the data set is open. The flag argument of HostDataSetByGroups is not used.
// - xoinfo items: 2 the number of variables (int32); 3 the number of
//   observations (int64; written so far for an output data set); 18 the
//   handle of the current observation (void*, null when none); 21 sets the
//   type (8 characters, blank-padded) and 22 the label (16-bit length, then
//   the text, at most 256 bytes) of an output data set; 95 as above. Handles
//   of other services go to the handler of SetForeignInfoHandler.
// - HostDataSetPrepare does nothing but check its data set.
// - HostReaderNext returns kEndOfGroup (1) when the group has no further row.
// - Layouts: size 8 copies the raw value (a double, or the characters
//   blank-padded to the length), size 4 the formatted value in the length.
//   Formatted values: numbers right-aligned with as many digits as fit,
//   missing values as "." or the letter; character values left-aligned.
// - HostVariableDescInit zeroes the record and sets numeric, length 8 (or
//   character when the kind argument is 2).
// - The third argument (32) of HostOutputVariablesBegin, the flags of
//   HostOutputVariableAdd and the status of HostWriteObservation are not used.
// - Utility files are anonymous temporary files, gone when closed, at the
//   end of the step or when the process ends. HostSaveState and
//   HostRestoreState have no state to keep and return 0.
#include <cstdint>

#include "interface/data_set.h"
#include "interface/service_slots.h"
#include "interface/sort_request.h"

namespace nuvhost::dataset_services {

using nuv::Handle;

int DataSetByGroups(Handle data_set, nuv::ByInformation* out, int flag);
int DataSetInfo(Handle data_set, int item, void* value);
int DataSetRewind(Handle data_set, int code);
int DataSetNextGroup(Handle data_set);
int DataSetPrepare(Handle data_set);
int FindVariable(Handle data_set, const char* name, int length, std::int32_t* out_number, int zero);
int LayoutBegin(Handle data_set, int count, Handle* out_layout);
int LayoutAdd(Handle layout, int number, int offset, int zero, int length, int size, int, int);
int LayoutEnd(Handle layout, int record_length);
int LayoutFetch(Handle layout, void* buffer);
int LayoutFetchRows(Handle layout, void* records, std::int32_t record_stride, std::int32_t capacity,
                    std::int32_t* out_count);
int LayoutColumn(Handle layout, std::int32_t offset, const double** out_values, std::int64_t* out_rows);
int LayoutRelease(Handle layout);
int PipeStep(nuv::ObservationReader* reader);
int ReaderNext(void* request);
int ReaderRestart(void* request);
int RowNumericValue(Handle row, int number, double* out);
int RowFormattedValue(Handle row, int number, int width, char* out);
int RowCharacterValue(Handle row, int number, int length, char* out);

int DataSetCreate(Handle* out_data_set, const nuv::DataSetNameRecord* name);
int OutputVariablesBegin(Handle data_set, int count, int thirty_two, Handle* out_definitions);
int VariableDescInit(nuv::VariableAttributes* description, int kind);
int OutputVariableAdd(Handle definitions, const nuv::VariableAttributes* description, int source_number,
                      const void* value_address, int flags, int, Handle source_data_set);
int OutputVariablesCopy(Handle definitions, Handle source, const std::int32_t* numbers, int count, int);
int OutputVariablesEnd(Handle definitions);
int WriteObservation(Handle writer, int status);
int WriterRelease(Handle writer);
int DataSetClose(Handle data_set, int zero);
int MemberDelete(Handle session, const nuv::DataSetNameRecord* name, const char* member_type, int, double,
                 int);

int FileOpen(Handle* out_file, const nuv::UtilityFileOptions* options);
int FileClose(Handle file, int one);
int FileSeek(Handle file, std::int64_t offset);
int FileSeekLarge(Handle file, double offset);
int FileRead(Handle file, void* buffer, std::int64_t length);
int FileWrite(Handle file, const void* buffer, std::int64_t length);
int PipeStatus(void* element_or_reader, int status, int side);
int VariableAttributesOf(Handle data_set, int number, nuv::VariableAttributes** out);
int SaveState(void* record80, int zero);
int RestoreState(void* record80, int zero);

// Table 472: the sort engine (sort_services.cpp) and its five routines.
int SortRun(nuv::SortRequest* request);
int SortReadRuns(nuv::SortRequest* request, void* input, void* work, void* unused);
int SortCompareRecords(nuv::SortRequest* request, void* left, void* right, void* unused);
int SortMergeRuns(nuv::SortRequest* request, void* unused1, void* unused2, void* unused3);
int SortRewindOutput(nuv::SortRequest* request, void* unused1, void* unused2, void* unused3);
int SortReleaseRuns(nuv::SortRequest* request, void* unused1, void* unused2, void* unused3);

}  // namespace nuvhost::dataset_services
