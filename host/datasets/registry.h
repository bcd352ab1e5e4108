#pragma once
// Every object the data-set and utility-file services have handed out,
// found again by the address the module passes back. Lookups of unknown
// addresses give null, so a stale or foreign handle is reported instead of
// being followed. One lock guards it all: row-value reads, which the module
// may make from several threads at once, take it shared; every other
// service takes it exclusively.
//
// The per-row services (the next row, the read layouts, row values) would
// pay for the lock on every row. They find their objects through a lookup
// cache of their own thread instead (LookupCache): an object found once
// stays valid while the registry's generation is unchanged, and every
// removal of an object changes it. Objects are removed only by the thread
// that runs the step, never while it is inside a service, so a cached
// object is never let go under a call that uses it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "host/datasets/data_set_objects.h"

namespace nuvhost {

class Registry {
 public:
  // Defined here so that the per-row services' cache checks stay inline.
  static Registry& Instance() {
    static Registry registry;
    return registry;
  }

  std::shared_mutex& mutex() { return mutex_; }
  // Changes whenever an object is removed (see LookupCache).
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The Add functions take ownership and arrange for the object to be let go
  // at the end of the current step if it is still open then.
  InputDataSet* AddInput(std::unique_ptr<InputDataSet> data_set);
  OutputDataSet* AddOutput(std::unique_ptr<OutputDataSet> data_set);
  Layout* AddLayout(std::unique_ptr<Layout> layout);
  UtilityFile* AddFile(std::unique_ptr<UtilityFile> file);

  DataSet* FindDataSet(const void* handle) const;
  InputDataSet* FindInput(const void* handle) const;
  OutputDataSet* FindOutput(const void* handle) const;
  // Finds an open data set by handle and the id it had when the handle was
  // taken, so that a reused address is not mistaken for the old data set.
  DataSet* FindDataSet(const void* handle, std::uint64_t id) const;
  OutputDataSet* FindWriter(const void* writer_handle) const;
  Layout* FindLayout(const void* handle) const;
  UtilityFile* FindFile(const void* handle) const;
  // The data set and row of a row handle (owner null when it is none).
  RowRecord FindRow(const void* row_handle) const;

  void RegisterWriter(OutputDataSet* data_set);
  void ReleaseWriter(OutputDataSet* data_set);
  // Drops a data set with its layouts and writer (for an output data set
  // not completed, its temporary file goes with it).
  void RemoveDataSet(const void* handle);
  void RemoveLayout(const void* handle);
  void RemoveFile(const void* handle);

  // The most layouts open at once since the last ResetLayoutPeak (which
  // starts it from those open then): a step that let each BY group's
  // layouts pile up until its end shows here.
  std::size_t layout_peak() const { return layout_peak_; }
  void ResetLayoutPeak() { layout_peak_ = layouts_.size(); }

  // Every open data set, in the order they were opened (for the end of a
  // step).
  std::vector<DataSet*> OpenDataSets() const;

  // The step input's current BY group (0-based; -1 before the first), so
  // that the rows an output data set receives are known by group.
  void SetCurrentGroup(std::int64_t group) { current_group_ = group; }
  std::int64_t current_group() const { return current_group_; }

 private:
  void Retire() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  mutable std::shared_mutex mutex_;
  std::atomic<std::uint64_t> generation_{1};
  std::unordered_map<const void*, std::unique_ptr<DataSet>> data_sets_;
  std::unordered_map<const void*, OutputDataSet*> writers_;
  std::unordered_map<const void*, std::unique_ptr<Layout>> layouts_;
  std::unordered_map<const void*, std::unique_ptr<UtilityFile>> files_;
  // First row record address of every input data set with rows.
  std::map<std::uintptr_t, InputDataSet*> row_blocks_;
  std::int64_t current_group_ = -1;
  std::size_t layout_peak_ = 0;
};

// One thread's last lookup of one kind of object: the handle, the object
// and the registry's generation when it was found.
template <typename Object>
class LookupCache {
 public:
  // The object of `handle` through the cache, or `find` (run under the
  // registry's shared lock) when the cache does not hold it; null when the
  // handle names no such object.
  template <typename Find>
  Object* Get(const void* handle, Find&& find) {
    Registry& registry = Registry::Instance();
    const std::uint64_t generation = registry.generation();
    if (handle == handle_ && handle != nullptr && generation == generation_) [[likely]]
      return object_;
    Object* found = nullptr;
    {
      std::shared_lock lock(registry.mutex());
      found = find(registry);
    }
    handle_ = found != nullptr ? handle : nullptr;
    object_ = found;
    generation_ = generation;
    return found;
  }

 private:
  const void* handle_ = nullptr;
  Object* object_ = nullptr;
  std::uint64_t generation_ = 0;
};

}  // namespace nuvhost
