#pragma once
// The OUTPUT data set's pass over one BY group: for every observation, in
// the order of the input data set, the predicted values, residuals, limits,
// AR-transformed values and test series of the model just fitted, written
// as one observation of the OUTPUT data set.
//
// Notation for one observation: x the regression columns (the intercept
// position, 1, or 0 under NOINT, then the regressors), y the response, b the
// coefficients, c the response's centring value (CENTER, else 0),
// xb = x'b, u = y - c - xb the structural residual. With autoregressive
// errors the exact AR transformation (a Kalman filter started from the
// stationary covariance) runs over the rows [u, 1, TRANSFORM values]; nu and
// V are its prediction of the next structural residual and that
// prediction's variance factor (in units of the innovation variance),
// taken before the row is transformed. Without AR lags nu = 0 and V = 1.
//
//   PREDICTED  = xb + nu                     PREDICTEDM = xb
//   RESIDUAL   = first transformed value     RESIDUALM  = u
//   CONSTANT   = second transformed value    TRANSFORM  = the later ones
//   LCLM, UCLM = xb -+ t(1 - aM/2, df) sqrt(x' Omega x)
//   LCL, UCL   = PREDICTED -+ t(1 - aI/2, df) sqrt(s2 V + x~' Omega x~)
//
// Omega is the covariance of b, s2 = SSE / df. x~ is x itself without AR
// lags and in MERLIN; in KESTREL with AR lags it is the AR-filtered row
// x + sum_l phi_l x(t - l) (module sign: e_t = u_t + sum phi_l u_(t-l)),
// where a row without an observed response stands in the filter by its own
// regressor prediction -sum phi_l x(t - l), so that consecutive forecast rows
// carry the regressor part of the multi-step prediction. A forecast row
// (complete regressors, missing response) gets PREDICTED, PREDICTEDM and the
// four limits; nu and V are then the filter's multi-step prediction and its
// growing variance factor.
//
// Every computed element of every observation starts missing: nothing a
// previous observation computed is ever written again as this one's.
//
// One pass: one row read, one dot product, at most two packed quadratic
// forms of the regression order and, with AR lags, (regression columns) x
// (lags) multiply-adds per observation; nothing is allocated per row.
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// Elements of the OUTPUT row buffer, fixed per value kind. This is the one
// list of them: the OUTPUT statement's variables are bound to these
// elements (procedure/output_statement/output_row_layout.h reads them), and
// the pass writes its values here.
namespace output_element {
inline constexpr int kPredicted = 0;
inline constexpr int kResidual = 1;
inline constexpr int kLcl = 3;
inline constexpr int kUcl = 4;
inline constexpr int kLclm = 5;
inline constexpr int kUclm = 6;
inline constexpr int kConstant = 8;
inline constexpr int kPredictedM = 9;
inline constexpr int kResidualM = 10;
inline constexpr int kBlus = 11;
inline constexpr int kRecres = 12;
inline constexpr int kRecpev = 13;
inline constexpr int kCusum = 14;
inline constexpr int kCusumsq = 15;
inline constexpr int kCusumub = 16;
inline constexpr int kCusumlb = 17;
inline constexpr int kCusumsqub = 18;
inline constexpr int kCusumsqlb = 19;
inline constexpr int kCev = 20;
inline constexpr int kCpev = 21;
// The fixed elements end with the last test series; a row laid out for a
// model with a conditional variance has CEV and CPEV right after it. The
// TRANSFORM= copies, SSE, INTERCEPT and PARMS follow the last of them.
inline constexpr int kLastFixed = kCusumsqlb;
inline constexpr int kLastFixedWithVariance = kCpev;
static_assert(kCev == kLastFixed + 1 && kCpev == kCev + 1);
}  // namespace output_element

// The fitted model as the pass reads it.
struct OutputPassModel {
  // E - 1 coefficients: the intercept position (read only without NOINT),
  // then the regressors in row order.
  std::span<const double> coefficients;
  // Packed covariance of the coefficients (order E - 1), scaled by the
  // error variance; a position the fit dropped holds zeros.
  std::span<const double> covariance;
  double sse = 0;
  std::int32_t error_df = 0;
  double centre = 0;  // the response's mean under CENTER, else 0
  bool noint = false;
  // The final fit's AR lags (ascending) and coefficients (module sign).
  std::span<const int> ar_lags;
  std::span<const double> ar_coefficients;
  std::int32_t leading_rows = 0;  // unusable rows before the first usable one
  // Regression positions whose column is 0 on every row of the fit (a CLASS
  // level that occurs only on rows with a missing response): the fit says
  // nothing of their coefficients, so a row with such a column nonzero has
  // no estimable prediction. Its P, PM, limits and residuals stay missing.
  std::span<const std::int32_t> unfitted_columns;
};

// What the statement asks for.
struct OutputPassRequest {
  bool prediction_limits = false;  // LCL= or UCL=
  bool mean_limits = false;        // LCLM= or UCLM=
  double alpha_individual = 0.05;  // ALPHACLI= after clamping
  double alpha_mean = 0.05;        // ALPHACLM= after clamping
  std::int32_t transform_count = 0;
  std::int32_t first_transform = 0;  // element of the first TRANSFORM= variable
  std::int32_t computed_end = 0;     // elements [0, computed_end) are per observation
  bool series = false;               // some test-series element is filled per row
  bool variance_elements = false;    // the row has CEV= and CPEV= elements (kCev, kCpev)
};

// The exact AR transformation the pass runs (estimation/ar_transform.h in
// the module; tests supply their own).
class OutputArFilter {
 public:
  virtual ~OutputArFilter() = default;
  // Starts a pass; false when the polynomial is not stationary.
  virtual bool Start() = 0;
  virtual void Transform(std::span<const double> in, std::span<double> out) = 0;
  virtual void Skip() = 0;
  // The prediction of the next row's first value and its variance factor.
  virtual double Prediction() const = 0;
  virtual double PredictionVariance() const = 0;
};

// The observations and the data set the pass reads and writes.
class OutputPassIo {
 public:
  virtual ~OutputPassIo() = default;
  // The next observation's regression columns (E - 1), response and the
  // TRANSFORM= values; false at the end of the group.
  virtual bool NextRow(std::span<double> x, double& y, std::span<double> transforms) = 0;
  // The test-series values of estimation row `index` (0-based from the
  // first usable row) into their elements of `row`.
  virtual void FillSeries(std::int32_t index, std::span<double> row) = 0;
  // Writes one observation from the row buffer; false stops the pass.
  virtual bool WriteRow() = 0;
  // The HETERO values of the observation NextRow read last (none for a
  // model without HETERO variables).
  virtual std::span<const double> HeteroValues() const { return {}; }
};

// The conditional variance of a GARCH-family or HETERO model, one step per
// observation, supplied by the variance estimation (it runs the same
// pre-sample and recursion as the fit). Without it CEV= and CPEV= stay
// missing.
struct OutputVarianceStep {
  bool valid = false;     // false after a failed step or a missing HETERO value: nothing is written
  double variance = 0;    // CEV: h of the observation
  double prediction = 0;  // CPEV: the conditional prediction-error variance
  double mean_term = 0;   // ARCH-in-mean: added to x'b
  // Set when the row's prediction leans on a residual that is still
  // missing (after a gap, with more than one AR lag): the predicted AR
  // part of the row from the filter with each row's own variance, which
  // then differs from the constant-variance filter's.
  bool residual_predicted = false;
  double residual_prediction = 0;
};
class OutputVarianceStage {
 public:
  virtual ~OutputVarianceStage() = default;
  // Before the first observation of the group.
  virtual void Start() = 0;
  // The observation's step; `x`, `y` and the HETERO values as the pass read
  // them (missing values included: the recursion advances over them).
  virtual OutputVarianceStep Step(std::span<const double> x, double y, std::span<const double> hetero) = 0;
};

// Why limits are left out for the whole pass.
struct OutputPassNotes {
  bool individual_quantile_failed = false;  // 328/37
  bool mean_quantile_failed = false;        // 328/38
  std::int64_t rows_written = 0;
  bool write_failed = false;
  // Per entry of the model's unfitted_columns, the rows left without a
  // prediction because that column is nonzero on them.
  std::vector<std::int64_t> unestimable_rows;
};

// Runs the pass; `row` is the OUTPUT row buffer (its elements past
// computed_end, SSE, INTERCEPT and PARMS, are left as the caller set them).
// `filter` may be null when the model has no AR lags, `variance` when the
// model has no conditional variance.
OutputPassNotes RunOutputPass(const OutputPassModel& model, const OutputPassRequest& request,
                              OutputArFilter* filter, OutputPassIo& io, std::span<double> row,
                              OutputVarianceStage* variance = nullptr);

// The two-sided t quantile t(1 - alpha/2, df) as sqrt of the F(1, df)
// quantile at alpha; 0 or less when it cannot be formed.
double TwoSidedTQuantile(double alpha, std::int32_t df);

// Clamps an OUTPUT significance level into [0.0001, 0.9999]; `changed`
// says whether it moved.
double ClampOutputAlpha(double alpha, bool& changed);

}  // namespace kestrel
