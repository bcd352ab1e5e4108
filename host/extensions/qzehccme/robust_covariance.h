#pragma once
// Heteroscedasticity- and autocorrelation-consistent covariance of least-
// squares estimates, from the score rows [x_i', e_i] of a fit.
//
// Every kind is a sandwich  V = P M P.
//
// Bread P. With X'X = sum_i x_i x_i' over the columns in the fit (the
// score columns whose status is not '0'; a column that is found collinear
// here too is treated the same way), A = (X'X)^-1 on those columns and zero
// elsewhere. Without restrictions P = A. With restriction rows R (the
// linear restrictions R b = r of the fit) the restricted estimator is
// b_R = b - A R'(R A R')^- (R b - r), so b_R - beta = P X'e with
// P = A - A R'(R A R')^- R A; redundant restrictions (R A R' singular) are
// left out of the generalised inverse. The fitted values of the restricted
// fit are X P X'y plus a constant, so the leverages are h_i = x_i' P x_i
// and the free parameters k = rank(A) - rank(R A R').
//
// Middle M (n rows, k free parameters):
//   HC0  sum e_i^2 x_i x_i'                                  White (1980)
//   HC1  n / (n - k) times HC0's                             MacKinnon and White (1985)
//   HC2  sum e_i^2 / (1 - h_i) x_i x_i'                       MacKinnon and White (1985)
//   HC3  sum e_i^2 / (1 - h_i)^2 x_i x_i'                     MacKinnon and White (1985)
//   HC4  sum e_i^2 / (1 - h_i)^d_i x_i x_i', d_i = min(4, n h_i / k)   Cribari-Neto (2004)
//   HAC  the lag-window sum of v_t = x_t e_t (hac.h), after VAR(1)
//        prewhitening when asked (then recoloured: D S_u D' n / (n - 1),
//        D = (I - A_1)^-1, so the sum over the n - 1 residual rows stands for
//        one over n rows), times n / (n - k) with ADJUSTDF.
// A row with leverage 1 is fitted exactly (its residual is zero in exact
// arithmetic) and adds nothing to the HC2-HC4 middles.
//
// Likelihood scores. A maximum-likelihood fit hands the per-observation
// gradients s_i of its log-likelihood as the score columns (residual 1.0)
// and H, the Hessian of minus the log-likelihood. Then A = H^-1 (on the
// columns in the fit, a column whose pivot vanishes left out as above) and
// the covariance is the sandwich P M P of White (1982), with the middles
// above read with x_i = s_i and e_i = 1: HC0 M = sum s_i s_i', HC1 n/(n - k)
// times it, HC2 to HC4 weighted by the leverages h_i = s_i' P s_i (which
// sum to about k when the information equality holds, as x_i' P x_i do in
// least squares), HAC the lag-window sum of v_t = s_t. Restrictions (the
// constraints active at the estimates) enter P as above.
//
// Cost: HC0 and HC1 read the score rows once (X'X and the middle together);
// HC2 to HC4 twice (X'X, then the leverages and the middle); HAC once for
// X'X, then the bandwidth choice, prewhitening and the lag-window sum read
// the products v_t = x_t e_t from the rows as they go (no n x p series is
// formed). Streamed rows (read through the request's reader) give the
// same bits as held ones: the passes over them run their chunks in order on
// the caller's thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/extensions/qzehccme/dense_matrix.h"
#include "host/extensions/qzehccme/hac.h"
#include "host/extensions/qzehccme/row_chunks.h"
#include "interface/covariance_request.h"

namespace nuvhost::qzehccme {

enum class CovarianceKind { Hc0, Hc1, Hc2, Hc3, Hc4, Hac };

struct HacOptions {
  int kernel = 4;           // nuv::kHacKernel...
  double bandwidth = -1.0;  // >= 0 given; -1 ANDREWS91, -2 NEWEYWEST94, -3 SAMPLESIZE
  double kernel_lower_bound = 0.0;
  double c = 12.0, gamma = 0.75, rate = 0.3333, constant = 0.5;
  bool integer_sample_size = false;
  bool prewhitening = false;
  bool adjust_df = false;
  bool first_column_is_intercept = true;
  LagSumMethod method = LagSumMethod::Automatic;
};

struct RobustCovarianceInput {
  std::span<const double> score_rows;  // row_count x row_width, residual last
  // Without held score rows: the reader that delivers them a block at a
  // time (interface/covariance_request.h), and its context.
  nuv::CovarianceRowReader read_score_rows = nullptr;
  void* read_context = nullptr;
  std::int64_t row_count = 0;
  int row_width = 0;                         // parameters + 1
  std::span<const double> restriction_rows;  // restriction_count x restriction_stride
  int restriction_count = 0;
  int restriction_stride = 0;
  std::vector<char> in_fit;  // one mark per parameter, 0 for a dropped column
  // Likelihood scores: H, packed lower triangle of the parameters' order;
  // empty for least squares (the bread comes from the score columns).
  std::span<const double> hessian;
  CovarianceKind kind = CovarianceKind::Hc0;
  HacOptions hac;
  ThreadPlan threads;
};

enum class CovarianceStatus {
  kOk = 0,
  kBadRequest,  // inconsistent sizes or pointers
  kUnknownKind,
  kUnknownKernel,
  kBadBandwidth,        // a negative BANDWIDTH= other than the three choices, or not finite
  kTooFewRows,          // n <= k (or n < 2 for HAC, n < 3 with prewhitening)
  kNoParameters,        // every column dropped
  kBandwidthNotFound,   // ANDREWS91 / NEWEYWEST94 could not be computed
  kPrewhiteningFailed,  // I - A of the VAR(1) is singular
  kRowsUnreadable,      // the reader could not deliver the score rows
};

struct RobustCovariance {
  CovarianceStatus status = CovarianceStatus::kOk;
  Matrix covariance;        // parameters x parameters, zero rows for dropped columns
  int free_parameters = 0;  // k
  double bandwidth = 0.0;   // the bandwidth the HAC window used
  std::int64_t lags = 0;    // the last lag with a weight
  Matrix prewhitening;      // the VAR(1) coefficient when prewhitened
  // The columns in the fit and the restrictions kept independent (1 each).
  std::vector<char> in_fit;
  std::vector<char> independent_restrictions;
};

RobustCovariance ComputeRobustCovariance(const RobustCovarianceInput& input);

// A sentence for the log saying why the request was refused.
std::string DescribeStatus(CovarianceStatus status, const RobustCovarianceInput& input,
                           const RobustCovariance& result);

}  // namespace nuvhost::qzehccme
