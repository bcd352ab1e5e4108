#include "variance/independent_rows.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"

namespace kestrel::variance {

namespace {

// A right-hand side left by the projection within this fraction of the
// sizes that formed it agrees with the rows the row combines.
constexpr double kAgreeingFraction = 1e-8;

double Norm(std::span<const double> v) {
  double sum = 0.0;
  for (const double value : v) sum += value * value;
  return std::sqrt(sum);
}

}  // namespace

RowSpan::Fit RowSpan::Take(std::span<const double> row, double rhs) {
  KESTREL_ASSERT(row.size() == n_);
  std::vector<double> v(row.begin(), row.end());
  const double length = Norm(v);
  double left_rhs = rhs;
  double scale = std::fabs(rhs) + 1.0;
  if (length > 0.0) {
    // Two passes of Gram-Schmidt: the second takes off what rounding left
    // of the first.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t q = 0; q * n_ < basis_.size(); ++q) {
        const std::span<const double> b(basis_.data() + q * n_, n_);
        double dot = 0.0;
        for (std::size_t j = 0; j < n_; ++j) dot += b[j] * v[j];
        for (std::size_t j = 0; j < n_; ++j) v[j] -= dot * b[j];
        left_rhs -= dot * rhs_[q];
        scale += std::fabs(dot * rhs_[q]);
      }
    }
    const double left = Norm(v);
    if (left > kDependentRowFraction * length) {
      for (double& value : v) value /= left;
      basis_.insert(basis_.end(), v.begin(), v.end());
      rhs_.push_back(left_rhs / left);
      return Fit::kIndependent;
    }
  }
  return std::fabs(left_rhs) <= kAgreeingFraction * scale ? Fit::kRepeat : Fit::kContradicts;
}

std::vector<int> RestrictingRows(const optimizer::LinearConstraintSet& set, std::size_t n) {
  const std::size_t rows = set.rhs.size();
  KESTREL_ASSERT(set.coefficients.size() == rows * n);
  const auto row_of = [&](std::size_t r) { return set.coefficients.subspan(r * n, n); };
  const auto fixed = [&](std::size_t j) {
    return !set.lower.empty() && !set.upper.empty() && set.upper[j] <= set.lower[j];
  };
  std::vector<int> kept;
  RowSpan span(n);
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
      if (span.Take(free_part, b) != RowSpan::Fit::kRepeat) kept.push_back(static_cast<int>(r));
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
