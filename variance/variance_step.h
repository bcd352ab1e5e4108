#pragma once
// One observation step of the conditional-variance recursion of a
// GARCH-family model: what every process shares (the base term, the gap
// counter, the range of h, the ARCH-in-mean shift, the windows, the
// prediction variance) around the step of the model's process, which its
// file in variance/processes/ writes (its .cpp) and its description names.
//
// With c = omega + sum_k eta_k z_k (z_k the row's HETERO value, or its
// replacement value when missing) and the gap counter K after this step:
//   GARCH, window complete:  h = c + sum alpha_i e^2(a_i) + sum beta_j h(g_j)
//   GARCH, window with a missing entry: lags d < K are replaced by their
//     expectation, h = c + sum_{d<K} (alpha(d)+beta(d)) h(d)
//                        + sum_{a_i>=K} alpha_i e^2(a_i) + sum_{g_j>=K} beta_j h(g_j)
//   the other processes: their files (qgarch.h, tgarch.h, pgarch.h, egarch.h).
// Every h outside [kSmallestVariance, kLargestVariance] fails the step, as
// does every exponential argument outside [kSmallestExpArgument,
// kLargestExpArgument]; the tests are written so that NaN fails them.
//
// ARCH-in-mean (u present): u <- u - delta g(h); e <- u + sum phi_k u(l_k)
// from the residual ring at position P (missing when a lag is missing).
#include <cstdint>
#include <span>

#include "kernels/vector_kernels.h"
#include "module/numeric_status.h"
#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

// g(h) and g'(h) of the ARCH-in-mean term.
double ArchMeanValue(ArchMeanForm form, double h);
double ArchMeanSlope(ArchMeanForm form, double h);

// The base term c of a row: omega plus the HETERO terms (a missing HETERO
// value replaced by its replacement value).
inline double VarianceBaseTerm(const VarianceModelSettings& settings, const VarianceParameters& p,
                               std::span<const double> hetero_values) {
  double c = p.omega;
  for (std::size_t k = 0; k < p.eta.size(); ++k) {
    const double z = IsMissingValue(hetero_values[k]) ? settings.hetero_replacements[k] : hetero_values[k];
    c += p.eta[k] * z;
  }
  return c;
}

// Advances `state` by one row. `hetero_values` holds the row's k HETERO
// values; `prediction_work` is empty or PredictionWorkSize() long.
// e and u: see above; P the residual-ring position of this row. Returns a
// NumericStatus (kFailed when the variance leaves its range); after a failure the windows may be partly
// updated and the pass is abandoned.
NumericStatus StepConditionalVariance(const VarianceModelSettings& settings, const VarianceParameters& p,
                                      std::span<const double> hetero_values, RecursionState& state,
                                      std::span<double> prediction_work, double& e, double& u,
                                      std::int32_t P);
// The same, with the model's process (settings.Process()) looked up once by
// a pass that steps many rows.
NumericStatus StepConditionalVariance(const VarianceProcess& process, const VarianceModelSettings& settings,
                                      const VarianceParameters& p, std::span<const double> hetero_values,
                                      RecursionState& state, std::span<double> prediction_work, double& e,
                                      double& u, std::int32_t P);

// StepConditionalVariance for the GARCH type without ARCH-in-mean when the
// ARCH window holds no missing entry (the caller has checked): the same
// sums in the same order, without the dispatch and the window scan. The
// passes call its inline form (complete_garch_step.h).
NumericStatus StepCompleteGarchWindow(const VarianceModelSettings& settings, const VarianceParameters& p,
                                      std::span<const double> hetero_values, RecursionState& state, double e);

// The conditional prediction-error variance of the row just stepped (into
// prediction_work[0]) and its predicted residual (prediction_work[1]): a
// Kalman filter over the AR state whose innovation variance on each row is
// that row's h; an observed residual u (not missing) is known exactly from
// then on. Called by StepConditionalVariance when a work vector is given.
void UpdatePredictionVariance(const VarianceModelSettings& settings, const VarianceParameters& p,
                              RecursionState& state, std::span<double> work, double u);

// Starts the prediction work of a pass: every residual before the first row
// counts as known.
void ResetPredictionWork(std::span<double> work);

}  // namespace kestrel::variance
