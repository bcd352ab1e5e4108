#include "distributions/durbin_watson/dw_step.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "distributions/detail/double_limits.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kHalfPi = std::numbers::pi / 2;
// A mean more than this many standard deviations beyond zero makes the
// tail on the near side a candidate for a decision without integration.
constexpr double kFarMeanDeviations = 2.0;
// Newton on the Chernoff equation stops within this of log(accuracy).
constexpr double kChernoffTolerance = 0.09531;
constexpr int kChernoffMaxSteps = 100;
// A Newton step is taken at the saddle point only when the slope is not
// already small against the curvature.
constexpr double kSaddleNewtonRatio = 0.1;
constexpr int kBisectionLimit = 200;
// The term-count equations: bracketing limit and Newton tolerances.
constexpr int kBracketSteps = 149;
constexpr double kFirstEstimateTolerance = 0.3812407192173;
constexpr double kSecondEstimateTolerance = 0.38124;
constexpr int kNewtonLimit = 200;
constexpr double kTermOffset = 1.80633;
constexpr double kProductFloor = 1.0000000000001137;
constexpr double kLogProductFloor = -29.805328764077647;
constexpr std::int32_t kMostTerms = 32767;

// Cumulant function of Q = sum lambda_j chi2(1) and its first two
// derivatives at theta.
struct Cumulants {
  double k = 0, k1 = 0, k2 = 0;
};

Cumulants Evaluate(std::span<const double> lambda, double theta) {
  Cumulants c;
  for (double l : lambda) {
    const double w = 1 - 2 * theta * l;
    const double r = l / w;
    c.k -= 0.5 * std::log(w);
    c.k1 += r;
    c.k2 += 2 * r * r;
  }
  return c;
}

// Solves T(x) = 0 for an increasing T from x0: brackets by halving or
// doubling, then Newton from the left. Returns 0 and x, 98 when x leaves the
// representable range, 99 when the bracket is not found in time.
template <typename Function, typename Derivative>
NumericStatus SolveIncreasing(Function t, Derivative slope, double x0, double tolerance, double& x) {
  x = x0;
  double value = t(x);
  int steps = 0;
  if (value > 0) {
    while (value > 0) {
      if (++steps > kBracketSteps) return NumericStatus::kNoConvergence;
      if (std::fabs(x) <= double_limits::kSqrtSmallestNormal) return NumericStatus::kNoTermCount;
      x /= 2;
      value = t(x);
    }
  } else {
    double last = x;
    while (value <= 0) {
      if (++steps > kBracketSteps) return NumericStatus::kNoConvergence;
      if (std::fabs(x) >= double_limits::kSqrtLargest) return NumericStatus::kNoTermCount;
      last = x;
      x *= 2;
      value = t(x);
    }
    x = last;
    value = t(x);
  }
  for (int k = 0; std::fabs(value) >= tolerance; ++k) {
    const double d = slope(x);
    if (k >= kNewtonLimit || !(d > 0)) return NumericStatus::kNoConvergence;
    x -= value / d;
    value = t(x);
  }
  return NumericStatus::kSuccess;
}

std::int32_t TermsFor(double x, double step) {
  const double k = std::sqrt(x / 4) / step + 0.5;
  return k > kMostTerms ? kMostTerms + 1 : static_cast<std::int32_t>(k);
}

// K from the squared lower bounds of the residual form's eigenvalue
// magnitudes: the smallest K at which |phi| has fallen far enough that the
// rest of the sum stays below the truncation accuracy b.
NumericStatus TermCount(std::span<const double> squares, double step, double b, std::int32_t& terms) {
  const double x0 = 4 * step < 0.5 ? 0.25 : (4 * step) * (4 * step);
  // First estimate, from the factors with s > 1 alone (cheap and often tighter).
  std::int32_t first = -1;
  std::int32_t big = 0;
  double big_logs = 0;
  for (double s : squares) {
    if (s > 1) {
      ++big;
      big_logs += std::log(s);
    }
  }
  if (big > 0) {
    const double r = big_logs + 4 * std::log(kHalfPi * b * big);
    const auto t1 = [&](double x) {
      double v = big * std::log(x) + r;
      for (double s : squares) {
        if (s <= 1) v += std::log1p(x * s);
      }
      return v;
    };
    const auto t1_slope = [&](double x) {
      double v = big / x;
      for (double s : squares) {
        if (s <= 1) v += s / (1 + x * s);
      }
      return v;
    };
    double x = 0;
    if (SolveIncreasing(t1, t1_slope, x0, kFirstEstimateTolerance, x) == NumericStatus::kSuccess) {
      const std::int32_t k = TermsFor(x, step);
      if (k <= kMostTerms) first = k;
    }
  }
  // Second estimate, from all factors.
  const auto product = [&](double x) {
    double p = 1;
    for (double s : squares) {
      const double next = p * (1 + x * s);
      if (next > double_limits::kSqrtLargest) break;
      p = next;
    }
    return p;
  };
  const double log_b4 = 4 * std::log(b);
  const auto t2 = [&](double x) {
    const double p = product(x);
    return (p <= kProductFloor ? kLogProductFloor : std::log(p - 1)) + log_b4 + kTermOffset;
  };
  const auto t2_slope = [&](double x) {
    const double p = product(x);
    double v = 0;
    for (double s : squares) v += s / (1 + x * s);
    return p > 1 ? v * p / (p - 1) : v;
  };
  double x = 0;
  const NumericStatus status = SolveIncreasing(t2, t2_slope, x0, kSecondEstimateTolerance, x);
  if (status != NumericStatus::kSuccess) {
    terms = 0;
    return first >= 0 ? NumericStatus::kNoTermCount : status;
  }
  std::int32_t second = std::min(TermsFor(x, step), kMostTerms);
  if (first >= 0 && first < second) second = first;
  terms = second;
  return second < 1 ? NumericStatus::kNoTermCount : NumericStatus::kSuccess;
}

}  // namespace

void DwDifferenceSpectrum(std::int32_t n, std::int32_t order, double statistic,
                          std::span<double> eigenvalues) {
  const double shift = 2 - statistic;
  if (order <= 1) {
    for (std::int32_t i = 0; i < n; ++i) {
      eigenvalues[sizes::Index(i)] = shift - 2 * std::cos(std::numbers::pi * i / n);
    }
    return;
  }
  const std::int32_t v = (n - 1) / order;  // elements of a short chain
  const std::int32_t w = n - order * v;    // chains with v + 1 elements
  std::int32_t at = 0;
  for (std::int32_t i = 0; i <= v && at < n; ++i) {
    const double longer = shift - 2 * std::cos(std::numbers::pi * i / (v + 1));
    for (std::int32_t k = 0; k < w && at < n; ++k) eigenvalues[sizes::Index(at++)] = longer;
    if (w < order && i < v) {
      const double shorter = shift - 2 * std::cos(std::numbers::pi * i / v);
      for (std::int32_t k = 0; k < order - w && at < n; ++k) eigenvalues[sizes::Index(at++)] = shorter;
    }
  }
}

NumericStatus DwEigenSeries(std::span<const double> lambda, double decision_accuracy, double step_accuracy,
                            double& step, std::int32_t& sign) {
  const double sigma = sign;
  double theta_max = 0;
  if (sign > 0) {
    if (lambda.back() <= 0) return NumericStatus::kSuccess;
    theta_max = 0.5 / lambda.back();
  } else {
    if (lambda.front() >= 0) return NumericStatus::kSuccess;
    theta_max = 0.5 / lambda.front();
  }
  double mean = 0, squares = 0;
  for (double l : lambda) {
    mean += l;
    squares += l * l;
  }
  double theta1 = 0, theta2 = 0;
  if (sigma * mean < 0 && -sigma * mean / std::sqrt(squares) > kFarMeanDeviations) {
    // The mean lies far on the other side of zero: find the saddle point
    // of the tail beyond zero and see whether its Chernoff bound is small.
    double lo = 0, theta = 0;
    Cumulants c;
    for (int k = 0; k < kBisectionLimit; ++k) {
      theta = (lo + theta_max) / 2;
      c = Evaluate(lambda, theta);
      if (sigma * c.k1 < 0) {
        lo = theta;
      } else {
        break;
      }
    }
    if (c.k1 * c.k1 >= kSaddleNewtonRatio * c.k2 && c.k2 > 0) {
      const double next = theta - c.k1 / c.k2;
      if (sigma * next > 0 && sigma * next < sigma * theta_max) {
        theta = next;
        c = Evaluate(lambda, theta);
      }
    }
    if (c.k < double_limits::kLogSmallestNormal || std::exp(c.k) <= decision_accuracy)
      return NumericStatus::kSuccess;
    theta1 = lo;
    theta2 = theta;
  }
  const double beta = -std::log(step_accuracy);
  const auto h_of = [&](const Cumulants& c, double theta) { return beta + c.k - theta * c.k1; };
  if (theta1 != 0 && h_of(Evaluate(lambda, theta1), theta1) < 0) theta1 = 0;
  Cumulants c = Evaluate(lambda, theta2);
  double h = h_of(c, theta2);
  for (int k = 0; h > 0; ++k) {
    if (k >= kBisectionLimit) return NumericStatus::kNoConvergence;
    theta1 = theta2;
    theta2 = (theta2 + theta_max) / 2;
    c = Evaluate(lambda, theta2);
    h = h_of(c, theta2);
  }
  double theta = theta2;
  for (int k = 0; std::fabs(h) >= kChernoffTolerance; ++k) {
    if (k >= kChernoffMaxSteps) return NumericStatus::kNoConvergence;
    double next = theta + h / (theta * c.k2);
    const double low = std::min(theta1, theta2), high = std::max(theta1, theta2);
    if (!(next > low && next <= high)) next = (theta1 + theta2) / 2;
    theta = next;
    c = Evaluate(lambda, theta);
    h = h_of(c, theta);
    if (h > 0) {
      theta1 = theta;
    } else {
      theta2 = theta;
    }
  }
  const double x = c.k1;
  if (sign > 0 && x > 0) {
    step = kTwoPi / x;
    sign = 0;
  } else if (sign < 0 && x < 0) {
    step = -kTwoPi / x;
    sign = 0;
  }
  return NumericStatus::kSuccess;
}

NumericStatus DwDifferenceEigenvalues(const DwStepProblem& problem, double step_accuracy,
                                      double truncation_accuracy, std::span<double> work,
                                      DwStepResult& result) {
  const std::int32_t n = problem.n, e = problem.moved, f = problem.intercept;
  if (n <= e + f) return NumericStatus::kTooFewRows;
  const std::span<double> lambda = work.first(sizes::Index(n));
  const std::span<double> scratch = work.subspan(sizes::Index(n), sizes::Index(n));
  DwDifferenceSpectrum(n, problem.order, problem.statistic, lambda);

  // With an intercept the constant vector's eigenvalue, -d, never counts.
  const std::int32_t t = f;
  result = DwStepResult{};
  if (lambda[sizes::Index(t)] >= 0) {
    result.decision = DwDecision::kProbabilityZero;
    return NumericStatus::kSuccess;
  }
  if (lambda[sizes::Index(n - 1)] <= 0) {
    result.decision = DwDecision::kProbabilityOne;
    return NumericStatus::kSuccess;
  }
  const std::int32_t v = n - e - f;
  const std::span<const double> lower = lambda.subspan(sizes::Index(t), sizes::Index(v));
  const std::span<const double> upper = lambda.subspan(sizes::Index(t + e), sizes::Index(v));
  const bool upper_first = problem.statistic > 2;
  double step = 0;
  for (int tail = 0; tail < 2; ++tail) {
    const bool upper_tail = (tail == 0) == upper_first;
    const std::span<const double> set = upper_tail ? upper : lower;
    std::copy(set.begin(), set.end(), scratch.begin());
    std::int32_t sign = upper_tail ? 1 : -1;
    double tail_step = 0;
    const NumericStatus status = DwEigenSeries(scratch.first(set.size()), step_accuracy + truncation_accuracy,
                                               step_accuracy, tail_step, sign);
    if (status != NumericStatus::kSuccess) return status;
    if (sign != 0) {
      result.decision = sign > 0 ? DwDecision::kProbabilityOne : DwDecision::kProbabilityZero;
      return NumericStatus::kSuccess;
    }
    step = tail == 0 ? tail_step : std::min(step, tail_step);
  }

  // Squared lower bounds of the residual form's eigenvalue magnitudes.
  std::int32_t kept = 0;
  for (std::int32_t k = 0; k < v; ++k) {
    const double lo = lambda[sizes::Index(f + k)], hi = lambda[sizes::Index(f + e + k)];
    if (lo > 0) {
      scratch[sizes::Index(kept++)] = lo * lo;
    } else if (hi < 0) {
      scratch[sizes::Index(kept++)] = hi * hi;
    }
  }
  if (kept == 0) return NumericStatus::kNoClearBracket;
  std::int32_t terms = 0;
  const NumericStatus status = TermCount(scratch.first(sizes::Index(kept)), step, truncation_accuracy, terms);
  if (status != NumericStatus::kSuccess) return status;
  result.step = step;
  result.terms = terms;
  return NumericStatus::kSuccess;
}

}  // namespace kestrel
