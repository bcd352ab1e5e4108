/*
 * Cuts long series down to a number of points fit for drawing while keeping their outline. A first
 * pass counts the present points and finds the x range; up to kMostDrawnPoints they are returned
 * whole. Beyond that, lines and bands are reduced slice by slice in one further pass that relies
 * on ascending x. Scatters, in any order of x, merge a random sample with the slices' extremes,
 * both expressed as ranks among the present points.
 */
#include "host/output/graphs/series_thinning.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <random>

#include "host/output/graphs/graph_statistics.h"

namespace nuvhost::graphs {

namespace {

// The points both series have.
std::size_t PairedLength(std::span<const double> x, std::span<const double> y) {
  return std::min(x.size(), y.size());
}

bool Present(std::span<const double> x, std::span<const double> y, std::size_t i) {
  return !IsAbsent(x[i]) && !IsAbsent(y[i]);
}

// The present points, whole.
DrawnPoints AllPresent(std::span<const double> x, std::span<const double> y, std::size_t present) {
  DrawnPoints drawn;
  drawn.x.reserve(present);
  drawn.y.reserve(present);
  for (std::size_t i = 0; i < PairedLength(x, y); ++i) {
    if (!Present(x, y, i)) continue;
    drawn.x.push_back(x[i]);
    drawn.y.push_back(y[i]);
  }
  return drawn;
}

// The slice of the x range a point falls in; the highest x closes the last slice.
double SliceOf(double x, double low, double width) {
  // With low 0 and width 2 over 800 slices, x = 1600 gives 800 and is brought back to 799. The
  // result is compared with other slice numbers, not used as an index.
  return std::min(std::floor((x - low) / width), static_cast<double>(kThinningColumns - 1));
}

// A uniform draw in [0, 1) from the generator's 53 high bits, so the sample
// is the same with every standard library (the engine's output is fixed by
// the standard; its distributions are not).
double UnitDraw(std::mt19937_64& generator) {
  constexpr int kMantissaBits = std::numeric_limits<double>::digits;
  // A double holds 53 significant bits, so 11 of the 64 are dropped; the conversion is then exact
  // and cannot round up to 1.
  constexpr int kDroppedBits = 64 - kMantissaBits;
  return static_cast<double>(generator() >> kDroppedBits) * std::ldexp(1.0, -kMantissaBits);
}

// Selection sampling (Knuth's algorithm S): the ranks among `present`
// points taken, each with the chance that leaves exactly kSampledPoints
// taken, ascending.
std::vector<std::size_t> SampledRanks(std::size_t present) {
  std::vector<std::size_t> ranks;
  ranks.reserve(kSampledPoints);
  std::mt19937_64 generator(kSampleSeed);
  for (std::size_t k = 0; k < present && ranks.size() < kSampledPoints; ++k) {
    // The chance is points still needed over points still left: of 5000 points the first is taken
    // when 5000 * u < 3800. Once as many are needed as are left, every draw succeeds because u is
    // below 1, so the sample always fills, provided present is at least kSampledPoints.
    if (static_cast<double>(present - k) * UnitDraw(generator) <
        static_cast<double>(kSampledPoints - ranks.size())) {
      ranks.push_back(k);
    }
  }
  return ranks;
}

// The ranks of the lowest and highest point of each slice of the x range
// (the first of equals), so no outlier is lost to the sample.
std::vector<std::size_t> ExtremeRanks(std::span<const double> x, std::span<const double> y, double low,
                                      double high) {
  // When all x are equal the width of 1 avoids dividing zero by zero and puts every point in slice
  // 0.
  const double width = high > low ? (high - low) / kExtremeSlices : 1;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> lowest(kExtremeSlices, kNone), highest(kExtremeSlices, kNone);
  std::vector<double> lowest_y(kExtremeSlices), highest_y(kExtremeSlices);
  // Counts present points only, so these ranks number the points as SampledRanks does and the two
  // lists can be merged.
  std::size_t rank = 0;
  for (std::size_t i = 0; i < PairedLength(x, y); ++i) {
    if (!Present(x, y, i)) continue;
    const auto slice = static_cast<std::size_t>(
        std::clamp(std::floor((x[i] - low) / width), 0.0, static_cast<double>(kExtremeSlices - 1)));
    if (lowest[slice] == kNone || y[i] < lowest_y[slice]) {
      lowest[slice] = rank;
      lowest_y[slice] = y[i];
    }
    if (highest[slice] == kNone || y[i] > highest_y[slice]) {
      highest[slice] = rank;
      highest_y[slice] = y[i];
    }
    ++rank;
  }
  std::vector<std::size_t> ranks;
  for (std::size_t slice = 0; slice < lowest.size(); ++slice) {
    // A slice with a single point yields the same rank twice, and ranks follow the slices rather
    // than the data; ScatterSample sorts them and removes duplicates.
    if (lowest[slice] != kNone) ranks.push_back(lowest[slice]);
    if (highest[slice] != kNone) ranks.push_back(highest[slice]);
  }
  return ranks;
}

}  // namespace

DrawnPoints ScatterSample(std::span<const double> x, std::span<const double> y) {
  std::size_t present = 0;
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t i = 0; i < PairedLength(x, y); ++i) {
    if (!Present(x, y, i)) continue;
    ++present;
    low = std::min(low, x[i]);
    high = std::max(high, x[i]);
  }
  if (present <= kMostDrawnPoints) return AllPresent(x, y, present);

  std::vector<std::size_t> ranks = SampledRanks(present);
  const std::vector<std::size_t> extremes = ExtremeRanks(x, y, low, high);
  // At most 3800 sampled and 200 extreme ranks come together, so the result stays within 4000
  // points. Sorting and removing duplicates is needed by the loop below, which looks for one rank
  // at a time and would stall on a repeated or smaller one.
  ranks.insert(ranks.end(), extremes.begin(), extremes.end());
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());

  DrawnPoints drawn;
  drawn.reduced = true;
  drawn.x.reserve(ranks.size());
  drawn.y.reserve(ranks.size());
  std::size_t rank = 0, next = 0;
  for (std::size_t i = 0; i < PairedLength(x, y) && next < ranks.size(); ++i) {
    if (!Present(x, y, i)) continue;
    if (rank == ranks[next]) {
      drawn.x.push_back(x[i]);
      drawn.y.push_back(y[i]);
      ++next;
    }
    ++rank;
  }
  assert(next == ranks.size());
  return drawn;
}

DrawnPoints LineEnvelope(std::span<const double> x, std::span<const double> y) {
  std::size_t present = 0;
  double low = 0, high = 0;
  for (std::size_t i = 0; i < PairedLength(x, y); ++i) {
    if (!Present(x, y, i)) continue;
    // The first and last present x are taken as the ends of the range, which holds only for
    // ascending x.
    if (present == 0) low = x[i];
    high = x[i];
    ++present;
  }
  if (present <= kMostDrawnPoints) return AllPresent(x, y, present);

  const double width = high > low ? (high - low) / kThinningColumns : 1;
  DrawnPoints drawn;
  drawn.reduced = true;
  // The lowest and highest point of the slice being read (the first of
  // equals), kept in the order they came.
  struct Point {
    double x, y;
    std::size_t at;
  };
  Point lowest{}, highest{};
  double slice = std::numeric_limits<double>::quiet_NaN();
  auto close_slice = [&] {
    // Drawing the earlier point first keeps the line's direction within the slice: a low at row 10
    // and a high at row 14 come out in that order. A point that is both is drawn once.
    const Point& first = lowest.at <= highest.at ? lowest : highest;
    const Point& second = lowest.at <= highest.at ? highest : lowest;
    drawn.x.push_back(first.x);
    drawn.y.push_back(first.y);
    if (second.at != first.at) {
      drawn.x.push_back(second.x);
      drawn.y.push_back(second.y);
    }
  };
  bool open = false;
  for (std::size_t i = 0; i < PairedLength(x, y); ++i) {
    if (!Present(x, y, i)) continue;
    const Point point{x[i], y[i], i};
    const double here = SliceOf(x[i], low, width);
    // A slice ends when the number changes, so x that went back would open the same slice again
    // and add more points.
    if (!open || here != slice) {
      if (open) close_slice();
      open = true;
      slice = here;
      lowest = highest = point;
      continue;
    }
    if (point.y < lowest.y) lowest = point;
    if (point.y > highest.y) highest = point;
  }
  // The last slice has no following point to close it.
  if (open) close_slice();
  return drawn;
}

DrawnBand BandEnvelope(std::span<const double> x, std::span<const double> center,
                       std::span<const double> half) {
  const std::size_t length = std::min({x.size(), center.size(), half.size()});
  auto present = [&](std::size_t i) { return !IsAbsent(center[i]) && !IsAbsent(half[i]) && !IsAbsent(x[i]); };
  std::size_t count = 0;
  double low = 0, high = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (!present(i)) continue;
    if (count == 0) low = x[i];
    high = x[i];
    ++count;
  }
  DrawnBand band;
  const bool reduce = count > kMostDrawnPoints;
  const double width = high > low ? (high - low) / kThinningColumns : 1;
  double slice = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < length; ++i) {
    if (!present(i)) continue;
    const double lower = center[i] - half[i], upper = center[i] + half[i];
    if (reduce) {
      const double here = SliceOf(x[i], low, width);
      // Later points of a slice widen the limits of the entry already there, whose x stays that of
      // the slice's first point.
      if (!band.x.empty() && here == slice) {
        band.lower.back() = std::min(band.lower.back(), lower);
        band.upper.back() = std::max(band.upper.back(), upper);
        continue;
      }
      slice = here;
    }
    band.x.push_back(x[i]);
    band.lower.push_back(lower);
    band.upper.push_back(upper);
  }
  band.present = count;
  // Without thinning there is one entry per present point and this is false; missing points are in
  // neither number.
  band.reduced = band.x.size() < count;
  return band;
}

}  // namespace nuvhost::graphs
