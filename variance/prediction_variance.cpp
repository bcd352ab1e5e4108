// The conditional prediction-error variance of a row under AR errors. The
// row's prediction continues the AR recursion from the last observed
// residual, H rows back (H the row's forecast horizon: 1 when the residual
// right before the row is observed); its error is sum_{v<H} w_v e_(t-v)
// over the MA weights w of the AR polynomial, with variance
// sum_{v<H} w_v^2 h_(t-v). The horizon counts missing residuals, not steps
// whose ARCH window held a missing innovation: the latter go on for up to
// (largest AR lag + largest ARCH lag - 1) rows after the responses are
// back, while the prediction there is one step ahead again. Variances older
// than the variance window are those of earlier gap rows (kept in the work
// vector) or, for long gaps, forecasts of the variance recursion without
// HETERO terms.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/recursion_state.h"
#include "variance/variance_step.h"

namespace kestrel::variance {

namespace {

using sizes::Index;

bool ForecastExpInRange(double x) { return InClosedRange(x, kSmallestExpArgument, kLargestExpArgument); }

// Values of the L + 1 steps before the forecast one, oldest first: lag j
// (j = 1..L) is history[L + 1 - j].
struct GapHistory {
  std::span<const double> values;
  double operator[](std::size_t lag) const { return values[values.size() - lag]; }
};

// One forecast step from the values of lags 1..L.
double ForecastStep(const VarianceModelSettings& s, const VarianceParameters& p, const RecursionState& st,
                    GapHistory lags) {
  const std::size_t L = lags.values.size() - 1;
  const double missing = MissingValue();
  switch (s.type) {
    case VarianceModelType::kGarch: {
      double v = p.omega;
      for (std::size_t j = 1; j <= L; ++j) v += (st.alpha_by_lag[j] + st.beta_by_lag[j]) * lags[j];
      return v;
    }
    case VarianceModelType::kQgarch: {
      double v = p.omega;
      for (std::size_t j = 1; j <= L; ++j) {
        const double x = lags[j];
        if (IsMissingValue(x)) continue;
        const double psi = st.psi_by_lag[j];
        v += st.alpha_by_lag[j] * (psi * psi + x) + st.beta_by_lag[j] * x;
      }
      return v;
    }
    case VarianceModelType::kTgarch: {
      double v = p.omega;
      for (std::size_t j = 1; j <= L; ++j) {
        const double x = lags[j];
        if (IsMissingValue(x)) continue;
        v += (st.alpha_by_lag[j] + 0.5 * st.psi_by_lag[j] + st.beta_by_lag[j]) * x;
      }
      return v;
    }
    case VarianceModelType::kEgarch: {
      double log_v = p.omega;
      for (std::size_t j = 1; j <= L; ++j) {
        const double x = lags[j];
        if (!InClosedRange(x, kSmallestVariance, kLargestVariance)) continue;
        log_v += st.beta_by_lag[j] * std::log(x);
      }
      return ForecastExpInRange(log_v) ? std::exp(log_v) : missing;
    }
    case VarianceModelType::kPgarch: {
      const double lambda = p.lambda;
      if (!(lambda > 0)) return missing;
      double total = 0;
      for (std::size_t j = 1; j <= L; ++j) {
        const double x = lags[j];
        if (IsMissingValue(x) || !(x > 0)) continue;
        const double power_arg = lambda * std::log(x);
        if (!ForecastExpInRange(power_arg)) continue;
        const double psi = st.psi_by_lag[j];
        double b = 0;
        if (psi > -1 && psi < 1) {
          const double a1 = 2 * lambda * std::log(1 + psi);
          const double a2 = 2 * lambda * std::log(1 - psi);
          if (ForecastExpInRange(a1) && ForecastExpInRange(a2)) {
            b = 0.5 * st.alpha_by_lag[j] * (std::exp(a1) + std::exp(a2));
          }
        }
        total += (b + st.beta_by_lag[j]) * std::exp(power_arg);
      }
      const double sum = total + p.omega;
      if (!(sum > 0)) return missing;
      // Where the last power cannot be formed the forecast has no value;
      // the prediction-error variance that needs it is then missing.
      const double argument = std::log(sum) / lambda;
      return ForecastExpInRange(argument) ? std::exp(argument) : missing;
    }
  }
  return missing;
}

// The forecast variance of gap step `step` (> L + 1; gap step j is the row
// of forecast horizon j), from the variances of steps 1..L+1 in
// work[1..L+1], each step reading the L + 1 values before it (assembled in
// the scratch area work[L+2..2L+2]). The forecasts of the current gap are
// kept, so that a long gap costs one forecast step per row, not a new
// recursion for every term of every row.
double ForecastGapVariance(const VarianceModelSettings& s, const VarianceParameters& p, RecursionState& st,
                           std::span<double> work, std::int32_t step) {
  const std::size_t L = st.variance_window.size();
  const std::int32_t first = static_cast<std::int32_t>(L) + 2;
  std::vector<double>& known = st.gap_forecasts;
  std::span<double> scratch = work.subspan(L + 2, L + 1);  // oldest first
  while (first + static_cast<std::int32_t>(known.size()) <= step) {
    const std::int32_t next = first + static_cast<std::int32_t>(known.size());
    for (std::size_t j = 0; j <= L; ++j) {
      const std::int32_t at = next - first + 1 + static_cast<std::int32_t>(j);
      scratch[j] = at < first ? work[Index(at)] : known[Index(at - first)];
    }
    known.push_back(ForecastStep(s, p, st, GapHistory{scratch}));
  }
  return known[Index(step - first)];
}

}  // namespace

void UpdatePredictionVariance(const VarianceModelSettings& s, const VarianceParameters& p, RecursionState& st,
                              std::span<double> work) {
  const std::int32_t L = static_cast<std::int32_t>(st.variance_window.size());
  KESTREL_ASSERT(work.size() >= PredictionWorkSize(s));
  const double h = st.variance_window[0];
  if (s.ar_lags.empty()) {
    work[0] = h;
    return;
  }
  const std::int32_t K = st.forecast_horizon;
  KESTREL_ASSERT(K >= 1);
  if (K <= L + 1) {
    work[Index(K)] = h;
    // Gap steps 1..L+1 may change: the kept forecasts no longer hold.
    st.gap_forecasts.clear();
  }
  const std::int32_t M = s.LargestArLag();
  std::span<double> w = st.ma_weights;  // w_v at v mod (M + 1)
  const auto slot = [&](std::int32_t v) -> double& { return w[Index(v % (M + 1))]; };
  double total = 0;
  for (std::int32_t v = 0; v < K; ++v) {
    double weight = 1;
    if (v > 0) {
      weight = 0;
      for (std::size_t k = 0; k < s.ar_lags.size() && s.ar_lags[k] <= v; ++k) {
        weight -= p.phi[k] * slot(v - s.ar_lags[k]);
      }
    }
    slot(v) = weight;
    double variance = 0;
    if (v < L) {
      variance = st.variance_window[Index(v)];
    } else if (K - v <= L + 1) {
      variance = work[Index(K - v)];
    } else {
      variance = ForecastGapVariance(s, p, st, work, K - v);
    }
    total += weight * weight * variance;
  }
  work[0] = total;
}

}  // namespace kestrel::variance
