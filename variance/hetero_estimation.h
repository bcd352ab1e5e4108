#pragma once
// Maximum-likelihood estimation of a HETERO model without GARCH part (the
// error variance a function of further variables, hetero_likelihood.h) on
// the module's own optimiser: the typed entry the procedure calls once per
// model and BY group, after the least-squares fit has given the regression
// start values and its sum of squared errors.
//
// What it does, in order:
//  1. checks of the model on this BY group's rows: under XBETA the mean
//     must have a column (else kXbetaWithoutMean, the model ends); a
//     HETERO variable that is constant, or a linear combination of the
//     constant and the HETERO variables before it, on the rows the
//     likelihood uses (a constant column, the last level of a CLASS
//     variable) has no coefficient of its own: it is held at 0, like a
//     collinear regressor in least squares, and listed in
//     `dependent_values` for the caller to report;
//  2. start checks: a least-squares mean squared error beyond 1e16 in
//     magnitude and a start value beyond 1.3407807929942596e154 end the
//     model with status -1 and a log message;
//  3. start values: b from least squares, sigma = sqrt(SSE / N), eta 1e-6
//     (0 under COEF=ZERO, 1 under COEF=UNIT), then INITIAL=;
//  3b. LINK=EXP with COEF= and STD= unrestricted on a group of at most 12
//     rows: the search for a likelihood without maximum
//     (hetero_no_maximum.h). Shown on no more rows than free parameters,
//     the model ends without a run (328/8400, 328/8401); shown on more, it
//     is fitted with the engine told (no second method after a stall), and
//     an unconverged end with a row's variance below the machine epsilon
//     times the largest gets 328/8402;
//  4. TEST=LM: the Lagrange-multiplier statistic of homoscedasticity,
//     LM = g' S^- g with g the score and S the outer product of the scores
//     at the least-squares b, that sigma and eta = 0 (S^- by the sweep with
//     SINGULAR=, columns it cannot pivot left out), and its chi-square
//     p-value on the number of eta coefficients not held as dependent
//     (missing when LM <= 0 or no coefficient is left);
//  5. the feasible set: COEF= bounds on every eta, STD= on sigma, the
//     RESTRICT relations (variance_constraint_set.h); the run (quasi-Newton
//     or, with TRUST, the trust region) with the iteration history streamed
//     to `history`;
//  6. the outcome: status text 328/420..423, the ConvergenceStatus reason
//     and code or the log message (likelihood_convergence.h);
//  7. with estimates: a final evaluation for the residual statistics, the
//     active constraints, the covariance (COVEST=), the log-likelihood and
//     the information criteria.
//
// Nothing here keeps state between calls; the result owns every array.
// A result field that was not computed holds `request.missing`.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "estimation/covariance_request.h"
#include "interface/kestrel_options.h"
#include "module/host/reported_message.h"
#include "optimizer/entry/optimizer_engine.h"
#include "optimizer/entry/optimizer_entry.h"
#include "optimizer/framework/optimizer_options.h"
#include "optimizer/framework/termination.h"
#include "variance/driver_status.h"
#include "variance/fit_statistics.h"
#include "variance/garch_estimation.h"
#include "variance/hetero_likelihood.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_fit_request.h"
#include "variance/likelihood_fit_result.h"
#include "variance/nonlinear_covariance.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::optimizer {
class OptimizerTableOutput;
}

namespace kestrel::variance {

// STD= of the HETERO statement (the codes the statement stores).
enum class HeteroScale : std::int32_t { kNonnegative = 1, kUnit = 3, kUnrestricted = 4 };

// The fit's common options (likelihood_fit_request.h) with the model and
// its start.
struct HeteroEstimationRequest : LikelihoodFitRequest {
  HeteroModelSettings settings;
  HeteroCoefficients coefficients = HeteroCoefficients::kUnrestricted;  // COEF=
  HeteroScale scale = HeteroScale::kUnrestricted;                       // STD=
  bool lagrange_test = false;                                           // TEST=LM
  // The BY group's rows as the likelihood reads them (x_1..x_k, y, z_1..z_m).
  VarianceRows rows;
  // The least-squares fit: its k coefficients, its sum of squared errors
  // and the number of observations it used.
  std::span<const double> start;
  double ols_sse = 0.0;
  std::int64_t ols_used = 0;
  // The regression coefficients the least-squares fit left out as linearly
  // dependent (positions among the k, ascending), which `restrictions`
  // hold at 0: the covariance a TEST's LM statistic is formed with keeps
  // them held, since the likelihood is flat along their dependence.
  std::span<const int> held_regression;
};

// Why the model ended before its run.
enum class HeteroModelCheck : std::int32_t {
  kUsable = 0,
  kXbetaWithoutMean,
};

// The fit's common record (likelihood_fit_result.h) with what only a
// HETERO model has.
struct HeteroEstimationResult : LikelihoodFitResult {
  HeteroModelCheck check = HeteroModelCheck::kUsable;
  // The HETERO values held at 0 as dependent (indices among the values).
  std::vector<int> dependent_values;

  // TEST=LM: the statistic, its degrees of freedom and p-value (missing
  // when not asked for or not computable).
  double lm_statistic = 0.0;
  double lm_p_value = 0.0;
  int lm_df = 0;
};

// The request's model settings with the variance floors scaled to the
// response (by the preliminary fit's mean squared error when below 1), as
// every likelihood of the fit is evaluated.
HeteroModelSettings HeteroSettingsForFit(const HeteroEstimationRequest& request);

HeteroEstimationResult EstimateHetero(const HeteroEstimationRequest& request);

class HeteroLikelihoodModel;
// The covariance COVEST= of `request` forms at x without constraints but
// the held regression coefficients (the Lagrange-multiplier test at
// restricted estimates).
NonlinearCovariance UnconstrainedHeteroCovariance(HeteroLikelihoodModel& model,
                                                  const HeteroEstimationRequest& request,
                                                  std::span<const double> x);

// The HETERO values (their indices, ascending) that are constant, or a
// linear combination of the constant and the values before them, over the
// rows the likelihood uses.
std::vector<int> FindDependentHeteroValues(const HeteroModelSettings& settings, const VarianceRows& rows);

// The Lagrange-multiplier statistic at theta (eta = 0 there): g' S^- g.
// Missing when the derivatives cannot be formed.
double HeteroLagrangeStatistic(const HeteroModelSettings& settings, std::span<const double> theta,
                               const VarianceRows& rows, double singular, double missing);

}  // namespace kestrel::variance
