// Kind 2: Ramsey's RESET test. With p powers the regression is
// widened by the powers yhat^2 .. yhat^(p+1) of its fitted values, and for
// q = 1 .. p the F test that the first q power coefficients are zero is
//   F_q = (gamma' V^-1 gamma / RSS_b) (N - b) / q,   b = k + q,
// the Wald form in the regression on the b leading columns (gamma the
// power coefficients, V their block of (X'X)^-1, RSS_b its residual sum of
// squares). One factor of the widened rows serves every q.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "diagnostics/base_regression.h"
#include "diagnostics/block_row_factor.h"
#include "diagnostics/regression_test_support.h"
#include "diagnostics/series_test_messages.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/test_regression.h"
#include "distributions/probabilities.h"
#include "kernels/sweep_step.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

using namespace series_test_message;
using namespace regression_test;
namespace status = series_test_status;

// The test's name in the messages that name it.
constexpr std::string_view kResetName = "RESET test";

std::size_t Packed(std::size_t i, std::size_t j) { return i * (i + 1) / 2 + j; }

// The work of the test, carved out of test_work.
struct ResetWork {
  std::span<double> coefficients;  // up to k + p
  std::span<double> packed;        // order p + 1
  std::span<double> sweep_work;    // p + 1
  std::span<double> diagonal;      // p + 1: the pivots before the sweeps
  std::span<double> inverse;       // (k + p)^2
  std::span<double> widened_row;   // k + p + 1
};

ResetWork CarveWork(std::span<double> work, std::int32_t k, std::int32_t p) {
  const std::size_t b = Count(k + p);
  const std::size_t order = Count(p + 1);
  ResetWork w;
  std::size_t at = 0;
  const auto take = [&](std::size_t n) {
    std::span<double> out = work.subspan(at, n);
    at += n;
    return out;
  };
  w.coefficients = take(b);
  w.packed = take(order * (order + 1) / 2);
  w.sweep_work = take(order);
  w.diagonal = take(order);
  w.inverse = take(b * b);
  w.widened_row = take(b + 1);
  return w;
}

// The regression on the b leading columns of the widened factor: its F
// statistic for the last q columns. Returns 0, or 9 on a zero pivot or a
// failed sweep.
[[nodiscard]] std::int32_t PowerFTest(SeriesTestCommon& request, std::int32_t powers, ResetWork& w,
                                      std::int32_t q, std::int32_t n_used) {
  const std::int32_t k = request.regressor_count;
  const std::int32_t c = k + powers + 1;
  const std::int32_t b = k + q;
  const std::int32_t ld = request.work_dim;
  double* r = request.work_matrix.data();

  std::span<double> coefficients = w.coefficients.first(Count(b));
  if (SolveLeadingCoefficients(request, b, c - 1, coefficients) != 0) return status::kNotComputable;
  double rss = 0;
  for (std::int32_t j = b; j < c; ++j) {
    const double v = r[Count(j) * Count(ld) + Count(c - 1)];
    rss += v * v;
  }

  // (R_bb' R_bb)^-1 in packed storage.
  std::span<double> inverse = w.inverse.first(Count(b) * Count(b));
  std::fill(inverse.begin(), inverse.end(), 0.0);
  if (TriangularMultiSolve(TriangularMode::kInvertUpper, b, b, ld, 0, b, r, nullptr, inverse.data()) != 0 ||
      TriangularMultiSolve(TriangularMode::kTranspose, b, b, b, 0, 0, inverse.data(), nullptr, nullptr) !=
          0 ||
      TriangularMultiSolve(TriangularMode::kPackedLowerGram, b, b, b, 0, 0, inverse.data(), nullptr,
                           nullptr) != 0) {
    return status::kNotComputable;
  }

  // [V gamma; gamma' 0], V the power block of the inverse: sweeping V leaves
  // -gamma' V^-1 gamma in the last diagonal entry.
  const std::size_t order = Count(q + 1);
  std::span<double> packed = w.packed.first(order * (order + 1) / 2);
  for (std::size_t i = 0; i < Count(q); ++i) {
    for (std::size_t j = 0; j <= i; ++j) packed[Packed(i, j)] = inverse[Packed(Count(k) + i, Count(k) + j)];
    packed[Packed(Count(q), i)] = coefficients[Count(k) + i];
    w.diagonal[i] = packed[Packed(i, i)];
  }
  packed[Packed(Count(q), Count(q))] = 0;
  std::span<char> flags = request.work_flags.first(order);
  std::fill(flags.begin(), flags.end(), kSweepNotSwept);
  for (std::int32_t i = 0; i < q; ++i) {
    SweepStep(packed, i, q + 1, flags, w.sweep_work.first(order), request.tolerance * w.diagonal[Count(i)]);
  }
  if (std::any_of(flags.begin(), flags.begin() + q, [](char f) { return f != kSweepSwept; }))
    return status::kNotComputable;

  const double wald = -packed[Packed(Count(q), Count(q))];
  const std::int32_t df2 = n_used - b;
  if (wald > 0 && rss > 0 && df2 > 0) {
    const double f = wald / rss * df2 / q;
    request.StatisticAt(q - 1) = f;
    request.PValueAt(q - 1) = ProbabilityOrMissing(FUpperTail(f, q, df2));
  }
  return status::kSuccess;
}

// The largest power of 2 that the powers of the fitted values may reach;
// well inside the range of a double, with room for their cross products.
constexpr int kLargestPowerExponent = 400;

// The F statistics do not change when the fitted values are multiplied by
// a constant before their powers are formed (each power's coefficient takes
// the inverse factor), and a power of 2 does so exactly. Fitted values of
// order 1e-3 have fourth powers of order 1e-12, which the factorisation's
// absolute tolerance takes for zero columns, and those of order 1e80 have
// powers beyond the range of a double. Fitted values below unit size are
// therefore brought up to it, and those whose highest power would pass
// 2^kLargestPowerExponent down to that bound; others are used as they are
// (a large level with a small spread keeps the curvature its powers carry).
// Their root mean square is the norm of the part of the response's column
// of the factor above its diagonal (the fitted values in the factor's
// basis) over the square root of the rows used; its exponent is read from
// the largest entry, which is within a factor of sqrt(k) of that norm.
double FittedValueScale(const SeriesTestCommon& request, std::int32_t n_used, std::int32_t highest_power) {
  const std::int32_t k = request.regressor_count;
  const double* r = request.work_matrix.data();
  double largest = 0;
  for (std::int32_t j = 0; j < k; ++j) {
    largest = std::max(largest, std::fabs(r[Count(j) * Count(request.work_dim) + Count(k)]));
  }
  if (!(largest > 0) || !std::isfinite(largest) || n_used < 1) return 1.0;
  const int exponent = std::ilogb(largest) - std::ilogb(static_cast<double>(n_used)) / 2;
  if (exponent < 0) return std::ldexp(1.0, -exponent);
  const int highest_exponent = kLargestPowerExponent / highest_power;
  if (exponent > highest_exponent) return std::ldexp(1.0, highest_exponent - exponent);
  return 1.0;
}

// The fitted values' level and spread over the complete rows, and whether
// the regressors span the constant (one of them is constant and nonzero).
struct FittedValueLevel {
  double mean = 0;
  double spread = 0;  // root mean square about the mean
  bool constant_in_span = false;
};

// Fitted values whose mean is more than this many times their spread are
// centred first (when that leaves the test as it is, below).
constexpr double kLevelOverSpread = 16.0;

// One pass over the complete rows: the mean and spread of the fitted values
// by Welford's updates (a sum of squares less the squared mean would cancel
// for a large level), and the regressors that are constant.
status::Status MeasureFittedValues(SeriesTestCommon& request, std::span<const double> base,
                                   FittedValueLevel& level) {
  const std::size_t k = base.size();
  std::vector<double> first_values(k);
  std::vector<char> constant(k, 1);
  double count = 0;
  double mean = 0;
  double squares_about_mean = 0;
  TestRowReader reader(request, 1, request.nobs);
  const status::Status read = ForEachCompleteTestRow(reader, [&](std::span<const double> row) {
    const double fitted = row[k] - RowResidual(row, base, k);
    if (count == 0) std::copy_n(row.begin(), k, first_values.begin());
    for (std::size_t j = 0; j < k; ++j) constant[j] = constant[j] != 0 && row[j] == first_values[j];
    count += 1;
    const double step = fitted - mean;
    mean += step / count;
    squares_about_mean += step * (fitted - mean);
  });
  if (read != status::kSuccess) return read;
  level.mean = mean;
  level.spread = count > 0 ? std::sqrt(squares_about_mean / count) : 0.0;
  for (std::size_t j = 0; j < k; ++j) level.constant_in_span |= constant[j] != 0 && first_values[j] != 0;
  return status::kSuccess;
}

// The power of 2 that brings fitted values of this spread about their mean
// to unit size, or down to the bound of the highest power.
double CentredFittedValueScale(double spread, std::int32_t highest_power) {
  if (!(spread > 0) || !std::isfinite(spread)) return 1.0;
  const int exponent = std::ilogb(spread);
  if (exponent < 0) return std::ldexp(1.0, -exponent);
  const int highest_exponent = kLargestPowerExponent / highest_power;
  if (exponent > highest_exponent) return std::ldexp(1.0, highest_exponent - exponent);
  return 1.0;
}

std::int32_t ComputeResetTest(SeriesTestCommon& request, std::int32_t powers, RegressionTestResults& result) {
  const std::int32_t k = request.regressor_count;
  const std::int32_t p = powers;
  const std::int32_t c = k + p + 1;
  ResetWork w = CarveWork(request.test_work, k, p);

  if (const status::Status fitted = FitBaseRegression(request, result, kResetName);
      fitted != status::kSuccess)
    return fitted;
  const std::int32_t n_used = result.rows_used;
  std::span<double> beta = w.coefficients.first(Count(k));
  if (SolveLeadingCoefficients(request, k, k, beta) != 0) return status::kNotComputable;
  // The fit's coefficients are kept apart: the solves below reuse the space.
  std::span<double> base(w.inverse.data(), Count(k));
  std::copy(beta.begin(), beta.end(), base.begin());
  // With the constant in the regressors' span the powers of yhat - m span,
  // with the regressors, what those of yhat do, for any m (each is yhat's
  // power plus lower ones, yhat and 1 among the regressors'), so every F
  // stays as it is. Fitted values at a level far above their spread (1e6
  // plus or minus 0.04) lose their curvature when raised as they are: the
  // square's rounding, of order 1e12 times the precision, is as large as
  // the square's part beyond the regressors, and the higher powers' is
  // lost whole; the spread about the mean keeps it.
  FittedValueLevel level;
  if (const status::Status measured = MeasureFittedValues(request, base, level); measured != status::kSuccess)
    return measured;
  // Fitted values constant within the tolerance (an intercept-only model)
  // have a spread of rounding alone: their powers stay collinear with the
  // constant, as they are.
  const double size = std::fabs(level.mean);
  const bool centre = level.constant_in_span && size > kLevelOverSpread * level.spread &&
                      level.spread > request.tolerance * size;
  const double fitted_centre = centre ? level.mean : 0.0;
  const double fitted_scale = centre ? CentredFittedValueScale(level.spread, p + 1)
                                     : FittedValueScale(request, n_used, p + 1);

  BlockRowFactor factor(request.work_matrix, request.work_vector, c, request.work_dim, request.tolerance);
  factor.Clear();
  TestRowReader reader(request, 1, request.nobs);
  const status::Status read = ForEachCompleteTestRow(reader, [&](std::span<const double> row) {
    const double y = row[Count(k)];
    const double fitted = ((y - RowResidual(row, base, Count(k))) - fitted_centre) * fitted_scale;
    std::copy_n(row.begin(), k, w.widened_row.begin());
    double power = fitted;
    for (std::int32_t j = 0; j < p; ++j) {
      power *= fitted;
      w.widened_row[Count(k + j)] = power;
    }
    w.widened_row[Count(c - 1)] = y;
    factor.Push(w.widened_row);
  });
  if (read != status::kSuccess) return read;
  factor.Finish();
  result.rows_used = n_used;

  for (std::int32_t q = 1; q <= p; ++q) {
    if (const std::int32_t s = PowerFTest(request, p, w, q, n_used); s != status::kSuccess) return s;
  }
  return status::kSuccess;
}

// p = max(1, the order asked for), lowered while the rows cannot carry the
// widened regression; none left refuses the test.
[[nodiscard]] std::int32_t CheckReset(SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  std::int32_t p = std::max(1, request.reset.order);
  if (n < k + p) {
    while (p > 0 && !(k + p < n)) --p;
  }
  request.reset_result.powers = p;
  if (p == 0) {
    AddTestFinding(request, messages::kTestResetTooFewRows, k);
    return status::kNoRows;
  }
  request.result_count = p;
  request.work_responses = 1;
  request.work_regressors = k + p;
  return status::kSuccess;
}

std::int32_t ResetResults(const SeriesTestRequest& request) { return request.reset_result.powers; }

// The layout CarveWork reads: coefficients, packed system, sweep work and
// pivots, inverse, widened row; and the sweep's status characters.
void TakeResetWork(SeriesTestRequest& request, SeriesTestArena& arena) {
  const std::size_t wr = sizes::Count(request.work_regressors);
  const std::size_t c = wr + 1;  // columns of the work regression, the response last
  const std::size_t order = sizes::Count(request.reset_result.powers) + 1;
  request.test_work = arena.Take<double>(wr + order * (order + 1) / 2 + 2 * order + wr * wr + c);
  request.work_flags = arena.Take<char>(order);
}

std::int32_t RunReset(SeriesTestRequest& request) {
  return ComputeResetTest(request, request.reset_result.powers, request.regression_result);
}

}  // namespace

extern const SeriesTestProcedure kResetTestProcedure;
const SeriesTestProcedure kResetTestProcedure{
    .kind = SeriesTestKind::kReset,
    .reads_model_rows = true,
    .check = CheckReset,
    .results_written = ResetResults,
    .take_work = TakeResetWork,
    .run = RunReset,
};

}  // namespace kestrel
