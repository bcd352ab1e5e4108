#pragma once
// Draws a figure as one self-contained SVG element: no scripts, no
// external fonts or images; text in the reader's sans-serif font.
#include <string>

#include "host/output/graphs/graph_figure.h"

namespace nuvhost::graphs {

std::string RenderSvg(const GraphFigure& figure);

// "1.5", "-0.002", "1E6": a short label for an axis tick.
std::string TickLabel(double value, double step);

// Equally spaced round tick values covering [low, high], about `wanted` of them.
std::vector<double> NiceTicks(double low, double high, int wanted);

}  // namespace nuvhost::graphs
