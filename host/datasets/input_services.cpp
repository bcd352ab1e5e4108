// Table 203: the input data set, its BY groups, the reader and read layouts.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "host/datasets/data_set_api.h"
#include "host/datasets/input_cursor.h"
#include "host/datasets/registry.h"
#include "host/datasets/service_report.h"
#include "host/datasets/services.h"
#include "host/datasets/value_text.h"

namespace nuvhost {
namespace dataset_services {
// Declared ahead of its definition further down because the routine table below needs the
// function's address first.
int InputElementRead(nuv::ObservationReader* reader);
}  // namespace dataset_services
const nuv::PipeRoutineTable kInputElementRoutines{&dataset_services::InputElementRead};
}  // namespace nuvhost

namespace nuvhost::dataset_services {

namespace {

// Item codes accepted by DataSetInfo. The item decides what the value area must hold: a 4-byte
// count for 2, an 8-byte count for 3, a pointer for 18, a ByInformation record for 95, and the
// caller's own text for 21 and 22. Any other code ends in kUnsupportedItem.
constexpr int kInfoVariableCount = 2;
constexpr int kInfoObservationCount = 3;
// The one item whose value area may be null, see needs_value in DataSetInfo.
constexpr int kInfoCurrentObservation = 18;
constexpr int kInfoType = 21;
constexpr int kInfoLabel = 22;
constexpr int kInfoByInformation = 95;
// Upper bound on the bytes read from the caller's type text, which therefore needs no terminator
// when it fills the field.
constexpr std::size_t kTypeFieldLength = 8;
// The failure text in SetOutputInfo spells this limit out as 256, so the two have to change
// together.
constexpr std::size_t kMaxLabelLength = 256;

// Shared failure for services that accept input data sets only. It reports the same text when the
// handle is unknown and when it belongs to an output data set, since FindInput yields null for
// both.
int NotAnInput(const char* service, const void* handle) {
  return ReportFailure(ds_status::kInvalidHandle, std::string(service) + ": the handle " +
                                                      HandleText(handle) + " is not an open input data set");
}

// The BY-information record: variables of the data set, BY variables, and
// the BY variables' numbers.
void FillByInformation(DataSet& data_set, nuv::ByInformation* out) {
  out->variable_count = data_set.VariableCount();
  out->by_count = 0;
  out->numbers = nullptr;
  if (data_set.kind == DataSetKind::Input) {
    auto& input = static_cast<InputDataSet&>(data_set);
    out->by_count = static_cast<std::int32_t>(input.by_numbers.size());
    out->numbers = input.by_numbers.empty() ? nullptr : input.by_numbers.data();
  }
}

// Stores the type or label in the output data set. The caller has already checked that value is
// not null and that item is one of these two codes: whatever is not kInfoType is handled as a
// label.
int SetOutputInfo(OutputDataSet& output, int item, const void* value) {
  if (item == kInfoType) {
    const auto* text = static_cast<const char*>(value);
    // strnlen stops at a terminator or after 8 bytes, whichever comes first, so a blank-padded
    // "DATA    " without a terminator is stored as "DATA".
    output.type = std::string(TrimBlanks(std::string_view(text, strnlen(text, kTypeFieldLength))));
    return ds_status::kOk;
  }
  // A label arrives as a 2-byte length followed directly by its bytes: "Sales" is the number 5 and
  // then five characters. memcpy reads the length because the area need not be aligned for a
  // 16-bit value.
  std::uint16_t length = 0;
  std::memcpy(&length, value, sizeof length);
  // A label that is too long is refused, not cut, and the previous label stays as it was.
  if (length > kMaxLabelLength) {
    return ReportFailure(ds_status::kInvalidArgument,
                         "xoinfo: the label of the data set " + output.Display() + " has " +
                             std::to_string(length) + " bytes (at most 256 allowed)");
  }
  output.label.assign(static_cast<const char*>(value) + sizeof length, length);
  return ds_status::kOk;
}

// One entry of a layout for row `row`: the kind chosen when the entry was
// added says how, so a numeric raw value is a plain 8-byte copy.
inline void WriteLayoutValue(const LayoutEntry& entry, std::size_t row, char* target) {
  const Column& column = *entry.column;
  switch (entry.kind) {
    case LayoutValueKind::kNumber:
      // memcpy instead of an assignment, because an entry may sit at any offset of the record and
      // the target may not be aligned for a double.
      std::memcpy(target, column.numbers.data() + row, sizeof(double));
      break;
    case LayoutValueKind::kText:
      CopyPadded(column.texts[row], static_cast<std::size_t>(entry.length), target);
      break;
    case LayoutValueKind::kFormattedNumber:
      FormatNumberInWidth(column.numbers[row], entry.length, target);
      break;
  }
}

// The column's type decides before the formatted flag: a character column is kText whether or not
// a formatted value was asked for. The flag matters for numeric columns alone.
LayoutValueKind ValueKindOf(const Column& column, bool formatted) {
  if (column.is_character) return LayoutValueKind::kText;
  return formatted ? LayoutValueKind::kFormattedNumber : LayoutValueKind::kNumber;
}

// Takes the entries by value because it sorts them; the layout's own order must survive, as
// PlanLayoutFetch relies on it when entries overlap.
bool EntriesOverlap(std::vector<LayoutEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const LayoutEntry& a, const LayoutEntry& b) { return a.offset < b.offset; });
  // After sorting, checking neighbours is enough: an entry that reaches into a later one also
  // reaches into the one right after it. Entries of 8 bytes at offsets 0 and 8 only touch (0 + 8 >
  // 8 is false), while offsets 0 and 4 overlap (8 > 4). The sum is taken in 64 bits so that a
  // large offset cannot overflow.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (static_cast<std::int64_t>(entries[i - 1].offset) + entries[i - 1].length > entries[i].offset)
      return true;
  }
  return false;
}

// The fetch's plan of a completed layout (see Layout).
void PlanLayoutFetch(Layout& layout) {
  // LayoutEnd does not refuse a layout that is already complete, so both lists are emptied first;
  // otherwise a second call would append the same entries again.
  layout.number_copies.clear();
  layout.other_entries.clear();
  // Where entries share bytes, the one added later has to win. Splitting numbers from the rest
  // would change the order of writing, so the whole list goes to other_entries in the order of the
  // LayoutAdd calls and number_copies stays empty.
  if (EntriesOverlap(layout.entries)) {
    layout.other_entries = layout.entries;
    return;
  }
  for (const LayoutEntry& entry : layout.entries) {
    if (entry.kind == LayoutValueKind::kNumber) {
      // Keeps the raw address of the column's values, so each fetch only adds the row. The plan is
      // valid only while the column's storage stays in place.
      layout.number_copies.push_back(LayoutNumberCopy{entry.column->numbers.data(), entry.offset});
    } else {
      layout.other_entries.push_back(entry);
    }
  }
}

// The data set and row of a row handle (owner null when it is none). The
// data set whose rows the thread read last is tried first, without the
// registry's lock.
RowRecord FindRowFast(const void* row_handle) {
  // The remembered owner belongs to one thread, so reading and replacing it needs no lock. It
  // counts only while the registry's generation equals the one stored with it.
  thread_local const InputDataSet* owner = nullptr;
  thread_local std::uint64_t owner_generation = 0;
  Registry& registry = Registry::Instance();
  // Read before the lock is taken. If the registry changes in between, the new owner is stored
  // with the older number, and the next call merely looks it up again. Reading it after the
  // search, outside the lock, could pair an old owner with a newer number.
  const std::uint64_t generation = registry.generation();
  if (owner != nullptr && owner_generation == generation) {
    const std::int64_t row = owner->row_handles.RowOf(row_handle);
    // A negative row means the handle is not one of this owner's rows. It may still belong to
    // another data set, so the search goes on in the registry.
    if (row >= 0) return RowRecord{owner, row};
  }
  std::shared_lock lock(registry.mutex());
  const RowRecord record = registry.FindRow(row_handle);
  // A failed search stores a null owner, which makes the next call go to the registry again.
  owner = record.owner;
  owner_generation = generation;
  return record;
}

// The input data set of a handle, through the thread's lookup cache.
InputDataSet* FindInputFast(const void* handle) {
  // One cache per thread. The lambda is the lookup in the registry that the cache falls back on.
  thread_local LookupCache<InputDataSet> cache;
  return cache.Get(handle, [handle](const Registry& registry) { return registry.FindInput(handle); });
}

// Works as FindInputFast but with a cache of its own, so a service that needs both the layout and
// its data set, such as LayoutFetchRows, does not push one out with the other.
Layout* FindLayoutFast(const void* handle) {
  thread_local LookupCache<Layout> cache;
  return cache.Get(handle, [handle](const Registry& registry) { return registry.FindLayout(handle); });
}

// A row handle and variable number checked for the row-value services.
const Column* RowColumn(const char* service, const void* row_handle, int number, std::size_t* row,
                        int* status) {
  // On failure the result is null and *status holds the code to return; *row is then left alone.
  // On success *status is left alone, which is why callers start it at kOk.
  const RowRecord record = FindRowFast(row_handle);
  if (record.owner == nullptr) {
    *status = ReportFailure(ds_status::kInvalidHandle,
                            std::string(service) + ": " + HandleText(row_handle) +
                                " is not the handle of an observation of an open data set");
    return nullptr;
  }
  const InputDataSet& data_set = *record.owner;
  // Variable numbers start at 1. This check has to come before the column is taken below, where
  // number - 1 is used as an unchecked index: variable 1 is columns[0].
  if (data_set.Variable(number) == nullptr) {
    *status = ReportFailure(ds_status::kInvalidArgument, std::string(service) + ": the data set " +
                                                             data_set.Display() + " has no variable number " +
                                                             std::to_string(number));
    return nullptr;
  }
  *row = static_cast<std::size_t>(record.index);
  return &data_set.table.columns[static_cast<std::size_t>(number - 1)];
}

}  // namespace

// Gives the same record as item 95 of DataSetInfo, but refuses output data sets, which that item
// answers with no BY variables.
int DataSetByGroups(Handle handle, nuv::ByInformation* out, int /*flag*/) {
  return GuardService("HostDataSetByGroups", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    InputDataSet* data_set = Registry::Instance().FindInput(handle);
    if (data_set == nullptr) return NotAnInput("HostDataSetByGroups", handle);
    if (out == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument,
                           "HostDataSetByGroups: no BY-information record was given");
    }
    FillByInformation(*data_set, out);
    return ds_status::kOk;
  });
}

int DataSetInfo(Handle handle, int item, void* value) {
  return GuardService("xoinfo", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    DataSet* data_set = Registry::Instance().FindDataSet(handle);
    if (data_set == nullptr) {
      // A handle unknown to the registry may belong to someone else, so a registered handler gets
      // the request unchanged and its result is returned as it is.
      const ForeignInfoHandler& foreign = CurrentForeignInfoHandler();
      if (foreign) {
        // The handler runs without the registry's lock. Were it still held, a handler that calls
        // one of the locking services would wait for a lock its own thread owns.
        lock.unlock();
        return foreign(handle, item, value);
      }
      return ReportFailure(ds_status::kInvalidHandle,
                           "xoinfo: the handle " + HandleText(handle) + " is not an open data set");
    }
    // Item 18 may come without a value area: the call then only tells whether the item applies to
    // this data set.
    const bool needs_value = item != kInfoCurrentObservation;
    if (needs_value && value == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "xoinfo: item " + std::to_string(item) + " for " +
                                                            data_set->Display() + " was given no value area");
    }
    // At most one of the two pointers is set, and the cases below use a null pointer to see that
    // an item does not apply to this kind.
    auto* input = data_set->kind == DataSetKind::Input ? static_cast<InputDataSet*>(data_set) : nullptr;
    auto* output = data_set->kind == DataSetKind::Output ? static_cast<OutputDataSet*>(data_set) : nullptr;
    switch (item) {
      case kInfoByInformation:
        FillByInformation(*data_set, static_cast<nuv::ByInformation*>(value));
        return ds_status::kOk;
      case kInfoVariableCount: {
        const std::int32_t count = data_set->VariableCount();
        // The counts are copied with their exact widths, 4 bytes here and 8 bytes for the
        // observations, and the caller's area must match. memcpy makes no demand on its alignment.
        std::memcpy(value, &count, sizeof count);
        return ds_status::kOk;
      }
      case kInfoObservationCount: {
        // An input reports all rows of its table, whatever the current group; an output reports
        // the rows written so far.
        const std::int64_t count = input != nullptr ? input->table.RowCount() : output->rows_written;
        std::memcpy(value, &count, sizeof count);
        return ds_status::kOk;
      }
      case kInfoCurrentObservation: {
        // Leaving the switch with break leads to the kWrongKind failure after it; items that do
        // apply return from within their case.
        if (input == nullptr) break;
        if (value != nullptr) {
          // The value is a row handle, the same kind the row-value services take, or null while no
          // row is current.
          void* row = input->current_row >= 0 ? input->RowHandle(input->current_row) : nullptr;
          std::memcpy(value, &row, sizeof row);
        }
        return ds_status::kOk;
      }
      case kInfoType:
      case kInfoLabel:
        if (output == nullptr) break;
        return SetOutputInfo(*output, item, value);
      default:
        return ReportFailure(ds_status::kUnsupportedItem, "xoinfo: item " + std::to_string(item) +
                                                              " is not supported (data set " +
                                                              data_set->Display() + ")");
    }
    return ReportFailure(ds_status::kWrongKind,
                         "xoinfo: item " + std::to_string(item) + " does not apply to the " +
                             (input != nullptr ? "input" : "output") + " data set " + data_set->Display());
  });
}

// Only the position changes. After code 70 there is no current group, so DataSetNextGroup has to
// be called before rows can be read; code 66 keeps the group and lets its rows be read again.
int DataSetRewind(Handle handle, int code) {
  return GuardService("HostDataSetRewind", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    InputDataSet* data_set = Registry::Instance().FindInput(handle);
    if (data_set == nullptr) return NotAnInput("HostDataSetRewind", handle);
    if (code == kRewindBeforeFirst) {
      RewindToStart(*data_set);
      return ds_status::kOk;
    }
    if (code == kRewindGroupStart) {
      const Outcome rewound = RewindToGroupStart(*data_set);
      return rewound.ok() ? ds_status::kOk : ReportFailure(rewound);
    }
    return ReportFailure(ds_status::kInvalidArgument, "HostDataSetRewind: unknown rewind code " +
                                                          std::to_string(code) + " for " +
                                                          data_set->Display() + " (70 or 66 expected)");
  });
}

// Returns 1 or 0 instead of a status code, so that it can drive a loop over the groups directly.
int DataSetNextGroup(Handle handle) {
  return GuardService("HostDataSetNextGroup", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    InputDataSet* data_set = Registry::Instance().FindInput(handle);
    if (data_set == nullptr) {
      NotAnInput("HostDataSetNextGroup", handle);
      return 0;  // "no further group": the caller's loop ends
    }
    const bool advanced = AdvanceGroup(*data_set);
    // The registry keeps the current group's number as well, so it has to be updated with every
    // step; -1 stands for no further group.
    Registry::Instance().SetCurrentGroup(advanced ? data_set->group : -1);
    return advanced ? 1 : 0;
  });
}

// Checks the handle and nothing else: no position moves and nothing is read.
int DataSetPrepare(Handle handle) {
  return GuardService("HostDataSetPrepare", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    if (Registry::Instance().FindInput(handle) == nullptr) {
      return NotAnInput("HostDataSetPrepare", handle);
    }
    return ds_status::kOk;
  });
}

// Works for input and output data sets alike. A missing variable is an ordinary answer: the number
// is 0 and kNoSuchVariable is returned without a reported failure.
int FindVariable(Handle handle, const char* name, int length, std::int32_t* out_number, int) {
  return GuardService("HostFindVariable", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    DataSet* data_set = Registry::Instance().FindDataSet(handle);
    if (data_set == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostFindVariable: the handle " + HandleText(handle) + " is not an open data set");
    }
    if (name == nullptr || length < 0 || out_number == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument,
                           "HostFindVariable: no name, a negative length or no result slot");
    }
    // The name comes with a length and is often blank-padded: "AGE     " with length 8 is looked
    // up as "AGE".
    const std::string_view wanted = TrimTrailingBlanks(
        std::string_view(name, static_cast<std::size_t>(length)));
    *out_number = data_set->FindVariable(wanted);
    return *out_number != 0 ? ds_status::kOk : ds_status::kNoSuchVariable;
  });
}

// A layout is begun here, filled by LayoutAdd, completed by LayoutEnd, used by the fetch services
// and given up by LayoutRelease. The count is an upper limit for LayoutAdd; fewer entries are
// accepted.
int LayoutBegin(Handle handle, int count, Handle* out_layout) {
  return GuardService("HostLayoutBegin", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    InputDataSet* data_set = Registry::Instance().FindInput(handle);
    if (data_set == nullptr) return NotAnInput("HostLayoutBegin", handle);
    if (out_layout == nullptr || count < 0) {
      return ReportFailure(
          ds_status::kInvalidArgument,
          "HostLayoutBegin: no layout slot or a negative variable count for " + data_set->Display());
    }
    auto layout = std::make_unique<Layout>();
    // Both the handle and the pointer are kept: LayoutFetch goes straight to the data set through
    // the pointer, while LayoutAdd and the block services look the handle up.
    layout->source = handle;
    layout->input = data_set;
    layout->capacity = count;
    *out_layout = Registry::Instance().AddLayout(std::move(layout))->header;
    return ds_status::kOk;
  });
}

// Maps one variable to a place in the record. The unnamed parameters are ignored. Offsets are not
// compared with a record length here, since that is known only at LayoutEnd.
int LayoutAdd(Handle handle, int number, int offset, int, int length, int size, int, int) {
  return GuardService("HostLayoutAdd", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    Registry& registry = Registry::Instance();
    Layout* layout = registry.FindLayout(handle);
    if (layout == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostLayoutAdd: " + HandleText(handle) + " is not an open layout");
    }
    const InputDataSet& data_set = *registry.FindInput(layout->source);
    const std::string where = "HostLayoutAdd (data set " + data_set.Display() + "): ";
    // The fetch plan is built once, in LayoutEnd, so an entry added afterwards would never be
    // written.
    if (layout->ended) {
      return ReportFailure(ds_status::kWrongState, where + "the layout is already complete");
    }
    if (static_cast<int>(layout->entries.size()) >= layout->capacity) {
      return ReportFailure(ds_status::kTooManyVariables, where + "the layout was begun for " +
                                                             std::to_string(layout->capacity) +
                                                             " variables; no more can be added");
    }
    const VariableEntry* variable = data_set.Variable(number);
    if (variable == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument,
                           where + "there is no variable number " + std::to_string(number));
    }
    // Despite its name, size selects the form of the value, raw or formatted; the room in the
    // record is given by length.
    if (size != kLayoutRawValue && size != kLayoutFormattedValue) {
      return ReportFailure(ds_status::kInvalidArgument, where + "value size " + std::to_string(size) +
                                                            " for " + variable->name +
                                                            " (8 raw or 4 formatted expected)");
    }
    const bool formatted = size == kLayoutFormattedValue;
    // A raw number is written as a whole double, so its length must be exactly 8. Character and
    // formatted values are fitted to their width and may have any length from 1: a numeric
    // variable with length 4 is refused raw but accepted formatted.
    if (offset < 0 || length < 1 ||
        (!formatted && !variable->is_character && length != static_cast<int>(sizeof(double)))) {
      return ReportFailure(ds_status::kInvalidArgument,
                           where + "offset " + std::to_string(offset) + " and length " +
                               std::to_string(length) + " do not fit the " +
                               (formatted ? "formatted" : "raw") + " value of " + variable->name);
    }
    const Column& column = data_set.table.columns[static_cast<std::size_t>(number - 1)];
    // The entry points into the data set's table, so fetching needs no further lookup by variable
    // number; it is usable only while that column stays where it is.
    layout->entries.push_back(
        LayoutEntry{number, offset, length, formatted, ValueKindOf(column, formatted), &column});
    return ds_status::kOk;
  });
}

// Completes the layout. The checks run before anything is stored, so a failed call leaves the
// layout as it was and can be repeated with another length.
int LayoutEnd(Handle handle, int record_length) {
  return GuardService("HostLayoutEnd", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    Layout* layout = Registry::Instance().FindLayout(handle);
    if (layout == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostLayoutEnd: " + HandleText(handle) + " is not an open layout");
    }
    if (record_length < 0) {
      return ReportFailure(ds_status::kInvalidArgument,
                           "HostLayoutEnd: negative record length " + std::to_string(record_length));
    }
    // A length of 0 means that none was given: the entries are not checked, and LayoutRecordExtent
    // later works from the furthest entry.
    if (record_length > 0) {
      for (const LayoutEntry& entry : layout->entries) {
        // An entry may end exactly at the record's end: offset 16 with length 8 fits a record of
        // 24 bytes but not one of 20.
        if (static_cast<std::int64_t>(entry.offset) + entry.length > record_length) {
          return ReportFailure(ds_status::kInvalidArgument,
                               "HostLayoutEnd: variable number " + std::to_string(entry.number) +
                                   " at offset " + std::to_string(entry.offset) +
                                   " runs past the record length " + std::to_string(record_length));
        }
      }
    }
    layout->record_length = record_length;
    PlanLayoutFetch(*layout);
    // Set after the plan is built, because the fetch services use number_copies and other_entries
    // as soon as they find the layout complete.
    layout->ended = true;
    return ds_status::kOk;
  });
}

// Once per row: no lock (see LookupCache).
int LayoutFetch(Handle handle, void* buffer) {
  // Writes the row that was read last and moves no position, so calling it twice gives the same
  // record twice. PipeStep or another reading service has to make a row current first.
  return GuardService("HostLayoutFetch", [&]() -> int {
    const Layout* layout = FindLayoutFast(handle);
    if (layout == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostLayoutFetch: " + HandleText(handle) + " is not an open layout");
    }
    const InputDataSet* source = layout->input;
    if (source == nullptr) return NotAnInput("HostLayoutFetch", layout->source);
    const InputDataSet& data_set = *source;
    if (!layout->ended || buffer == nullptr) {
      return ReportFailure(ds_status::kWrongState,
                           "HostLayoutFetch (data set " + data_set.Display() +
                               "): the layout is not complete or no buffer was given");
    }
    // Has to precede the cast below: a negative row turned into std::size_t would become a huge
    // index.
    if (data_set.current_row < 0) {
      return ReportFailure(ds_status::kNoCurrentRow, "HostLayoutFetch: the data set " + data_set.Display() +
                                                         " has no current observation");
    }
    auto* bytes = static_cast<char*>(buffer);
    const auto row = static_cast<std::size_t>(data_set.current_row);
    // Numbers go first and the rest after them, whatever order they were added in. That is sound
    // because the plan fills number_copies only when no entries overlap.
    for (const LayoutNumberCopy& copy : layout->number_copies) {
      std::memcpy(bytes + copy.offset, copy.values + row, sizeof(double));
    }
    for (const LayoutEntry& entry : layout->other_entries) WriteLayoutValue(entry, row, bytes + entry.offset);
    return ds_status::kOk;
  });
}

namespace {

// The bytes a record of the layout needs: its given length, else the end
// of its furthest entry.
std::int64_t LayoutRecordExtent(const Layout& layout) {
  // LayoutEnd has already made every entry fit a positive record length, so the loop matters when
  // the length is 0: entries at offset 0 with length 8 and at offset 8 with length 20 then give
  // 28.
  std::int64_t extent = layout.record_length;
  for (const LayoutEntry& entry : layout.entries) {
    extent = std::max<std::int64_t>(extent, static_cast<std::int64_t>(entry.offset) + entry.length);
  }
  return extent;
}

// Rows [first, first + count) through the layout into records `stride`
// bytes apart. Each raw number entry is copied down its column for the
// whole block (entries that do not overlap may be written in any order);
// the other entries row by row, in their order. A block reader asks for
// the next rows at its next call: the same count of rows after these (up to
// `row_count`, the rows of the data set) is prefetched in each column, so
// that a large data set's columns come from memory while the caller works
// on this block (one short stream per column per call otherwise stalls on
// every column's first lines; about 40% of the fetch's time).
void WriteLayoutRows(const Layout& layout, std::size_t first, std::size_t count, std::size_t row_count,
                     char* records, std::size_t stride) {
  // With 64-byte lines and 8-byte doubles this is 8, so the loop below asks for each line about
  // once instead of once per value.
  constexpr std::size_t kValuesPerLine = 64 / sizeof(double);
  // With first 100, count 50 and 180 rows, the block is rows 100 to 149 and the prefetch covers
  // rows 150 to 179, because the limit of 200 is cut to 180. At the end of the data set the range
  // is empty and the loop does not run.
  const std::size_t ahead_end = std::min(row_count, first + 2 * count);
  for (const LayoutNumberCopy& copy : layout.number_copies) {
    for (std::size_t row = first + count; row < ahead_end; row += kValuesPerLine) {
      __builtin_prefetch(copy.values + row);
    }
    const double* values = copy.values + first;
    char* target = records + copy.offset;
    for (std::size_t i = 0; i < count; ++i) std::memcpy(target + i * stride, values + i, sizeof(double));
  }
  if (layout.other_entries.empty()) return;
  // The inner loop keeps the order of the entries within each record, which decides the result
  // when they overlap.
  for (std::size_t i = 0; i < count; ++i) {
    for (const LayoutEntry& entry : layout.other_entries) {
      WriteLayoutValue(entry, first + i, records + i * stride + entry.offset);
    }
  }
}

}  // namespace

// Once per block of rows: no lock, as LayoutFetch and PipeStep.
int LayoutFetchRows(Handle handle, void* records, std::int32_t record_stride, std::int32_t capacity,
                    std::int32_t* out_count) {
  return GuardService("HostLayoutFetchRows", [&]() -> int {
    // Cleared before the first check, so that a failing call also leaves a count of 0 whenever a
    // slot was given.
    if (out_count != nullptr) *out_count = 0;
    const Layout* layout = FindLayoutFast(handle);
    if (layout == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostLayoutFetchRows: " + HandleText(handle) + " is not an open layout");
    }
    InputDataSet* input = FindInputFast(layout->source);
    if (input == nullptr) return NotAnInput("HostLayoutFetchRows", layout->source);
    // A capacity of 0 is valid and needs no record area. A negative one has to be refused here,
    // since std::clamp below requires its upper bound not to be less than 0.
    if (!layout->ended || out_count == nullptr || capacity < 0 || (capacity > 0 && records == nullptr)) {
      return ReportFailure(ds_status::kWrongState,
                           "HostLayoutFetchRows (data set " + input->Display() +
                               "): the layout is not complete, or no records, count slot or capacity were "
                               "given");
    }
    // With a single record the stride is only ever multiplied by 0, so it is not checked. From two
    // records on, a shorter stride would let each record overwrite the end of the one before.
    if (capacity > 1 && record_stride < LayoutRecordExtent(*layout)) {
      return ReportFailure(ds_status::kInvalidArgument,
                           "HostLayoutFetchRows (data set " + input->Display() + "): records " +
                               std::to_string(record_stride) + " bytes apart cannot hold the layout's " +
                               std::to_string(LayoutRecordExtent(*layout)) + " bytes");
    }
    if (!input->HasCurrentGroup()) {
      input->element.next_row = nullptr;
      std::int64_t row = -1;
      // AdvanceRow is called for its failure, which explains the missing group; no row is read.
      return ReportFailure(AdvanceRow(*input, &row));
    }
    const std::int64_t first = input->next_row;
    // Never crosses into the next group: with 10 rows left and a capacity of 4, successive calls
    // give 4, 4 and 2 rows. The lower bound turns a position at the group's end into 0 rows.
    const std::int64_t count = std::clamp<std::int64_t>(input->CurrentGroup().end - first, 0, capacity);
    if (count > 0) {
      WriteLayoutRows(*layout, static_cast<std::size_t>(first), static_cast<std::size_t>(count),
                      static_cast<std::size_t>(input->table.RowCount()), static_cast<char*>(records),
                      static_cast<std::size_t>(record_stride));
      // Leaves the position as if the rows had been read singly: a block of 4 from row 10 sets
      // next_row to 14 and current_row to 13, so PipeStep or LayoutFetch can carry on from there.
      input->next_row = first + count;
      input->current_row = first + count - 1;
      input->element.next_row = input->RowHandle(input->current_row);
    }
    // The end shows only when a block comes back short. A group of 10 rows read 5 at a time fills
    // two blocks without the flag, and a third call returns 0 rows and sets it. The last row's
    // handle stored just above is dropped again in this case, though rows were delivered.
    if (count < capacity) {
      input->element.next_row = nullptr;
      input->element.flags |= nuv::kPipeEnd;
    }
    *out_count = static_cast<std::int32_t>(count);
    return ds_status::kOk;
  });
}

// Once per model and group: the column stays where it is (a data set's
// columns never move while it is open), so the caller may read it in place
// for as long as it reads the group.
int LayoutColumn(Handle handle, std::int32_t offset, const double** out_values, std::int64_t* out_rows) {
  // Reads no row and moves no position; the values cover the whole group even if some of its rows
  // were already read.
  return GuardService("HostLayoutColumn", [&]() -> int {
    if (out_values == nullptr || out_rows == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostLayoutColumn: no slots for the values and rows");
    }
    *out_values = nullptr;
    *out_rows = 0;
    const Layout* layout = FindLayoutFast(handle);
    if (layout == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostLayoutColumn: " + HandleText(handle) + " is not an open layout");
    }
    const InputDataSet* input = FindInputFast(layout->source);
    if (input == nullptr) return NotAnInput("HostLayoutColumn", layout->source);
    // Both the offset and the kind must match, so a character or formatted entry at this offset
    // counts as no raw number.
    const auto mapped = std::find_if(
        layout->entries.begin(), layout->entries.end(),
        [&](const LayoutEntry& e) { return e.offset == offset && e.kind == LayoutValueKind::kNumber; });
    // Comes before the search result is used, so an incomplete layout is a failure and not
    // mistaken for an offset without values.
    if (!layout->ended) {
      return ReportFailure(ds_status::kWrongState, "HostLayoutColumn (data set " + input->Display() +
                                                       "): the layout is not complete");
    }
    // No raw number there, or no group to read: an answer (no values), as
    // the caller then reads the rows through records.
    if (mapped == layout->entries.end() || !input->HasCurrentGroup()) return ds_status::kOk;
    // The end is exclusive: a group from row 20 to 35 gives the address of row 20 and 15 rows, row
    // 34 being the last.
    const GroupRange& group = input->CurrentGroup();
    *out_values = mapped->column->numbers.data() + group.begin;
    *out_rows = group.end - group.begin;
    return ds_status::kOk;
  });
}

// The layout's handle is invalid afterwards, and a second release is reported as a failure. The
// data set it reads stays open.
int LayoutRelease(Handle handle) {
  return GuardService("HostLayoutRelease", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    if (Registry::Instance().FindLayout(handle) == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostLayoutRelease: " + HandleText(handle) + " is not an open layout");
    }
    Registry::Instance().RemoveLayout(handle);
    return ds_status::kOk;
  });
}

// Once per row: an input data set's next row is found without the lock
// (see LookupCache); the registry is locked only for other elements.
int PipeStep(nuv::ObservationReader* reader) {
  // Advances one row and leaves its handle in the element's next_row; the values are then fetched
  // separately, through a layout or the row-value services.
  return GuardService("HostPipeStep", [&]() -> int {
    if (reader == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostPipeStep: no reader block was given");
    }
    InputDataSet* input = FindInputFast(reader->element);
    // No input data set has this element, so it is either the element of an output or unknown, and
    // only the registry can tell which.
    if (input == nullptr) {
      std::unique_lock lock(Registry::Instance().mutex());
      DataSet* data_set = Registry::Instance().FindDataSet(reader->element);
      if (data_set == nullptr) {
        return ReportFailure(ds_status::kInvalidHandle, "HostPipeStep: the reader's element " +
                                                            HandleText(reader->element) +
                                                            " is not the pipe element of an open data set");
      }
      data_set->element.next_row = nullptr;  // an output element has nothing to deliver
      return ds_status::kOk;
    }
    std::int64_t row = -1;
    if (!AdvanceRowInGroup(*input, &row)) {
      // Without a current group AdvanceRow says why the row cannot be read.
      input->element.next_row = nullptr;
      return ReportFailure(AdvanceRow(*input, &row));
    }
    // At the group's end the call still succeeds; the null next_row and the end flag carry the
    // news. current_row keeps the last row, because AdvanceRowInGroup changes it only when a row
    // is read.
    if (row >= 0) {
      input->element.next_row = input->RowHandle(row);
    } else {
      input->element.next_row = nullptr;
      input->element.flags |= nuv::kPipeEnd;
    }
    return ds_status::kOk;
  });
}

// Delivers the row through the request block instead of the element, and reports the group's end
// as the status kEndOfGroup, where PipeStep returns kOk and sets a flag.
int ReaderNext(void* request) {
  return GuardService("HostReaderNext", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    auto* block = static_cast<nuv::ObservationReader*>(request);
    if (block == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostReaderNext: no request was given");
    }
    InputDataSet* data_set = Registry::Instance().FindInput(block->element);
    if (data_set == nullptr) return NotAnInput("HostReaderNext", block->element);
    // Each reader service accepts just its own request code, so a block prepared for a restart
    // does not advance the position by mistake.
    if (block->request != nuv::kRequestNextRow) {
      return ReportFailure(ds_status::kInvalidArgument, "HostReaderNext: request code " +
                                                            std::to_string(block->request) + " for " +
                                                            data_set->Display() + " (11 expected)");
    }
    std::int64_t row = -1;
    // On failure the block's row field keeps its former value; it is replaced only after a
    // successful step.
    if (Outcome advanced = AdvanceRow(*data_set, &row); !advanced.ok()) return ReportFailure(advanced);
    block->row = row >= 0 ? data_set->RowHandle(row) : nullptr;
    return row >= 0 ? ds_status::kOk : ds_status::kEndOfGroup;
  });
}

int ReaderRestart(void* request) {
  return GuardService("HostReaderRestart", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    auto* block = static_cast<nuv::ObservationReader*>(request);
    if (block == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostReaderRestart: no request was given");
    }
    InputDataSet* data_set = Registry::Instance().FindInput(block->element);
    if (data_set == nullptr) return NotAnInput("HostReaderRestart", block->element);
    if (block->request != nuv::kRequestRestart) {
      return ReportFailure(ds_status::kInvalidArgument, "HostReaderRestart: request code " +
                                                            std::to_string(block->request) + " for " +
                                                            data_set->Display() + " (1 expected)");
    }
    // Goes back within the current group, as code 66 of DataSetRewind does, so the next ReaderNext
    // delivers the group's first row.
    const Outcome rewound = RewindToGroupStart(*data_set);
    // Cleared even if the rewind failed, so the block does not go on naming a row from before the
    // call.
    block->row = nullptr;
    return rewound.ok() ? ds_status::kOk : ReportFailure(rewound);
  });
}

// The read routine of an input data set's pipe element, for a caller that
// runs the element itself: the next row goes to the reader's row field; at
// the group's end the element gets its end flag.
int InputElementRead(nuv::ObservationReader* reader) {
  return GuardService("pipe element read", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    // A null reader and an unknown element both end in the same failure; testing the reader first
    // keeps its element from being read through a null pointer.
    InputDataSet* data_set = reader == nullptr ? nullptr : Registry::Instance().FindInput(reader->element);
    if (data_set == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "pipe element read: the reader names no open input data set");
    }
    std::int64_t row = -1;
    if (Outcome advanced = AdvanceRow(*data_set, &row); !advanced.ok()) return ReportFailure(advanced);
    reader->row = row >= 0 ? data_set->RowHandle(row) : nullptr;
    // The end is marked twice, by the null row in the reader and by the flag in the element.
    // Unlike PipeStep, this routine leaves the element's next_row untouched.
    if (row < 0) data_set->element.flags |= nuv::kPipeEnd;
    return ds_status::kOk;
  });
}

int RowNumericValue(Handle row_handle, int number, double* out) {
  return GuardService("HostRowNumericValue", [&]() -> int {
    std::size_t row = 0;
    int status = ds_status::kOk;
    // The row comes from the handle and not from the data set's position, so a row other than the
    // current one can be read and nothing moves.
    const Column* column = RowColumn("HostRowNumericValue", row_handle, number, &row, &status);
    if (column == nullptr) return status;
    // Numbers are read only from numeric columns, so the type is checked before numbers[row]. A
    // missing result slot is reported under the same kTypeMismatch code and differs only in its
    // text.
    if (column->is_character || out == nullptr) {
      return ReportFailure(
          ds_status::kTypeMismatch,
          "HostRowNumericValue: " + column->name +
              (out == nullptr ? " was asked for without a result slot" : " is a character variable"));
    }
    *out = column->numbers[row];
    return ds_status::kOk;
  });
}

int RowFormattedValue(Handle row_handle, int number, int width, char* out) {
  return GuardService("HostRowFormattedValue", [&]() -> int {
    std::size_t row = 0;
    int status = ds_status::kOk;
    const Column* column = RowColumn("HostRowFormattedValue", row_handle, number, &row, &status);
    if (column == nullptr) return status;
    if (width < 1 || out == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostRowFormattedValue: width " +
                                                            std::to_string(width) + " or the buffer for " +
                                                            column->name + " is not usable");
    }
    // Accepts both types, unlike the other two row-value services: text is copied into the width,
    // while a number is first turned into text that fits it.
    if (column->is_character) {
      CopyPadded(column->texts[row], static_cast<std::size_t>(width), out);
    } else {
      FormatNumberInWidth(column->numbers[row], width, out);
    }
    return ds_status::kOk;
  });
}

int RowCharacterValue(Handle row_handle, int number, int length, char* out) {
  return GuardService("HostRowCharacterValue", [&]() -> int {
    std::size_t row = 0;
    int status = ds_status::kOk;
    const Column* column = RowColumn("HostRowCharacterValue", row_handle, number, &row, &status);
    if (column == nullptr) return status;
    // The type is checked before the length and buffer, so a numeric variable is reported as
    // kTypeMismatch even when those are unusable too.
    if (!column->is_character) {
      return ReportFailure(ds_status::kTypeMismatch,
                           "HostRowCharacterValue: " + column->name + " is a numeric variable");
    }
    if (length < 1 || out == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostRowCharacterValue: length " +
                                                            std::to_string(length) + " or the buffer for " +
                                                            column->name + " is not usable");
    }
    CopyPadded(column->texts[row], static_cast<std::size_t>(length), out);
    return ds_status::kOk;
  });
}

}  // namespace nuvhost::dataset_services
