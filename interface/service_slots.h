#pragma once
// Every host operation the module calls, named once: its service table, its
// entry in that table and its signature. The module's call stubs and the
// host's service registry both take their types from here, so the two sides
// cannot disagree about an argument list.
#include <cstdint>

#include "interface/data_set.h"
#include "interface/host_object.h"
#include "interface/math_error.h"
#include "interface/output_delivery.h"
#include "interface/sort_request.h"
#include "interface/step_observer.h"

namespace nuv {

template <int Table, int Entry, typename Signature>
struct ServiceSlot {
  static constexpr int kTable = Table;
  static constexpr int kEntry = Entry;
  using Fn = Signature*;
};

// Service table indexes.
namespace table {
inline constexpr int kKernel = 0;
inline constexpr int kCommon = 1;
inline constexpr int kCollation = 4;
inline constexpr int kTrees = 10;
inline constexpr int kSweep = 11;
inline constexpr int kStep = 30;
inline constexpr int kParser = 31;
inline constexpr int kFiles = 39;
inline constexpr int kSymbols = 40;
inline constexpr int kClock = 155;
inline constexpr int kStringPool = 190;
inline constexpr int kInternalError = 197;
inline constexpr int kDataSets = 203;
inline constexpr int kScanner = 280;
inline constexpr int kOutputValues = 320;
inline constexpr int kOutputSession = 326;
inline constexpr int kSort = 472;
}  // namespace table

namespace svc {
// ---- memory pools and completion (table 30 and 0) ----
using PoolCreate = ServiceSlot<30, 32, HostPool*(std::int64_t initial, std::int64_t block, int flags)>;
using PoolDestroy = ServiceSlot<30, 35, void(HostPool* pool)>;
using PoolRealloc = ServiceSlot<
    30, 34, void*(HostPool* pool, void* block, std::int64_t old_size, std::int64_t new_size, int flags)>;
using PoolCreateInSlot = ServiceSlot<
    0, 112, std::uint32_t(HostPool** slot, std::int64_t zero, std::int64_t block, int flags, int one)>;
using PoolCreateForSession = ServiceSlot<
    0, 118, std::uint32_t(HostPool** slot, std::int64_t zero, std::int64_t block, int flags, Handle session)>;
using MemoryInfo = ServiceSlot<0, 378, int(void* out_record, int zero, int size)>;

using ErrorExit = ServiceSlot<30, 4, int(int code, int second)>;
using StatusMessage = ServiceSlot<30, 130, int(void* null_arg, int status)>;
using GetStepStatus = ServiceSlot<30, 30, int()>;
using SetStepStatus = ServiceSlot<30, 38, int(int status)>;

// ---- messages, log, listing, options, formatting (table 30 and others) ----
using Message = ServiceSlot<30, 70, int(int group, int number, ...)>;
using MessageSecondary = ServiceSlot<30, 72, int(int group, int number, ...)>;
using MessageToBuffer = ServiceSlot<30, 74, int(char* buffer, int size, int group, int number, ...)>;
using MessageText = ServiceSlot<0, 95, int(int group, int number, const char** text, int* length)>;
using LogPrintf = ServiceSlot<30, 77, int(const char* format, ...)>;
using LogDiagnostic = ServiceSlot<30, 89, int(const char* format, ...)>;
using InternalError = ServiceSlot<197, 6, int(const char* format, ...)>;
using FormatToBuffer = ServiceSlot<30, 79, int(char* buffer, int size, const char* format, ...)>;
using NumberedName = ServiceSlot<30, 191,
                                 int(int kind, const char* prefix, int prefix_length, int number, int zero,
                                     char* out, int width)>;
using IntegerToText = ServiceSlot<30, 67, int(std::int64_t value, int width, char* field)>;
using DoubleToText = ServiceSlot<30, 63, int(double value, int width, int decimals, char* buffer)>;
using CheckName = ServiceSlot<30, 193, int(void* null_arg, char* name, int length)>;
using SplitDataSetName = ServiceSlot<30, 182,
                                     int(void* null_arg, const char* name, int length, char* library, int two,
                                         void* member, void* work)>;
using OptionValue = ServiceSlot<30, 41, const char*(const char* name, void* out_area)>;
using OptionValueEx = ServiceSlot<30, 56,
                                  int(const char* name, std::int64_t length_or_number, int, int, int,
                                      char* out, int* length, int, Handle session)>;
using NumericOption =
    ServiceSlot<30, 57, int(const char* name, int length, int, int, int, double* out, int, int)>;
using ReportSwitch = ServiceSlot<30, 138, int(void* null_arg, int a, int b)>;
using StepAttach = ServiceSlot<30, 132, int(Handle session)>;
// The observer the session hands to its steps, or null (the host's own
// service: the step reads it once, at its start).
using StepObserverOf = ServiceSlot<30, 402, StepObserver*(Handle session)>;
using StepRecordA = ServiceSlot<30, 116, void*(void* null_arg)>;
using StepRecordB = ServiceSlot<30, 119, void*(void* null_arg)>;
using StepRecordC = ServiceSlot<30, 117, void*(void* null_arg)>;
using ListingState = ServiceSlot<30, 118, void*(Handle session, void** out_slot)>;
using PutSetMode = ServiceSlot<30, 108, int(void* null_arg, int mode)>;
using PutText = ServiceSlot<30, 106, int(void* stream, const char* text, int length, int column)>;
using PutLineEnd = ServiceSlot<30, 114, int(void* stream, int count)>;
using PutHeading = ServiceSlot<30, 96, int(void* stream, const char* text)>;
using PutInteger = ServiceSlot<30, 110, int(void* stream, std::int64_t value, int width, int mode)>;
using PutPrintf = ServiceSlot<30, 93, int(void* stream, const char* format, ...)>;
using PutRepeated =
    ServiceSlot<30, 107, int(void* stream, const char* character, int one, int count, int one_again)>;
using ListingPrintf = ServiceSlot<30, 75, int(const char* format, ...)>;
using ListingSkipLines = ServiceSlot<30, 314, int(int lines)>;
using ListingNewPage = ServiceSlot<30, 105, int(void* null_arg)>;
using LoadVariableFormats =
    ServiceSlot<30, 3, int(Handle data_set, int code, const std::int32_t* numbers, int count)>;
using FormatOpen = ServiceSlot<30, 347,
                               int(Handle session, Handle encoding, Handle data_set, int code,
                                   std::int32_t* number, int one, int zero, void* engine)>;
using FormatRelease = ServiceSlot<30, 25, int(Handle session, Handle format)>;
using FormatValue = ServiceSlot<30, 184, int(void* request)>;
using FormatMissing = ServiceSlot<30, 186, int(void* request, int zero)>;
using StringPoolCreate = ServiceSlot<190, 22, void*(void* null_arg, std::int64_t size)>;
using StringPoolAlloc = ServiceSlot<190, 23, char*(void* pool, std::int64_t length)>;
using StringPoolReset = ServiceSlot<190, 25, int(void* pool, int, int)>;
using StringPoolDestroy = ServiceSlot<190, 26, int(void* pool)>;
using ScanText = ServiceSlot<280, 7,
                             int(std::uint32_t flags, const char* text, int length, int maximum, int* count,
                                 const char** starts, int* lengths, void* area)>;

// ---- data sets (table 203) and utility files (table 39) ----
using DataSetByGroups = ServiceSlot<203, 59, int(Handle data_set, ByInformation* out, int flag)>;
using DataSetInfo = ServiceSlot<203, 50, int(Handle data_set, int item, void* value)>;
using DataSetRewind = ServiceSlot<203, 5, int(Handle data_set, int code)>;
using DataSetNextGroup = ServiceSlot<203, 4, int(Handle data_set)>;
using DataSetPrepare = ServiceSlot<203, 72, int(Handle data_set)>;
using FindVariable = ServiceSlot<
    203, 60, int(Handle data_set, const char* name, int length, std::int32_t* out_number, int zero)>;
using LayoutBegin = ServiceSlot<203, 63, int(Handle data_set, int count, Handle* out_layout)>;
using LayoutAdd = ServiceSlot<
    203, 61, int(Handle layout, int number, int offset, int zero, int length, int size, int, int)>;
using LayoutEnd = ServiceSlot<203, 62, int(Handle layout, int record_length)>;
using LayoutFetch = ServiceSlot<203, 27, int(Handle layout, void* buffer)>;
// Many rows in one call: reads up to `capacity` further rows of the current
// BY group of the layout's input data set, exactly as that many PipeStep
// calls would (the data set's current observation is the last row read,
// and when the group ends within the call the element's next row is null
// with the end flag, as after the PipeStep that finds the end), and moves
// row i through the layout into records + i * record_stride. *out_count is
// the number of rows read: below `capacity` only at the group's end (0 when
// the group had no further row). The stride must hold the layout's record.
// The caller counts the rows (PipeElement::rows_counted) as a per-row
// reader does. LayoutFetch and PipeStep stay for callers that need the
// data set to stand at each row while they work on it.
using LayoutFetchRows = ServiceSlot<203, 29,
                                    int(Handle layout, void* records, std::int32_t record_stride,
                                        std::int32_t capacity, std::int32_t* out_count)>;
// The raw numeric column that a completed layout maps at byte `offset` of
// its record, from the current BY group's first row on: *out_values views
// the group's values (*out_rows of them, one per row in the order every
// pass reads them), where the host holds them while the data set is open.
// A caller reads them in place instead of copying them through records.
// Null values (status 0) when the layout maps no raw number there or no
// group is current; a failure status for a handle that is not a completed
// layout.
using LayoutColumn = ServiceSlot<
    203, 30, int(Handle layout, std::int32_t offset, const double** out_values, std::int64_t* out_rows)>;
using LayoutRelease = ServiceSlot<203, 23, int(Handle layout)>;
using PipeStep = ServiceSlot<203, 26, int(ObservationReader* reader)>;
using ReaderNext = ServiceSlot<203, 12, int(void* request)>;
using ReaderRestart = ServiceSlot<203, 18, int(void* request)>;
using RowNumericValue = ServiceSlot<203, 21, int(Handle row, int number, double* out)>;
using RowFormattedValue = ServiceSlot<203, 22, int(Handle row, int number, int width, char* out)>;
using RowCharacterValue = ServiceSlot<203, 20, int(Handle row, int number, int length, char* out)>;
using DataSetCreate = ServiceSlot<203, 53, int(Handle* out_data_set, const DataSetNameRecord* name)>;
using OutputVariablesBegin =
    ServiceSlot<203, 71, int(Handle data_set, int count, int thirty_two, Handle* out_definitions)>;
using VariableDescInit = ServiceSlot<203, 66, int(VariableAttributes* description, int kind)>;
using OutputVariableAdd =
    ServiceSlot<203, 69,
                int(Handle definitions, const VariableAttributes* description, int source_number,
                    const void* value_address, int flags, int, Handle source_data_set)>;
using OutputVariablesCopy =
    ServiceSlot<203, 68, int(Handle definitions, Handle source, const std::int32_t* numbers, int count, int)>;
using OutputVariablesEnd = ServiceSlot<203, 70, int(Handle definitions)>;
using WriteObservation = ServiceSlot<203, 28, int(Handle writer, int status)>;
using WriterRelease = ServiceSlot<203, 25, int(Handle writer)>;
// mode 0 completes an output data set; kDataSetCloseDiscard drops it unwritten.
using DataSetClose = ServiceSlot<203, 11, int(Handle data_set, int mode)>;
inline constexpr int kDataSetCloseDiscard = 1;
using MemberDelete = ServiceSlot<
    203, 97, int(Handle session, const DataSetNameRecord* name, const char* member_type, int, double, int)>;

using FileOpen = ServiceSlot<39, 7, int(Handle* out_file, const UtilityFileOptions* options)>;
using FileClose = ServiceSlot<39, 3, int(Handle file, int one)>;
using FileSeek = ServiceSlot<39, 8, int(Handle file, std::int64_t offset)>;
using FileSeekLarge = ServiceSlot<39, 77, int(Handle file, double offset)>;
using FileRead = ServiceSlot<39, 9, int(Handle file, void* buffer, std::int64_t length)>;
using FileWrite = ServiceSlot<39, 11, int(Handle file, const void* buffer, std::int64_t length)>;
using PipeStatus = ServiceSlot<39, 39, int(void* element_or_reader, int status, int side)>;
using VariableAttributesOf = ServiceSlot<39, 42, int(Handle data_set, int number, VariableAttributes** out)>;
using SaveState = ServiceSlot<39, 170, int(void* record80, int zero)>;
using RestoreState = ServiceSlot<39, 41, int(void* record80, int zero)>;

// ---- output delivery (tables 320 and 326) ----
using OutputOpen = ServiceSlot<326, 27, int(Handle* out_session, Handle session, TaskRecord* task)>;
using OutputText = ServiceSlot<320, 18, void*(const char* text, std::int64_t length)>;
using OutputTextFromMessage = ServiceSlot<320, 16, void*(int group, int number)>;
using OutputTextFromMessageArgs = ServiceSlot<320, 17, void*(int group, int number, ...)>;
using OutputTextPrintf = ServiceSlot<320, 19, void*(const char* format, ...)>;

// ---- kernel and small services ----
using MakeThunk = ServiceSlot<
    0, 76, int(ServiceRoutine routine, ServiceRoutine* out_thunk, Handle session, void* host_data)>;
using Release = ServiceSlot<1, 6, int(void* thunk_or_object)>;
using LoadModule = ServiceSlot<0, 85, int(Handle* out_module, const char* name, int, int, int, int)>;
using ModuleEntry = ServiceSlot<0, 81, ServiceRoutine(Handle module)>;
using Upcase = ServiceSlot<0, 331, int(const char* text, int length, char* out)>;
using CompareNames = ServiceSlot<1, 44, int(const char* text, const char* other, int length)>;
using CompareCollated =
    ServiceSlot<4, 65, int(const char* text, int length, const char* other, int other_length, int flags)>;
using ParseNumber =
    ServiceSlot<0, 320, int(const char* text, int length, int zero, int* out_used, double* out_value)>;
using SessionEncoding = ServiceSlot<0, 412, Handle(void* null_arg)>;
using EventListInit = ServiceSlot<0, 149, int(void* wait_list, void* entry)>;
using EventWait = ServiceSlot<0, 171, int(void* null_arg, int, int, void* wait_list)>;
using EventListFinish = ServiceSlot<0, 211, int()>;
using TreeInsert = ServiceSlot<10, 2, void*(void* root, void* node, int key_length, void* context)>;
using TreePrepareWalk = ServiceSlot<10, 3, int(void* root)>;
using Sweep = ServiceSlot<
    11, 2, int(double* packed, int pivot, int order, char* status, double* work, double tolerance)>;
using SymbolNumber = ServiceSlot<40, 29, int(void* symbol_table, const char* name, int length, double* out)>;
using SessionSymbolTable = ServiceSlot<31, 277, void*(Handle session)>;
using Clock = ServiceSlot<155, 4, double()>;
using SortRun = ServiceSlot<472, 2, int(SortRequest* request)>;
// The engine's own routines, placed in every SortRequest through module stubs.
using SortRoutineSignature = int(SortRequest* request, void* first, void* second, void* third);
using SortRoutineA = ServiceSlot<472, 5, SortRoutineSignature>;
using SortRoutineB = ServiceSlot<472, 6, SortRoutineSignature>;
using SortRoutineC = ServiceSlot<472, 7, SortRoutineSignature>;
using SortRoutineD = ServiceSlot<472, 8, SortRoutineSignature>;
using SortRoutineE = ServiceSlot<472, 9, SortRoutineSignature>;
using MathError = ServiceSlot<1, 2, int(MathException* exception)>;
}  // namespace svc

}  // namespace nuv
