#include "variance/independent_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "module/host/debug_assert.h"

namespace kestrel::variance {

namespace {

// A right-hand side left by the elimination within this fraction of the
// sizes that formed it agrees with the rows the row combines.
constexpr double kAgreeingFraction = 1e-8;

double LargestMagnitude(std::span<const double> values) {
  double largest = 0.0;
  for (const double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

}  // namespace

ReducedRows::Fit ReducedRows::Take(std::span<const double> row, double rhs) {
  KESTREL_ASSERT(row.size() == n_);
  std::vector<double> left(row.begin(), row.end());
  const double largest = LargestMagnitude(left);
  double left_rhs = rhs;
  double scale = std::fabs(rhs) + 1.0;
  if (largest > 0.0) {
    // Each kept row is 0 at the other rows' pivots, so taking one off
    // leaves the factors of the others as they were.
    for (const Row& kept : rows_) {
      const double factor = left[kept.pivot];
      if (factor == 0.0) continue;
      for (std::size_t j = 0; j < n_; ++j) left[j] -= factor * kept.coefficients[j];
      left[kept.pivot] = 0.0;
      left_rhs -= factor * kept.rhs;
      scale += std::fabs(factor * kept.rhs);
    }
    for (double& v : left) {
      if (std::fabs(v) < kDependentRowFraction * largest) v = 0.0;
    }
    if (LargestMagnitude(left) > 0.0) {
      Keep(std::move(left), left_rhs);
      return Fit::kIndependent;
    }
  }
  return std::fabs(left_rhs) <= kAgreeingFraction * scale ? Fit::kRepeat : Fit::kContradicts;
}

// The new row's largest coefficient becomes its pivot, and that column is
// cleared from the rows kept before it.
void ReducedRows::Keep(std::vector<double> row, double rhs) {
  const auto largest = std::max_element(row.begin(), row.end(),
                                        [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  const auto pivot = static_cast<std::size_t>(largest - row.begin());
  const double divisor = row[pivot];
  for (double& v : row) v /= divisor;
  rhs /= divisor;
  row[pivot] = 1.0;
  for (Row& kept : rows_) {
    const double factor = kept.coefficients[pivot];
    if (factor == 0.0) continue;
    for (std::size_t j = 0; j < n_; ++j) kept.coefficients[j] -= factor * row[j];
    kept.rhs -= factor * rhs;
    kept.coefficients[pivot] = 0.0;
  }
  rows_.push_back(Row{std::move(row), rhs, pivot});
}

std::vector<ReducedRows::Fixed> ReducedRows::FixedParameters() const {
  std::vector<Fixed> fixed;
  for (const Row& kept : rows_) {
    const auto zeros = std::ranges::count(kept.coefficients, 0.0);
    if (zeros + 1 == static_cast<std::ptrdiff_t>(n_)) fixed.push_back(Fixed{kept.pivot, kept.rhs});
  }
  return fixed;
}

std::vector<int> RestrictingRows(const optimizer::LinearConstraintSet& set, std::size_t n) {
  const std::size_t rows = set.rhs.size();
  KESTREL_ASSERT(set.coefficients.size() == rows * n);
  const auto row_of = [&](std::size_t r) { return set.coefficients.subspan(r * n, n); };
  const auto fixed = [&](std::size_t j) {
    return !set.lower.empty() && !set.upper.empty() && set.upper[j] <= set.lower[j];
  };
  std::vector<int> kept;
  ReducedRows span(n);
  std::vector<double> free_part(n);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::span<const double> a = row_of(r);
    if (r < static_cast<std::size_t>(set.equalityRows)) {
      // Over the free parameters: what the fixed ones contribute moves to
      // the right-hand side.
      double b = set.rhs[r];
      for (std::size_t j = 0; j < n; ++j) {
        free_part[j] = fixed(j) ? 0.0 : a[j];
        if (fixed(j)) b -= a[j] * set.lower[j];
      }
      if (span.Take(free_part, b) != ReducedRows::Fit::kRepeat) kept.push_back(static_cast<int>(r));
      continue;
    }
    const bool repeat = std::any_of(kept.begin(), kept.end(), [&](int k) {
      const auto uk = static_cast<std::size_t>(k);
      return set.rhs[uk] == set.rhs[r] && std::ranges::equal(row_of(uk), a);
    });
    if (!repeat) kept.push_back(static_cast<int>(r));
  }
  return kept;
}

}  // namespace kestrel::variance
