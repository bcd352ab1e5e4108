/*
 * Owns the open data sets, layouts and utility files in maps keyed by address, and keeps two
 * further indexes, for writers and row blocks, that only point at data sets owned there. An object
 * enters through an Add function, is found by the address handed out, and leaves through a Remove
 * function, which moves the generation on. These members take no lock themselves, so the step-end
 * functions lock the mutex exclusively before calling them.
 */
#include "host/datasets/registry.h"

#include <algorithm>
#include <mutex>

#include "host/core/session.h"
#include "host/datasets/service_report.h"

namespace nuvhost {

namespace {

// Clean-up run at the end of the step in which an object was made, if the
// object is still open then. An output data set that was never closed is
// incomplete: its temporary file is removed and the log says so.
void ReleaseAtStepEnd(const void* handle, std::uint64_t id) {
  Registry& registry = Registry::Instance();
  std::unique_lock lock(registry.mutex());
  // The data set may have been closed before the step ended and its address given to a newer one;
  // the id tells them apart, so only the one this action was made for is dropped.
  DataSet* data_set = registry.FindDataSet(handle, id);
  if (data_set == nullptr) return;
  if (data_set->kind == DataSetKind::Output) {
    ReportWarning("the output data set " + data_set->Display() +
                  " was not closed before the step ended; it has not been written");
  }
  registry.RemoveDataSet(handle);
}

void ReleaseFileAtStepEnd(const void* handle) {
  Registry& registry = Registry::Instance();
  std::unique_lock lock(registry.mutex());
  registry.RemoveFile(handle);
}

}  // namespace

InputDataSet* Registry::AddInput(std::unique_ptr<InputDataSet> data_set) {
  InputDataSet* raw = data_set.get();
  const void* handle = raw->handle();
  // Keyed by the address of the first row record, which an input without rows does not have.
  if (!raw->row_handles.empty()) row_blocks_[raw->row_handles.first()] = raw;
  data_sets_[handle] = std::move(data_set);
  if (Session::HasCurrent()) {
    const std::uint64_t id = raw->id;
    Session::Current().AtStepEnd([handle, id] { ReleaseAtStepEnd(handle, id); });
  }
  return raw;
}

OutputDataSet* Registry::AddOutput(std::unique_ptr<OutputDataSet> data_set) {
  OutputDataSet* raw = data_set.get();
  const void* handle = raw->handle();
  data_sets_[handle] = std::move(data_set);
  if (Session::HasCurrent()) {
    const std::uint64_t id = raw->id;
    Session::Current().AtStepEnd([handle, id] { ReleaseAtStepEnd(handle, id); });
  }
  return raw;
}

// No step-end action is set here: a layout goes by RemoveLayout, or together with its source data
// set in RemoveDataSet.
Layout* Registry::AddLayout(std::unique_ptr<Layout> layout) {
  Layout* raw = layout.get();
  layouts_[raw->header] = std::move(layout);
  layout_peak_ = std::max(layout_peak_, layouts_.size());
  return raw;
}

UtilityFile* Registry::AddFile(std::unique_ptr<UtilityFile> file) {
  UtilityFile* raw = file.get();
  files_[raw] = std::move(file);
  if (Session::HasCurrent()) {
    Session::Current().AtStepEnd([raw] { ReleaseFileAtStepEnd(raw); });
  }
  return raw;
}

DataSet* Registry::FindDataSet(const void* handle) const {
  const auto it = data_sets_.find(handle);
  return it == data_sets_.end() ? nullptr : it->second.get();
}

DataSet* Registry::FindDataSet(const void* handle, std::uint64_t id) const {
  DataSet* data_set = FindDataSet(handle);
  return (data_set != nullptr && data_set->id == id) ? data_set : nullptr;
}

InputDataSet* Registry::FindInput(const void* handle) const {
  DataSet* data_set = FindDataSet(handle);
  if (data_set == nullptr || data_set->kind != DataSetKind::Input) return nullptr;
  return static_cast<InputDataSet*>(data_set);
}

OutputDataSet* Registry::FindOutput(const void* handle) const {
  DataSet* data_set = FindDataSet(handle);
  if (data_set == nullptr || data_set->kind != DataSetKind::Output) return nullptr;
  return static_cast<OutputDataSet*>(data_set);
}

OutputDataSet* Registry::FindWriter(const void* writer_handle) const {
  const auto it = writers_.find(writer_handle);
  return it == writers_.end() ? nullptr : it->second;
}

Layout* Registry::FindLayout(const void* handle) const {
  const auto it = layouts_.find(handle);
  return it == layouts_.end() ? nullptr : it->second.get();
}

UtilityFile* Registry::FindFile(const void* handle) const {
  const auto it = files_.find(handle);
  return it == files_.end() ? nullptr : it->second.get();
}

RowRecord Registry::FindRow(const void* row_handle) const {
  const auto address = reinterpret_cast<std::uintptr_t>(row_handle);
  // upper_bound gives the first block that starts beyond the address, so the one before it is the
  // only candidate. With blocks at 1000 and 5000, address 1040 leads to the block at 1000, and 900
  // finds none. The address may still lie past that block's end, which RowOf answers with a
  // negative row.
  auto it = row_blocks_.upper_bound(address);
  if (it == row_blocks_.begin()) return {};
  --it;
  const InputDataSet* owner = it->second;
  const std::int64_t row = owner->row_handles.RowOf(row_handle);
  if (row < 0) return {};
  return RowRecord{owner, row};
}

void Registry::RegisterWriter(OutputDataSet* data_set) { writers_[data_set->WriterHandle()] = data_set; }

void Registry::ReleaseWriter(OutputDataSet* data_set) {
  // RemoveDataSet calls this for every output data set it drops, also for one that has no writer
  // and so no entry to erase.
  if (data_set->writer) writers_.erase(data_set->WriterHandle());
}

void Registry::RemoveDataSet(const void* handle) {
  const auto it = data_sets_.find(handle);
  if (it == data_sets_.end()) return;
  DataSet* data_set = it->second.get();
  // The row-block and writer indexes hold plain pointers, so their entries must go before the data
  // set itself is destroyed below.
  if (data_set->kind == DataSetKind::Input) {
    auto* input = static_cast<InputDataSet*>(data_set);
    if (!input->row_handles.empty()) row_blocks_.erase(input->row_handles.first());
    std::erase_if(layouts_, [handle](const auto& entry) { return entry.second->source == handle; });
  } else {
    ReleaseWriter(static_cast<OutputDataSet*>(data_set));
  }
  data_sets_.erase(it);
  // Makes each LookupCache search again, since one may still hold the object just freed. An
  // unknown handle has returned earlier and leaves the caches valid.
  Retire();
}

void Registry::RemoveLayout(const void* handle) {
  layouts_.erase(handle);
  Retire();
}

void Registry::RemoveFile(const void* handle) {
  files_.erase(handle);
  Retire();
}

std::vector<DataSet*> Registry::OpenDataSets() const {
  std::vector<DataSet*> open;
  for (const auto& entry : data_sets_) open.push_back(entry.second.get());
  // In the order they were opened: the map's order follows addresses, and the
  // log lines written at the end of a step must not change from one build to
  // the next.
  std::sort(open.begin(), open.end(), [](const DataSet* a, const DataSet* b) { return a->id < b->id; });
  return open;
}

}  // namespace nuvhost
