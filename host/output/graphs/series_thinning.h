#pragma once
// Long series reduced for drawing straight from the columns they are read
// from, so a graph never copies a whole series only to throw most of it
// away: the points drawn are gathered in one or two passes over the data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nuvhost::graphs {

// Series of more than kMostDrawnPoints points are reduced before drawing:
// a line, needles or a band keep, in each of kThinningColumns equal slices
// of the x range, their lowest and highest point (the drawn envelope is the
// data's); a scatter is drawn from a representative set instead, since the
// envelope alone would show two bands at the extremes and an empty middle.
inline constexpr std::size_t kMostDrawnPoints = 4000;
inline constexpr int kThinningColumns = 800;
// A long scatter: this many points chosen at random (a fixed seed, so every
// run draws the same ones), plus the lowest and highest point of each of
// kExtremeSlices slices of the x range, which keeps the data's outliers.
// The sample is 95% of what is drawn, so the drawn points spread as the
// data do.
inline constexpr int kExtremeSlices = 100;
inline constexpr std::size_t kSampledPoints = kMostDrawnPoints - 2 * kExtremeSlices;
inline constexpr std::uint64_t kSampleSeed = 20260331;

// The points of a series as drawn: missing points dropped, long series
// reduced. `reduced` says whether anything but missing points was left out.
struct DrawnPoints {
  std::vector<double> x;
  std::vector<double> y;
  bool reduced = false;
};

// A band as drawn: per point its x, lower and upper limit.
struct DrawnBand {
  std::vector<double> x;
  std::vector<double> lower;
  std::vector<double> upper;
  std::size_t present = 0;  // the points with every part present
  bool reduced = false;
};

// A line or needles (x ascending): series of more than kMostDrawnPoints
// present points keep, per slice of the x range, their lowest and highest
// point in the order they come; shorter series are kept whole.
DrawnPoints LineEnvelope(std::span<const double> x, std::span<const double> y);

// A scatter: series of more than kMostDrawnPoints present points are drawn
// from the fixed-seed sample and the slices' extremes, in the original
// order; shorter scatters are kept whole.
DrawnPoints ScatterSample(std::span<const double> x, std::span<const double> y);

// A band center +- half (x ascending), points with any part missing
// dropped: of more than kMostDrawnPoints points, per slice of the x range
// the lowest lower and the highest upper limit at the slice's first x.
DrawnBand BandEnvelope(std::span<const double> x, std::span<const double> center,
                       std::span<const double> half);

}  // namespace nuvhost::graphs
