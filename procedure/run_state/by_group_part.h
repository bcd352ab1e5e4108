#pragma once
// The part of the run state that lives for one BY group: the group's pool
// and number, the design built for its rows, the statement positions
// reached in it, and the fit of the current model kept for the passes over
// the group after the fit.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "interface/host_object.h"
#include "procedure/run_state/fit_record.h"

namespace kestrel {

// The fit of the current model in the current BY group, made where the
// estimation ends so that later passes over the group (the residual
// series, OUTPUT, the graphs, OUTEST) read the fitted model from one place.
// Every fit is kept once, with KeepFitRecord: a road that ends in a fit of
// its own (autoregressive errors, GARCH, HETERO) where it ends, the
// least-squares fit at the end of the model (KeepFittedModel, which also
// says whether the fit stands; both in
// procedure/residual_series/fitted_model.cpp). The readers take views.
struct FittedModel {
  bool present = false;              // the model was fitted in this group
  std::int32_t model_position = -1;  // the MODEL statement and BY group it belongs to
  std::int32_t by_group = -1;
  std::vector<double> regression;  // E - 1 coefficients: intercept position, regressors
  bool no_intercept = false;       // NOINT or CENTER: the intercept position is not fitted
  bool center = false;
  double response_mean = 0;
  // The fit's error sum of squares and degrees of freedom, as published in
  // the run state's statistics when the fit was kept: OUTEST and OUTPUT
  // read them here, whatever the kind of fit.
  double sse = 0;
  std::int32_t error_df = 0;
  std::int32_t leading_rows = 0;  // unusable rows before the first usable one
  std::string response_name;      // the dependent variable, for the graphs
  std::int32_t span = 0;          // rows from the first usable one to the last the fit read
  std::int32_t observations = 0;  // rows the fit used
  FitRecord fit;                  // what the kind of fit adds to the regression
};

// The fit's record of kind `Record`, or null for a fit of another kind.
template <typename Record>
const Record* FitRecordOf(const FittedModel& fitted) {
  return std::get_if<Record>(&fitted.fit);
}

// What a likelihood fit (GARCH-family or HETERO) keeps besides its
// estimates; an empty record for other fits.
const LikelihoodEstimates& FittedLikelihood(const FittedModel& fitted);

// The fit's autoregressive-error lags (ascending) and their coefficients
// (module sign convention); empty for a fit without AR errors.
std::span<const int> FittedArLags(const FittedModel& fitted);
std::span<const double> FittedArCoefficients(const FittedModel& fitted);

// The HETERO values a GARCH fit's variance reads (0 without a GARCH record).
std::int32_t GarchHeteroCount(const FittedModel& fitted);

struct ByGroupRunState;

// The record of kind `Record` the current model's fit kept in the group,
// also while the model is still being fitted (before its fit is complete);
// null when its fit kept none of that kind.
bool FitBelongsToCurrentModel(const ByGroupRunState& run);
template <typename Record>
const Record* CurrentFitRecord(const ByGroupRunState& run);

struct ByGroupRunState {
  // the group's number from 0, and its pool
  std::int32_t by_group_number = -1;
  nuv::HostPool* per_group_pool = nullptr;
  // the rows of the current BY group, counted at its start (0 before)
  std::int64_t group_rows = 0;
  // the design of the group's rows (released, but for its levelized parts,
  // at the end of the group)
  DesignContext design;
  // the MODEL and OUTPUT statements reached in the group
  std::int32_t current_model_index = -1;
  std::int32_t current_model_position = -1;
  std::int32_t current_output_position = -1;
  // the current model's fit, for the passes after it
  FittedModel fitted_model;
};

template <typename Record>
const Record* CurrentFitRecord(const ByGroupRunState& run) {
  return FitBelongsToCurrentModel(run) ? FitRecordOf<Record>(run.fitted_model) : nullptr;
}

}  // namespace kestrel
