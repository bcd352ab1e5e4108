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

#include "host/datasets/column_values.h"
#include "host/output/graphs/graph_figure.h"
#include "host/output/graphs/series_thinning.h"

namespace nuvhost::graphs {

// The graph data columns the templates read (names case-insensitive). The
// host keeps no other column of the graph data: the rest would only hold
// memory.
namespace graph_column {
inline constexpr std::string_view kObservation = "Observation";
inline constexpr std::string_view kObs = "Obs";  // the observation numbers' other name
inline constexpr std::string_view kResidual = "Residual";
inline constexpr std::string_view kLeverage = "Leverage";
inline constexpr std::string_view kPredict = "Predict";
inline constexpr std::string_view kHalfWidth = "LeveragM";  // the confidence band's half width
inline constexpr std::string_view kActual = "Actual";
inline constexpr std::string_view kPredictMean = "Predictm";  // the structural mean x'b
// The model's variance of the row's error: h_t of a GARCH model, the HETERO
// variance, else the error mean square.
inline constexpr std::string_view kErrorVariance = "ResidVar";
inline constexpr std::string_view kRead[] = {kObservation, kObs,    kResidual,    kLeverage,     kPredict,
                                             kHalfWidth,   kActual, kPredictMean, kErrorVariance};
}  // namespace graph_column

// Whether a template reads the graph data column of this name.
bool TemplatesReadColumn(std::string_view name);

struct GraphData {
  std::vector<std::string> names;
  // Kept like a data set's columns: huge pages when large.
  std::vector<ColumnValues> columns;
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
