#pragma once
// The linear model with l breaks at given dates: its least-squares fit, the
// covariance of its estimates and the F statistic of "no break" against it.
//
// Rows hold p fixed regressors x, q changing regressors z and the response
// y. With break dates T_1 < .. < T_l (regime r holds rows T_r + 1 .. T_{r+1},
// T_0 = -1, T_{l+1} = n - 1) the design row of t in regime r is
//   [x_t', 0', .., z_t' (block r), .., 0']  of W_l = p + q (l + 1) columns,
// parameters ordered as the fixed ones, then regime 1's q, regime 2's q, ..
//
// Error assumptions (Bai and Perron 2003, section 4):
//   classical      sigma^2 (X'X)^-1
//   het_errors     the error variance differs across regimes:
//                  A (sum_t sigma_r(t)^2 x_t x_t') A, A = (X'X)^-1, sigma_r^2 = SSR_r / n_r
//   hac            heteroscedasticity and autocorrelation consistent, by the
//                  covariance extension's estimator (qzehccme, its kernels and
//                  bandwidth rules) on the scores x_t e_t; it covers what
//                  het_errors asks, which then adds nothing
//   het_regressors the moment matrix of the changing regressors differs
//                  across regimes. Without it (and with p = 0, no HAC) the
//                  F statistic takes regime r's moment matrix as
//                  (n_r / n) Z'Z, the whole sample's scaled to the regime.
#include <span>
#include <vector>

#include "host/extensions/qzehccme/dense_matrix.h"
#include "host/extensions/qzehccme/robust_covariance.h"

namespace nuvhost::qzescbp {

using qzehccme::Matrix;

struct BreakData {
  const double* rows = nullptr;
  int n = 0;
  int width = 0;  // p + q + 1
  int p = 0;
  int q = 0;
  double x(int t, int k) const { return rows[static_cast<std::ptrdiff_t>(t) * width + k]; }
  double z(int t, int k) const { return rows[static_cast<std::ptrdiff_t>(t) * width + p + k]; }
  double y(int t) const { return rows[static_cast<std::ptrdiff_t>(t) * width + width - 1]; }
};

struct ErrorOptions {
  bool hac = false;
  bool het_regressors = false;
  bool het_errors = false;
  bool het_q = false;
  bool het_omega = false;
  qzehccme::HacOptions hac_options;
  int threads = 1;
};

// First rows of the l + 1 regimes, and one past the last row.
std::vector<int> RegimeStarts(std::span<const int> ends, int n);

struct BreakFit {
  int parameters = 0;              // W_l
  std::vector<double> estimates;   // W_l, 0 for a dropped column
  std::vector<char> kept;          // 1 estimated, 0 dropped as collinear
  Matrix inverse;                  // (X'X)^-1 on the kept columns
  std::vector<double> residuals;   // n
  std::vector<double> regime_ssr;  // l + 1
  double ssr = 0.0;
  int rank = 0;
};

BreakFit FitBreakModel(const BreakData& data, std::span<const int> ends);

// Covariance of all W_l estimates. The classical and het_errors forms divide
// the residual sums by `divisor_df` (n - rank for the reported covariance,
// n for the test statistics) and by the regime sizes; false when the
// covariance cannot be formed (the HAC estimator refused).
bool EstimateCovariance(const BreakData& data, std::span<const int> ends, const BreakFit& fit,
                        const ErrorOptions& options, double divisor_df, Matrix& covariance);

// The F statistic of Bai and Perron (1998, eq. 7) for l >= 1 breaks at the
// given dates: (n - (l + 1) q - p) / (n l q) times the Wald statistic of
// equal changing coefficients in all regimes, the covariance formed with
// divisor n. Under the classical assumptions with het_regressors it equals
// ((SSR_0 - SSR_l) / (l q)) / (SSR_l / (n - (l + 1) q - p)). NaN when it
// cannot be computed.
double BreakFStatistic(const BreakData& data, std::span<const int> ends, const BreakFit& fit,
                       const ErrorOptions& options);

}  // namespace nuvhost::qzescbp
