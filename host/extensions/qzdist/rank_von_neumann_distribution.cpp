/*
 * Computes the lower-tail probability of a standardized rank statistic, choosing the method by
 * series length. Short series use exact counts of the sum of squared rank steps, built on first
 * request and shared by later callers. Longer ones use a row of an included table, interpolated
 * inside its grid and extended by a scaled normal tail outside it. The public routine checks its
 * arguments, picks the method and reports lengths it cannot serve by status.
 */
#include "host/extensions/qzdist/rank_von_neumann_distribution.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "host/core/normal_cdf.h"

namespace nuvhost::qzdist {

namespace {

// Grid point i lies at -4 + 0.05 i, so the 161 points run from -4 at index 0 to 4 at index 160.
constexpr double kGridFirst = -4.0;
constexpr double kGridStep = 0.05;
constexpr int kGridCount = 161;

// cdf[i] is the probability at grid point i. The field order has to match the initializers in the
// table included below.
struct RankVonNeumannRow {
  int n;
  std::array<double, kGridCount> cdf;
  std::array<double, kGridCount> error;  // Monte Carlo standard error
};

#include "host/extensions/qzdist/rank_von_neumann_table.inc"

// Depth-first walk over the orderings: `used` marks the ranks placed so
// far, `last` the latest, `sum` the partial S.
void CountOrderings(int n, int placed, unsigned used, int last, int sum, std::vector<std::int64_t>& counts) {
  // Every rank is placed, so sum is the final S of one ordering and indexes its counter directly.
  if (placed == n) {
    ++counts[static_cast<std::size_t>(sum)];
    return;
  }
  for (int r = 1; r <= n; ++r) {
    // Bit r stands for rank r and bit 0 stays unused.
    if ((used & (1u << r)) != 0) continue;
    // The first rank has no predecessor and adds nothing. The ordering 1, 3, 2 gives 4 + 1 = 5.
    const int step = placed == 0 ? 0 : (r - last) * (r - last);
    CountOrderings(n, placed + 1, used | (1u << r), r, sum + step, counts);
  }
}

// Turns z back into a bound on S and returns the share of orderings at or below it. For n = 3, D
// is 2 and z = 0 gives the bound 4; two orderings have S = 2 and four have S = 5, so the result is
// 2/6.
double ExactDistribution(double z, int n, std::span<const std::int64_t> counts) {
  const double d = static_cast<double>(n) * (static_cast<double>(n) * n - 1.0) / 12.0;
  // S <= D (2 + 2 z / sqrt(n)); the small allowance keeps an S that the
  // statistic came from on the inside after rounding.
  const double limit = d * (2.0 + 2.0 * z / std::sqrt(static_cast<double>(n))) + 1e-7;
  std::int64_t below = 0, total = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    total += counts[s];
    if (static_cast<double>(s) <= limit) below += counts[s];
  }
  return static_cast<double>(below) / static_cast<double>(total);
}

// Interpolates between the two neighbouring grid points. For z = 0.02 the position is 80.4, which
// gives 0.6 cdf[80] + 0.4 cdf[81].
double TableDistribution(double z, const RankVonNeumannRow& row) {
  const double position = (z - kGridFirst) / kGridStep;
  // The ratio of normal tails is 1 at the grid's end, so the extension joins the table without a
  // jump.
  if (position <= 0) return row.cdf[0] * NormalCdf(z) / NormalCdf(kGridFirst);
  // Taking the last grid point here as well keeps index i + 1 below within the array.
  if (position >= kGridCount - 1) {
    const double last = kGridFirst + kGridStep * (kGridCount - 1);
    return 1.0 - (1.0 - row.cdf[kGridCount - 1]) * NormalCdf(-z) / NormalCdf(-last);
  }
  const int i = static_cast<int>(std::floor(position));
  const double w = position - i;
  return (1.0 - w) * row.cdf[static_cast<std::size_t>(i)] + w * row.cdf[static_cast<std::size_t>(i) + 1];
}

}  // namespace

std::span<const std::int64_t> ExactRankVonNeumannCounts(int n) {
  static std::array<std::vector<std::int64_t>, kRankVonNeumannExactLimit + 1> tables;
  static std::array<std::once_flag, kRankVonNeumannExactLimit + 1> made;
  if (n < 2 || n > kRankVonNeumannExactLimit) return {};
  // Each n has its own flag, so concurrent first callers wait for a single build. The vector is
  // not changed afterwards, which keeps the returned spans valid.
  std::call_once(made[static_cast<std::size_t>(n)], [n] {
    std::vector<std::int64_t>& counts = tables[static_cast<std::size_t>(n)];
    // S has n - 1 steps of at most (n - 1) squared each, so (n - 1)^3 bounds the index. For n = 10
    // that makes 730 counters.
    counts.assign(static_cast<std::size_t>((n - 1) * (n - 1) * (n - 1)) + 1, 0);
    CountOrderings(n, 0, 0u, 0, 0, counts);
  });
  return tables[static_cast<std::size_t>(n)];
}

int RankVonNeumannDistribution(double z, std::int64_t n, double* out) {
  if (out == nullptr) return kRankVonNeumannBadArgument;
  *out = std::nan("");
  if (n < 2 || std::isnan(z)) return kRankVonNeumannBadArgument;
  if (n <= kRankVonNeumannExactLimit) {
    *out = ExactDistribution(z, static_cast<int>(n), ExactRankVonNeumannCounts(static_cast<int>(n)));
    return kRankVonNeumannOk;
  }
  if (n > kRankVonNeumannTableLimit) return kRankVonNeumannNotTabulated;
  // Rows are found by their n and not by position. A length without a row falls through to the
  // not-tabulated status.
  for (const RankVonNeumannRow& row : kRankVonNeumannRows) {
    if (row.n == n) {
      *out = std::clamp(TableDistribution(z, row), 0.0, 1.0);
      return kRankVonNeumannOk;
    }
  }
  return kRankVonNeumannNotTabulated;
}

}  // namespace nuvhost::qzdist
