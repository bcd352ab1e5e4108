// Kind 3: Godfrey's Lagrange-multiplier test for serial correlation of
// orders 1 .. p. For each order q the statistic is N R^2 of an auxiliary
// regression (chi-square on q degrees of freedom); R^2 is uncentered, taken
// against the sum of squares of the tested residuals.
//
// After least squares (GodfreyVariant::kAfterLeastSquares): e_t on x_t and
// e_{t-1} .. e_{t-q}, e the least-squares residuals (or the responses, when
// they already are residuals). After an AR fit with lags m_1 < m_2 < ...
// (GodfreyVariant::kAfterAutoregressiveFit, module sign convention): the
// innovation eps_t = u_t + sum_l phi_l u_{t-m_l}, u the
// structural residual y - x'b, on x~_t = x_t + sum_l phi_l x_{t-m_l}, the
// u_{t-m_l} and the further lags u_{t-M-1} .. u_{t-M-q} (M the largest AR
// lag). Time runs over the complete rows; history before the first complete
// row counts as 0. One factor serves every order: the lag columns come in
// increasing lag, so the fit of order q is read off the leading columns.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "diagnostics/base_regression.h"
#include "diagnostics/block_row_factor.h"
#include "diagnostics/regression_test_support.h"
#include "diagnostics/series_test_messages.h"
#include "diagnostics/series_test_options.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/test_regression.h"
#include "distributions/probabilities.h"
#include "module/host/catalogue_messages.h"

namespace kestrel {

namespace {

using namespace series_test_message;
using namespace regression_test;
namespace status = series_test_status;

// The test's name in the messages that name it.
constexpr std::string_view kGodfreyName = "Godfrey's LM test";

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
void StoreStatistics(SeriesTestCommon& request, std::int32_t order, const RegressionTestResults& result,
                     const BlockRowFactor& factor, std::int32_t leading, double tss) {
  const std::int32_t c = factor.columns();
  for (std::int32_t q = 1; q <= order; ++q) {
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

// After least squares. Work: beta (k) | auxiliary row (c) | ring of p residuals.
[[nodiscard]] std::int32_t GodfreyAfterLeastSquares(SeriesTestCommon& request,
                                                    const GodfreyTestOptions& options,
                                                    const GodfreyTestResults& plan,
                                                    RegressionTestResults& result) {
  const std::int32_t k = request.regressor_count;
  const std::int32_t p = plan.order;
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
  StoreStatistics(request, p, result, factor, k, tss);
  return status::kSuccess;
}

// After the AR fit. Work: auxiliary row (c) | ring of (x, u) for the last M + p rows.
[[nodiscard]] std::int32_t GodfreyAfterArFit(SeriesTestCommon& request, const GodfreyTestOptions& options,
                                             const GodfreyTestResults& plan, RegressionTestResults& result) {
  const std::int32_t k = request.regressor_count;
  const std::int32_t p = plan.order;
  const std::int32_t largest = plan.largest_ar_lag;
  // Without a list the AR lags are 1 .. M.
  const bool listed = !plan.ar_lags.empty();
  const std::int32_t ar_count = listed ? static_cast<std::int32_t>(plan.ar_lags.size()) : largest;
  const auto ar_lag = [&](std::int32_t l) { return listed ? plan.ar_lags[Count(l)] : l + 1; };
  if (options.params.size() < Count(k + ar_count)) return status::kNotComputable;
  std::span<const double> beta = options.params.first(Count(k));
  std::span<const double> phi = options.params.subspan(Count(k), Count(ar_count));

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
  StoreStatistics(request, p, result, factor, k + ar_count, tss);
  return status::kSuccess;
}

std::int32_t ComputeGodfreyTest(SeriesTestCommon& request, const GodfreyTestOptions& options,
                                const GodfreyTestResults& plan, RegressionTestResults& result) {
  return request.VariantIs(GodfreyVariant::kAfterAutoregressiveFit)
             ? GodfreyAfterArFit(request, options, plan, result)
             : GodfreyAfterLeastSquares(request, options, plan, result);
}

bool AfterArFit(const SeriesTestRequest& request) {
  return request.VariantIs(GodfreyVariant::kAfterAutoregressiveFit);
}

// The model's lags as the test uses them: a sorted copy without repeats
// (the caller's list stays as given), and the largest of each list.
void SettleGodfreyLags(const GodfreyTestOptions& options, GodfreyTestResults& plan) {
  plan.ar_lags.assign(options.ar_lags.begin(), options.ar_lags.end());
  std::sort(plan.ar_lags.begin(), plan.ar_lags.end());
  plan.ar_lags.erase(std::unique(plan.ar_lags.begin(), plan.ar_lags.end()), plan.ar_lags.end());
  plan.largest_ar_lag = plan.ar_lags.empty() ? options.largest_ar_lag : plan.ar_lags.back();
  plan.largest_second_lag = options.second_lags.empty() ? 0 : options.second_lags.back();
}

// q = max(1, the order asked for), bounded by n/5; then the auxiliary
// regression must fit in the rows.
[[nodiscard]] std::int32_t CheckGodfrey(SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  const GodfreyTestOptions& options = request.godfrey;
  GodfreyTestResults& plan = request.godfrey_result;
  plan = GodfreyTestResults{};
  std::int32_t& order = plan.order;
  if (options.order > n / 5) {
    order = std::max(1, n / 5);
    AddTestFinding(request, messages::kTestGodfreyOrderReduced, order);
  } else {
    order = std::max(1, options.order);
  }
  request.result_count = order;
  if (!AfterArFit(request)) {
    if (k + order > n) {
      AddTestFinding(request, messages::kTestGodfreyTooFewRows, k + order);
      return status::kNoRows;
    }
    request.work_responses = 1;
    request.work_regressors = k + order;
    return status::kSuccess;
  }
  SettleGodfreyLags(options, plan);
  if (plan.largest_ar_lag + order + plan.largest_second_lag + k > n) {
    AddTestFinding(request, messages::kTestGodfreyTooFewRows, order);
    return status::kNoRows;
  }
  // Without a list the model's lags are 1 .. M, one column each.
  const auto listed = static_cast<std::int32_t>(plan.ar_lags.size());
  const std::int32_t ar_columns = listed > 0 ? listed : plan.largest_ar_lag;
  request.work_responses = 1;
  request.work_regressors = ar_columns + static_cast<std::int32_t>(options.second_lags.size()) + order + k;
  return status::kSuccess;
}

std::int32_t GodfreyResults(const SeriesTestRequest& request) { return request.godfrey_result.order; }

void TakeGodfreyWork(SeriesTestRequest& request, SeriesTestArena& arena) {
  const std::size_t k = Count(request.regressor_count);
  const std::size_t c = Count(request.work_regressors) + 1;  // the work regression's columns, response last
  const std::size_t q = Count(request.godfrey_result.order);
  if (AfterArFit(request)) {
    // auxiliary row and the (x, u) of the last M + q rows
    const std::size_t m = Count(request.godfrey_result.largest_ar_lag);
    request.test_work = arena.Take<double>(c + (m + q) * (k + 1));
  } else {
    // coefficients, auxiliary row and the last q residuals
    request.test_work = arena.Take<double>(k + c + q);
  }
}

// The lag list of the request is not the test's (its lags come in its own
// options); after the AR fit it is sorted like any other, and left as given
// otherwise.
void NormalizeGodfreyRequestLags(SeriesTestRequest& request) {
  if (AfterArFit(request)) SortDroppingRepeats(request);
}

std::int32_t RunGodfrey(SeriesTestRequest& request) {
  return ComputeGodfreyTest(request, request.godfrey, request.godfrey_result, request.regression_result);
}

}  // namespace

extern const SeriesTestProcedure kGodfreyTestProcedure;
const SeriesTestProcedure kGodfreyTestProcedure{
    .kind = SeriesTestKind::kGodfrey,
    .reads_model_rows = true,
    .check = CheckGodfrey,
    .normalize_lags = NormalizeGodfreyRequestLags,
    .results_written = GodfreyResults,
    .take_work = TakeGodfreyWork,
    .run = RunGodfrey,
};

}  // namespace kestrel
