// Long series are reduced while they are read from their columns. What is
// drawn must be exactly what reducing a full copy of the series gives: the
// copy-then-reduce reduction is written out here from its description
// (drop the missing points, then sample or take each slice's extremes).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/output/graphs/series_thinning.h"

namespace series_thinning_test {
namespace {

namespace g = nuvhost::graphs;
// A missing point is a NaN here; the reductions in this test find it with isnan, as no comparison
// with == would.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

struct FullSeries {
  std::vector<double> x, y;
};

// The full copy with its missing points dropped.
FullSeries CopyPresent(const std::vector<double>& x, const std::vector<double>& y) {
  FullSeries full;
  // Stops at the shorter of the two columns. A point is dropped when either coordinate is missing,
  // so x and y stay paired by index.
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    full.x.push_back(x[i]);
    full.y.push_back(y[i]);
  }
  return full;
}

double LineSlice(double x, double low, double width) {
  // At the last x the quotient is kThinningColumns itself, one past the last slice, so the minimum
  // puts that point into the last slice. There is no lower bound: an x below low would give a
  // negative slice.
  return std::min(std::floor((x - low) / width), static_cast<double>(g::kThinningColumns - 1));
}

// Per run of points in one slice: its lowest and highest point (the first
// of equals), in the order they come.
FullSeries EnvelopeOfCopy(const std::vector<double>& x, const std::vector<double>& y) {
  FullSeries full = CopyPresent(x, y);
  // A series of exactly kMostDrawnPoints present points is still returned whole.
  if (full.x.size() <= g::kMostDrawnPoints) return full;
  // The range runs from the first to the last x, not from smallest to largest, so it fits a series
  // whose x ascends.
  const double low = full.x.front(), high = full.x.back();
  // When both ends are equal, a width of 1 avoids dividing by zero.
  const double width = high > low ? (high - low) / g::kThinningColumns : 1;
  FullSeries thin;
  for (std::size_t i = 0; i < full.x.size();) {
    const double slice = LineSlice(full.x[i], low, width);
    std::size_t lowest = i, highest = i, j = i;
    // j starts at i, so a run holds at least one point and the outer loop moves on. A run ends
    // when the slice changes; coming back to a slice later would start a new run.
    for (; j < full.x.size() && LineSlice(full.x[j], low, width) == slice; ++j) {
      // Strict comparisons keep the first of equals: for y values 2, 5, 5, 2 the lowest is index 0
      // and the highest index 1.
      if (full.y[j] < full.y[lowest]) lowest = j;
      if (full.y[j] > full.y[highest]) highest = j;
    }
    // Ordering the two indexes restores the order in which the points came. When they coincide, as
    // in a run of equal values, the point is added once.
    const std::size_t first = std::min(lowest, highest), second = std::max(lowest, highest);
    thin.x.push_back(full.x[first]);
    thin.y.push_back(full.y[first]);
    if (second != first) {
      thin.x.push_back(full.x[second]);
      thin.y.push_back(full.y[second]);
    }
    i = j;
  }
  return thin;
}

// The fixed-seed selection sample (Knuth's algorithm S over the present
// points, uniform draws from the generator's 53 high bits) and each of the
// extreme slices' lowest and highest point, in the original order.
FullSeries SampleOfCopy(const std::vector<double>& x, const std::vector<double>& y) {
  FullSeries full = CopyPresent(x, y);
  const std::size_t n = full.x.size();
  if (n <= g::kMostDrawnPoints) return full;
  std::vector<bool> drawn(n, false);
  std::mt19937_64 generator(g::kSampleSeed);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < n && taken < g::kSampledPoints; ++i) {
    // The shift leaves 53 bits, as many as a double holds exactly, so u lies in [0, 1).
    const double u = static_cast<double>(generator() >> 11) * std::ldexp(1.0, -53);
    // A point is taken with the chance points still wanted over points still left. With 10 left
    // and 3 wanted, it is taken when 10u < 3. Once as many are wanted as are left, each one is
    // taken, since u is below 1. One draw is spent per point, so another order of draws would
    // choose other points.
    if (static_cast<double>(n - i) * u < static_cast<double>(g::kSampledPoints - taken)) {
      drawn[i] = true;
      ++taken;
    }
  }
  // Scatter points may come in any x order, so the range is searched for and not read from the
  // ends.
  const double low = *std::min_element(full.x.begin(), full.x.end());
  const double high = *std::max_element(full.x.begin(), full.x.end());
  const double width = high > low ? (high - low) / g::kExtremeSlices : 1;
  // -1 marks a slice that no point has fallen into; such slices are passed over below.
  std::vector<long> lowest(g::kExtremeSlices, -1), highest(g::kExtremeSlices, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto slice = static_cast<std::size_t>(
        std::clamp(std::floor((full.x[i] - low) / width), 0.0, static_cast<double>(g::kExtremeSlices - 1)));
    if (lowest[slice] < 0 || full.y[i] < full.y[static_cast<std::size_t>(lowest[slice])])
      lowest[slice] = static_cast<long>(i);
    if (highest[slice] < 0 || full.y[i] > full.y[static_cast<std::size_t>(highest[slice])])
      highest[slice] = static_cast<long>(i);
  }
  // Extremes are marked in the same flags as the sample, so a point chosen for both reasons is
  // drawn once.
  for (int s = 0; s < g::kExtremeSlices; ++s) {
    if (lowest[static_cast<std::size_t>(s)] >= 0)
      drawn[static_cast<std::size_t>(lowest[static_cast<std::size_t>(s)])] = true;
    if (highest[static_cast<std::size_t>(s)] >= 0)
      drawn[static_cast<std::size_t>(highest[static_cast<std::size_t>(s)])] = true;
  }
  FullSeries sample;
  for (std::size_t i = 0; i < n; ++i) {
    if (!drawn[i]) continue;
    sample.x.push_back(full.x[i]);
    sample.y.push_back(full.y[i]);
  }
  return sample;
}

// Bitwise equality, so a reordered or recomputed value shows.
void ExpectSame(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  // Fatal, since the loop below indexes both vectors by the size of the first.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
        << what << " at " << i << ": " << got[i] << " vs " << want[i];
  }
}

struct SeriesCase {
  const char* name;
  std::size_t n;
  std::size_t missing_every;  // every k-th x or y missing; 0 for none
  bool ties;                  // values rounded so slices have equal extremes
};

// Lets the test framework print a case by name in its messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const SeriesCase& c) { return out << c.name; }

struct Series {
  std::vector<double> x, y, half;
};

Series MakeSeries(const SeriesCase& c) {
  // A fixed seed gives the same series on each run. The expected values are computed from that
  // series too, so no test depends on particular numbers.
  std::mt19937 generator(56);
  std::normal_distribution<double> normal;
  Series s;
  for (std::size_t i = 0; i < c.n; ++i) {
    // The spread grows from 1 at i = 0 to 10.96 at i = 996 and then starts again, so extremes
    // differ in size along the series.
    double y = normal(generator) * (1 + static_cast<double>(i % 997) / 100);
    if (c.ties) y = std::round(y);
    s.x.push_back(static_cast<double>(i + 1));
    s.y.push_back(y);
    s.half.push_back(std::abs(normal(generator)));
  }
  if (c.missing_every > 0) {
    // Different starts and strides put most gaps at different points. With missing_every 11, y is
    // missing at 3, 14, 25, x at 5, 27, 49 and half at 7, 40, 73.
    for (std::size_t i = 3; i < c.n; i += c.missing_every) s.y[i] = kMissing;
    for (std::size_t i = 5; i < c.n; i += 2 * c.missing_every) s.x[i] = kMissing;
    for (std::size_t i = 7; i < c.n; i += 3 * c.missing_every) s.half[i] = kMissing;
  }
  return s;
}

class SeriesThinning : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(SeriesThinning, ScatterSampleIsTheSampleOfAFullCopy) {
  const Series s = MakeSeries(GetParam());
  const g::DrawnPoints drawn = g::ScatterSample(s.x, s.y);
  const FullSeries want = SampleOfCopy(s.x, s.y);
  ExpectSame(drawn.x, want.x, "x");
  ExpectSame(drawn.y, want.y, "y");
  // The limit applies to the points left after the missing ones are dropped, not to the length of
  // the columns.
  EXPECT_EQ(drawn.reduced, CopyPresent(s.x, s.y).x.size() > g::kMostDrawnPoints);
}

TEST_P(SeriesThinning, LineEnvelopeIsTheEnvelopeOfAFullCopy) {
  const Series s = MakeSeries(GetParam());
  const g::DrawnPoints drawn = g::LineEnvelope(s.x, s.y);
  const FullSeries want = EnvelopeOfCopy(s.x, s.y);
  ExpectSame(drawn.x, want.x, "x");
  ExpectSame(drawn.y, want.y, "y");
  EXPECT_EQ(drawn.reduced, CopyPresent(s.x, s.y).x.size() > g::kMostDrawnPoints);
}

TEST_P(SeriesThinning, BandEnvelopeIsTheEnvelopeOfAFullCopy) {
  const Series s = MakeSeries(GetParam());
  // The full band: every point with its x, center and half width present.
  std::vector<double> x, lower, upper;
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    if (std::isnan(s.x[i]) || std::isnan(s.y[i]) || std::isnan(s.half[i])) continue;
    x.push_back(s.x[i]);
    lower.push_back(s.y[i] - s.half[i]);
    upper.push_back(s.y[i] + s.half[i]);
  }
  std::vector<double> want_x, want_lower, want_upper;
  if (x.size() <= g::kMostDrawnPoints) {
    want_x = x, want_lower = lower, want_upper = upper;
  } else {
    const double low = x.front(), high = x.back();
    const double width = high > low ? (high - low) / g::kThinningColumns : 1;
    for (std::size_t i = 0; i < x.size();) {
      const double slice = LineSlice(x[i], low, width);
      // Unlike a line, a run of the band becomes a single point at its first x. The least lower
      // and the greatest upper edge may come from different points of the run.
      double least = lower[i], most = upper[i];
      std::size_t j = i;
      for (; j < x.size() && LineSlice(x[j], low, width) == slice; ++j) {
        least = std::min(least, lower[j]);
        most = std::max(most, upper[j]);
      }
      want_x.push_back(x[i]);
      want_lower.push_back(least);
      want_upper.push_back(most);
      i = j;
    }
  }
  const g::DrawnBand drawn = g::BandEnvelope(s.x, s.y, s.half);
  ExpectSame(drawn.x, want_x, "x");
  ExpectSame(drawn.lower, want_lower, "lower");
  ExpectSame(drawn.upper, want_upper, "upper");
  // present counts the points before reduction, so it can be larger than the number drawn.
  EXPECT_EQ(drawn.present, x.size());
  EXPECT_EQ(drawn.reduced, x.size() > g::kMostDrawnPoints);
}

// JustBelowTheLimit has exactly kMostDrawnPoints points and none missing, the longest series that
// is left whole.
INSTANTIATE_TEST_SUITE_P(Cases, SeriesThinning,
                         ::testing::Values(SeriesCase{"Short", 50, 7, false},
                                           SeriesCase{"JustBelowTheLimit", g::kMostDrawnPoints, 0, false},
                                           SeriesCase{"LongWithMissing", 60000, 11, false},
                                           SeriesCase{"LongWithTies", 60000, 0, true},
                                           SeriesCase{"LongWithMissingAndTies", 30001, 5, true}),
                         [](const ::testing::TestParamInfo<SeriesCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace series_thinning_test
