#pragma once
// The normal log-likelihood of a regression whose error variance depends on
// further variables (a HETERO model without GARCH part), and its analytic
// derivatives, each by one pass over the rows of a BY group in memory.
//
// Parameters theta = (b_1 .. b_k, sigma, eta_1 .. eta_m); per row
// (x_1 .. x_k, y, z_1 .. z_m):
//   e = y - x'b  (y centred under CENTER)
//   d = z'eta, or (x'b) eta_1 under XBETA; plus c = 1 for SQUARE and
//       LINEAR unless NOCONST (never for EXP)
//   h = sigma^2 exp(d)  (EXP)    (sigma d)^2  (SQUARE)    sigma^2 d  (LINEAR)
//   l = -1/2 (ln 2 pi + ln h + e^2 / h),  log L = sum l over the used rows
// A row with a missing value anywhere (regressor, response, HETERO value)
// is not used. With w = 1 - e^2/h, J = e/h, K = w/d the scores are
//   dl/db_j     J x_j; under XBETA minus (1/2 w, K, 1/2 K) eta_1 x_j more
//   dl/dsigma   -w / sigma
//   dl/deta_j   -1/2 w z_j (EXP), -K z_j (SQUARE), -1/2 K z_j (LINEAR);
//               under XBETA with x'b in place of z_j
// These are derivatives of the log-likelihood itself; a minimiser of
// -log L negates the gradient.
//
// An evaluation fails (missing log-likelihood, no statistics) when sigma is
// out of [kTinyPositive, kSquareLimit), a residual or the sum of e^2/h
// reaches kSquareLimit, d + c vanishes (SQUARE, LINEAR), the variance falls
// below its floor (sigma^2 < 1e-8 for EXP, h < 1e-8 for SQUARE, h < 1e-7 for
// LINEAR, which refuses 1 + z'eta <= 0), an exponent leaves the double
// range (EXP: d <= -709.78 in the likelihood, |d| >= 709.78 in the
// derivatives) or a quotient would overflow. Nothing here allocates.
#include <cstdint>
#include <span>
#include <vector>

#include "variance/fit_statistics.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_rows.h"

namespace kestrel::variance {

// LINK= of the HETERO statement (the codes the statement stores).
enum class HeteroLink : std::int32_t { kExp = 1, kSquare = 2, kLinear = 3 };

struct HeteroModelSettings {
  std::int32_t regression_count = 0;  // k: columns of b (the intercept column included)
  std::int32_t hetero_count = 0;      // m: HETERO values per row (0 under XBETA)
  HeteroLink link = HeteroLink::kExp;
  bool noconst = false;  // SQUARE and LINEAR: no 1 added to d
  bool xbeta = false;    // d follows x'b (one coefficient eta_1)
  double response_centre = 0;
  // The variance floors (1e-8 of sigma^2 under EXP, of h under SQUARE;
  // 1e-7 of h under LINEAR) are meant for responses of unit scale: they are
  // multiplied by this, the smaller of 1 and the preliminary fit's mean
  // squared error, so that a response measured in small units (a variance
  // of 1e-9, say) can still be fitted.
  double variance_floor_scale = 1.0;

  std::int32_t RowLength() const { return regression_count + 1 + hetero_count; }
  // The eta coefficients: one under XBETA, else one per HETERO value.
  std::int32_t CoefficientCount() const { return xbeta ? 1 : hetero_count; }
  // n = k + 1 + the eta count; sigma at position k.
  std::int32_t ParameterCount() const { return regression_count + 1 + CoefficientCount(); }
  std::int32_t SigmaPosition() const { return regression_count; }
};

struct HeteroLikelihoodResult {
  double log_likelihood = 0;  // the missing value when the evaluation failed
  bool ok = false;
  // MAE and MAPE always (rows with a response of 0 leave MAPE's sums);
  // SSE, MSE (SSE / n, 0 when n = 0), skewness and kurtosis of
  // u = e / sqrt(h) with `final_statistics`, else missing.
  FitStatistics statistics;
};

// Which loops a pass takes for the rows of the usual shape (three
// regression columns, one or two HETERO values, EXP): the fastest this
// processor runs (four rows at a time where it has AVX2, the block's
// exponentials and terms eight at a time where it has AVX-512 too), the
// four-row forms alone, or the general loops of any shape (and the block
// exponentials of the baseline instruction set). All give every value to
// the same bit; the choice is there so that they can be compared on the
// same rows.
enum class HeteroRowForms : std::int32_t { kFastest, kFourRows, kGeneral };

// Whether kFastest takes four-row forms on this processor.
bool HeteroFourRowFormsRun();
// Whether kFastest takes eight-row forms on this processor.
bool HeteroEightRowFormsRun();

HeteroLikelihoodResult EvaluateHeteroLikelihood(const HeteroModelSettings& settings,
                                                std::span<const double> parameters, const VarianceRows& rows,
                                                bool final_statistics,
                                                HeteroRowForms forms = HeteroRowForms::kFastest);

// The scratch of the derivative pass: one score row (n + 1 doubles), sized
// once per model so that no pass allocates.
struct HeteroWorkspace {
  std::vector<double> score_row;
  void Size(const HeteroModelSettings& settings) {
    score_row.assign(static_cast<std::size_t>(settings.ParameterCount()) + 1, 0.0);
  }
};

// The gradient (n), the outer product of the scores (packed, n(n+1)/2) and
// the score rows (n scores then 1.0 per used row, while `score_rows` has
// room), each when its span is not empty. On failure the outputs hold
// partial sums and must not be used.
DerivativeResult ComputeHeteroDerivatives(const HeteroModelSettings& settings,
                                          std::span<const double> parameters, const VarianceRows& rows,
                                          HeteroWorkspace& work, const DerivativeOutputs& outputs,
                                          HeteroRowForms forms = HeteroRowForms::kFastest);

// log L and its gradient in one pass over the rows: log L exactly as
// EvaluateHeteroLikelihood gives it, the gradient exactly as
// ComputeHeteroDerivatives does; not ok when either would fail.
struct HeteroLikelihoodAndGradient {
  bool ok = false;
  double log_likelihood = 0;
};
HeteroLikelihoodAndGradient ComputeHeteroLikelihoodAndGradient(
    const HeteroModelSettings& settings, std::span<const double> parameters, const VarianceRows& rows,
    HeteroWorkspace& work, std::span<double> gradient, HeteroRowForms forms = HeteroRowForms::kFastest);

// The evaluation at the estimates and the covariance's derivative pass
// there in one read of the rows: `evaluation` as EvaluateHeteroLikelihood
// with the final statistics gives it, `derivatives` and `outputs` (the
// gradient and the outer products, no score rows) as
// ComputeHeteroDerivatives gives them, each to the bit and with its own
// failures (where one fails the other goes on).
struct HeteroEstimatesPass {
  HeteroLikelihoodResult evaluation;
  DerivativeResult derivatives;
};
HeteroEstimatesPass EvaluateHeteroAtEstimates(const HeteroModelSettings& settings,
                                              std::span<const double> parameters, const VarianceRows& rows,
                                              HeteroWorkspace& work, const DerivativeOutputs& outputs,
                                              HeteroRowForms forms = HeteroRowForms::kFastest);

}  // namespace kestrel::variance
