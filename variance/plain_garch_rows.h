#pragma once
// The derivative pass's row loop for the plainest and commonest model of
// one_lag_garch_rows.h: GARCH(1,1) with a variance constant, regression
// errors without AR terms, the normal density, and the gradient alone
// wanted (no outer products, no score rows): the optimiser's gradient
// passes. Every count and position is known at compile time (the r = kWidth
// - 3 regression coefficients first, then omega, alpha and beta), so the
// lag-1 vectors stay in registers and the per-row branches of the general
// loop go.
//
// Every number is formed by the same operations in the same order as
// RunOneLagGarchRows (and so as the general loop): the same bits.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "variance/one_lag_garch_rows.h"

namespace kestrel::variance {

// True when the register-held loop's model and outputs have the plain form.
inline bool IsPlainOneLagGarch(const OneLagGarchModel& m, const DensityChoice& density,
                               const OneLagGarchOutputs& out, std::size_t width) {
  const std::size_t r = m.b.size();
  return !m.has_ar && m.has_garch && !density.student && out.gradient != nullptr &&
         out.outer_product == nullptr && out.score_capacity == 0 && width == r + 3 && m.regression_at == 0 &&
         m.omega_at == static_cast<std::int32_t>(r) && m.arch_at == m.omega_at + 1 &&
         m.garch_at == m.omega_at + 2;
}

// RunOneLagGarchRows for a model that IsPlainOneLagGarch; the same stops.
template <std::size_t kWidth>
OneLagGarchStop RunPlainGarchRows(const OneLagGarchModel& m, const VarianceRows& rows, std::int64_t& t,
                                  RecursionState& st, std::int32_t& P, DerivativeRingState& rings,
                                  DensitySums& sums, const OneLagGarchOutputs& out) {
  static_assert(kWidth >= 3);
  constexpr std::size_t kR = kWidth - 3;
  constexpr std::size_t kOmega = kR;
  constexpr std::size_t kArch = kR + 1;
  constexpr std::size_t kGarch = kR + 2;
  OneLagGarchState lag;
  if (!LoadOneLagGarchState(m, st, lag)) {
    return t < rows.count ? OneLagGarchStop::kRowNotTaken : OneLagGarchStop::kEnd;
  }
  double dh_lag[kWidth], de2_lag[kWidth], du_lag[kWidth];
  LoadLagDerivatives<kWidth>(m, rings, dh_lag, de2_lag, du_lag);
  double b[kR > 0 ? kR : 1];
  for (std::size_t i = 0; i < kR; ++i) b[i] = m.b[i];
  double gradient[kWidth];
  for (std::size_t j = 0; j < kWidth; ++j) gradient[j] = out.gradient[j];
  const double centre = m.settings->response_centre;
  const double omega = m.omega;
  const double alpha = m.alpha;
  const double beta = m.beta;
  const DensityChoice normal{};
  // The sums in a local copy: through the caller's reference every row
  // went through memory (the rows' pointer may alias them), which put a
  // store and a load on the chain of each sum.
  DensitySums local = sums;
  const std::int64_t start = t;
  std::int64_t scored = 0;
  OneLagGarchStop stop = OneLagGarchStop::kEnd;
  for (; t < rows.count; ++t) {
    const double* x = rows.values + t * m.stride;
    // ReadRowResidual's steps.
    double y = x[kR];
    if (IsMissingValue(y)) {
      stop = OneLagGarchStop::kRowNotTaken;
      break;
    }
    y -= centre;
    double fitted = 0;
    bool complete = true;
    for (std::size_t i = 0; i < kR; ++i) {
      if (IsMissingValue(x[i])) complete = false;
      fitted += b[i] * x[i];
    }
    if (!complete) {
      stop = OneLagGarchStop::kRowNotTaken;
      break;
    }
    const double u = y - fitted;
    const double e = u;

    double dh[kWidth];
    for (std::size_t j = 0; j < kWidth; ++j) dh[j] = alpha * de2_lag[j];
    for (std::size_t j = 0; j < kWidth; ++j) dh[j] += beta * dh_lag[j];
    dh[kOmega] += 1.0;
    dh[kArch] += lag.e2;
    dh[kGarch] += lag.h;

    double h = omega;
    h += alpha * lag.e2;
    h += beta * lag.h;
    if (!InClosedRange(h, kSmallestVariance, kLargestVariance) || !(std::abs(e) < kSquareLimit)) {
      return OneLagGarchStop::kFailed;
    }
    const double e2 = e * e;

    // du = -x on the regression block, 0 elsewhere; de = du.
    double de[kWidth];
    for (std::size_t j = 0; j < kWidth; ++j) de[j] = 0;
    for (std::size_t i = 0; i < kR; ++i) de[i] = -x[i];

    if (!AddUsedRowTerms(e, h, normal, local)) return OneLagGarchStop::kFailed;
    const RowScoreWeights w = ComputeRowScoreWeights(normal, StudentScore{}, e, h);
    const double square = 2 * e;
    for (std::size_t j = 0; j < kWidth; ++j) {
      const double sj = w.a * dh[j] + w.b * de[j];
      gradient[j] += sj;
      du_lag[j] = de[j];
      de2_lag[j] = de[j] * square;
      dh_lag[j] = dh[j];
    }
    ++scored;
    lag = {e2, h, u};
  }
  for (std::size_t j = 0; j < kWidth; ++j) out.gradient[j] = gradient[j];
  *out.scored_rows += scored;
  sums = local;
  if (t == start) return stop;
  StoreOneLagGarchState(m, lag, st, P);
  const auto put = [](VectorRing& ring, const double* v) {
    const std::span<double> slot = ring.Current();
    std::copy(v, v + kWidth, slot.begin());
    ring.Advance();
  };
  put(rings.variance, dh_lag);
  put(rings.innovation, de2_lag);
  put(rings.residual, du_lag);
  return stop;
}

}  // namespace kestrel::variance
