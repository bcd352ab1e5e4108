#pragma once
// The host's graph templates "FYN.Kestrel.Graphics.<name>": each one turns
// the graph data (the columns of the graph data set) and the graph's
// dynamic variables into a figure. Series of more than kMostDrawnPoints
// points are reduced before drawing, and the figure's caption says how:
// a line, needles or a band keep, in each of kThinningColumns equal slices
// of the x range, their lowest and highest point (the drawn envelope is the
// data's); a scatter is drawn from a representative set instead, since the
// envelope alone would show two bands at the extremes and an empty middle.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/output/graphs/graph_figure.h"

namespace nuvhost::graphs {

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

struct GraphData {
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;
  std::size_t rows = 0;
  // The named column (case-insensitive), empty when absent.
  std::span<const double> Column(std::string_view name) const;
};

// A dynamic variable of the graph as the templates read it: a number
// (NaN when the value is missing or is a text) and a text (empty unless
// the value is one). The output layer turns its cells into these, so the
// graphs know nothing of the document.
struct GraphVariable {
  std::string name;
  double number = std::numeric_limits<double>::quiet_NaN();
  std::string text;
};
using GraphVariables = std::vector<GraphVariable>;

// The graph name of a template path "FYN.<word>.Graphics.<name>", or empty.
std::string TemplateGraphName(std::string_view template_path);

GraphFigure DrawGraphTemplate(std::string_view template_path, const GraphVariables& variables,
                              const GraphData& data);

// Keeps, per x slice, the lowest and highest point of the series (x
// ascending); series of at most kMostDrawnPoints points are kept whole.
// Points with a missing x or y are dropped. True when the series was reduced.
bool ThinSeries(std::vector<double>& x, std::vector<double>& y);

// Reduces a scatter of more than kMostDrawnPoints points to the random
// sample and the slices' extremes above, in the original order; shorter
// scatters are kept whole. Points with a missing x or y are dropped. True
// when the scatter was reduced.
bool SampleScatter(std::vector<double>& x, std::vector<double>& y);

}  // namespace nuvhost::graphs
