#pragma once
// The derivative pass's row loop for the commonest model, GARCH(1,1) or
// ARCH(1) of the GARCH type with at most AR(1) errors, no ARCH-in-mean and
// no HETERO terms, over a stretch of complete rows. Its lag-1 windows and
// derivative vectors live in local arrays of a width known at compile
// time instead of the rings, so that a row costs its arithmetic and little
// else; the state goes back into the windows and rings when the stretch
// ends, and the general loop takes the row that ended it.
//
// Every number is formed by the same operations in the same order as the
// general loop (CompleteWindowGarchDerivative, StepCompleteGarchWindow,
// PlainInnovationDerivative and the row scores of row_scores.h), so both
// give the same bits:
//   h  = omega + alpha e^2_(t-1) + beta h_(t-1)
//   dh = alpha d(e^2_(t-1)) + beta dh_(t-1), plus 1 at omega, e^2_(t-1) at
//        alpha and h_(t-1) at beta
//   du = -x (regression block);  de = du + phi du_(t-1), plus u_(t-1) at phi
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/derivative_ring.h"
#include "variance/likelihood_terms.h"
#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"
#include "variance/row_residuals.h"
#include "variance/row_scores.h"
#include "variance/variance_rows.h"

namespace kestrel::variance {

// What the loop reads of the model, fixed for a pass.
struct OneLagGarchModel {
  const VarianceModelSettings* settings = nullptr;
  std::span<const double> b;  // r coefficients
  std::int32_t stride = 0;
  bool has_ar = false;  // AR lag 1
  double phi = 0;
  bool has_garch = false;  // GARCH lag 1
  double omega = 0;        // 0 without a variance constant
  double alpha = 0;
  double beta = 0;
  // Parameter positions; omega_at is -1 without a variance constant.
  std::int32_t regression_at = 0;
  std::int32_t ar_at = 0;
  std::int32_t omega_at = -1;
  std::int32_t arch_at = 0;
  std::int32_t garch_at = 0;
  std::int32_t tdfi_at = -1;
};

// True when the model has the form this loop handles.
inline bool FitsOneLagGarchRows(const VarianceModelSettings& s) {
  const auto lag_one_or_none = [](std::span<const std::int32_t> lags) {
    return lags.empty() || (lags.size() == 1 && lags[0] == 1);
  };
  return s.Process().linear_in_squares && !s.arch_in_mean && s.hetero_count == 0 && s.arch_lags.size() == 1 &&
         s.arch_lags[0] == 1 && lag_one_or_none(s.garch_lags) && lag_one_or_none(s.ar_lags);
}

inline OneLagGarchModel MakeOneLagGarchModel(const VarianceModelSettings& s, const ParameterLayout& layout,
                                             const VarianceParameters& p, std::int32_t stride) {
  OneLagGarchModel m;
  m.settings = &s;
  m.b = p.b;
  m.stride = stride;
  m.has_ar = !s.ar_lags.empty();
  m.phi = m.has_ar ? p.phi[0] : 0.0;
  m.has_garch = !s.garch_lags.empty();
  m.omega = p.omega;
  m.alpha = p.alpha[0];
  m.beta = m.has_garch ? p.beta[0] : 0.0;
  m.regression_at = layout.regression;
  m.ar_at = layout.autoregressive;
  m.omega_at = layout.omega;
  m.arch_at = layout.arch;
  m.garch_at = layout.garch;
  m.tdfi_at = layout.tdfi;
  return m;
}

// h = omega + alpha e^2_(t-1) + beta h_(t-1), in the order of
// StepCompleteGarchWindow.
inline double OneLagGarchVariance(const OneLagGarchModel& m, double e2_lag, double h_lag) {
  double h = m.omega;
  h += m.alpha * e2_lag;
  if (m.has_garch) h += m.beta * h_lag;
  return h;
}

// The lag-1 state of the recursion that the loops hold in registers.
struct OneLagGarchState {
  double e2 = 0;  // e^2_(t-1)
  double h = 0;   // h_(t-1)
  double u = 0;   // u_(t-1) (0 without AR errors)
};

// The state before row t of the general loop; false when a lag-1 value is
// missing (the general loop takes the row).
inline bool LoadOneLagGarchState(const OneLagGarchModel& m, const RecursionState& st, OneLagGarchState& out) {
  KESTREL_ASSERT(st.arch_window.size() == 1 && st.variance_window.size() == 1);
  out.e2 = st.arch_window[0];
  out.h = st.variance_window[0];
  // A ring of one residual holds lag 1 whatever its position.
  out.u = m.has_ar ? st.residual_ring[0] : 0.0;
  return !IsMissingValue(out.e2) && !IsMissingValue(out.u);
}

// The state as the general loop leaves it after a complete row.
inline void StoreOneLagGarchState(const OneLagGarchModel& m, const OneLagGarchState& in, RecursionState& st,
                                  std::int32_t& P) {
  st.gap_counter = 1;
  st.arch_window[0] = in.e2;
  st.variance_window[0] = in.h;
  if (m.has_ar) {
    st.residual_ring[0] = in.u;
    P = 1;
  }
}

// The derivative lags as the general loop leaves them after row t - 1: one
// slot of each ring, advanced.
template <std::size_t kWidth>
void StoreOneLagDerivativeRings(const double* dh, const double* de2, const double* du,
                                DerivativeRingState& rings) {
  const auto put = [](VectorRing& ring, const double* v) {
    const std::span<double> slot = ring.Current();
    std::copy(v, v + kWidth, slot.begin());
    ring.Advance();
  };
  put(rings.variance, dh);
  put(rings.innovation, de2);
  put(rings.residual, du);
}

// Where the loop writes its results; the counters of the pass advance.
struct OneLagGarchOutputs {
  double* gradient = nullptr;       // n, or null
  double* outer_product = nullptr;  // n(n+1)/2, or null
  std::span<double> score_rows;     // rows of n + 1
  std::size_t score_capacity = 0;   // rows score_rows holds
  std::int64_t* scored_rows = nullptr;
  std::int64_t* score_rows_written = nullptr;
};

enum class OneLagGarchStop { kRowNotTaken, kEnd, kFailed };

// The small steps of the row loop below are forced inline: the loop is the
// hot path of every GARCH(1,1) pass, and as separate calls the compiler
// vectorised its outer products differently (about 20% slower).
// The derivatives of h, e^2 and u of the row before the loop's first, from
// the rings the general loop keeps.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void LoadLagDerivatives(const OneLagGarchModel& m, DerivativeRingState& rings,
                                                      double* dh_lag, double* de2_lag, double* du_lag) {
  const std::span<const double> v = rings.variance.Lag(1);
  const std::span<const double> w = rings.innovation.Lag(1);
  std::copy(v.begin(), v.end(), dh_lag);
  std::copy(w.begin(), w.end(), de2_lag);
  if (m.has_ar) {
    const std::span<const double> x = rings.residual.Lag(1);
    std::copy(x.begin(), x.end(), du_lag);
  } else {
    std::fill_n(du_lag, kWidth, 0.0);
  }
}

// dh/dparameters of this row: h = omega + alpha e2_(t-1) + beta h_(t-1).
template <std::size_t kWidth>
[[gnu::always_inline]] inline void FormVarianceDerivatives(const OneLagGarchModel& m,
                                                           const OneLagGarchState& lag, const double* de2_lag,
                                                           const double* dh_lag, double* dh) {
  for (std::size_t j = 0; j < kWidth; ++j) dh[j] = m.alpha * de2_lag[j];
  if (m.has_garch) {
    for (std::size_t j = 0; j < kWidth; ++j) dh[j] += m.beta * dh_lag[j];
  }
  if (m.omega_at >= 0) dh[sizes::Index(m.omega_at)] += 1.0;
  dh[sizes::Index(m.arch_at)] += lag.e2;
  if (m.has_garch) dh[sizes::Index(m.garch_at)] += lag.h;
}

// du and de of this row: u = y - x'b, e = u + phi u_(t-1).
template <std::size_t kWidth>
[[gnu::always_inline]] inline void FormResidualDerivatives(const OneLagGarchModel& m, const double* x,
                                                           std::size_t r, std::size_t first,
                                                           const double* du_lag, double lag_u, double* du,
                                                           double* de) {
  for (std::size_t j = 0; j < kWidth; ++j) du[j] = 0;
  for (std::size_t i = 0; i < r; ++i) du[first + i] = -x[i];
  if (m.has_ar) {
    for (std::size_t j = 0; j < kWidth; ++j) de[j] = du[j] + m.phi * du_lag[j];
    de[sizes::Index(m.ar_at)] += lag_u;
  } else {
    for (std::size_t j = 0; j < kWidth; ++j) de[j] = du[j];
  }
}

// The row's score into the score rows (JACOBOUT, OPG), while they have room.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void KeepScoreRow(const double* score, const OneLagGarchOutputs& out) {
  if (sizes::Count(*out.score_rows_written) < out.score_capacity) {
    double* dest = out.score_rows.data() + sizes::Count(*out.score_rows_written) * (kWidth + 1);
    std::copy(score, score + kWidth, dest);
    dest[kWidth] = 1.0;
    ++*out.score_rows_written;
  }
}

// Runs rows t, t+1, ... while they are complete and their windows hold no
// missing value; `t` ends at the first row not taken. kWidth is the
// parameter count. P is the residual-ring position of the general loop.
template <std::size_t kWidth>
OneLagGarchStop RunOneLagGarchRows(const OneLagGarchModel& m, const VarianceRows& rows, std::int64_t& t,
                                   RecursionState& st, std::int32_t& P, DerivativeRingState& rings,
                                   const DensityChoice& density, const StudentScore& student,
                                   DensitySums& sums, const OneLagGarchOutputs& out) {
  static_assert(kWidth > 0);
  KESTREL_ASSERT(rings.score.size() == kWidth);
  OneLagGarchState lag;
  if (!LoadOneLagGarchState(m, st, lag)) {
    return t < rows.count ? OneLagGarchStop::kRowNotTaken : OneLagGarchStop::kEnd;
  }
  double dh_lag[kWidth], de2_lag[kWidth], du_lag[kWidth];
  LoadLagDerivatives<kWidth>(m, rings, dh_lag, de2_lag, du_lag);
  const std::size_t r = m.b.size();
  const std::size_t first = sizes::Index(m.regression_at);
  const std::int64_t start = t;
  OneLagGarchStop stop = OneLagGarchStop::kEnd;
  double dh[kWidth], du[kWidth], de[kWidth], score[kWidth];
  KESTREL_ASSERT(r < kWidth + 1);
  double full_row[kWidth + 1];  // the row in full when its intercept value is not stored
  const auto length = static_cast<std::int32_t>(r + 1);
  for (; t < rows.count; ++t) {
    const double* x = rows.Row(t, length, full_row).data();
    const RowResidual read = ReadRowResidual(*m.settings, m.b, {x, r + 1});
    if (!read.complete) {
      stop = OneLagGarchStop::kRowNotTaken;
      break;
    }
    const double u = read.u;
    double e = u;
    if (m.has_ar) e += m.phi * lag.u;

    FormVarianceDerivatives<kWidth>(m, lag, de2_lag, dh_lag, dh);

    const double h = OneLagGarchVariance(m, lag.e2, lag.h);
    if (!InClosedRange(h, kSmallestVariance, kLargestVariance) || !(std::abs(e) < kSquareLimit)) {
      return OneLagGarchStop::kFailed;
    }
    const double e2 = e * e;

    FormResidualDerivatives<kWidth>(m, x, r, first, du_lag, lag.u, du, de);

    if (!AddUsedRowTerms(e, h, density, sums)) return OneLagGarchStop::kFailed;
    const RowScoreWeights w = ComputeRowScoreWeights(density, student, e, h);
    FormRowScores<kWidth>(w, kWidth, dh, de, score, out.gradient, 2 * e);
    if (density.student) {
      const std::size_t at = sizes::Index(m.tdfi_at);
      score[at] = StudentDegreesScore(student, w, e, h);
      if (out.gradient != nullptr) out.gradient[at] += score[at];
    }
    ++*out.scored_rows;
    if (out.outer_product != nullptr) AddScoreOuterProduct<kWidth>(kWidth, score, out.outer_product);
    KeepScoreRow<kWidth>(score, out);

    std::copy(dh, dh + kWidth, dh_lag);
    std::copy(de, de + kWidth, de2_lag);
    std::copy(du, du + kWidth, du_lag);
    lag = {e2, h, u};
  }
  if (t == start) return stop;
  // The state as the general loop would have left it after row t - 1.
  StoreOneLagGarchState(m, lag, st, P);
  StoreOneLagDerivativeRings<kWidth>(dh_lag, de2_lag, du_lag, rings);
  return stop;
}

}  // namespace kestrel::variance
