#pragma once
// The part of the run state that lives for one BY group: the group's pool
// and number, the design built for its rows, the statement positions
// reached in it, and the fit of the current model kept for the passes over
// the group after the fit.
#include <cstdint>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "interface/host_object.h"
#include "variance/parameter_layout.h"

namespace kestrel {

// The fit of the current model in the current BY group, kept where the fit
// ends so that later passes over the group (the residual series of the
// independence tests) can run the fitted model over the rows again. Filled
// by KeepArErrorsFit (autoregressive-error road) and KeepFittedModel (end of
// every fit), both in procedure/residual_series/fitted_model.cpp.
struct FittedModel {
  bool present = false;              // the model was fitted in this group
  std::int32_t model_position = -1;  // the MODEL statement and BY group it belongs to
  std::int32_t by_group = -1;
  std::vector<double> regression;       // E - 1 coefficients: intercept position, regressors
  bool ar_fit = false;                  // the autoregressive-error road fitted it
  std::vector<int> ar_lags;             // ascending; empty without AR errors
  std::vector<double> ar_coefficients;  // one per lag, module sign convention
  bool hetero_fit = false;              // the HETERO road fitted it
  std::vector<double> hetero;           // HETERO fit: the scale, then its coefficients
  bool no_intercept = false;            // NOINT or CENTER: the intercept position is not fitted
  bool center = false;
  double response_mean = 0;
  std::int32_t error_df = 0;
  std::int32_t leading_rows = 0;  // unusable rows before the first usable one
  std::string response_name;      // the dependent variable, for the graphs
  std::int32_t span = 0;          // rows from the first usable one to the last the fit read
  std::int32_t observations = 0;  // rows the fit used
  // A GARCH-family fit: the likelihood's parameter vector (no intercept
  // place under NOINT) and the variance model it belongs to. The spans of
  // garch_settings (lag lists, HETERO replacement values) are not kept:
  // GarchSettingsOf points them at the vectors here.
  bool garch_fit = false;
  std::vector<double> garch_parameters;
  std::vector<std::int32_t> garch_arch_lags, garch_garch_lags, garch_ar_lags;
  std::vector<double> garch_hetero_means;
  variance::VarianceModelSettings garch_settings;
};

// The kept variance model's settings with their lag lists in `kept`.
variance::VarianceModelSettings GarchSettingsOf(const FittedModel& kept);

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

}  // namespace kestrel
