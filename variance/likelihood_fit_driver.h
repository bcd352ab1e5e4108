#pragma once
// The one driver of a likelihood fit, from the start values on: the run in
// the data's units, its end, the final evaluation, the active constraints,
// the covariance and the information criteria. A GARCH-family model and a
// HETERO model are its two problems (garch_estimation.cpp,
// hetero_estimation.cpp): each checks its start and sets its start values,
// then hands the driver a LikelihoodProblem.
//
// Where the two fits differ is said in LikelihoodProblemData and in what
// each problem's FinalEvaluation and Covariance do; the driver's steps are
// the same for both.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"
#include "variance/fit_statistics.h"
#include "variance/garch_active_constraints.h"
#include "variance/garch_covariance_step.h"
#include "variance/likelihood_fit_request.h"
#include "variance/likelihood_fit_result.h"
#include "variance/likelihood_objective.h"
#include "variance/likelihood_solve.h"
#include "variance/nonlinear_covariance.h"
#include "variance/parameter_scaling.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

// The problem as data: where the run starts, in which units, and the
// feasible set. The fields after `constraints` are where a GARCH-family
// fit and a HETERO fit differ in the driver's steps.
struct LikelihoodProblemData {
  std::vector<double> start;  // n values in the model's units
  // The optimiser solves for z with x = x(z) (parameter_scaling.h).
  ParameterScaling scaling;
  // The model's shape and its feasible set: bounds, linear rows (RESTRICT
  // and the driver's own equations), and for a GARCH-family model the
  // ARCH(infinity) weight constraints.
  VarianceModelShape shape;
  VarianceConstraintSet constraints;

  // GARCH: EGARCH and PGARCH have kinks where separate maxima are found,
  // and the engine's end is checked against the own optimiser's
  // (likelihood_solve.h). HETERO: smooth.
  LikelihoodShape smoothness = LikelihoodShape::kSmooth;
  // GARCH: the leading parameters that describe the mean (regression and
  // autoregressive coefficients), whose start the own optimiser's second
  // run on a kinked likelihood keeps. HETERO: 0 (smooth, no second run).
  int mean_count = 0;
  // HETERO: the relative gradient tolerance is never taken below this.
  // GARCH: no floor.
  double smallest_converge = 0.0;
  // The likelihood is shown to have no maximum (HETERO on a few rows,
  // hetero_no_maximum.h): the engine spends no second method on a stall.
  bool no_maximum_shown = false;
  // GARCH: the recursion's two start-up values the history rows show at
  // each row's parameters, and whether STARTUP= is kept. HETERO: none
  // (the rows show missing values).
  std::function<std::array<double, 2>(std::span<const double> x)> history_startup;
  bool history_startup_kept = false;
};

// What the final evaluation at the estimates gives the driver.
struct FinalLikelihoodPass {
  bool ok = false;
  double log_likelihood = 0.0;
  FitStatistics statistics;
};

// One model's likelihood as the driver runs it.
class LikelihoodProblem {
 public:
  virtual ~LikelihoodProblem() = default;

  virtual const LikelihoodProblemData& Data() const = 0;
  // log L and its gradient in the model's units.
  virtual LikelihoodModel& Model() = 0;
  // The ARCH(infinity) weight constraints the optimiser enforces (null
  // when the set enforces none).
  virtual LikelihoodConstraints* EnforcedConstraints() { return nullptr; }
  // The ARCH(infinity) weight constraints the likelihood refuses points
  // outside of but the optimiser is not given (two or more GARCH lags),
  // for the run that enforces them after an end that met no gradient test
  // (likelihood_solve.h); null when there are none.
  virtual LikelihoodConstraints* UnenforcedConstraints() { return nullptr; }
  // The evaluation at the estimates that forms the residual statistics
  // (a problem keeps what else it forms there for its own result).
  virtual FinalLikelihoodPass FinalEvaluation(std::span<const double> x) = 0;
  // The covariance COVEST= forms at the estimates from `input` (the
  // request's, under the active constraints); `outcome` and
  // `run_converged` are the run's (the quasi-Newton factor EGARCH may use
  // after a converged run).
  virtual NonlinearCovariance Covariance(LikelihoodCovarianceInput input,
                                         const optimizer::OptimizerOutcome& outcome, bool run_converged) = 0;
};

// Runs the problem from its start values with the request's options (the
// technique: the trust region when the problem's shape says so) and fills
// `result` (whose call_limit is set); its status says how far it came.
void FitLikelihood(LikelihoodProblem& problem, const LikelihoodFitRequest& request,
                   LikelihoodFitResult& result);

// Where each of n parameters stands among the active constraints.
std::vector<GarchParameterState> ParameterStatesOf(int n,
                                                   std::span<const optimizer::ActiveConstraint> active);

}  // namespace kestrel::variance
