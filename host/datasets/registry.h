#pragma once
// Every object the data-set and utility-file services have handed out,
// found again by the address the module passes back. Lookups of unknown
// addresses give null, so a stale or foreign handle is reported instead of
// being followed. One lock guards it all: row-value reads, which the module
// may make from several threads at once, take it shared; every other
// service takes it exclusively.
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "host/datasets/data_set_objects.h"

namespace nuvhost {

class Registry {
 public:
  static Registry& Instance();

  std::shared_mutex& mutex() { return mutex_; }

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
  const RowRecord* FindRow(const void* row_handle) const;

  void RegisterWriter(OutputDataSet* data_set);
  void ReleaseWriter(OutputDataSet* data_set);
  // Drops a data set with its layouts and writer (for an output data set
  // not completed, its temporary file goes with it).
  void RemoveDataSet(const void* handle);
  void RemoveLayout(const void* handle);
  void RemoveFile(const void* handle);

  // Every open data set, in the order they were opened (for the end of a
  // step).
  std::vector<DataSet*> OpenDataSets() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<const void*, std::unique_ptr<DataSet>> data_sets_;
  std::unordered_map<const void*, OutputDataSet*> writers_;
  std::unordered_map<const void*, std::unique_ptr<Layout>> layouts_;
  std::unordered_map<const void*, std::unique_ptr<UtilityFile>> files_;
  // First row record address of every input data set with rows.
  std::map<std::uintptr_t, InputDataSet*> row_blocks_;
};

}  // namespace nuvhost
