/*
 * Decides whether a design block is sparse enough to list and, if so, packs it row by row. A first
 * pass only counts entries and gives up once they exceed the limit; a second pass copies them into
 * vectors already reserved at their final size. The test on the coefficients then tells a caller
 * when the listing may stand in for the dense rows.
 */
#include "variance/listed_regressors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "variance/variance_rows.h"

namespace kestrel::variance {

namespace {

constexpr std::uint64_t kPositiveZeroBits = 0;

// A comparison of values would drop -0.0, which equals 0; the bits keep it.
bool Listed(double value) { return std::bit_cast<std::uint64_t>(value) != kPositiveZeroBits; }

// The listed entries of the whole block; stops (returning false) once
// there are more than `limit`.
bool CountListed(const VarianceRows& rows, std::int32_t r, std::int64_t limit, std::int64_t& count) {
  count = 0;
  std::vector<double> scratch(sizes::Count(r));
  for (std::int64_t t = 0; t < rows.count; ++t) {
    for (const double x : rows.Row(t, r, scratch)) count += Listed(x) ? 1 : 0;
    if (count > limit) return false;
  }
  return true;
}

}  // namespace

bool ListedRegressors::Usable(std::span<const double> b) {
  for (const double c : b) {
    if (!std::isfinite(c)) return false;
  }
  return true;
}

std::unique_ptr<const ListedRegressors> ListSparseRegressors(const VarianceRows& rows, std::int32_t r,
                                                             std::int32_t length) {
  KESTREL_ASSERT(length > r);
  if (r < kListedRegressorsLeastWidth || rows.count <= 0) return nullptr;
  // The offsets are 32-bit: a block with more entries is not listed.
  const std::int64_t limit = std::min<std::int64_t>(rows.count * r / kListedRegressorsDensityDivisor,
                                                    std::numeric_limits<std::uint32_t>::max());
  // With 100 rows of 20 columns the limit is 2000 / 4 = 500: one entry per row counts 100 and is
  // listed, six per row exceed it at row 84 and end the count.
  std::int64_t count = 0;
  if (!CountListed(rows, r, limit, count)) return nullptr;
  ListedEntries e;
  e.tail_length = length - r;
  e.starts.reserve(sizes::Count(rows.count) + 1);
  e.positions.reserve(sizes::Count(count));
  e.values.reserve(sizes::Count(count));
  e.tails.reserve(sizes::Count(rows.count) * sizes::Count(e.tail_length));
  e.starts.push_back(0);
  std::vector<double> scratch(sizes::Count(length));
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, length, scratch);
    for (std::size_t i = 0; i < sizes::Count(r); ++i) {
      if (!Listed(row[i])) continue;
      e.positions.push_back(static_cast<std::uint32_t>(i));
      e.values.push_back(row[i]);
    }
    // The end of row t is also the start of row t + 1; a row without entries repeats the offset
    // and reads as empty.
    e.starts.push_back(static_cast<std::uint32_t>(e.positions.size()));
    e.tails.insert(e.tails.end(), row.begin() + r, row.end());
  }
  return std::make_unique<const ListedRegressors>(std::move(e));
}

}  // namespace kestrel::variance
