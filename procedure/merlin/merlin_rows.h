#pragma once
// MERLIN's rows of one BY group: read through the model's read layout, kept
// in memory when they fit, or read again from the data set for every pass.
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/model_row_source.h"

namespace kestrel {

struct StepRunState;

// One observation of the current BY group as a raw row: the intercept value
// 1, the MODEL's variables in statement order and the response, moved
// through the model's read layout. False at the end of the group.
bool FetchMerlinRow(StepRunState& run, void* layout, std::span<double> row);

// Reads the current BY group's raw rows of `width` values into `rows`.
// False (and `rows` left empty) when the group needs more than
// `byte_limit` bytes: the passes then read the data set again.
bool ReadMerlinGroupRows(StepRunState& run, void* layout, int width, std::int64_t byte_limit,
                         std::vector<double>& fetch_row, std::vector<double>& rows);

// The rows of a group too large to keep: every pass re-reads the group
// from the input data set.
class DataSetModelRows final : public ModelRowSource {
 public:
  DataSetModelRows(StepRunState& run, void* layout, int width)
      : run_(run), layout_(layout), fetch_(static_cast<std::size_t>(width > 0 ? width : 1), 0.0) {}
  void Rewind() override;
  bool Next(std::span<double> row) override;

 private:
  StepRunState& run_;
  void* layout_;
  std::vector<double> fetch_;
};

}  // namespace kestrel
