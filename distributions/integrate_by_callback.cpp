/*
 * Integrates a callback over a half-line by summing offset times f(a + offset) at offsets spaced
 * evenly in their logarithm. IntegrateByCallback evaluates the central point, runs Sweep upwards
 * and then downwards to learn how many points each side needs, and then halves the step over those
 * ranges. A Pass carries the last term and the running estimate between these stages, because
 * Term's strict test compares the two. The result fields of the caller's request change even when
 * the call fails.
 */
#include "distributions/integrate_by_callback.h"

#include <cmath>
#include <limits>

#include "module/machine_constants.h"

namespace kestrel {

namespace {

constexpr double kLargestIntegrandScale = machine::kRootLargestFourteenDigits;
constexpr std::int32_t kFirstPassLimit = 10000;
constexpr std::int32_t kMostPoints = 32767;
// log(kLargestIntegrandScale): an offset e^s beyond it is out of range.
constexpr double kLargestExponent = 354.89;

// c e^s, or infinity when it would pass kLargestIntegrandScale (the term then fails).
double Offset(double c, double s) {
  return s > kLargestExponent ? std::numeric_limits<double>::infinity() : c * std::exp(s);
}

struct Pass {
  IntegrationRequest& request;
  double c = 0;
  double last_term = 0;
  double estimate = 0;

  // offset * f(a + offset); false on failure.
  bool Term(double offset, double& term) {
    if (offset > kLargestIntegrandScale) return false;
    const double x = request.lower_limit + offset;
    // An offset lost in rounding, such as 1e-17 added to a limit of 1, contributes 0, so the
    // integrand is never called at the limit itself.
    if (x == request.lower_limit) {
      term = 0;
      return !(request.strict && std::fabs(last_term) > std::fabs(estimate) * request.tolerance);
    }
    double value = 0;
    ++request.evaluations;
    if (request.integrand(x, request.user_data, &value) != 0 || std::isnan(value)) return false;
    term = offset * value;
    last_term = term;
    return true;
  }

  // One direction of the first pass: factor q per point, stop rule on three
  // successive negligible terms. Returns the number of terms, or -1.
  std::int32_t Sweep(double start, double q, std::int32_t limit, double& sum) {
    // With a tolerance below 3, these huge starting values keep the stop rule from passing before
    // the third term.
    double previous2 = kLargestIntegrandScale, previous1 = kLargestIntegrandScale;
    double offset = start;
    for (std::int32_t i = 1; i <= limit + 1; ++i) {
      double term = 0;
      if (!Term(offset, term)) return -1;
      sum += term;
      if (std::fabs(sum) > kLargestIntegrandScale) {
        request.failed = true;
        return -1;
      }
      estimate = sum;
      if (request.tolerance / 3 * std::fabs(sum) >=
          std::fabs(previous2) + std::fabs(previous1) + std::fabs(term)) {
        return i;
      }
      previous2 = previous1;
      previous1 = term;
      offset *= q;
    }
    // Running out of points is not a failure: the caller gets 10001 and still goes on to refine.
    return limit + 1;
  }
};

}  // namespace

NumericStatus IntegrateByCallback(IntegrationRequest& request, double& integral) {
  const double t = request.tolerance;
  double h = request.initial_step;
  request.failed = false;
  request.evaluations = 0;
  Pass pass{request};
  pass.c = request.first_offset - request.lower_limit > 0 ? request.first_offset - request.lower_limit : h;
  if (pass.c > kLargestIntegrandScale) return NumericStatus::kFailed;
  double central = 0;
  if (!pass.Term(pass.c, central)) return NumericStatus::kFailed;
  // The bound is about 5.6e-299 for t = 1e-10 and infinite for t = 0, so a zero tolerance fails
  // here for a finite central term.
  if (std::isnan(central) || std::fabs(central) < 1 / t / std::numeric_limits<double>::max()) {
    return NumericStatus::kFailed;
  }
  double sum = 0;
  pass.estimate = central;
  const std::int32_t up = pass.Sweep(Offset(pass.c, h), std::exp(h), kFirstPassLimit, sum);
  if (up < 0) return NumericStatus::kFailed;
  // sum still holds the upward terms, so this sweep judges its terms against both sides together.
  const std::int32_t down = pass.Sweep(Offset(pass.c, -h), std::exp(-h), kFirstPassLimit, sum);
  if (down < 0) return NumericStatus::kFailed;
  double current = h * (central + sum);
  std::int32_t up_count = up, down_count = down;
  std::int32_t u = up, d = down;
  for (std::int32_t halvings = 1;; ++halvings) {
    if (halvings > request.max_halvings) return NumericStatus::kFailed;
    double mid = 0;
    // Midpoints reach half a step past the last old point: u = 3 and h = 1 give s = 0.5, 1.5, 2.5
    // and 3.5.
    for (std::int32_t k = 0; k <= u; ++k) {
      double term = 0;
      if (!pass.Term(Offset(pass.c, (k + 0.5) * h), term)) return NumericStatus::kFailed;
      mid += term;
    }
    for (std::int32_t k = 0; k <= d; ++k) {
      double term = 0;
      if (!pass.Term(Offset(pass.c, -(k + 0.5) * h), term)) return NumericStatus::kFailed;
      mid += term;
    }
    if (std::fabs(mid) > kLargestIntegrandScale) {
      request.failed = true;
      return NumericStatus::kFailed;
    }
    // Averaging the old sum with the midpoint sum gives the trapezoidal sum for half the step; h
    // must still be the old step here.
    const double refined = (h * mid + current) / 2;
    h /= 2;
    // The counts tested exclude this round's points: from 10001 they grow to 30003 and 70007, and
    // the third halving fails.
    if (down_count > kMostPoints || up_count > kMostPoints) return NumericStatus::kFailed;
    u *= 2;
    d *= 2;
    up_count += u;
    down_count += d;
    const double change = std::fabs(current - refined);
    request.relative_change = refined != 0 ? change / std::fabs(refined) : kLargestIntegrandScale;
    pass.estimate = refined;
    // The comparison is strict, so a refined sum of 0 never counts as converged.
    if (change < std::sqrt(t) * std::fabs(refined)) {
      integral = refined;
      return NumericStatus::kSuccess;
    }
    current = refined;
  }
}

}  // namespace kestrel
