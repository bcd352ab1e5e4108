#pragma once
// Residual series for the independence tests of the fit summary (BDS, rank
// von Neumann ratio, runs, turning points): one value per observation of
// the current BY group, the response or one of the model's residuals, with
// the raw moments of the values that are not missing.
#include <cstdint>
#include <span>
#include <vector>

#include "procedure/residual_series/hetero_variance.h"
#include "variance/processes/process_registry.h"

namespace kestrel {

struct ByGroupRunState;
struct ModelRunState;
struct ResidualFitView;
struct RunState;

// The variance type as the model's option bytes give it.
struct VarianceType {
  // The process the flags name (ProcessOfFlags): its description gives the
  // blocks of the parameter vector.
  variance::VarianceModelType process = variance::VarianceModelType::kGarch;
  bool egarch_level = false;  // ModelFlags::egarch_level: the start value is a level, not a log
  bool default_type = false;  // ModelFlags::nelson_cao
  bool no_constant = false;   // ModelFlags::no_variance_constant
  bool stationary = false;    // ModelFlags::stationary
  const variance::VarianceProcess& Process() const { return variance::ProcessOf(process); }
};

// What the series holds per observation.
namespace residual_kind {
inline constexpr int kResponse = 1;
inline constexpr int kFinal = 2;         // structural residual through the AR error filter
inline constexpr int kMean = 3;          // y - c - x'b less the ARCH-in-mean term
inline constexpr int kStandardized = 4;  // by the conditional variance or the filter's factor
inline constexpr int kStructural = 5;    // y - c - x'b without the ARCH-in-mean term
}  // namespace residual_kind

// ARCH-in-mean forms: g(h) is ln h for 1, h for 3 and sqrt h otherwise.
namespace arch_mean_form {
inline constexpr int kLog = 1;
inline constexpr int kLinear = 3;
}  // namespace arch_mean_form

// The current model as the series reads it. The parameter vector is in the
// order the estimation keeps it: regression coefficients, AR coefficients,
// variance constant, ARCH, second ARCH set, GARCH, EGARCH or power
// parameter, ARCH-in-mean, degrees of freedom, start-up variance, HETERO.
struct ResidualSeriesModel {
  std::span<const double> parameters;
  std::int32_t coefficient_count = 0;  // regression coefficients (without the NOINT intercept)
  bool noint = false;
  double centre = 0;  // the response's centring value under CENTER, else 0
  // autoregressive errors
  bool ar_filter = false;  // the AR error filter runs on the rows (ModelFlags::ar_filter_on_rows)
  std::span<const std::int32_t> ar_lags;
  bool error_df_positive = true;
  // conditional variance
  bool garch = false;      // ModelFlags::garch
  bool estimated = false;  // the model's SSE is not missing
  VarianceType variance_type;
  bool arch_in_mean = false;       // ModelFlags::arch_in_mean
  bool student_t = false;          // ModelFlags::student_t
  bool startup_parameter = false;  // ModelFlags::startup_estimated
  std::int32_t arch_mean_form = 0;
  std::int32_t arch_count = 0;         // q
  std::int32_t garch_count = 0;        // p
  std::int32_t largest_arch_lag = 0;   // Q
  std::int32_t largest_garch_lag = 0;  // P
  double ols_mse = 0;                  // start value without a start-up parameter
  // HETERO
  bool hetero_without_garch = false;  // ModelFlags::hetero_only
  std::int32_t hetero_count = 0;      // HETERO parameters (the scale and its coefficients)
  std::int32_t hetero_link = hetero_link::kExp;
  bool hetero_xbeta = false;
  bool hetero_noconst = false;
  std::int32_t garch_hetero_values = 0;  // HETERO values a row holds for the GARCH variance
};

// The AR error filter's answer for one row.
struct FilteredRow {
  double value;            // the row's first transformed value
  double variance_factor;  // the first value of the initial-observation factor
};

// What the series needs of the model's row readers and of the estimation.
class ResidualSeriesStages {
 public:
  virtual ~ResidualSeriesStages() = default;
  // Positions the reader before the group's first usable row.
  virtual void StartRows() = 0;
  // The next row (intercept position, regressors, response, HETERO values);
  // false at the end of the group.
  virtual bool NextRow(std::span<double> row) = 0;
  // Starts a pass of the AR error filter; false when the polynomial is not
  // stationary (the filter then does not run).
  virtual bool StartArFilter() = 0;
  virtual FilteredRow FilterRow(double residual, bool missing) = 0;
  // Prepares the fitted model's conditional-variance recursion for the
  // group's first row (the pre-sample of the likelihood that fitted it);
  // false when it cannot be formed.
  virtual bool StartVarianceRecursion() = 0;
  // One step of the conditional-variance recursion: the cells are updated
  // in place; returns the observation's conditional variance (missing after
  // a failed step). The row holds the HETERO values from position k + 1 (k
  // the regression coefficients of `parameters`).
  virtual double StepVariance(std::span<const double> parameters, std::span<const double> row,
                              double& innovation, double& residual, std::int32_t ring_position) = 0;
};

struct ResidualSeriesCounts {
  std::int32_t stored = 0;
  std::int32_t non_missing = 0;
};

// The series of `kind` over the rows the stages give. `series` needs a place
// per observation (what does not fit is not stored, and not counted as
// stored); with `skip_missing` missing values are not stored.
// moments[j] becomes the mean of the (j + 1)-th power of the non-missing
// values (0 when there is none).
ResidualSeriesCounts ComputeResidualSeriesWith(const ResidualSeriesModel& model, ResidualSeriesStages& stages,
                                               int kind, bool skip_missing, std::span<double> series,
                                               std::span<double> moments, std::int32_t row_width);

// The same for the current model of the run in its current BY group,
// through the model's row readers and the estimation's filter and
// recursion: of the fit `fit` views (the stage a fit summary reports before
// the model's fit is kept), or without one of the fit kept for the model
// in the group. Returns 0; fills the counts.
[[nodiscard]] int ComputeResidualSeries(RunState& run, double* series, std::int32_t* stored,
                                        std::int32_t* non_missing, int kind, int skip_missing,
                                        double* moments, int moment_count,
                                        const ResidualFitView* fit = nullptr);

// The HETERO variance of the current model for one design row.
double PredictHeteroVariance(ByGroupRunState& group_run, ModelRunState& model_run, const double* row);

}  // namespace kestrel
