#pragma once
// MERLIN's road through one MODEL statement in one BY group: the group's
// rows read through the model's read layout, the regression fit, and its
// result tables.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "interface/statements.h"

namespace kestrel {

struct RunState;
struct ModelEstimation;
struct PdlModel;

// Reads the current BY group's observations into `rows` as raw rows of
// `width` values: the intercept value 1, the MODEL's variables in statement
// order and the response, moved through the model's read layout. Returns
// the row count.
std::int32_t ReadMerlinGroupRows(RunState& run, void* layout, int width, std::vector<double>& fetch_row,
                                 std::vector<double>& rows);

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
