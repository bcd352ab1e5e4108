#include "host/datasets/output_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/core/heap_pages.h"
#include "host/core/replacement_batch.h"
#include "host/core/replacement_file.h"
#include "host/core/run_lock.h"
#include "host/core/session.h"
#include "host/core/shown_text.h"
#include "host/core/step_failure_cause.h"
#include "host/datasets/folder_descriptors.h"
#include "host/datasets/folder_names.h"
#include "host/datasets/held_rows_writer.h"
#include "host/datasets/observation_block.h"
#include "host/datasets/registry.h"
#include "host/datasets/service_report.h"
#include "host/datasets/value_text.h"
#include "interface/missing_values.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// A character value taken from module memory: `length` bytes, cut at a NUL
// (a C string in a longer buffer) and without trailing blanks.
std::string_view TextAt(const void* address, std::int32_t length) {
  const auto* bytes = static_cast<const char*>(address);
  const auto size = static_cast<std::size_t>(length);
  const void* nul = std::memchr(bytes, '\0', size);
  const std::size_t used = nul == nullptr ? size
                                          : static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
  return TrimTrailingBlanks(std::string_view(bytes, used));
}

bool IsByVariable(const InputDataSet& source, int number) {
  for (std::int32_t by : source.by_numbers) {
    if (by == number) return true;
  }
  return false;
}

// The observation of the source from which a copied variable takes its
// value: its current observation; when it has none yet in this group, a BY
// variable (the same in every row of the group) takes the group's first.
std::int64_t SourceRow(const InputDataSet& source, int number) {
  if (source.current_row >= 0) return source.current_row;
  if (source.HasCurrentGroup() && IsByVariable(source, number)) {
    const GroupRange& group = source.CurrentGroup();
    if (group.begin < group.end) return group.begin;
  }
  return -1;
}

// The input data set that copied values of one observation come from,
// looked up once for the observation rather than once for each value.
struct SourceOfRow {
  nuv::Handle handle = nullptr;
  std::uint64_t id = 0;
  InputDataSet* data_set = nullptr;

  InputDataSet* Find(const ValueBinding& binding) {
    if (binding.source != handle || binding.source_id != id || data_set == nullptr) {
      handle = binding.source;
      id = binding.source_id;
      data_set = static_cast<InputDataSet*>(Registry::Instance().FindDataSet(handle, id));
    }
    return data_set;
  }
};

// Takes the value of variable `index` into the block of held rows.
Outcome TakeValue(OutputDataSet& data_set, std::size_t index, SourceOfRow& sources) {
  const VariableEntry& variable = data_set.variables[index];
  const ValueBinding& binding = data_set.bindings[index];
  ObservationBlock& block = data_set.held_rows->Filling();
  if (binding.address != nullptr) {
    if (variable.is_character) {
      block.AddText(TextAt(binding.address, variable.length));
      return Outcome::Ok();
    }
    double value = 0;
    std::memcpy(&value, binding.address, sizeof value);
    if (!nuv::IsMissing(value) && !std::isfinite(value)) {
      // An infinity or a NaN of arithmetic is not a value of a data set.
      if (!data_set.warned_not_number[index]) {
        data_set.warned_not_number[index] = true;
        ReportWarning("the variable " + variable.name + " of " + data_set.Display() +
                      " was given a value that is not a number (from observation " +
                      std::to_string(data_set.rows_written + 1) + " on); such values are written as missing");
      }
      value = nuv::kOrdinaryMissing;
    }
    block.AddNumber(value);
    return Outcome::Ok();
  }
  InputDataSet* source = sources.Find(binding);
  if (source == nullptr) {
    return Outcome::Fail(ds_status::kInvalidHandle,
                         "the variable " + variable.name + " of " + data_set.Display() +
                             " takes its value from an input data set that is no longer open");
  }
  const std::int64_t row = SourceRow(*source, binding.source_number);
  if (row < 0) {
    return Outcome::Fail(ds_status::kNoCurrentRow, "the variable " + variable.name + " of " +
                                                       data_set.Display() +
                                                       " takes its value from the current observation of " +
                                                       source->Display() + ", which has none");
  }
  const Column& column = source->table.columns[static_cast<std::size_t>(binding.source_number - 1)];
  const auto r = static_cast<std::size_t>(row);
  if (column.is_character) {
    block.AddText(TrimTrailingBlanks(column.texts[r]));
  } else {
    block.AddNumber(column.numbers[r]);
  }
  return Outcome::Ok();
}

// A data set's file that cannot be written (a full disk, a size limit) is
// a failed host operation, whatever the module's pass was doing.
Outcome FileFailure(std::string text) {
  NoteStepFailureCause(StepFailureCause::kHostOperation);
  return Outcome::Fail(ds_status::kFileWriteFailed, std::move(text));
}

Outcome WriteFailure(OutputDataSet& data_set) {
  NoteStepFailureCause(StepFailureCause::kHostOperation);
  data_set.file_failed = true;
  return Outcome::Fail(ds_status::kFileWriteFailed, "cannot write the data set " + data_set.Display() +
                                                        " to " + data_set.target.path.string() + ": " +
                                                        std::strerror(errno));
}

// Writes `text` to the data set's parked file, opened for this write.
Outcome WriteToParkedFile(OutputDataSet& data_set, std::string_view text) {
  const int descriptor = ReopenParkedFile(data_set.temp_path);
  if (descriptor < 0) return WriteFailure(data_set);
  // Closed again whatever the outcome: a parked file is open for one write.
  const auto close_parked = [&] {
    const int failure = errno;
    ::close(descriptor);
    errno = failure;
  };
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      close_parked();
      return WriteFailure(data_set);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  close_parked();
  return Outcome::Ok();
}

std::string CompletionNote(const OutputDataSet& data_set) {
  std::string text = "the data set " + data_set.Display() + " has " + std::to_string(data_set.rows_written) +
                     " observations and " + std::to_string(data_set.VariableCount()) + " variables";
  if (!data_set.type.empty()) text += "; its type is " + data_set.type;
  if (!data_set.label.empty()) text += "; its label is \"" + data_set.label + "\"";
  return text;
}

// Two data sets of one name in one step (OUTEST= and OUTPUT OUT= naming the
// same one, or two OUTPUT statements) are both written, and the later one
// replaces the earlier on disk: that is said, so that the earlier NOTE is
// not taken for what the file holds.
void NoteReplacementInStep(const OutputDataSet& data_set) {
  if (!Session::HasCurrent() || Session::Current().current_step() == nullptr) return;
  std::unordered_set<std::string>& written = Session::Current().current_step()->data_set_files_written;
  if (written.insert(data_set.target.path.string()).second) return;
  ReportWarning("the data set " + data_set.Display() +
                " was written more than once in this step; the last one written replaces the earlier");
}

}  // namespace

Outcome MakeOutputDataSet(const DataSetName& name, std::unique_ptr<OutputDataSet>* data_set) {
  // Each data set of a step holds a few KB to the step's end.
  FaultInNewHeapPages();
  MemberFile target;
  if (Outcome located = LocateMember(name, &target, FolderLookup::kForMaking); !located.ok()) {
    return located;
  }
  auto made = std::make_unique<OutputDataSet>(name, target);
  std::string reason;
  // Made, and renamed at the step's end, through a descriptor of its
  // folder held for the step (folder_descriptors.h).
  std::optional<TemporaryFile> file = CreateTemporaryFor(target.path, &reason, TemporaryLock::kRunLock,
                                                         StepFolderDescriptor(target.path.parent_path()));
  if (!file) {
    // The library's folder, taken from the run's listing of it, may be
    // gone since: told as when the data set is looked up.
    fs::path folder;
    if (Outcome library = LibraryDirectory(name.library, &folder); !library.ok()) return library;
    return FileFailure("cannot create the data set " + name.Display() + ": " + reason);
  }
  made->temp_path = file->path;
  made->temp_origin = file->origin;
  made->descriptor = file->descriptor;
  made->open_slot = OpenFileSlot::Take();
  if (!made->open_slot.held()) {
    // Closed, the file has no lock of its own: the run's lock in its folder
    // keeps other runs from taking it for a stale one (run_lock.h).
    HoldRunLockIn(made->temp_path.parent_path());
    ::close(made->descriptor);  // parked until its header is written
    made->descriptor = -1;
  }
  *data_set = std::move(made);
  return Outcome::Ok();
}

Outcome BeginDefinitions(OutputDataSet& data_set, int capacity) {
  if (data_set.state != OutputDataSet::State::Created) {
    return Outcome::Fail(ds_status::kWrongState, "the variables of the data set " + data_set.Display() +
                                                     " have already been defined");
  }
  if (capacity < 0) {
    return Outcome::Fail(ds_status::kInvalidArgument,
                         "a negative variable count (" + std::to_string(capacity) +
                             ") was given for the data set " + data_set.Display());
  }
  FaultInNewHeapPages();
  data_set.capacity = capacity;
  data_set.variables.Reserve(static_cast<std::size_t>(capacity));
  data_set.state = OutputDataSet::State::Defining;
  data_set.writer = std::make_unique<WriterBlock>();
  Registry::Instance().RegisterWriter(&data_set);
  return Outcome::Ok();
}

Outcome AddOutputVariable(OutputDataSet& data_set, std::string name, std::string label, bool character,
                          std::int32_t length, const ValueBinding& binding) {
  const std::string where = "the data set " + data_set.Display();
  if (data_set.state != OutputDataSet::State::Defining) {
    return Outcome::Fail(ds_status::kWrongState, "the variable " + name + " cannot be added to " + where +
                                                     ": its definitions are complete");
  }
  if (!IsValidName(name, kMaxVariableNameLength)) {
    return Outcome::Fail(ds_status::kInvalidName,
                         "'" + Excerpt(name) + "' is not a valid variable name for " + where +
                             " (letters, digits and underscores, at most 32 characters, not "
                             "starting with a digit)");
  }
  if (data_set.FindVariable(name) != 0) {
    return Outcome::Fail(ds_status::kDuplicateVariable, where + " already has a variable named " + name);
  }
  if (data_set.VariableCount() >= data_set.capacity) {
    return Outcome::Fail(ds_status::kTooManyVariables,
                         "the variable " + name + " cannot be added to " + where + ": only " +
                             std::to_string(data_set.capacity) + " variables were announced");
  }
  if (character && (length < 1 || length > kMaxCharacterLength)) {
    return Outcome::Fail(ds_status::kInvalidArgument, "the character variable " + name + " of " + where +
                                                          " has length " + std::to_string(length) +
                                                          " (1 to 32767 allowed)");
  }
  data_set.AddVariable(std::move(name), std::move(label), character, length);
  data_set.bindings.push_back(binding);
  data_set.warned_not_number.push_back(false);
  return Outcome::Ok();
}

namespace {

// The rows of the input data set the variables copy, or 0 when none is
// copied: an output data set mostly has a row for each of its input's rows,
// so its held values are sized by it once.
std::size_t RowsOfSource(const OutputDataSet& data_set) {
  for (const ValueBinding& binding : data_set.bindings) {
    if (binding.address != nullptr) continue;
    const DataSet* source = Registry::Instance().FindDataSet(binding.source, binding.source_id);
    if (source != nullptr && source->kind == DataSetKind::Input) {
      return static_cast<std::size_t>(static_cast<const InputDataSet*>(source)->table.RowCount());
    }
  }
  return 0;
}

}  // namespace

Outcome EndDefinitions(OutputDataSet& data_set) {
  if (data_set.state != OutputDataSet::State::Defining) {
    return Outcome::Fail(ds_status::kWrongState, "the definitions of the data set " + data_set.Display() +
                                                     " were not begun or are already complete");
  }
  if (data_set.variables.empty()) {
    return Outcome::Fail(ds_status::kWrongState,
                         "the data set " + data_set.Display() + " was given no variables");
  }
  FaultInNewHeapPages();
  std::string header;
  std::vector<bool> character;
  for (std::size_t i = 0; i < data_set.variables.size(); ++i) {
    const VariableEntry& variable = data_set.variables[i];
    if (!header.empty()) header.push_back(',');
    header += variable.name;
    character.push_back(variable.is_character);
  }
  header.push_back('\n');
  // A parked file (the step is short of descriptors) is written at once:
  // a file that cannot be opened is told for the data set being defined.
  const bool parked = data_set.descriptor < 0;
  if (parked) {
    if (Outcome written = WriteToParkedFile(data_set, header); !written.ok()) return written;
  }
  // The rows go to the file after the header, by the rows' writer; an open
  // file's header goes with its first rows (a small data set is one write).
  // The header is the first text of the file, which was made empty.
  // The writer reopens a parked file by its name; an open one stays open.
  data_set.held_rows = std::make_unique<HeldRowsWriter>(
      std::move(character), data_set.descriptor, parked ? data_set.temp_path : fs::path(),
      "the data set " + data_set.Display() + " to " + data_set.target.path.string(),
      static_cast<std::int64_t>(header.size()));
  if (!parked) data_set.held_rows->HoldHeader(std::move(header));
  data_set.state = OutputDataSet::State::Writing;
  return Outcome::Ok();
}

namespace {

// The output data sets holding rows for their files, in the order they
// began to hold them (by handle and id: one may be closed since). A step
// with thousands of OUTPUT data sets would otherwise hold every data set's
// rows to its end, each in memory of its own; written once both bounds
// below are passed, the oldest give their memory back to the later ones. A
// step with a few data sets (however large, BY group after BY group) never
// passes the first and writes each a full block at a time, on the rows'
// writer's thread.
struct HeldRowsOrder {
  std::deque<std::pair<nuv::Handle, std::uint64_t>> data_sets;
};

HeldRowsOrder& Order() {
  static HeldRowsOrder* const order = new HeldRowsOrder();  // kept to the end, for any thread
  return *order;
}

// The data sets that may hold rows whatever they hold, and the values
// (2 MiB of numbers) that more data sets may hold before the oldest are
// written.
constexpr std::size_t kDataSetsHeldFreely = 64;
constexpr std::size_t kValuesHeldBudget = std::size_t{1} << 18;

}  // namespace

void KeepHeldRowsInBudget(OutputDataSet& writing) {
  std::deque<std::pair<nuv::Handle, std::uint64_t>>& order = Order().data_sets;
  if (!writing.in_held_rows_order) {
    order.emplace_back(writing.handle(), writing.id);
    writing.in_held_rows_order = true;
  }
  // Every data set that holds rows is listed (it is taken off only when
  // its rows are written), so while the others hold more than the budget
  // one of them is found.
  const auto others_held = [&writing] {
    return HeldRowsWriter::ValuesHeldByAll() - writing.held_rows->ValuesHeld();
  };
  bool writing_seen = false;
  while (order.size() > kDataSetsHeldFreely && others_held() > kValuesHeldBudget) {
    const auto [handle, id] = order.front();
    order.pop_front();
    DataSet* found = Registry::Instance().FindDataSet(handle, id);
    if (found == nullptr || found->kind != DataSetKind::Output) continue;
    auto& data_set = static_cast<OutputDataSet&>(*found);
    if (&data_set == &writing) {
      order.emplace_back(handle, id);
      if (writing_seen) break;
      writing_seen = true;
      continue;
    }
    data_set.in_held_rows_order = false;
    if (data_set.held_rows != nullptr) data_set.held_rows->WriteHeldRows();
  }
}

void ForgetHeldRowsOrder() { Order().data_sets.clear(); }

// The failure of a data set whose file could not be written, told once:
// what the module does with it after (rows it still writes, its close) is
// refused without another message for the same cause.
Outcome AlreadyFailed() { return Outcome::Fail(ds_status::kFileWriteFailed, std::string()); }

Outcome WriteObservationLine(OutputDataSet& data_set) {
  if (data_set.file_failed) return AlreadyFailed();
  if (data_set.state != OutputDataSet::State::Writing || data_set.writer_released) {
    return Outcome::Fail(ds_status::kWrongState,
                         "an observation cannot be written to the data set " + data_set.Display() +
                             ": its variable definitions are not complete or its writer was "
                             "released");
  }
  // The values are held and go to the file as text a block at a time; a
  // row that cannot be taken whole is taken out again. Their room is taken
  // with the first row, not when the variables are defined: a step defines
  // all its data sets before it writes any, and the room of those written
  // first (and given back) is then taken again by the later ones.
  if (data_set.rows_written == 0 && data_set.held_rows->Filling().RowCount() == 0) {
    data_set.held_rows->Filling().ReserveRows(RowsOfSource(data_set));
  }
  SourceOfRow sources;
  for (std::size_t i = 0; i < data_set.variables.size(); ++i) {
    Outcome value;
    try {
      value = TakeValue(data_set, i, sources);
    } catch (...) {
      // No memory for the value: the row's other values go too.
      data_set.held_rows->Filling().DropPartialRow();
      throw;
    }
    if (!value.ok()) {
      data_set.held_rows->Filling().DropPartialRow();
      return value;
    }
  }
  ObservationBlock& block = data_set.held_rows->Filling();
  block.EndRow();
  ++data_set.rows_written;
  data_set.held_rows->NoteRowTaken();
  KeepHeldRowsInBudget(data_set);
  if (block.Full()) {
    Outcome handed = data_set.held_rows->HandOver();
    if (!handed.ok()) data_set.file_failed = true;
    return handed;
  }
  return Outcome::Ok();
}

Outcome CompleteOutput(OutputDataSet& data_set, ReplacementBatch* batch) {
  FaultInNewHeapPages();
  if (data_set.file_failed) return AlreadyFailed();
  if (data_set.state != OutputDataSet::State::Writing) {
    return Outcome::Fail(ds_status::kWrongState,
                         "the data set " + data_set.Display() +
                             " was closed before its variables were defined; it has not been "
                             "written");
  }
  // Rows already finished (a data set cut back to whole groups) have no
  // writer left.
  if (data_set.held_rows != nullptr) {
    if (Outcome written = data_set.held_rows->Finish(); !written.ok()) {
      data_set.file_failed = true;
      return written;
    }
  }
  // Put in place with the others at the step's end: the batch keeps an
  // open file (and its lock) until the file is in place. Its slot goes
  // now: no data set is made after the step's end, when the batch runs.
  if (batch != nullptr) {
    batch->Add(data_set.descriptor, data_set.temp_path, data_set.target.path, data_set.temp_origin);
    data_set.temp_path.clear();
    data_set.descriptor = -1;
    data_set.open_slot = OpenFileSlot();
  } else {
    // The file stays open (and locked) until it is in place.
    std::string reason;
    const int descriptor = data_set.descriptor >= 0 ? data_set.descriptor
                                                    : ReopenParkedFile(data_set.temp_path);
    if (descriptor < 0) return WriteFailure(data_set);
    const bool placed = PutInPlace(descriptor, data_set.temp_path, data_set.target.path, &reason);
    data_set.temp_path.clear();
    ::close(descriptor);  // its data are on the disk already
    data_set.descriptor = -1;
    data_set.open_slot = OpenFileSlot();
    if (!placed) {
      return FileFailure("cannot put the data set " + data_set.Display() + " in place as " +
                         data_set.target.path.string() + ": " + reason);
    }
    NoteFilePlaced(data_set.target.path);
  }
  // The file holds names and values only; its size, and a type or a label
  // the data set was given (xoinfo 21, 22), are said in the log.
  NoteReplacementInStep(data_set);
  ReportNote(CompletionNote(data_set));
  return Outcome::Ok();
}

}  // namespace nuvhost
