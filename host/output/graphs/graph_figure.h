#pragma once
// A drawn graph as data: one or more cells (a panel is a grid of them),
// each with axes and series. The SVG writer draws it and the JSON report
// carries it.
#include <string>
#include <vector>

namespace nuvhost::graphs {

enum class SeriesKind { Points, Line, Needles, Bars, Band, ReferenceY, ReferenceX };
const char* SeriesKindName(SeriesKind kind);

struct GraphSeries {
  SeriesKind kind = SeriesKind::Points;
  std::string name;
  std::vector<double> x;
  std::vector<double> y;   // Bars: heights; Band: lower limits; Reference*: the value in y[0] or x[0]
  std::vector<double> y2;  // Band: upper limits; Bars: right edges (x holds left edges)
  // What the mark means, in the reader's words, for the cell's legend;
  // series with the same text share one legend entry.
  std::string legend;
  // A second line beside a first one is drawn dashed, in its own colour.
  bool dashed = false;
  // Needles that would squash the others (the autocorrelation 1 at lag 0):
  // the axis is scaled without them, and one beyond it is drawn to the
  // frame's edge with a mark and its value.
  bool outside_scale = false;
};

struct GraphCell {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<GraphSeries> series;
};

struct GraphFigure {
  std::string title;
  std::string subtitle;
  int columns = 1;
  int rows = 1;
  int width = 640;  // pixels of the whole figure
  int height = 480;
  std::vector<GraphCell> cells;
  std::string reduction;  // what was drawn of long series, when not every point was
  std::string problem;    // why nothing could be drawn, when nothing was
};

}  // namespace nuvhost::graphs
