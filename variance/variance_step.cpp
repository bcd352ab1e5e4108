/*
 * Advances the variance recursion by one row. The process computes h from the windows of earlier
 * rows; h then corrects the innovation when the model has an ARCH-in-mean term, and both enter the
 * windows for later rows. A failed step returns before either window is pushed, though the gap
 * counter, e and u may already have changed.
 */
#include "variance/variance_step.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/complete_garch_step.h"

namespace kestrel::variance {

namespace {

using sizes::Index;

// P is the current slot, and lags that reach before slot 0 wrap to the end: with M = 4, P = 1 and
// lag 3 the index is 1 + 4 - 3 = 2.
double RingLag(std::span<const double> ring, std::int32_t P, std::int32_t lag) {
  const std::int32_t M = static_cast<std::int32_t>(ring.size());
  return P >= lag ? ring[Index(P - lag)] : ring[Index(P + M - lag)];
}

}  // namespace

double ArchMeanValue(ArchMeanForm form, double h) {
  switch (form) {
    case ArchMeanForm::kLog:
      return std::log(h);
    case ArchMeanForm::kLinear:
      return h;
    case ArchMeanForm::kSqrt:
      break;
  }
  return std::sqrt(h);
}

// Derivative of ArchMeanValue with respect to h, so the two switches must change together.
double ArchMeanSlope(ArchMeanForm form, double h) {
  switch (form) {
    case ArchMeanForm::kLog:
      return 1 / h;
    case ArchMeanForm::kLinear:
      return 1;
    case ArchMeanForm::kSqrt:
      break;
  }
  return 0.5 / std::sqrt(h);
}

NumericStatus StepConditionalVariance(const VarianceProcess& process, const VarianceModelSettings& s,
                                      const VarianceParameters& p, std::span<const double> hetero_values,
                                      RecursionState& st, std::span<double> prediction_work, double& e,
                                      double& u, std::int32_t P) {
  KESTREL_ASSERT(process.type == s.type);
  KESTREL_ASSERT(hetero_values.size() >= p.eta.size());
  const double c = VarianceBaseTerm(s, p, hetero_values);
  // Counted before this row is pushed, so it describes the window the process step reads.
  st.gap_counter = st.ArchWindowIncomplete() ? st.gap_counter + 1 : 1;
  double h = 0;
  const bool stepped = process.step(s, p, st, c, h);
  if (!stepped || !InClosedRange(h, kSmallestVariance, kLargestVariance)) return NumericStatus::kFailed;

  if (s.arch_in_mean && !IsMissingValue(u)) {
    u -= p.delta * ArchMeanValue(s.mean_form, h);
    // With u = 1, delta = 0.5, linear form and h = 0.4, u becomes 0.8; phi = 0.5 on a lagged
    // residual of 0.2 then gives e = 0.9. One missing lag makes e missing.
    e = u;
    for (std::size_t k = 0; k < s.ar_lags.size(); ++k) {
      const double lagged = RingLag(st.residual_ring, P, s.ar_lags[k]);
      if (IsMissingValue(lagged)) {
        e = MissingValue();
        break;
      }
      e += p.phi[k] * lagged;
    }
  }

  double stored = MissingValue();
  if (!IsMissingValue(e)) {
    if (process.linear_in_squares) {
      // Tested before squaring; the negation makes NaN fail too.
      if (!(std::abs(e) < kSquareLimit)) return NumericStatus::kFailed;
      stored = e * e;
    } else {
      stored = e;
    }
  }
  // A missing innovation is pushed as well, which keeps both windows aligned by lag.
  PushWindowFront(st.arch_window, stored);
  PushWindowFront(st.variance_window, h);
  if (!prediction_work.empty()) {
    UpdatePredictionVariance(s, p, st, prediction_work, u);
  }
  return NumericStatus::kSuccess;
}

// Looks up the process on every call; row loops can fetch it once and use the overload above.
NumericStatus StepConditionalVariance(const VarianceModelSettings& s, const VarianceParameters& p,
                                      std::span<const double> hetero_values, RecursionState& st,
                                      std::span<double> prediction_work, double& e, double& u,
                                      std::int32_t P) {
  return StepConditionalVariance(s.Process(), s, p, hetero_values, st, prediction_work, e, u, P);
}

NumericStatus StepCompleteGarchWindow(const VarianceModelSettings& s, const VarianceParameters& p,
                                      std::span<const double> hetero_values, RecursionState& st, double e) {
  return StepCompleteGarchWindowInline(s, p, hetero_values, st, e);
}

}  // namespace kestrel::variance
