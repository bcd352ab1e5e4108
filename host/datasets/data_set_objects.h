#pragma once
// The objects behind the handles that the data-set and utility-file
// services give out. The module sees only addresses: a data set's handle is
// the address of its pipe element (so the handle can stand in the reader
// block as the element, host-run), a row handle is an address in the
// data set's block of row handles (RowHandleBlock), and a layout or writer handle is the address of a zeroed
// header (any flag the module tests there reads "no routine of its own").
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "host/core/replacement_file.h"
#include "host/datasets/by_groups.h"
#include "host/datasets/column_values.h"
#include "host/datasets/held_rows_writer.h"
#include "host/datasets/member_names.h"
#include "host/datasets/open_file_slots.h"
#include "host/datasets/table.h"
#include "interface/data_set.h"

namespace nuvhost {

// One variable; the attribute record handed to the module points into this
// entry's own strings, so entries are never copied or moved once made.
struct VariableEntry {
  VariableEntry(std::string variable_name, std::string variable_label, bool character,
                std::int32_t byte_length, std::int32_t number);
  VariableEntry(const VariableEntry&) = delete;
  VariableEntry& operator=(const VariableEntry&) = delete;

  std::string name;
  std::string label;
  bool is_character = false;
  std::int32_t length = kNumericLength;
  nuv::VariableAttributes attributes{};
};

// The variables of a data set, in blocks that never move (the module holds
// the addresses of their attribute records): the first block is sized to
// the count announced, if any, and each later one doubles. A step may hold
// 10,000 data sets of a few variables to its end, so none holds more than
// its variables need.
class VariableStore {
 public:
  VariableStore() = default;
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;
  ~VariableStore();

  // Sizes the next block to hold `count` more variables (at most
  // kLargestFirstBlock: an announced count is not yet a variable).
  void Reserve(std::size_t count);
  VariableEntry& Add(std::string name, std::string label, bool character, std::int32_t length,
                     std::int32_t number);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  VariableEntry& operator[](std::size_t index) { return *entries_[index]; }
  const VariableEntry& operator[](std::size_t index) const { return *entries_[index]; }

 private:
  static constexpr std::size_t kLargestFirstBlock = 4096;
  static constexpr std::size_t kSmallestBlock = 4;
  struct FreeBlock {
    void operator()(VariableEntry* block) const;
  };
  std::vector<VariableEntry*> entries_;
  std::vector<std::unique_ptr<VariableEntry, FreeBlock>> blocks_;
  std::size_t block_size_ = 0;  // entries the last block holds
  std::size_t used_ = 0;        // entries made in it
  std::size_t next_block_ = 0;  // entries of the next block (0: by doubling)
};

enum class DataSetKind { Input, Output };

class DataSet {
 public:
  DataSet(DataSetKind kind, DataSetName name);
  virtual ~DataSet() = default;
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  nuv::Handle handle() { return &element; }
  std::string Display() const { return name.Display(); }
  // 1-based number of the variable of that name (any case), 0 when none.
  int FindVariable(std::string_view variable_name) const;
  int VariableCount() const { return static_cast<int>(variables.size()); }
  // Null when the number is not that of a variable.
  const VariableEntry* Variable(int number) const;
  VariableEntry& AddVariable(std::string variable_name, std::string label, bool character,
                             std::int32_t length);

  const DataSetKind kind;
  const std::uint64_t id;
  const DataSetName name;
  nuv::PipeElement element{};
  // Added only by AddVariable, which keeps the index below.
  VariableStore variables;

 private:
  // Up to this many variables a name is found by comparing it with each;
  // beyond, by the index (a data set of 100,000 variables).
  static constexpr std::size_t kScannedVariables = 16;
  // The number of each variable by its NameKey, made when the variables
  // outnumber kScannedVariables.
  std::unordered_map<std::string, int> numbers_by_key_;
};

class InputDataSet;

// Routine table of an input data set's pipe element. The host runs every
// element itself (flag 1, HostPipeStep), but the element's own read routine
// works too: it leaves the next row in the reader block's row field, or sets
// the end flag (input_services.cpp).
extern const nuv::PipeRoutineTable kInputElementRoutines;

// What a row handle stands for: the data set and the row (owner null when
// the handle is not one of an open data set's rows).
struct RowRecord {
  const InputDataSet* owner = nullptr;
  std::int64_t index = -1;
};

// The row handles of a data set: the addresses of a block of one byte per
// row, reserved and never written or read, so that a handle tells its data
// set (the block it lies in) and its row (its offset in the block) without a
// record made for each row: a large data set costs no fresh memory (no page
// faults, no clearing) for its handles.
class RowHandleBlock {
 public:
  explicit RowHandleBlock(std::size_t rows)
      : bytes_(rows == 0 ? nullptr : std::make_unique_for_overwrite<char[]>(rows)), size_(rows) {}

  nuv::Handle Handle(std::int64_t row) const { return bytes_.get() + row; }
  bool empty() const { return size_ == 0; }
  std::uintptr_t first() const { return reinterpret_cast<std::uintptr_t>(bytes_.get()); }
  // The row of a handle, or -1 when the handle is not in this block.
  std::int64_t RowOf(const void* handle) const {
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    if (empty() || address < first() || address - first() >= size_) return -1;
    return static_cast<std::int64_t>(address - first());
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

class InputDataSet : public DataSet {
 public:
  InputDataSet(DataSetName data_set_name, MemberFile member_file, Table contents);

  nuv::Handle RowHandle(std::int64_t row) const { return row_handles.Handle(row); }
  bool HasCurrentGroup() const { return group >= 0 && group < static_cast<std::int64_t>(groups.size()); }
  const GroupRange& CurrentGroup() const { return groups[static_cast<std::size_t>(group)]; }

  MemberFile file;
  Table table;
  RowHandleBlock row_handles;  // one handle per observation
  std::vector<ByKey> by_keys;
  std::vector<std::int32_t> by_numbers;  // 1-based variable numbers, for the BY-information record
  bool notsorted = false;
  std::vector<GroupRange> groups;
  // Position: the current BY group (-1 before the first), the next row it
  // delivers, and the current observation (-1 when none): the row read last
  // in this group, kept after the group's end until the next rewind.
  std::int64_t group = -1;
  std::int64_t next_row = 0;
  std::int64_t current_row = -1;
};

// Where a written variable's value comes from.
struct ValueBinding {
  const void* address = nullptr;  // module memory: a double, or `length` bytes of text
  nuv::Handle source = nullptr;   // else the current observation of this input data set,
  std::uint64_t source_id = 0;    // (checked against reuse of the address)
  int source_number = 0;          // variable number in the source
};

// Where the rows of a BY group begin among an output data set's rows.
struct GroupFirstRow {
  std::int64_t group = 0;      // 0-based
  std::int64_t first_row = 0;  // 0-based, after the header
};

// The writer handle is the address of `header`; it stays zero.
struct WriterBlock {
  std::uint8_t header[64] = {};
};

class OutputDataSet : public DataSet {
 public:
  enum class State { Created, Defining, Writing };

  OutputDataSet(DataSetName data_set_name, MemberFile target_file);
  ~OutputDataSet() override;

  nuv::Handle WriterHandle() { return writer ? writer->header : nullptr; }

  MemberFile target;
  std::filesystem::path temp_path;
  TemporaryOrigin temp_origin;  // for the flush at the step's end
  // The temporary file, written with plain writes: a step may hold
  // thousands of them open at once, which the C library's list of streams
  // makes slow to close.
  int descriptor = -1;
  // Its place among the files kept open through the step; without one the
  // file is parked (descriptor -1) and reopened for each write
  // (open_file_slots.h).
  OpenFileSlot open_slot;
  State state = State::Created;
  bool writer_released = false;
  // Its file could not be written (the ERROR is in the log): later writes
  // and the close fail without a message of their own.
  bool file_failed = false;
  std::unique_ptr<WriterBlock> writer;
  int capacity = 0;
  std::vector<ValueBinding> bindings;   // one per variable
  std::vector<bool> warned_not_number;  // one per variable
  std::string type;                     // xoinfo 21
  std::string label;                    // xoinfo 22
  std::int64_t rows_written = 0;
  // The input's BY groups (0-based) that were current while a row was
  // written: a step that fails in some groups keeps the rows of the others.
  std::vector<bool> groups_with_rows;
  // The BY groups (0-based; -1 for a step without groups) current while a
  // row could not be written (no memory, a failed write): such a group is not
  // whole in the file, and its rows are taken out of it (whole_groups.h).
  std::vector<std::int64_t> groups_with_lost_rows;
  // The first row of each run of rows of one group, in order: a data set
  // that lost rows is cut back to the groups written whole.
  std::vector<GroupFirstRow> group_rows;
  // Observations on their way to the file (made when the definitions end).
  std::unique_ptr<HeldRowsWriter> held_rows;
  // Listed among the data sets holding rows (output_writer.h).
  bool in_held_rows_order = false;
};

// How a layout entry moves its value: decided once when the entry is added,
// so that a fetch (once per row) does no type tests and no formatting that
// the entry does not ask for.
enum class LayoutValueKind : std::uint8_t {
  kNumber,           // the 8 bytes of the double
  kText,             // the character value, blank-padded to the length
  kFormattedNumber,  // the number formatted into the length
};

struct LayoutEntry {
  int number = 0;  // variable number
  int offset = 0;  // byte offset in the caller's buffer
  int length = 0;  // bytes written there
  bool formatted = false;
  LayoutValueKind kind = LayoutValueKind::kNumber;
  // The source column in the layout's data set, whose columns never move
  // while it is open (a layout goes with its data set).
  const Column* column = nullptr;
};

inline constexpr int kLayoutRawValue = 8;
inline constexpr int kLayoutFormattedValue = 4;

// A raw numeric entry as a fetch moves it: 8 bytes from the column's values.
struct LayoutNumberCopy {
  const double* values = nullptr;  // the column's first value
  int offset = 0;
};

struct Layout {
  std::uint8_t header[64] = {};  // the handle; stays zero
  nuv::Handle source = nullptr;  // the input data set
  // Its object: a layout is let go with its data set, so this holds as
  // long as the layout does.
  const InputDataSet* input = nullptr;
  int capacity = 0;
  bool ended = false;
  int record_length = 0;  // 0: not given
  std::vector<LayoutEntry> entries;
  // The fetch's plan, made when the layout is completed: the raw numeric
  // entries as plain copies, then the entries that need more (all of them,
  // in order, when two entries overlap in the buffer, so that the later one
  // still wins).
  std::vector<LayoutNumberCopy> number_copies;
  std::vector<LayoutEntry> other_entries;
};

struct UtilityFile {
  enum class LastOperation { None, Read, Write };
  ~UtilityFile();
  std::FILE* stream = nullptr;
  std::string name;
  LastOperation last = LastOperation::None;
};

}  // namespace nuvhost
