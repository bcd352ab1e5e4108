#pragma once
// The GARCH part of the current MODEL statement as the likelihood and its
// estimation read it: the decoded model flags and settings, the statement's
// ARCH and GARCH lag lists, the HETERO terms of the variance, INITIAL= and
// STARTUP=. The optimiser's settings are the model's decoded record
// (ModelRunState::fit_settings), read as they stand.
#include <cstdint>
#include <span>
#include <vector>

#include "interface/kestrel_options.h"
#include "interface/statements.h"
#include "procedure/run_state/garch_shape.h"
#include "procedure/run_state/model_settings.h"
#include "variance/garch_estimation.h"
#include "variance/likelihood_fit_settings.h"
#include "variance/parameter_layout.h"
#include "variance/variance_start_values.h"

namespace kestrel {

// What the variance settings need that the flags do not hold.
struct GarchModelContext {
  std::int32_t regression_count = 0;  // r: columns of b (the intercept column when fitted)
  std::span<const int> ar_lags;       // the AR lags after the preliminary fit
  double start_mse = 0;               // the preliminary fit's mean squared error
  double response_centre = 0;         // CENTER: the response mean
  // The HETERO terms of the variance: one value per HETERO variable that
  // stands in for a missing one, and COEF= of the HETERO statement.
  std::span<const double> hetero_means;
  std::int32_t hetero_coefficients_code = 0;  // 0: no HETERO statement
};

// The settings own their lag lists: the spans of `settings` point into the
// vectors here, so the record stays where it was filled.
struct GarchModelInputs {
  GarchModelInputs() = default;
  GarchModelInputs(const GarchModelInputs&) = delete;
  GarchModelInputs& operator=(const GarchModelInputs&) = delete;

  std::vector<std::int32_t> arch_lags;
  std::vector<std::int32_t> garch_lags;
  std::vector<std::int32_t> ar_lags;
  std::vector<double> hetero_means;
  variance::VarianceModelSettings settings;
  variance::HeteroCoefficients hetero_coefficients = variance::HeteroCoefficients::kNonnegative;
  std::vector<double> initial;  // INITIAL= values
  variance::StartupForm startup_form = variance::StartupForm::kNone;
};

// The variance-model type and TYPE= kind the flags give.
variance::VarianceModelType VarianceTypeOf(const ModelFlags& flags);
variance::GarchKind GarchKindOf(const ModelFlags& flags);

// Fills `out` from the model's decoded GARCH shape, flags and settings;
// `fit` gives the technique the NELSONCAO checks of the variance depend on.
void DescribeGarchModel(const GarchShapeSettings& shape, const ModelFlags& flags,
                        const ModelSettings& settings, const variance::LikelihoodFitSettings& fit,
                        const GarchModelContext& context, GarchModelInputs& out);

}  // namespace kestrel
