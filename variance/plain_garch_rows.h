#pragma once
// The derivative pass's row loop for the plainest and commonest model of
// one_lag_garch_rows.h: GARCH(1,1) with a variance constant, regression
// errors without AR terms, the normal density, and the gradient alone
// wanted (no outer products, no score rows): the optimiser's gradient
// passes. Every count and position is known at compile time (the r = kWidth
// - 3 regression coefficients first, then omega, alpha and beta), so the
// lag-1 vectors and the sums stay in registers and the per-row branches of
// the general loop go.
//
// Rows go in blocks: first the residuals and the serial variance recursion
// of the block, then the divisions of every row of it at once (the compiler
// makes vector divisions of them), then the derivative recursion and the
// sums row by row. Every number is formed by the same operations on the
// same operands, in the same order, as RunOneLagGarchRows (and so as the
// general loop): the same bits. A failure anywhere in the rows the loop
// takes fails the pass, whichever row's test finds it first.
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

// The block of rows whose residuals and variances are formed first.
struct PlainGarchBlock {
  static constexpr std::size_t kRows = 16;
  static constexpr std::size_t kFailed = kRows + 1;  // a row failed its test
  double e[kRows], h[kRows];
  // AddUsedRowTerms' e^2/h and ComputeRowScoreWeights' weights.
  double ratio[kRows], a[kRows], b[kRows];
};

// The rows of a block as the derivative loop reads them again: where they
// are stored, or put together in `full` (a row without its stored
// intercept, a row of a data set's columns) once for both loops.
template <std::size_t kR>
struct PlainGarchBlockRows {
  double full[PlainGarchBlock::kRows][kR + 1];
  const double* x[PlainGarchBlock::kRows];
};

// The residuals and variances of up to kRows rows from t: their count,
// `ended` when an incomplete row stopped the block, kFailed when a row's
// variance or innovation fails its test.
template <std::size_t kR>
[[gnu::always_inline]] inline std::size_t ReadPlainGarchBlock(
    const OneLagGarchModel& m, const VarianceRows& rows, std::int64_t t, const double* b,
    const OneLagGarchState& lag, PlainGarchBlock& block, PlainGarchBlockRows<kR>& block_rows, bool& ended) {
  double e2_before = lag.e2;
  double h_before = lag.h;
  std::size_t count = 0;
  for (; count < PlainGarchBlock::kRows && t + static_cast<std::int64_t>(count) < rows.count; ++count) {
    const double* x = rows.Row(t + static_cast<std::int64_t>(count), kR + 1, block_rows.full[count]).data();
    block_rows.x[count] = x;
    // ReadRowResidual's steps.
    double y = x[kR];
    bool complete = !IsMissingValue(y);
    y -= m.settings->response_centre;
    double fitted = 0;
    for (std::size_t i = 0; i < kR; ++i) {
      if (IsMissingValue(x[i])) complete = false;
      fitted += b[i] * x[i];
    }
    if (!complete) {
      ended = true;
      break;
    }
    const double e = y - fitted;
    // OneLagGarchVariance's steps.
    double h = m.omega;
    h += m.alpha * e2_before;
    h += m.beta * h_before;
    if (!InClosedRange(h, kSmallestVariance, kLargestVariance) || !(std::abs(e) < kSquareLimit)) {
      return PlainGarchBlock::kFailed;
    }
    block.e[count] = e;
    block.h[count] = h;
    e2_before = e * e;
    h_before = h;
  }
  return count;
}

// The divisions of the block's rows, all at once.
[[gnu::always_inline]] inline void FormPlainGarchDivisions(PlainGarchBlock& block, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const double e = block.e[i];
    const double r = e * e;
    block.ratio[i] = r / block.h[i];
    const double inv_h = 1 / block.h[i];
    const double r_over_h = r * inv_h;
    block.a[i] = 0.5 * inv_h * (r_over_h - 1);
    block.b[i] = -e * inv_h;
  }
}

// The lag-1 derivative vectors of the plain loop.
template <std::size_t kWidth>
struct PlainGarchLags {
  double dh[kWidth], de2[kWidth], du[kWidth];
};

// Row i of the block (x its values): dh, de, the row's terms and its scores
// into the gradient; false when the row's terms fail.
template <std::size_t kWidth>
[[gnu::always_inline]] inline bool PlainGarchDerivativeRow(const OneLagGarchModel& m, const double* x,
                                                           const PlainGarchBlock& block, std::size_t i,
                                                           OneLagGarchState& lag, PlainGarchLags<kWidth>& d,
                                                           DensitySums& sums, double* gradient) {
  constexpr std::size_t kR = kWidth - 3;
  const double e = block.e[i];
  const double h = block.h[i];
  double dh[kWidth];
  for (std::size_t j = 0; j < kWidth; ++j) dh[j] = m.alpha * d.de2[j];
  for (std::size_t j = 0; j < kWidth; ++j) dh[j] += m.beta * d.dh[j];
  dh[kR] += 1.0;         // omega
  dh[kR + 1] += lag.e2;  // alpha
  dh[kR + 2] += lag.h;   // beta
  // du = -x on the regression block, 0 elsewhere; de = du.
  double de[kWidth];
  for (std::size_t j = 0; j < kWidth; ++j) de[j] = 0;
  for (std::size_t k = 0; k < kR; ++k) de[k] = -x[k];
  if (!AddUsedRowTermsGivenRatio(e, h, block.ratio[i], sums)) return false;
  const double square = 2 * e;
  for (std::size_t j = 0; j < kWidth; ++j) {
    const double sj = block.a[i] * dh[j] + block.b[i] * de[j];
    gradient[j] += sj;
    d.du[j] = de[j];
    d.de2[j] = de[j] * square;
    d.dh[j] = dh[j];
  }
  lag = {e * e, h, e};
  return true;
}

// RunOneLagGarchRows for a model that IsPlainOneLagGarch; the same stops.
template <std::size_t kWidth>
OneLagGarchStop RunPlainGarchRows(const OneLagGarchModel& m, const VarianceRows& rows, std::int64_t& t,
                                  RecursionState& st, std::int32_t& P, DerivativeRingState& rings,
                                  DensitySums& sums, const OneLagGarchOutputs& out) {
  static_assert(kWidth >= 3);
  constexpr std::size_t kR = kWidth - 3;
  OneLagGarchState lag;
  if (!LoadOneLagGarchState(m, st, lag)) {
    return t < rows.count ? OneLagGarchStop::kRowNotTaken : OneLagGarchStop::kEnd;
  }
  PlainGarchLags<kWidth> d;
  LoadLagDerivatives<kWidth>(m, rings, d.dh, d.de2, d.du);
  double b[kR > 0 ? kR : 1];
  for (std::size_t i = 0; i < kR; ++i) b[i] = m.b[i];
  double gradient[kWidth];
  for (std::size_t j = 0; j < kWidth; ++j) gradient[j] = out.gradient[j];
  // The sums in a local copy: through the caller's reference every row
  // went through memory (the rows' pointer may alias them), a store and a
  // load on the chain of each sum.
  DensitySums local = sums;
  PlainGarchBlock block;
  PlainGarchBlockRows<kR> block_rows;
  const std::int64_t start = t;
  OneLagGarchStop stop = OneLagGarchStop::kEnd;
  while (t < rows.count) {
    bool ended = false;
    const std::size_t count = ReadPlainGarchBlock<kR>(m, rows, t, b, lag, block, block_rows, ended);
    if (count == PlainGarchBlock::kFailed) return OneLagGarchStop::kFailed;
    FormPlainGarchDivisions(block, count);
    for (std::size_t i = 0; i < count; ++i, ++t) {
      if (!PlainGarchDerivativeRow<kWidth>(m, block_rows.x[i], block, i, lag, d, local, gradient)) {
        return OneLagGarchStop::kFailed;
      }
    }
    if (ended) {
      stop = OneLagGarchStop::kRowNotTaken;
      break;
    }
  }
  for (std::size_t j = 0; j < kWidth; ++j) out.gradient[j] = gradient[j];
  *out.scored_rows += t - start;
  sums = local;
  if (t == start) return stop;
  // The state as the general loop would have left it after row t - 1.
  StoreOneLagGarchState(m, lag, st, P);
  StoreOneLagDerivativeRings<kWidth>(d.dh, d.de2, d.du, rings);
  return stop;
}

}  // namespace kestrel::variance
