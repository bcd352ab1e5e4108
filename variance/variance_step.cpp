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

bool StepExpArgumentInRange(double x) { return InClosedRange(x, kSmallestExpArgument, kLargestExpArgument); }

// base^power as exp(power ln base) for base >= 0; a zero base gives 0 (the
// power is positive wherever this is used). False when the exponential's
// argument is out of range.
bool GuardedPower(double base, double power, double& out) {
  if (base == 0) {
    out = 0;
    return true;
  }
  const double argument = power * std::log(base);
  if (!StepExpArgumentInRange(argument)) return false;
  out = std::exp(argument);
  return true;
}

double LagValue(std::span<const double> window, std::int32_t lag) { return window[Index(lag - 1)]; }

bool StepGarch(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
               double c, double& h) {
  const std::int32_t K = st.gap_counter;
  const std::int32_t L = static_cast<std::int32_t>(st.variance_window.size());
  const std::int32_t replaced = std::min(K - 1, L);
  h = c;
  for (std::int32_t d = 1; d <= replaced; ++d) {
    h += (st.alpha_by_lag[Index(d)] + st.beta_by_lag[Index(d)]) * LagValue(st.variance_window, d);
  }
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    if (s.arch_lags[i] >= K) h += p.alpha[i] * LagValue(st.arch_window, s.arch_lags[i]);
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    if (s.garch_lags[j] >= K) h += p.beta[j] * LagValue(st.variance_window, s.garch_lags[j]);
  }
  return true;
}

bool StepEgarch(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                double c, double& h) {
  double log_h = c;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const double x = LagValue(st.arch_window, s.arch_lags[i]);
    if (IsMissingValue(x)) continue;
    const double lag_h = LagValue(st.variance_window, s.arch_lags[i]);
    if (!(lag_h > kTinyPositive)) return false;
    const double z = x / std::sqrt(lag_h);
    log_h += p.alpha[i] * (p.theta * z + std::abs(z) - kExpectedAbsNormal);
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const double lag_h = LagValue(st.variance_window, s.garch_lags[j]);
    if (!(lag_h > kTinyPositive)) return false;
    log_h += p.beta[j] * std::log(lag_h);
  }
  if (!StepExpArgumentInRange(log_h)) return false;
  h = std::exp(log_h);
  return true;
}

double GarchTerms(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st) {
  double sum = 0;
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    sum += p.beta[j] * LagValue(st.variance_window, s.garch_lags[j]);
  }
  return sum;
}

bool StepQuadratic(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                   double c, double& h) {
  h = c + GarchTerms(s, p, st);
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const double x = LagValue(st.arch_window, s.arch_lags[i]);
    const double psi = p.psi[i];
    if (IsMissingValue(x)) {
      h += p.alpha[i] * (psi * psi + LagValue(st.variance_window, s.arch_lags[i]));
    } else {
      h += p.alpha[i] * (x - psi) * (x - psi);
    }
  }
  return true;
}

bool StepThreshold(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                   double c, double& h) {
  h = c + GarchTerms(s, p, st);
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const double x = LagValue(st.arch_window, s.arch_lags[i]);
    if (IsMissingValue(x)) {
      h += (p.alpha[i] + 0.5 * p.psi[i]) * LagValue(st.variance_window, s.arch_lags[i]);
    } else if (x > 0) {
      h += p.alpha[i] * x * x;
    } else if (x < 0) {
      h += (p.alpha[i] + p.psi[i]) * x * x;
    }
  }
  return true;
}

bool StepPower(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
               double c, double& h) {
  const double lambda = p.lambda;
  // A power of 0 or below has no variance to give (ln S / lambda).
  if (!(lambda > 0)) return false;
  const bool incomplete = st.ArchWindowIncomplete();
  double sum = c;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const double x = LagValue(st.arch_window, s.arch_lags[i]);
    const double psi = p.psi[i];
    double term = 0;
    if (IsMissingValue(x)) {
      const double lag_h = LagValue(st.variance_window, s.arch_lags[i]);
      if (!(lag_h > 0) || !(std::abs(psi) <= 1)) return false;
      double lag_power = 0, plus = 0, minus = 0;
      if (!GuardedPower(lag_h, lambda, lag_power) || !GuardedPower(1 + psi, 2 * lambda, plus) ||
          !GuardedPower(1 - psi, 2 * lambda, minus)) {
        return false;
      }
      term = 0.5 * p.alpha[i] * lag_power * (plus + minus);
    } else if (x != 0) {
      const bool refused = incomplete ? !(std::abs(psi) <= 1) : (x > 0 ? !(psi < 1) : !(psi > -1));
      if (refused) return false;
      const double base = x > 0 ? (1 - psi) * x : -(1 + psi) * x;
      double power = 0;
      if (!GuardedPower(base, 2 * lambda, power)) return false;
      term = p.alpha[i] * power;
    }
    sum += term;
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const double lag_h = LagValue(st.variance_window, s.garch_lags[j]);
    if (!(lag_h > 0)) return false;
    double power = 0;
    if (!GuardedPower(lag_h, lambda, power)) return false;
    sum += p.beta[j] * power;
  }
  if (!(sum > 0)) return false;
  const double argument = std::log(sum) / lambda;
  if (!StepExpArgumentInRange(argument)) return false;
  h = std::exp(argument);
  return true;
}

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

NumericStatus StepConditionalVariance(const VarianceModelSettings& s, const VarianceParameters& p,
                                      std::span<const double> hetero_values, RecursionState& st,
                                      std::span<double> prediction_work, double& e, double& u,
                                      std::int32_t P) {
  KESTREL_ASSERT(hetero_values.size() >= p.eta.size());
  const double c = VarianceBaseTerm(s, p, hetero_values);
  st.gap_counter = st.ArchWindowIncomplete() ? st.gap_counter + 1 : 1;
  double h = 0;
  bool stepped = false;
  switch (s.type) {
    case VarianceModelType::kGarch:
      stepped = StepGarch(s, p, st, c, h);
      break;
    case VarianceModelType::kEgarch:
      stepped = StepEgarch(s, p, st, c, h);
      break;
    case VarianceModelType::kQgarch:
      stepped = StepQuadratic(s, p, st, c, h);
      break;
    case VarianceModelType::kTgarch:
      stepped = StepThreshold(s, p, st, c, h);
      break;
    case VarianceModelType::kPgarch:
      stepped = StepPower(s, p, st, c, h);
      break;
  }
  if (!stepped || !InClosedRange(h, kSmallestVariance, kLargestVariance)) return NumericStatus::kFailed;

  if (s.arch_in_mean && !IsMissingValue(u)) {
    u -= p.delta * ArchMeanValue(s.mean_form, h);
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
    if (s.type == VarianceModelType::kGarch) {
      if (!(std::abs(e) < kSquareLimit)) return NumericStatus::kFailed;
      stored = e * e;
    } else {
      stored = e;
    }
  }
  PushWindowFront(st.arch_window, stored);
  PushWindowFront(st.variance_window, h);
  if (!prediction_work.empty()) {
    UpdatePredictionVariance(s, p, st, prediction_work, u);
  }
  return NumericStatus::kSuccess;
}

NumericStatus StepCompleteGarchWindow(const VarianceModelSettings& s, const VarianceParameters& p,
                                      std::span<const double> hetero_values, RecursionState& st, double e) {
  return StepCompleteGarchWindowInline(s, p, hetero_values, st, e);
}

}  // namespace kestrel::variance
