// Kind 3: Godfrey's Lagrange-multiplier test for serial correlation of
// orders 1 .. p. For each order q the statistic is N R^2 of an auxiliary
// regression (chi-square on q degrees of freedom); R^2 is uncentered, taken
// against the sum of squares of the tested residuals.
//
// Variant 1 (after least squares): e_t on x_t and e_{t-1} .. e_{t-q}, e the
// least-squares residuals (or the responses, when they already are
// residuals). Variant 2 (after an AR fit with lags m_1 < m_2 < ..., module
// sign convention): the innovation eps_t = u_t + sum_l phi_l u_{t-m_l}, u the
// structural residual y - x'b, on x~_t = x_t + sum_l phi_l x_{t-m_l}, the
// u_{t-m_l} and the further lags u_{t-M-1} .. u_{t-M-q} (M the largest AR
// lag). Time runs over the complete rows; history before the first complete
// row counts as 0. One factor serves every order: the lag columns come in
// increasing lag, so the fit of order q is read off the leading columns.
#include <algorithm>
#include <cstdint>

#include "diagnostics/base_regression.h"
#include "diagnostics/block_row_factor.h"
#include "diagnostics/regression_test_kinds.h"
#include "diagnostics/regression_test_support.h"
#include "diagnostics/series_test_messages.h"
#include "diagnostics/test_regression.h"
#include "distributions/probabilities.h"
#include "module/host/catalogue_messages.h"

namespace kestrel {

namespace {

using namespace series_test_message;
using namespace regression_test;
namespace status = series_test_status;

// The last `depth` values of something per complete row, newest first by
// lag: At(j) is the value j rows back (1-based), 0 before the series.
class LagRing {
 public:
  LagRing(std::span<double> storage, std::size_t width) : storage_(storage), width_(width) {
    depth_ = width_ > 0 ? storage_.size() / width_ : 0;
  }
  // The slot of the row `lag` rows back (lag >= 1); null when there is none.
  const double* Back(std::size_t lag) const {
    if (lag == 0 || lag > filled_ || lag > depth_) return nullptr;
    const std::size_t slot = (next_ + depth_ - lag) % depth_;
    return storage_.data() + slot * width_;
  }
  // The slot that receives the current row.
  double* Current() { return storage_.data() + next_ * width_; }
  void Advance() {
    next_ = (next_ + 1) % depth_;
    if (filled_ < depth_) ++filled_;
  }
  std::size_t depth() const { return depth_; }

 private:
  std::span<double> storage_;
  std::size_t width_;
  std::size_t depth_ = 0;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

// Reads N R^2 for every order off the factor of the auxiliary rows; the
// first `leading` columns are in every regression, the order-q one adds q.
// An order whose auxiliary regression has at least as many columns as rows
// fits its residuals exactly whatever they are: its R^2 is 1 and N R^2 is N
// for any data, which tests nothing, so the order stays missing (as an F
// test without error degrees of freedom does).
void StoreStatistics(SeriesTestCommon& request, const RegressionTestOptions& options,
                     const RegressionTestResults& result, const BlockRowFactor& factor, std::int32_t leading,
                     double tss) {
  const std::int32_t c = factor.columns();
  for (std::int32_t q = 1; q <= options.godfrey_order; ++q) {
    const std::int32_t g = leading + q;
    if (result.rows_used <= g) continue;
    double rss = 0;
    for (std::int32_t j = g; j < c; ++j) rss += factor.At(j, c - 1) * factor.At(j, c - 1);
    const double r_squared = tss > 0 ? 1.0 - rss / tss : 0.0;
    if (!(r_squared > 0)) continue;
    const double lm = r_squared * result.rows_used;
    request.StatisticAt(q - 1) = lm;
    request.PValueAt(q - 1) = ProbabilityOrMissing(ChiSquareUpperTail(lm, q));
  }
}

// Variant 1. Work: beta (k) | auxiliary row (c) | ring of p residuals.
[[nodiscard]] std::int32_t GodfreyAfterLeastSquares(SeriesTestCommon& request,
                                                    const RegressionTestOptions& options,
                                                    RegressionTestResults& result) {
  const std::int32_t k = request.regressor_count;
  const std::int32_t p = options.godfrey_order;
  const std::int32_t c = k + p + 1;
  std::span<double> beta = request.test_work.first(Count(k));
  std::span<double> aux = request.test_work.subspan(Count(k), Count(c));
  LagRing ring(request.test_work.subspan(Count(k + c), Count(p)), 1);

  double tss = 0;
  const bool given_residuals = options.response_is_residual;
  if (!given_residuals) {
    const status::Status fitted = FitBaseRegression(
        request, result, kGodfreyName, [&] { AddTestFinding(request, messages::kTestGodfreyTooFewRows, k); });
    if (fitted != status::kSuccess) return fitted;
    tss = FittedResidualSquares(request);
    if (tss == 0 || SolveLeadingCoefficients(request, k, k, beta) != 0) return status::kNotComputable;
  }

  BlockRowFactor factor(request.work_matrix, request.work_vector, c, request.work_dim, request.tolerance);
  factor.Clear();
  result.rows_used = 0;
  TestRowReader reader(request, 1, request.nobs);
  const status::Status read = ForEachCompleteTestRow(reader, [&](std::span<const double> row) {
    ++result.rows_used;
    const double e = given_residuals ? row[Count(k)] : RowResidual(row, beta, Count(k));
    std::copy_n(row.begin(), k, aux.begin());
    for (std::int32_t j = 1; j <= p; ++j) {
      const double* back = ring.Back(Count(j));
      aux[Count(k + j - 1)] = back != nullptr ? *back : 0.0;
    }
    aux[Count(c - 1)] = e;
    factor.Push(aux);
    if (given_residuals) tss += e * e;
    if (ring.depth() > 0) {
      *ring.Current() = e;
      ring.Advance();
    }
  });
  if (read != status::kSuccess) return read;
  factor.Finish();
  StoreStatistics(request, options, result, factor, k, tss);
  return status::kSuccess;
}

// Variant 2. Work: auxiliary row (c) | ring of (x, u) for the last M + p rows.
[[nodiscard]] std::int32_t GodfreyAfterArFit(SeriesTestCommon& request, const RegressionTestOptions& options,
                                             RegressionTestResults& result) {
  const GodfreyTestFields& g = options.godfrey;
  const std::int32_t k = request.regressor_count;
  const std::int32_t p = options.godfrey_order;
  const std::int32_t largest = g.max_lag1;
  // Without a list the AR lags are 1 .. M.
  const std::int32_t ar_count = g.count1 > 0 ? g.count1 : largest;
  const auto ar_lag = [&](std::int32_t l) { return g.count1 > 0 ? g.lags1[Count(l)] : l + 1; };
  if (g.params.size() < Count(k + ar_count)) return status::kNotComputable;
  std::span<const double> beta = g.params.first(Count(k));
  std::span<const double> phi = g.params.subspan(Count(k), Count(ar_count));

  const std::int32_t c = k + ar_count + p + 1;
  const std::size_t width = Count(k + 1);  // x_t and u_t
  std::span<double> aux = request.test_work.first(Count(c));
  LagRing ring(request.test_work.subspan(Count(c), Count(largest + p) * width), width);

  BlockRowFactor factor(request.work_matrix, request.work_vector, c, request.work_dim, request.tolerance);
  factor.Clear();
  result.rows_used = 0;
  double tss = 0;
  TestRowReader reader(request, 1, request.nobs);
  const status::Status read = ForEachCompleteTestRow(reader, [&](std::span<const double> row) {
    ++result.rows_used;
    const double u = RowResidual(row, beta, Count(k));
    double eps = u;
    std::copy_n(row.begin(), k, aux.begin());
    for (std::int32_t l = 0; l < ar_count; ++l) {
      const double* back = ring.Back(Count(ar_lag(l)));
      const double u_back = back != nullptr ? back[Count(k)] : 0.0;
      aux[Count(k + l)] = u_back;
      if (back == nullptr) continue;
      eps += phi[Count(l)] * u_back;
      for (std::int32_t j = 0; j < k; ++j) aux[Count(j)] += phi[Count(l)] * back[Count(j)];
    }
    for (std::int32_t j = 1; j <= p; ++j) {
      const double* back = ring.Back(Count(largest + j));
      aux[Count(k + ar_count + j - 1)] = back != nullptr ? back[Count(k)] : 0.0;
    }
    aux[Count(c - 1)] = eps;
    factor.Push(aux);
    tss += eps * eps;
    if (ring.depth() > 0) {
      double* slot = ring.Current();
      std::copy_n(row.begin(), k, slot);
      slot[Count(k)] = u;
      ring.Advance();
    }
  });
  if (read != status::kSuccess) return read;
  factor.Finish();
  StoreStatistics(request, options, result, factor, k + ar_count, tss);
  return status::kSuccess;
}

}  // namespace

std::int32_t ComputeGodfreyTest(SeriesTestCommon& request, const RegressionTestOptions& options,
                                RegressionTestResults& result) {
  return request.variant == 2 ? GodfreyAfterArFit(request, options, result)
                              : GodfreyAfterLeastSquares(request, options, result);
}

}  // namespace kestrel
