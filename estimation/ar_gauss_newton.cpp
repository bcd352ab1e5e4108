#include "estimation/ar_gauss_newton.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "estimation/restriction_rows.h"
#include "kernels/ar_step_down.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

using sizes::Count;

// The start: OLS regression coefficients and the Yule-Walker AR estimates,
// then INITIAL= values over them (after the intercept under NOINT).
std::vector<double> StartParameters(const OlsModel& model, const OlsFit& ols, const ArErrorsPlan& plan,
                                    const std::vector<double>& ar_start) {
  const int regressors = model.design_columns - 1;
  std::vector<double> theta(Count(regressors), 0.0);
  std::copy_n(ols.parameters.begin(), std::min<std::size_t>(ols.parameters.size(), theta.size()),
              theta.begin());
  theta.insert(theta.end(), ar_start.begin(), ar_start.end());
  const std::size_t first = model.no_intercept ? 1 : 0;
  const std::size_t count = std::min(plan.start_values.size(), theta.size() - std::min(first, theta.size()));
  std::copy_n(plan.start_values.begin(), count, theta.begin() + static_cast<std::ptrdiff_t>(first));
  if (model.no_intercept && !theta.empty()) theta[0] = 0.0;
  return theta;
}

// Every step keeps the restrictions that the parameters already satisfy
// (its right-hand sides are 0), so start values that violate one would
// never come to satisfy it: they are dropped (328/660) when some equation
// r'b = c misses by more than SINGULAR=.
bool StartSatisfiesRestrictions(const OlsModel& model, std::span<const double> theta) {
  const int e = model.design_columns;
  const int a = model.restriction_count;
  RestrictionRows rows;
  rows.Assign(e, a);
  if (!model.append_restrictions || model.append_restrictions(rows) != 0) return true;  // the pass reports it
  for (int k = 0; k < a; ++k) {
    double lhs = 0.0;
    for (int j = 0; j < e - 1; ++j) lhs += rows.At(k, j) * theta[Count(j)];
    const double rhs = rows.At(k, e - 1);
    if (std::fabs(rhs - lhs) > std::fabs(model.singular)) return false;
  }
  return true;
}

// An objective of 0 (a fit that leaves no residual at all) has no finite
// likelihood: it is missing, as after the other AR estimations.
double LikelihoodOfObjective(double objective, int observations) {
  if (!(objective > 0.0)) return MissingValue();
  return -0.5 * observations * (std::log(objective) + kLogLikelihoodConstant);
}

}  // namespace

void EstimateArErrorsByGaussNewton(const OlsModel& model, const OlsFit& ols, const ArErrorsPlan& plan,
                                   ModelRowSource& rows, OlsWork& work, ArErrorsWork& ar_work,
                                   ArErrorsFit& out) {
  KESTREL_ASSERT(out.ar_coefficients.size() == out.lags.size());
  KESTREL_ASSERT(ols.parameters.size() == Count(model.design_columns - 1));
  const int e = model.design_columns;
  const int m = static_cast<int>(out.lags.size());
  const int order = e + m;                           // regressors, AR parameters, the whitened residual
  const int p = order - 1;                           // parameters
  const int restrictions = model.restriction_count;  // rows after the residual
  out.gauss_newton = true;
  out.likelihood = plan.method == ArMethod::kMaximumLikelihood;
  out.iterated = true;
  out.log_likelihood = MissingValue();

  std::vector<double> theta = StartParameters(model, ols, plan, out.ar_coefficients);
  if (restrictions > 0 && !plan.start_values.empty() && !StartSatisfiesRestrictions(model, theta)) {
    model.AddFinding(messages::kStartViolatesRestriction);
    out.messages.start_values_dropped = true;
    theta = StartParameters(model, ols, ArErrorsPlan{}, out.ar_coefficients);
  }
  std::vector<double> old = theta;
  const std::span<double> ar_part = std::span<double>(theta).subspan(Count(e - 1), Count(m));
  ar_work.transform.Configure(out.lags, ar_part, e, true);
  std::vector<double> stationarity_work(Count(2 * std::max(1, ar_work.transform.largest_lag())), 0.0);

  GaussNewtonPassInput input;
  input.leading_rows = ols.leading_rows;
  input.row_count = ols.span;
  input.center_mean = ols.response_mean;
  input.observations = ols.observations_used;
  input.likelihood = out.likelihood;
  input.durbin_watson_order = ols.durbin_watson_order;
  input.keep_score_rows = model.keep_score_rows;
  GaussNewtonPassResult& pass = ar_work.gauss_newton_result;

  double previous_objective = DBL_MAX;
  double change = DBL_MAX;
  bool converged = false;
  bool step_refused = false;
  for (int i = 0; i <= plan.max_iterations; ++i) {
    const bool done = i >= plan.max_iterations;
    AccumulateGaussNewtonData(model, input, theta, old, previous_objective, ar_work.transform, rows, work,
                              ar_work.gauss_newton_pass, pass);
    if (pass.coefficients_reset) {
      out.messages.non_stationary = true;
      out.messages.coefficients_reset = true;
    }
    if (pass.step_status != 0) {
      out.messages.prediction_variance = pass.prediction_variance_out_of_range;
      out.sse = MissingValue();
      out.step_status = pass.step_status;
      return;
    }
    out.iterations = i + 1;
    out.gauss_newton_history.push_back(
        {i, out.likelihood ? LikelihoodOfObjective(pass.objective, ols.observations_used) : pass.objective,
         pass.halvings, theta});
    out.cross_products.assign(pass.matrix.begin(),
                              pass.matrix.begin() + static_cast<std::ptrdiff_t>(PackedSize(e - 1)));
    // Restriction rows border the Gauss-Newton matrix after the residual.
    out.swept.assign(pass.matrix.begin(), pass.matrix.end());
    out.swept.resize(PackedSize(order), 0.0);
    out.restrictions.Assign(order, restrictions);
    if (restrictions > 0) {
      if (!model.append_restrictions || model.append_restrictions(out.restrictions) != 0) {
        out.step_status = nuv::completion::kFailed;
        return;
      }
      // The parameters satisfy the restrictions already; the step must
      // keep them: R d = 0.
      for (int k = 0; k < restrictions; ++k) out.restrictions.At(k, p) = 0.0;
    }
    out.column_status.assign(Count(order + restrictions), '0');
    out.rank = SweepCrossProducts(out.swept, p, out.restrictions, out.column_status, model.singular,
                                  work.sweep);
    if (out.rank < 0) {
      NoteSweepOverflow(model.findings, out.rank);
      out.step_status = nuv::completion::kFailed;
      return;
    }
    if (model.no_intercept) out.swept[Count(PackedIndex(p, 0))] = 0.0;
    // No more observations than parameters: no step is taken, the fit ends
    // at these parameters (328/28 below).
    if (ols.observations_used <= out.rank) break;
    converged = change < plan.converge;
    // A refused step leaves the previous point, from which the iterations
    // cannot move on: they end there, converged only when the refused step
    // itself was below CONVERGE=.
    step_refused = pass.step_refused;
    if (done || converged || step_refused) break;

    // The Gauss-Newton step sits in the swept residual row.
    old = theta;
    previous_objective = pass.objective;
    for (int j = 0; j < p; ++j) theta[Count(j)] += out.swept[Count(PackedIndex(p, j))];
    change = RelativeChange(old, theta);
    // Keep the AR polynomial stationary by halving the step; the change
    // tested for convergence stays that of the full step.
    double halving_change = 1.0;
    while (SubsetArStationaryFactor(out.lags, ar_part, stationarity_work) < 1.0 &&
           halving_change > kSmallestStationaryStep) {
      for (int j = 0; j < p; ++j) theta[Count(j)] = (theta[Count(j)] + old[Count(j)]) * 0.5;
      ++out.stationarity_halvings;
      halving_change = RelativeChange(old, theta);
    }
    if (halving_change <= kSmallestStationaryStep) {
      model.AddFinding(messages::kStepNotStationary);
      out.messages.step_not_stationary = true;
      change = 0.0;  // the next iteration finishes
    }
  }
  out.converged = converged;
  out.change = change;

  FinishGaussNewtonFit(model, input, theta, out.lags, rows, work, ar_work.gauss_newton_pass, pass);
  out.durbin_watson = pass.durbin_watson;
  out.mae = pass.mae;
  out.mape = pass.mape;
  out.objective = pass.objective;
  out.sst = pass.sst;
  out.log_determinant = pass.log_determinant;
  out.parameters.assign(theta.begin(), theta.begin() + (e - 1));
  out.ar_coefficients.assign(theta.begin() + (e - 1), theta.end());
  out.observations = ols.observations_used;

  if (out.observations <= out.rank) {
    model.AddFinding(messages::kNoErrorDegreesOfFreedom);
    out.messages.too_few_observations = true;
  }
  out.error_df = std::max(0, out.observations - out.rank);
  if (!converged && !out.messages.too_few_observations) {
    // One cause, one message: a refused step is why these iterations
    // stopped, not the iteration limit.
    if (step_refused) {
      model.AddFinding(messages::kArErrorsStoppedByRefusedStep);
      out.messages.step_refused = true;
    } else {
      model.AddFinding(messages::kArErrorsNotConverged);
    }
    out.messages.not_converged = true;
    out.worst_status = std::max<std::int32_t>(out.worst_status, nuv::completion::kWarning);
  }

  out.multipliers.assign(Count(restrictions), 0.0);
  for (int k = 0; k < restrictions; ++k) out.multipliers[Count(k)] = out.restrictions.At(k, p);

  // The regression given the AR parameters: sweep the AR pivots back out
  // (the restriction rows stay swept in).
  out.given_ar_swept = out.swept;
  out.given_ar_restrictions = out.restrictions;
  std::string status = out.column_status;
  std::vector<double> sweep_work(2 * Count(order), 0.0);
  for (int j = e - 1; j < p; ++j) {
    if (out.column_status[Count(j)] == '1')
      SweepStepWithRestrictions(out.given_ar_swept, out.given_ar_restrictions, j, status, sweep_work, 0.0);
  }
  out.sse = std::max(0.0, out.given_ar_swept[Count(PackedIndex(p, p))]);
  out.mse = out.error_df > 0 ? out.sse / out.error_df : MissingValue();

  const int n = out.observations;
  if (out.likelihood) {
    out.log_likelihood = LikelihoodOfObjective(out.objective, n);
  } else if (out.sse > 0 && n > 0) {
    // The exact Gaussian log-likelihood at the ULS estimates, with the
    // innovation variance concentrated out.
    out.log_likelihood = -0.5 * (out.log_determinant + n * (std::log(out.sse / n) + kLogLikelihoodConstant));
  }

  auto standard_error = [&](const std::vector<double>& swept, int j) {
    const double a = swept[Count(PackedIndex(j, j))];
    const bool usable = out.column_status[Count(j)] == '1' && out.error_df > 0 && a > 0.0;
    return usable ? std::sqrt(a * out.mse) : 0.0;
  };
  out.standard_errors.assign(Count(e - 1), 0.0);
  out.given_ar_standard_errors.assign(Count(e - 1), 0.0);
  for (int j = 0; j < e - 1; ++j) {
    out.standard_errors[Count(j)] = standard_error(out.swept, j);
    out.given_ar_standard_errors[Count(j)] = standard_error(out.given_ar_swept, j);
  }
  out.ar_covariance.clear();  // the likelihood fits read theirs from `swept`
  out.ar_standard_errors.assign(Count(m), 0.0);
  for (int k = 0; k < m; ++k) out.ar_standard_errors[Count(k)] = standard_error(out.swept, e - 1 + k);
}

}  // namespace kestrel
