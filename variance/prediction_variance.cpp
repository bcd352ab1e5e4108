// The conditional prediction-error variance of a row under AR errors: a
// Kalman filter over the AR state s_t = (u_t, u_(t-1), ..., u_(t-M+1)),
// M the largest AR lag, with the recursion's own h_t as the variance of the
// innovation of row t:
//   predict  P = T C T' + h_t e1 e1'   (T: u_t = -sum_k phi_k u_(t-l_k))
//   CPEV_t   = P(0, 0)
//   update   an observed residual u_t is known exactly: C = P - P e1 e1' P / P(0, 0);
//            a missing one leaves C = P.
// The filter starts from a known pre-sample (C = 0), so a row whose lagged
// residuals are all observed has CPEV_t = h_t. A residual missing at any of
// the row's lags adds the coefficient-propagated variance of its own
// prediction error, also when nearer lags are observed again (an AR(2) row
// whose lag-1 residual is back but whose lag-2 residual is not); inside a
// gap and on forecast rows the filter gives the multi-step variance
// sum_v w_v^2 h_(t-v) over the MA weights w of the AR polynomial.
//
// The same filter carries the state's mean m, the best linear predictor of
// the residuals given the observed ones before:
//   predict  m = T m, the row's predicted residual m(0)
//   update   an observed u_t: m = m + P e1 (u_t - m(0)) / P(0, 0) (so m(0) = u_t)
// With every lagged residual observed this is -sum_k phi_k u_(t-l_k). After
// a gap a residual still missing is predicted from the later observed ones
// with the gains of P, which weigh each row's innovation by its own h_t:
// with heteroskedastic innovations the predictor of the missing part of
// the state depends on the ratios of the h_t, and only this filter has them.
#include <algorithm>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/recursion_state.h"
#include "variance/variance_step.h"

namespace kestrel::variance {

namespace {

using sizes::Index;

// The prediction work: element 0 the row's CPEV, element 1 its predicted
// residual, then the packed filtered covariance C of the AR state, its
// filtered mean m (M values) and one scratch row of M values.
struct ArStateWork {
  std::span<double> covariance;
  std::span<double> mean;
  std::span<double> scratch;
  double& C(std::int32_t i, std::int32_t j) const { return covariance[Index(PackedIndex(i, j))]; }
};

ArStateWork ViewWork(std::span<double> work, std::int32_t order) {
  const std::size_t packed = PackedSize(order);
  constexpr std::size_t kHead = 2;
  return ArStateWork{work.subspan(kHead, packed), work.subspan(kHead + packed, Index(order)),
                     work.subspan(kHead + packed + Index(order), Index(order))};
}

}  // namespace

void ResetPredictionWork(std::span<double> work) { std::fill(work.begin(), work.end(), 0.0); }

void UpdatePredictionVariance(const VarianceModelSettings& s, const VarianceParameters& p, RecursionState& st,
                              std::span<double> work, double u) {
  KESTREL_ASSERT(work.size() >= PredictionWorkSize(s));
  const double h = st.variance_window[0];
  const std::int32_t M = s.LargestArLag();
  if (M == 0) {
    work[0] = h;
    work[1] = 0.0;
    return;
  }
  const ArStateWork state = ViewWork(work, M);
  double predicted = 0;
  for (std::size_t k = 0; k < s.ar_lags.size(); ++k)
    predicted -= p.phi[k] * state.mean[Index(s.ar_lags[k] - 1)];
  for (std::int32_t i = M - 1; i >= 1; --i) state.mean[Index(i)] = state.mean[Index(i - 1)];
  state.mean[0] = predicted;
  work[1] = predicted;
  // Row 0 of T C: r_j = Cov(first element of T s, s_j).
  std::span<double> r = state.scratch;
  for (std::int32_t j = 0; j < M; ++j) {
    double sum = 0;
    for (std::size_t k = 0; k < s.ar_lags.size(); ++k) sum -= p.phi[k] * state.C(s.ar_lags[k] - 1, j);
    r[Index(j)] = sum;
  }
  double first = h;
  for (std::size_t k = 0; k < s.ar_lags.size(); ++k) first -= p.phi[k] * r[Index(s.ar_lags[k] - 1)];
  // The shift: element (i, j) of the prediction is C(i - 1, j - 1) for
  // i, j >= 1; walking down from the last row reads every element before
  // it is overwritten.
  for (std::int32_t i = M - 1; i >= 1; --i) {
    for (std::int32_t j = i; j >= 1; --j) state.C(i, j) = state.C(i - 1, j - 1);
    state.C(i, 0) = r[Index(i - 1)];
  }
  state.C(0, 0) = first;
  work[0] = first;
  if (IsMissingValue(u) || !(first > 0)) return;
  const double surprise = u - predicted;
  for (std::int32_t i = 1; i < M; ++i) {
    const double gain = state.C(i, 0) / first;
    for (std::int32_t j = 1; j <= i; ++j) state.C(i, j) -= gain * state.C(j, 0);
    state.mean[Index(i)] += gain * surprise;
  }
  for (std::int32_t i = 0; i < M; ++i) state.C(i, 0) = 0;
  state.mean[0] = u;
}

}  // namespace kestrel::variance
