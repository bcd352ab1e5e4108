#include "variance/variance_derivative.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

namespace {

using sizes::Index;

// y += a x over the parameter vector.
void AddScaled(std::span<double> y, double a, std::span<const double> x) {
  if (a == 0) return;
  for (std::size_t j = 0; j < y.size(); ++j) y[j] += a * x[j];
}

// x^y as exp(y ln x) for x >= 0, 0 for a zero base.
double PowerOrZero(double base, double exponent) {
  return base == 0 ? 0.0 : std::exp(exponent * std::log(base));
}
double PowerLogOrZero(double base, double exponent) {
  return base == 0 ? 0.0 : std::exp(exponent * std::log(base)) * std::log(base);
}

double WindowLag(std::span<const double> window, std::int32_t lag) { return window[Index(lag - 1)]; }

void DirectCommonTerms(const VarianceModelSettings& s, const ParameterLayout& layout,
                       const VarianceParameters& p, std::span<const double> hetero_values, double omega_term,
                       std::span<double> acc) {
  std::fill(acc.begin(), acc.end(), 0.0);
  if (layout.omega >= 0) acc[Index(layout.omega)] = omega_term;
  for (std::size_t k = 0; k < p.eta.size(); ++k) {
    const double z = IsMissingValue(hetero_values[k]) ? s.hetero_replacements[k] : hetero_values[k];
    acc[Index(layout.hetero) + k] = z * omega_term;
  }
}

void GarchDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                     const VarianceParameters& p, const RecursionState& st, std::int32_t K,
                     DerivativeRingState& rings) {
  std::span<double> acc = rings.dh;
  const std::int32_t L = static_cast<std::int32_t>(st.variance_window.size());
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    if (a >= K) {
      acc[Index(layout.arch) + i] += WindowLag(st.arch_window, a);
      AddScaled(acc, p.alpha[i], rings.innovation.Lag(a));
    } else {
      acc[Index(layout.arch) + i] += WindowLag(st.variance_window, a);
    }
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    acc[Index(layout.garch) + j] += WindowLag(st.variance_window, g);
    if (g >= K) AddScaled(acc, p.beta[j], rings.variance.Lag(g));
  }
  for (std::int32_t d = 1; d <= std::min(K - 1, L); ++d) {
    AddScaled(acc, st.alpha_by_lag[Index(d)] + st.beta_by_lag[Index(d)], rings.variance.Lag(d));
  }
}

void EgarchDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                      const VarianceParameters& p, const RecursionState& st, DerivativeRingState& rings) {
  std::span<double> acc = rings.dh;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = WindowLag(st.arch_window, a);
    if (IsMissingValue(e)) continue;
    const double h = WindowLag(st.variance_window, a);
    const double root = std::sqrt(h);
    const double z = e / root;
    acc[Index(layout.arch) + i] += p.theta * z + std::abs(z) - kExpectedAbsNormal;
    acc[Index(layout.theta)] += p.alpha[i] * z;
    if (e == 0) continue;
    const double factor = p.alpha[i] * (p.theta + (e > 0 ? 1.0 : -1.0));
    AddScaled(acc, factor / root, rings.innovation.Lag(a));
    AddScaled(acc, -0.5 * factor * e / (h * root), rings.variance.Lag(a));
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    const double h = WindowLag(st.variance_window, g);
    acc[Index(layout.garch) + j] += std::log(h);
    AddScaled(acc, p.beta[j] / h, rings.variance.Lag(g));
  }
}

void LinearGarchTerms(const VarianceModelSettings& s, const ParameterLayout& layout,
                      const VarianceParameters& p, const RecursionState& st, DerivativeRingState& rings) {
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    rings.dh[Index(layout.garch) + j] += WindowLag(st.variance_window, g);
    AddScaled(rings.dh, p.beta[j], rings.variance.Lag(g));
  }
}

void QuadraticDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                         const VarianceParameters& p, const RecursionState& st, DerivativeRingState& rings) {
  std::span<double> acc = rings.dh;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = WindowLag(st.arch_window, a);
    const double psi = p.psi[i];
    const double alpha = p.alpha[i];
    if (IsMissingValue(e)) {
      acc[Index(layout.arch) + i] += psi * psi + WindowLag(st.variance_window, a);
      acc[Index(layout.second) + i] += 2 * alpha * psi;
      AddScaled(acc, alpha, rings.variance.Lag(a));
    } else {
      acc[Index(layout.arch) + i] += (e - psi) * (e - psi);
      acc[Index(layout.second) + i] += -2 * alpha * (e - psi);
      AddScaled(acc, 2 * alpha * (e - psi), rings.innovation.Lag(a));
    }
  }
  LinearGarchTerms(s, layout, p, st, rings);
}

void ThresholdDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                         const VarianceParameters& p, const RecursionState& st, DerivativeRingState& rings) {
  std::span<double> acc = rings.dh;
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = WindowLag(st.arch_window, a);
    const double psi = p.psi[i];
    const double alpha = p.alpha[i];
    if (IsMissingValue(e)) {
      const double h = WindowLag(st.variance_window, a);
      acc[Index(layout.arch) + i] += h;
      acc[Index(layout.second) + i] += 0.5 * h;
      AddScaled(acc, alpha + 0.5 * psi, rings.variance.Lag(a));
    } else if (e > 0) {
      acc[Index(layout.arch) + i] += e * e;
      AddScaled(acc, 2 * alpha * e, rings.innovation.Lag(a));
    } else if (e < 0) {
      acc[Index(layout.arch) + i] += e * e;
      acc[Index(layout.second) + i] += e * e;
      AddScaled(acc, 2 * (alpha + psi) * e, rings.innovation.Lag(a));
    }
  }
  LinearGarchTerms(s, layout, p, st, rings);
}

// dS of S = h^lambda (not yet divided by lambda).
void PowerDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                     const VarianceParameters& p, const RecursionState& st, DerivativeRingState& rings) {
  std::span<double> acc = rings.dh;
  const double lambda = p.lambda;
  const std::size_t at_lambda = Index(layout.lambda);
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    const std::int32_t a = s.arch_lags[i];
    const double e = WindowLag(st.arch_window, a);
    const double psi = p.psi[i];
    const double alpha = p.alpha[i];
    if (IsMissingValue(e)) {
      const double h = WindowLag(st.variance_window, a);
      const double h_power = std::exp(lambda * std::log(h));
      const double b = PowerOrZero(1 + psi, 2 * lambda) + PowerOrZero(1 - psi, 2 * lambda);
      const double b1 = PowerOrZero(1 + psi, 2 * lambda - 1) - PowerOrZero(1 - psi, 2 * lambda - 1);
      const double b2 = PowerLogOrZero(1 + psi, 2 * lambda) + PowerLogOrZero(1 - psi, 2 * lambda);
      acc[Index(layout.arch) + i] += 0.5 * h_power * b;
      acc[Index(layout.second) + i] += alpha * lambda * h_power * b1;
      AddScaled(acc, 0.5 * alpha * lambda * h_power / h * b, rings.variance.Lag(a));
      acc[at_lambda] += alpha * h_power * (0.5 * b * std::log(h) + b2);
    } else if (e != 0) {
      const double base = e > 0 ? (1 - psi) * e : -(1 + psi) * e;
      if (!(base > 0)) continue;
      const double power = std::exp(2 * lambda * std::log(base));
      acc[Index(layout.arch) + i] += power;
      acc[Index(layout.second) + i] += -2 * lambda * alpha * power / base * e;
      AddScaled(acc, 2 * lambda * alpha * power / e, rings.innovation.Lag(a));
      acc[at_lambda] += 2 * alpha * power * std::log(base);
    }
  }
  for (std::size_t j = 0; j < s.garch_lags.size(); ++j) {
    const std::int32_t g = s.garch_lags[j];
    const double h = WindowLag(st.variance_window, g);
    const double h_power = std::exp(lambda * std::log(h));
    acc[Index(layout.garch) + j] += h_power;
    AddScaled(acc, p.beta[j] * lambda * h_power / h, rings.variance.Lag(g));
    acc[at_lambda] += p.beta[j] * h_power * std::log(h);
  }
}

}  // namespace

void StepVarianceDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                            const VarianceParameters& p, const RecursionState& st, std::int32_t K,
                            std::span<const double> hetero_values, DerivativeRingState& rings) {
  KESTREL_ASSERT(rings.dh.size() == sizes::Count(layout.count));
  DirectCommonTerms(s, layout, p, hetero_values, 1.0, rings.dh);
  switch (s.type) {
    case VarianceModelType::kGarch:
      GarchDerivative(s, layout, p, st, K, rings);
      break;
    case VarianceModelType::kEgarch:
      EgarchDerivative(s, layout, p, st, rings);
      break;
    case VarianceModelType::kQgarch:
      QuadraticDerivative(s, layout, p, st, rings);
      break;
    case VarianceModelType::kTgarch:
      ThresholdDerivative(s, layout, p, st, rings);
      break;
    case VarianceModelType::kPgarch:
      PowerDerivative(s, layout, p, st, rings);
      break;
  }
}

void FinishVarianceDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                              const VarianceParameters& p, double h, DerivativeRingState& rings) {
  std::span<double> dh = rings.dh;
  if (s.type == VarianceModelType::kEgarch) {
    for (double& v : dh) v *= h;
  } else if (s.type == VarianceModelType::kPgarch) {
    const double lambda = p.lambda;
    const double scale = std::exp((1 - lambda) * std::log(h)) / lambda;
    for (double& v : dh) v *= scale;
    dh[Index(layout.lambda)] -= h * std::log(h) / lambda;
  }
}

}  // namespace kestrel::variance
