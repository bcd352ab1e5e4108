// Kind 5: the Jarque-Bera normality test of the residuals of the regression
// of the response on the regressors over all rows,
//   JB = N (skewness^2 / 6 + excess kurtosis^2 / 24),
// chi-square on 2 degrees of freedom under normality.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diagnostics/base_regression.h"
#include "diagnostics/regression_test_support.h"
#include "diagnostics/series_test_messages.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/test_regression.h"
#include "distributions/probabilities.h"
#include "module/host/catalogue_messages.h"

namespace kestrel {

namespace {

// The test's name in the messages that name it.
constexpr std::string_view kNormalityName = "Normality test";
constexpr int kJarqueBeraDegreesOfFreedom = 2;

// Residuals whose norm lies within 2^-kUnscaledExponentLimit ..
// 2^kUnscaledExponentLimit have fourth powers well inside the range of a
// double and are used as they are.
constexpr int kUnscaledExponentLimit = 200;

// The moments do not change when every residual is multiplied by the same
// power of 2, and such a product is exact. Residuals far from unit size (a
// response of order 1e80) are brought near it, so that their cubes and
// fourth powers do not overflow.
double UnitScaleFor(double residual_norm) {
  if (!(residual_norm > 0) || !std::isfinite(residual_norm)) return 1.0;
  const int exponent = std::ilogb(residual_norm);
  if (std::abs(exponent) <= kUnscaledExponentLimit) return 1.0;
  return std::ldexp(1.0, -exponent);
}

std::int32_t ComputeJarqueBeraTest(SeriesTestCommon& request, RegressionTestResults& result,
                                   JarqueBeraFields& moments) {
  using namespace series_test_message;
  using namespace regression_test;
  namespace status = series_test_status;
  moments.skewness = kDistributionMissingValue;
  moments.kurtosis = kDistributionMissingValue;
  const std::int32_t k = request.regressor_count;

  if (const status::Status fitted = FitBaseRegression(request, result, kNormalityName);
      fitted != status::kSuccess)
    return fitted;
  const double n = result.rows_used;
  std::span<double> beta = request.test_work.first(Count(k));
  if (SolveLeadingCoefficients(request, k, k, beta) != 0) return status::kNotComputable;
  const double norm = FittedResidualNorm(request);
  if (norm == 0) return status::kNotComputable;
  const double scale = UnitScaleFor(norm);
  const double scaled_norm = norm * scale;
  const double sse = scaled_norm * scaled_norm;

  double s3 = 0;
  double s4 = 0;
  TestRowReader reader(request, 1, request.nobs);
  const status::Status read = ForEachCompleteTestRow(reader, [&](std::span<const double> row) {
    const double e = RowResidual(row, beta, Count(k)) * scale;
    const double e2 = e * e;
    s3 += e2 * e;
    s4 += e2 * e2;
  });
  if (read != status::kSuccess) return read;
  const double skewness = std::sqrt(n) * s3 / std::pow(sse, 1.5);
  const double kurtosis = n * s4 / (sse * sse) - 3.0;
  moments.skewness = skewness;
  moments.kurtosis = kurtosis;
  const double jb = n * (kurtosis * kurtosis / 24.0 + skewness * skewness / 6.0);
  request.StatisticAt(0) = jb;
  if (jb > 0) request.PValueAt(0) = ProbabilityOrMissing(ChiSquareUpperTail(jb, kJarqueBeraDegreesOfFreedom));
  return status::kSuccess;
}

// The coefficients of the base regression.
void TakeJarqueBeraWork(SeriesTestRequest& request, SeriesTestArena& arena) {
  request.test_work = arena.Take<double>(sizes::Count(request.regressor_count));
}

std::int32_t RunJarqueBera(SeriesTestRequest& request) {
  return ComputeJarqueBeraTest(request, request.regression_result, request.jarque_bera);
}

}  // namespace

extern const SeriesTestProcedure kJarqueBeraTestProcedure;
const SeriesTestProcedure kJarqueBeraTestProcedure{
    .kind = SeriesTestKind::kJarqueBera,
    .reads_model_rows = true,
    .take_work = TakeJarqueBeraWork,
    .run = RunJarqueBera,
};

}  // namespace kestrel
