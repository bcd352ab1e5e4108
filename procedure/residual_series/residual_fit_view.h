#pragma once
// The current model's fit as the residual series reads it: kept in the run
// state where the fit ends (procedure/fit/keep_fit.h), viewed by the passes
// that read it, and described as the series' parameter vector.
#include <cstdint>
#include <span>
#include <vector>

#include "procedure/residual_series/residual_series.h"
#include "procedure/run_state/by_group_part.h"

namespace kestrel {

struct FittedModel;
class GarchFitRecord;
class HeteroFitRecord;
struct ByGroupRunState;
struct ModelFlags;
struct ModelRunState;

// The value the fit centred the response at: its mean under CENTER, else 0.
double FittedResponseCentre(const FittedModel& fitted);

// The parts of a fit the residual series reads, viewed where they are
// held: in the kept fitted model (ResidualViewOf), or in the rows of a
// stage the fit summary reports before the model's own fit is kept. Valid
// while what it views stays.
struct ResidualFitView {
  std::span<const double> regression;  // E - 1 coefficients: intercept position, regressors
  std::span<const int> ar_lags;        // ascending; empty without AR errors
  std::span<const double> ar_coefficients;
  const GarchFitRecord* garch = nullptr;    // a GARCH-family fit's record, else null
  const HeteroFitRecord* hetero = nullptr;  // a HETERO fit's record, else null
  bool no_intercept = false;                // NOINT or CENTER: the intercept position is not fitted
  bool center = false;
  double response_mean = 0;
  std::int32_t error_df = 0;
  std::int32_t leading_rows = 0;  // unusable rows before the first usable one
};

// The view of a kept fitted model.
ResidualFitView ResidualViewOf(const FittedModel& fitted);

// The series' view of the fitted model. The spans of `model` point into the
// vectors here (a GARCH fit's parameters: into the fit's record, which
// stays while the view it was described from does), so the record stays
// where it was filled.
struct ResidualSeriesDescription {
  ResidualSeriesDescription() = default;
  ResidualSeriesDescription(const ResidualSeriesDescription&) = delete;
  ResidualSeriesDescription& operator=(const ResidualSeriesDescription&) = delete;

  std::vector<double> parameters;  // regression coefficients, then the AR coefficients
  std::vector<std::int32_t> ar_lags;
  ResidualSeriesModel model;
};

// Fills `out` from a fit, the statistics published for the model's fit
// (whether it has estimates, the error variance the model carries on) and
// the model's options.
void DescribeFitForResiduals(const ResidualFitView& fit, const FitStatistics& published,
                             const ModelRunState& model_run, ResidualSeriesDescription& out);

}  // namespace kestrel
