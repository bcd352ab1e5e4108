/*
 * Opens, groups, closes and deletes data sets and answers questions about the open ones, which the
 * registry owns and finds by handle. The public functions take the registry's mutex, exclusively
 * to change something and shared to look something up, and then call the functions named
 * ...Locked, which take no lock and rely on the caller holding it. Failures come back as an
 * Outcome and are not logged, except at the step's end: FinishStepDataSets has nobody to return
 * them to, so it reports them itself. It closes every open data set, puts the completed files in
 * place as one batch, and after a failed step keeps an output only if KeepFittedGroups agrees.
 */
#include "host/datasets/data_set_api.h"

#include <mutex>
#include <system_error>

#include "host/core/replacement_batch.h"
#include "host/core/shown_text.h"
#include "host/core/step_failure_cause.h"
#include "host/datasets/data_set_operations.h"
#include "host/datasets/folder_descriptors.h"
#include "host/datasets/folder_names.h"
#include "host/datasets/input_cursor.h"
#include "host/datasets/output_writer.h"
#include "host/datasets/registry.h"
#include "host/datasets/service_report.h"
#include "host/datasets/step_groups.h"
#include "host/datasets/whole_groups.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// The one failure shared by the functions that return an Outcome for a handle the registry does
// not find.
Outcome NotOpen(nuv::Handle handle) {
  return Outcome::Fail(ds_status::kInvalidHandle,
                       "the handle " + HandleText(handle) + " is not an open data set");
}

// Made on first use, so it does not depend on the order in which static objects are initialized.
// The function is empty until SetForeignInfoHandler fills it, and calling an empty std::function
// throws, so test it first.
ForeignInfoHandler& ForeignHandlerSlot() {
  static ForeignInfoHandler handler;
  return handler;
}

}  // namespace

// The caller holds the registry's mutex exclusively. The table is loaded before anything is
// registered, so a failed open leaves the registry and *data_set as they were.
Outcome OpenInputLocked(const DataSetName& name, InputDataSet** data_set) {
  MemberFile file;
  if (Outcome located = LocateMember(name, &file); !located.ok()) return located;
  if (!file.exists) {
    return Outcome::Fail(
        ds_status::kMemberNotFound,
        "the data set " + name.Display() + " does not exist (no file " + file.path.string() + ")");
  }
  Table table;
  if (Outcome loaded = LoadTableFile(file.path, &table); !loaded.ok()) {
    // Only the message gets the data set's name in front; the loader's status passes through
    // unchanged.
    loaded.message = "the data set " + name.Display() + " cannot be read: " + loaded.message;
    return loaded;
  }
  *data_set = Registry::Instance().AddInput(
      std::make_unique<InputDataSet>(name, std::move(file), std::move(table)));
  return Outcome::Ok();
}

// The caller holds the mutex exclusively. As with an input, the object is registered only once it
// has been made without a failure.
Outcome CreateOutputLocked(const DataSetName& name, OutputDataSet** data_set) {
  std::unique_ptr<OutputDataSet> made;
  if (Outcome created = MakeOutputDataSet(name, &made); !created.ok()) return created;
  *data_set = Registry::Instance().AddOutput(std::move(made));
  return Outcome::Ok();
}

// Completes an output and then removes the data set whatever the outcome, so a failed close cannot
// be repeated on the same handle. With a batch, a finished file may wait there to be put in place
// later. The caller must not touch data_set afterwards.
Outcome CloseLocked(DataSet& data_set, ReplacementBatch* batch) {
  Outcome outcome;
  if (data_set.kind == DataSetKind::Output) {
    outcome = CompleteOutput(static_cast<OutputDataSet&>(data_set), batch);
  }
  // This comes after CompleteOutput because removal ends the object: an output destroyed with its
  // temporary file still pending discards that file.
  Registry::Instance().RemoveDataSet(data_set.handle());
  return outcome;
}

Outcome DeleteMemberLocked(const DataSetName& name) {
  MemberFile file;
  if (Outcome located = LocateMember(name, &file); !located.ok()) return located;
  if (!file.exists) {
    return Outcome::Fail(ds_status::kMemberNotFound,
                         "the data set " + name.Display() + " cannot be deleted: it does not exist");
  }
  std::error_code error;
  // fs::remove returns false without setting an error when the file has gone since it was located,
  // so both results are tested and either one counts as a failure.
  if (!fs::remove(file.path, error) || error) {
    return Outcome::Fail(ds_status::kFileWriteFailed, "cannot delete the data set " + name.Display() + " (" +
                                                          file.path.string() + "): " + error.message());
  }
  NoteFileRemoved(file.path);
  return Outcome::Ok();
}

// Builds keys, numbers and groups in local variables and installs them only when every check has
// passed, so a failure leaves the data set's earlier grouping and position untouched.
Outcome SetByVariablesLocked(InputDataSet& data_set, std::span<const ByVariable> variables, bool notsorted) {
  std::vector<ByKey> keys;
  std::vector<std::int32_t> numbers;
  for (const ByVariable& variable : variables) {
    const int column = data_set.table.FindColumn(variable.name);
    if (column < 0) {
      return Outcome::Fail(ds_status::kUnknownVariable, "the BY variable " + variable.name +
                                                            " is not in the data set " + data_set.Display());
    }
    // Compares columns rather than names, so two spellings that FindColumn resolves to the same
    // column are also caught as a repeat.
    for (const ByKey& earlier : keys) {
      if (earlier.column == column) {
        return Outcome::Fail(ds_status::kInvalidArgument,
                             "the BY variable " + variable.name + " is named twice");
      }
    }
    // The key holds the 0-based column and the number list the 1-based variable number: the third
    // column gives key column 2 and number 3.
    keys.push_back(ByKey{column, variable.descending});
    numbers.push_back(column + 1);
  }
  std::vector<GroupRange> groups;
  if (Outcome built = BuildByGroups(data_set.table, keys, notsorted, data_set.Display(), &groups);
      !built.ok()) {
    return built;
  }
  data_set.by_keys = std::move(keys);
  data_set.by_numbers = std::move(numbers);
  data_set.notsorted = notsorted;
  data_set.groups = std::move(groups);
  // The old position indexed the groups just replaced, so it must not survive them.
  RewindToStart(data_set);
  return Outcome::Ok();
}

// The name is parsed before the lock is taken; the other overload does the locking.
DataSetResult OpenInputDataSet(std::string_view name) {
  DataSetName parsed;
  if (Outcome outcome = ParseDataSetName(name, &parsed); !outcome.ok()) return {nullptr, outcome};
  return OpenInputDataSet(parsed);
}

DataSetResult OpenInputDataSet(const DataSetName& name) {
  std::unique_lock lock(Registry::Instance().mutex());
  InputDataSet* data_set = nullptr;
  Outcome outcome = OpenInputLocked(name, &data_set);
  // data_set is still null after a failure, hence the test before handle(). The result is built
  // before the lock is released.
  return {outcome.ok() ? data_set->handle() : nullptr, outcome};
}

// The lookup is for inputs only, since an output has no BY groups to set.
Outcome SetByVariables(nuv::Handle handle, std::span<const ByVariable> variables, bool notsorted) {
  std::unique_lock lock(Registry::Instance().mutex());
  InputDataSet* data_set = Registry::Instance().FindInput(handle);
  if (data_set == nullptr) return NotOpen(handle);
  return SetByVariablesLocked(*data_set, variables, notsorted);
}

DataSetResult CreateOutputDataSet(std::string_view name) {
  DataSetName parsed;
  if (Outcome outcome = ParseDataSetName(name, &parsed); !outcome.ok()) return {nullptr, outcome};
  return CreateOutputDataSet(parsed);
}

DataSetResult CreateOutputDataSet(const DataSetName& name) {
  std::unique_lock lock(Registry::Instance().mutex());
  OutputDataSet* data_set = nullptr;
  Outcome outcome = CreateOutputLocked(name, &data_set);
  return {outcome.ok() ? data_set->handle() : nullptr, outcome};
}

Outcome CloseDataSet(nuv::Handle handle) {
  std::unique_lock lock(Registry::Instance().mutex());
  DataSet* data_set = Registry::Instance().FindDataSet(handle);
  if (data_set == nullptr) return NotOpen(handle);
  // Without a batch there is no later step to put the file in place, unlike at the step's end.
  return CloseLocked(*data_set);
}

// Removing the data set is enough: the destructor of an output deletes its temporary file, and an
// input has nothing on disk to undo.
Outcome DiscardDataSet(nuv::Handle handle) {
  std::unique_lock lock(Registry::Instance().mutex());
  if (Registry::Instance().FindDataSet(handle) == nullptr) return NotOpen(handle);
  Registry::Instance().RemoveDataSet(handle);
  return Outcome::Ok();
}

namespace {

// A failed step that went through all its BY groups: an output data set with
// rows of some group is written (still through its temporary file and a
// rename) with the rows of the groups that were fitted, and a WARNING names
// the groups that gave it none. One bad group does not cost the others'
// rows.
bool KeepFittedGroups(OutputDataSet& data_set, const StepByGroups& groups) {
  // If the step stopped before its last group, or no group gave this output a row, there is
  // nothing worth keeping.
  if (!groups.every_group_visited || !HasRowsOfSomeGroup(data_set)) return false;
  if (!data_set.groups_with_lost_rows.empty() || data_set.file_failed) {
    // A group cut short would pass for a whole one: its rows are taken out
    // and the file keeps the groups written whole.
    const std::optional<std::vector<std::int64_t>> cut = KeepWholeGroups(data_set);
    if (!cut) {
      ReportWarning(
          "rows of the data set " + data_set.Display() +
          " could not be written, and its file cannot be cut back to the BY groups written whole; it "
          "is not kept");
      return false;
    }
    std::string names;
    for (std::int64_t group : *cut) {
      // A step without groups records -1, which becomes the largest size_t value here and is
      // skipped like any other group that has no label.
      if (static_cast<std::size_t>(group) >= groups.labels.size()) continue;
      names += (names.empty() ? "" : "; ") + groups.labels[static_cast<std::size_t>(group)];
    }
    ReportWarning("rows of the data set " + data_set.Display() + " could not be written" +
                  (names.empty() ? std::string()
                                 : " (BY group" + std::string(cut->size() == 1 ? " " : "s ") + names + ")") +
                  "; the rows of a group not written whole are taken out, and the data set keeps the groups "
                  "written whole");
    // The cut may have taken out the only rows there were, so the question is asked again.
    if (!HasRowsOfSomeGroup(data_set)) return false;
  }
  // Worked out after the cut, so that it looks at the data set as it will be written.
  const std::vector<std::string> left_out = GroupsWithoutRows(data_set, groups);
  std::string names;
  for (const std::string& label : left_out) names += (names.empty() ? "" : "; ") + label;
  if (left_out.empty()) {
    ReportWarning("the step did not complete, but every BY group has rows in the data set " +
                  data_set.Display() + "; it is written");
  } else {
    ReportWarning("the step did not complete for every BY group: the data set " + data_set.Display() +
                  " is written with the rows of the groups that were fitted; the BY group" +
                  (left_out.size() == 1 ? " " : "s ") + names + (left_out.size() == 1 ? " is" : " are") +
                  " left out");
  }
  return true;
}

}  // namespace

// Ends the step for all open data sets under one exclusive lock. It runs in order: decide what to
// keep, close each data set, put the finished files in place, then clear what was held for the
// step.
void FinishStepDataSets(bool keep_outputs) {
  std::unique_lock lock(Registry::Instance().mutex());
  const std::vector<DataSet*> open = Registry::Instance().OpenDataSets();
  // Taken before the loop, which removes the data sets this is worked out from. A step that
  // succeeded needs no group facts.
  const StepByGroups groups = keep_outputs ? StepByGroups{} : StepByGroupsOf(open);
  // The completed data sets are put in place together once all are written.
  ReplacementBatch batch;
  std::vector<std::string> batched;  // their names, in the batch's order
  for (DataSet* data_set : open) {
    // The order of the tests matters: KeepFittedGroups may cut the file and log warnings, so it
    // must run only for outputs of a failed step.
    if (data_set->kind == DataSetKind::Output && !keep_outputs &&
        !KeepFittedGroups(static_cast<OutputDataSet&>(*data_set), groups)) {
      ReportNote("the data set " + data_set->Display() +
                 " has not been written because the step did not complete");
      Registry::Instance().RemoveDataSet(data_set->handle());
      continue;
    }
    // Inputs and failed outputs add nothing to the batch, so a name is recorded only when the
    // batch grew. Closing an input, output A, a failing output B and output C takes the size 0, 1,
    // 1, 2 and leaves batched as A, C, matching placements 0 and 1.
    const std::size_t waiting = batch.size();
    // Copied now because CloseLocked removes the data set that holds the name.
    std::string name = data_set->Display();
    if (Outcome closed = CloseLocked(*data_set, &batch); !closed.ok()) ReportFailure(closed);
    if (batch.size() > waiting) batched.push_back(std::move(name));
  }
  const std::vector<ReplacementBatch::Placement> placements = batch.PutAllInPlace();
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const ReplacementBatch::Placement& placement = placements[i];
    if (placement.result == ReplacementBatch::Result::kPlaced) NoteFilePlaced(placement.target);
    // A failed placement is reported and the loop goes on, so each failed file gets its own
    // message.
    if (placement.result != ReplacementBatch::Result::kFailed) continue;
    NoteStepFailureCause(StepFailureCause::kHostOperation);
    ReportFailure(ds_status::kFileWriteFailed, "cannot put the data set " + batched[i] + " in place as " +
                                                   placement.target.string() + ": " + placement.error);
  }
  ForgetHeldRowsOrder();
  ReleaseStepFolderDescriptors();
  // No BY group is current between steps; -1 stands for that.
  Registry::Instance().SetCurrentGroup(-1);
}

Outcome DeleteDataSet(const DataSetName& name) {
  std::unique_lock lock(Registry::Instance().mutex());
  return DeleteMemberLocked(name);
}

std::string CharacterValueOrigin(std::string_view variable) {
  std::shared_lock lock(Registry::Instance().mutex());
  for (DataSet* data_set : Registry::Instance().OpenDataSets()) {
    if (data_set->kind != DataSetKind::Input) continue;
    const auto* input = static_cast<const InputDataSet*>(data_set);
    const int index = input->table.FindColumn(variable);
    if (index < 0) continue;
    const Column& column = input->table.columns[static_cast<std::size_t>(index)];
    // A first_text_line of 0 or less means there is no line to point to, so the search moves on to
    // the next input.
    if (!column.is_character || column.first_text_line <= 0) continue;
    return input->Display() + " (" + input->file.path.filename().string() + ") holds '" +
           Excerpt(column.first_text) + "' for " + column.name + " on line " +
           std::to_string(column.first_text_line) + ", which is not a number.";
  }
  return {};
}

std::string DataSetDisplayName(nuv::Handle handle) {
  std::shared_lock lock(Registry::Instance().mutex());
  const DataSet* data_set = Registry::Instance().FindDataSet(handle);
  return data_set == nullptr ? std::string() : data_set->Display();
}

int VariableCount(nuv::Handle handle) {
  std::shared_lock lock(Registry::Instance().mutex());
  const DataSet* data_set = Registry::Instance().FindDataSet(handle);
  return data_set == nullptr ? -1 : data_set->VariableCount();
}

// 0 stands both for an unknown handle and for an unknown name; valid numbers start at 1.
int FindVariableNumber(nuv::Handle handle, std::string_view name) {
  std::shared_lock lock(Registry::Instance().mutex());
  const DataSet* data_set = Registry::Instance().FindDataSet(handle);
  return data_set == nullptr ? 0 : data_set->FindVariable(name);
}

// The pointer is used after the lock is released. That works because entries never move when
// variables are added, but closing the data set ends them.
const nuv::VariableAttributes* VariableAttributesOf(nuv::Handle handle, int number) {
  std::shared_lock lock(Registry::Instance().mutex());
  const DataSet* data_set = Registry::Instance().FindDataSet(handle);
  if (data_set == nullptr) return nullptr;
  const VariableEntry* variable = data_set->Variable(number);
  return variable == nullptr ? nullptr : &variable->attributes;
}

// An empty data set has a real count of 0, so an unknown handle needs the distinct value -1.
std::int64_t ObservationCount(nuv::Handle handle) {
  std::shared_lock lock(Registry::Instance().mutex());
  const Registry& registry = Registry::Instance();
  if (const InputDataSet* input = registry.FindInput(handle)) return input->table.RowCount();
  if (const OutputDataSet* output = registry.FindOutput(handle)) return output->rows_written;
  return -1;
}

// Only outputs carry a type, so the empty string can mean an input, an unknown handle or a type
// that was not set.
std::string DataSetType(nuv::Handle handle) {
  std::shared_lock lock(Registry::Instance().mutex());
  const OutputDataSet* output = Registry::Instance().FindOutput(handle);
  return output == nullptr ? std::string() : output->type;
}

std::string DataSetLabel(nuv::Handle handle) {
  std::shared_lock lock(Registry::Instance().mutex());
  const OutputDataSet* output = Registry::Instance().FindOutput(handle);
  return output == nullptr ? std::string() : output->label;
}

// Replaces any earlier handler; passing an empty function takes the handler away.
void SetForeignInfoHandler(ForeignInfoHandler handler) {
  std::unique_lock lock(Registry::Instance().mutex());
  ForeignHandlerSlot() = std::move(handler);
}

// Returns the slot itself and not a copy, so a later SetForeignInfoHandler changes what the
// reference shows.
const ForeignInfoHandler& CurrentForeignInfoHandler() { return ForeignHandlerSlot(); }

}  // namespace nuvhost
