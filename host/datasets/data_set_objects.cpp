/*
 * Builds and tears down the objects whose addresses serve as handles, so much of the code keeps
 * addresses steady. DataSet::AddVariable numbers each variable and passes it to VariableStore,
 * which constructs it in raw blocks that stay put; beyond a small count it also feeds a name index
 * that FindVariable then uses. The destructors release files and temporary data that are still
 * held.
 */
#include "host/datasets/data_set_objects.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

#include "host/core/replacement_file.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

// Counts from 1, so the 0 that a ValueBinding starts with matches no data set. The id tells apart
// two data sets that had the same address in turn.
std::uint64_t NextObjectId() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// Routine table of an output data set's pipe element: writing goes through
// the writer, so running the element has nothing to do.
int OutputElementStep(nuv::ObservationReader* /*reader*/) { return 0; }
const nuv::PipeRoutineTable kOutputElementRoutines{&OutputElementStep};

}  // namespace

VariableEntry::VariableEntry(std::string variable_name, std::string variable_label, bool character,
                             std::int32_t byte_length, std::int32_t number)
    : name(std::move(variable_name)),
      label(std::move(variable_label)),
      is_character(character),
      length(character ? byte_length : kNumericLength) {
  // The record points into this entry's own strings, and a short string may keep its text inside
  // the object, so moving the entry would leave these pointers dangling.
  attributes.label = label.c_str();
  attributes.label_length = static_cast<std::uint16_t>(label.size());
  attributes.number = number;
  attributes.source = number;
  attributes.length = length;
  attributes.raw_value_length = length;
  attributes.name_length = static_cast<std::uint16_t>(name.size());
  attributes.type = is_character ? nuv::kVariableCharacter : nuv::kVariableNumeric;
  attributes.name = name.c_str();
}

DataSet::DataSet(DataSetKind data_set_kind, DataSetName data_set_name)
    : kind(data_set_kind), id(NextObjectId()), name(std::move(data_set_name)) {
  element.flags = nuv::kPipeHostRun;
}

// Entries were made by placement new and need explicit destructor calls; the blocks free only raw
// memory, after this body has run.
VariableStore::~VariableStore() {
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) (*entry)->~VariableEntry();
}

void VariableStore::FreeBlock::operator()(VariableEntry* block) const {
  ::operator delete(static_cast<void*>(block));
}

// An announced 10,000 gives a first block of 4,096; the rest follows by doubling. A count of 0
// leaves the size to Add.
void VariableStore::Reserve(std::size_t count) {
  next_block_ = std::min(count, kLargestFirstBlock);
  entries_.reserve(entries_.size() + next_block_);
}

VariableEntry& VariableStore::Add(std::string name, std::string label, bool character, std::int32_t length,
                                  std::int32_t number) {
  // Room first, so that a failure leaves the store as it was.
  if (entries_.size() == entries_.capacity()) entries_.reserve(std::max(kSmallestBlock, 2 * entries_.size()));
  if (used_ == block_size_) {
    // With nothing announced the blocks hold 4, 4, 8 and 16 entries, each doubling the total.
    const std::size_t size = next_block_ > 0 ? next_block_ : std::max(kSmallestBlock, entries_.size());
    // Room is made first so that emplace_back cannot throw while the new block has no owner yet.
    blocks_.reserve(blocks_.size() + 1);
    blocks_.emplace_back(static_cast<VariableEntry*>(::operator new(size * sizeof(VariableEntry))));
    block_size_ = size;
    used_ = 0;
    next_block_ = 0;
  }
  VariableEntry* const entry = new (blocks_.back().get() + used_)
      VariableEntry(std::move(name), std::move(label), character, length, number);
  // Counted only after the constructor has returned, so a slot whose construction threw is used
  // again.
  ++used_;
  entries_.push_back(entry);
  return *entry;
}

int DataSet::FindVariable(std::string_view variable_name) const {
  if (variables.size() <= kScannedVariables) {
    for (std::size_t i = 0; i < variables.size(); ++i) {
      if (SameName(variables[i].name, variable_name)) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  // Reached from the 17th variable on, when AddVariable has already built the index.
  const auto found = numbers_by_key_.find(NameKey(variable_name));
  return found == numbers_by_key_.end() ? 0 : found->second;
}

const VariableEntry* DataSet::Variable(int number) const {
  if (number < 1 || number > VariableCount()) return nullptr;
  return &variables[static_cast<std::size_t>(number - 1)];
}

VariableEntry& DataSet::AddVariable(std::string variable_name, std::string label, bool character,
                                    std::int32_t length) {
  const auto number = static_cast<std::int32_t>(variables.size()) + 1;
  // Adding the 17th variable first indexes the 16 before it. try_emplace keeps an existing key, so
  // a repeated name finds its first variable, as the scan does.
  if (variables.size() + 1 > kScannedVariables) {
    if (numbers_by_key_.empty()) {  // the index is made once, of the variables so far
      for (std::size_t i = 0; i < variables.size(); ++i) {
        numbers_by_key_.try_emplace(NameKey(variables[i].name), static_cast<int>(i) + 1);
      }
    }
    numbers_by_key_.try_emplace(NameKey(variable_name), number);  // the first of a name is found
  }
  return variables.Add(std::move(variable_name), std::move(label), character, length, number);
}

// row_handles is sized from the table member, not the moved-from parameter, so table must stay
// declared before it.
InputDataSet::InputDataSet(DataSetName data_set_name, MemberFile member_file, Table contents)
    : DataSet(DataSetKind::Input, std::move(data_set_name)),
      file(std::move(member_file)),
      table(std::move(contents)),
      row_handles(static_cast<std::size_t>(table.RowCount())) {
  element.routines = &kInputElementRoutines;
  variables.Reserve(table.columns.size());
  for (const Column& column : table.columns) {
    AddVariable(column.name, "", column.is_character, column.length);
  }
  // Until BY variables are set, the whole table is one group.
  groups.push_back(GroupRange{0, table.RowCount()});
}

OutputDataSet::OutputDataSet(DataSetName data_set_name, MemberFile target_file)
    : DataSet(DataSetKind::Output, std::move(data_set_name)), target(std::move(target_file)) {
  element.routines = &kOutputElementRoutines;
}

OutputDataSet::~OutputDataSet() {
  // An output data set destroyed before it was completed leaves nothing.
  // The rows' writer goes first: it may still be writing to the file.
  held_rows.reset();
  // Removed before it is closed: its lock is held until it is gone.
  if (!temp_path.empty()) DiscardTemporaryFile(temp_path);
  // The descriptor is -1 while the file is parked, and then there is nothing to close.
  if (descriptor >= 0) ::close(descriptor);
}

UtilityFile::~UtilityFile() {
  // fclose also writes out buffered data; it must not be given a null stream.
  if (stream != nullptr) std::fclose(stream);
}

}  // namespace nuvhost
