#pragma once
// MERLIN's road through one MODEL statement in one BY group: the group's
// rows read through the model's read layout, the regression fit, and its
// result tables.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "interface/statements.h"

namespace kestrel {

struct RunState;
struct ModelEstimation;
struct PdlModel;

// One observation of the current BY group as a raw row: the intercept value
// 1, the MODEL's variables in statement order and the response, moved
// through the model's read layout. False at the end of the group.
bool FetchMerlinRow(RunState& run, void* layout, std::span<double> row);

// Reads the current BY group's raw rows of `width` values into `rows`.
// False (and `rows` left empty) when the group needs more than
// `byte_limit` bytes: the passes then read the data set again.
bool ReadMerlinGroupRows(RunState& run, void* layout, int width, std::int64_t byte_limit,
                         std::vector<double>& fetch_row, std::vector<double>& rows);

// The rows of a group too large to keep: every pass re-reads the group
// from the input data set.
class DataSetModelRows final : public ModelRowSource {
 public:
  DataSetModelRows(RunState& run, void* layout, int width)
      : run_(run), layout_(layout), fetch_(static_cast<std::size_t>(width > 0 ? width : 1), 0.0) {}
  void Rewind() override;
  bool Next(std::span<double> row) override;

 private:
  RunState& run_;
  void* layout_;
  std::vector<double> fetch_;
};

// Names of the design columns: the intercept, each regressor (a
// distributed-lag variable replaced by its degree labels), the response.
std::vector<std::string> MerlinColumnNames(RunState& run, const nuv::ParsedStatement& model,
                                           const PdlModel* pdl);

// Fills the run state's result-table options from the decoded flags.
void FillMerlinReportOptions(RunState& run);

// The OLS results of a MERLIN model: the OLSEst group (or the Estimate
// group of a model with distributed lags) with the fit summary, the
// parameter estimates and the lag distribution of each term.
void WriteMerlinOlsResults(RunState& run, const ModelEstimation& estimation, std::span<const std::string> names,
                           const PdlModel* pdl);

// Fits one MERLIN MODEL statement in the current BY group; leaves the
// model's status in the step status.
void EstimateMerlinModel(RunState& run, nuv::ParsedStatement* statement);

}  // namespace kestrel
