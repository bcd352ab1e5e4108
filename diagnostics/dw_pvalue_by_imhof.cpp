#include "diagnostics/dw_pvalue_by_imhof.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "diagnostics/series_test_procedure.h"
#include "distributions/integrate_by_callback.h"
#include "distributions/missing_value.h"
#include "kernels/householder_qr.h"
#include "kernels/packed_tridiagonalize.h"
#include "kernels/tridiagonal_eigenvalues.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// A regressor column whose remaining norm is at most this is deficient.
constexpr double kRankTolerance = 1e-8;
// Statistics below this have probability 0.
constexpr double kZeroStatistic = machine::kEpsilonTimes512Decimal;
// Eigenvalues at most this are exact zeros of the residual form.
constexpr double kZeroEigenvalue = 1e-12;
// Eigenvalues that all lie this close to d leave nothing to integrate.
constexpr double kDegenerateSpread = 1e-8;
// Once the running product's modulus falls below this times u, the
// remaining factors (each of modulus at most 1) cannot lift the value
// above rounding.
constexpr double kNegligibleProduct = machine::kUnitRoundoffTimes1e1Decimal;
// Integration settings of Imhof's integral.
constexpr double kIntegrationTolerance = 5e-5;
constexpr double kFirstOffset = 0.001;
constexpr double kInitialStep = 1.0;
constexpr std::int32_t kMaxHalvings = 5;

// The full n x n orthogonal Q of the regressor rows (row stride n): its
// first p columns span the regressors, the last n - p the residual space.
// False when the regressors are rank-deficient.
bool ResidualBasis(std::span<const double> rows, std::int32_t n, std::int32_t p, std::vector<double>& q) {
  q.assign(sizes::Index(n) * sizes::Index(n), 0.0);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < p; ++j)
      q[sizes::Index(i) * sizes::Index(n) + sizes::Index(j)] =
          rows[sizes::Index(i) * sizes::Index(p) + sizes::Index(j)];
  }
  std::vector<double> diagonal(sizes::Index(p > 0 ? p : 1)), work(sizes::Index(n));
  if (p > 0) {
    if (PivotedHouseholderQR(n, p, 0, n, 0, nullptr, kRankTolerance, q.data(), nullptr, diagonal.data(),
                             work.data()) != 0) {
      return false;
    }
    if (HouseholderApply(kHouseholderFormFullQ, n, p, 0, n, 0, q.data(), nullptr, work.data()) < 0)
      return false;
  } else {
    for (std::int32_t i = 0; i < n; ++i) q[sizes::Index(i) * sizes::Index(n) + sizes::Index(i)] = 1.0;
  }
  return true;
}

// The ascending eigenvalues of Z'A_c Z for the residual basis Z; false when
// the search falls short.
bool ResidualFormEigenvalues(const std::vector<double>& q, std::int32_t n, std::int32_t p, std::int32_t order,
                             std::vector<double>& eigenvalues) {
  const std::int32_t m = n - p;
  std::vector<double> packed(sizes::Index(m) * sizes::Index(m + 1) / 2, 0.0);
  std::vector<double> z(sizes::Index(m));
  for (std::int32_t t = order; t < n; ++t) {
    const double* earlier = &q[sizes::Index(t - order) * sizes::Index(n) + sizes::Index(p)];
    const double* later = &q[sizes::Index(t) * sizes::Index(n) + sizes::Index(p)];
    for (std::int32_t k = 0; k < m; ++k) z[sizes::Index(k)] = earlier[k] - later[k];
    std::size_t at = 0;
    for (std::int32_t i = 0; i < m; ++i) {
      for (std::int32_t j = 0; j <= i; ++j) packed[at++] += z[sizes::Index(i)] * z[sizes::Index(j)];
    }
  }
  std::vector<double> tridiagonal(3 * sizes::Index(m));
  PackedTridiagonalize(m, packed, tridiagonal);
  eigenvalues.assign(sizes::Index(m), 0.0);
  std::vector<int> tags(sizes::Index(m));
  std::vector<double> scratch(2 * sizes::Index(m));
  return BisectionEigenvalues(m, -m, 0.0, tridiagonal, eigenvalues, tags, scratch) >= m;
}

// Imhof's Pr(sum (nu_k - d) chi2(1) < 0) through IntegrateByCallback; false
// when the integration fails.
bool ImhofProbability(std::vector<double>& list, double& probability) {
  ImhofIntegrandData data{list.data(), static_cast<std::int32_t>(list.size()) - 1, 0};
  IntegrationRequest integration;
  integration.tolerance = kIntegrationTolerance;
  integration.lower_limit = 0;
  integration.first_offset = kFirstOffset;
  integration.initial_step = kInitialStep;
  integration.max_halvings = kMaxHalvings;
  integration.strict = true;
  integration.user_data = &data;
  integration.integrand = &ImhofIntegrand;
  double integral = 0;
  if (IntegrateByCallback(integration, integral) != NumericStatus::kSuccess || integration.failed)
    return false;
  probability = integral / std::numbers::pi + 0.5;
  return true;
}

}  // namespace

std::int32_t ImhofIntegrand(double u, void* opaque, double* value) {
  auto& data = *static_cast<ImhofIntegrandData*>(opaque);
  const double d = data.eigenvalues[0];
  double re = 1, im = 0;
  for (std::int32_t k = 1; k <= data.count; ++k) {
    const double x = 2 * u * (data.eigenvalues[k] - d);
    const double theta = std::atan(x) / 2;
    const double rho = std::pow(x * x + 1, 0.25);
    const double c = std::cos(theta) / rho, s = std::sin(theta) / rho;
    const double next_re = re * c - im * s;
    im = re * s + im * c;
    re = next_re;
    if (std::hypot(re, im) < kNegligibleProduct * u) break;
  }
  *value = -im / u;
  if (*value != 0) ++data.nonzero_values;
  return 0;
}

std::int32_t DwPValueByImhof(const DwTestFields& test, DwTestResults& result) {
  const std::int32_t n = test.row_count;
  const std::int32_t p = test.RegressorCount();
  const std::int32_t orders = test.max_order;
  result.clamped_orders = 0;
  if (test.rows.data() == nullptr) return series_test_status::kNoRows;
  if (test.statistics.size() < sizes::Index(orders) || test.pvalues.size() < sizes::Index(orders)) {
    return series_test_status::kNoResultSpace;
  }
  if (p < 0 || n < 1 || test.rows.size() < sizes::Index(n) * sizes::Index(p))
    return series_test_status::kMissingValue;
  for (double v : test.rows.first(sizes::Index(n) * sizes::Index(p))) {
    if (std::isnan(v)) return series_test_status::kMissingValue;
  }
  if (n <= p) return series_test_status::kNotComputable;

  std::int32_t failed = 0;
  std::vector<double> q, nu, list;
  if (!ResidualBasis(test.rows, n, p, q)) return series_test_status::kNotComputable;
  for (std::int32_t c = 1; c <= orders; ++c) {
    const auto at = sizes::Index(c - 1);
    if (!ResidualFormEigenvalues(q, n, p, c, nu)) return series_test_status::kNotComputable;
    const double d = test.statistics[at];
    if (std::isnan(d)) {
      test.pvalues[at] = kDistributionMissingValue;
      ++failed;
      continue;
    }
    if (d < kZeroStatistic) {
      test.pvalues[at] = 0;
      continue;
    }
    list.assign(1, d);
    double spread = 0;
    for (double v : nu) {
      const double value = v <= kZeroEigenvalue ? 0.0 : v;
      list.push_back(value);
      spread += std::fabs(value - d);
    }
    if (spread < kDegenerateSpread) return series_test_status::kNotComputable;
    double probability = 0;
    if (!ImhofProbability(list, probability)) {
      test.pvalues[at] = kDistributionMissingValue;
      ++failed;
      continue;
    }
    if (probability < 0 || probability > 1) {
      ++result.clamped_orders;
      probability = probability < 0 ? 0.0 : 1.0;
    }
    test.pvalues[at] = probability;
  }
  return failed >= orders ? series_test_status::kFailed : series_test_status::kSuccess;
}

namespace {

std::int32_t RunExactDurbinWatson(SeriesTestRequest& request) {
  return DwPValueByImhof(request.durbin_watson, request.durbin_watson_result);
}

}  // namespace

// The rows are the AR-filtered regressors the caller hands in its own
// record, not the model's rows.
extern const SeriesTestProcedure kExactDurbinWatsonTestProcedure;
const SeriesTestProcedure kExactDurbinWatsonTestProcedure{
    .kind = SeriesTestKind::kExactDurbinWatson,
    .run = RunExactDurbinWatson,
};

}  // namespace kestrel
