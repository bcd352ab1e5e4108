/*
 * Turns a template path, the graph's dynamic variables and its data columns into a figure of one
 * or more cells. DrawGraphTemplate sets up a DrawContext and picks builders from kCells, by
 * template name for a single graph or by flag variables for the panel. Each builder fills one
 * GraphCell; points, lines and needles pass through Series, which drops missing points and thins
 * long data, while bands, bars and reference lines are put together directly. The builders note
 * reductions in the context and share the residual autocorrelations there, so the caption is
 * written after the last cell.
 */
#include "host/output/graphs/graph_templates.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

#include "host/output/graphs/graph_statistics.h"

namespace nuvhost::graphs {

namespace {

// Stands for an absent variable. Tests such as n > 0 or flag == 1 are false for NaN, so they need
// no separate check, but a value that is cast to int must be tested with std::isnan first.
constexpr double kNotDrawn = std::numeric_limits<double>::quiet_NaN();
constexpr int kSingleWidth = 640;
constexpr int kSingleHeight = 480;
constexpr int kPanelCellWidth = 360;
constexpr int kCurvePoints = 101;
constexpr double kResidualReference = 2;
// The autocorrelation bands are drawn at the two-sided 95% normal limits.
constexpr double kAcfBoundProbability = 0.975;
constexpr double kCooksDReference = 4;

bool SameGraphName(std::string_view a, std::string_view b) {
  // The size test must come first, because std::equal reads as many characters of b as a has. The
  // cast to unsigned char keeps std::tolower defined for characters that a signed char holds as
  // negative numbers.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char l, char r) {
           return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
         });
}

// Matches the exact letter case, unlike column and template names, which go through SameGraphName.
// The first of several equal names wins, and the pointer looks into the caller's vector.
const GraphVariable* FindGraphVariable(const GraphVariables& variables, std::string_view name) {
  for (const GraphVariable& variable : variables) {
    if (variable.name == name) return &variable;
  }
  return nullptr;
}

double GraphNumber(const GraphVariables& variables, std::string_view name) {
  const GraphVariable* variable = FindGraphVariable(variables, name);
  return variable != nullptr ? variable->number : kNotDrawn;
}

std::string GraphText(const GraphVariables& variables, std::string_view name) {
  const GraphVariable* variable = FindGraphVariable(variables, name);
  return variable != nullptr ? variable->text : std::string();
}

// The observation numbers the data carry, or none.
std::span<const double> ObservationColumn(const GraphData& data) {
  const std::span<const double> ids = data.Column(graph_column::kObservation);
  return ids.empty() ? data.Column(graph_column::kObs) : ids;
}

// 1..n, for data that carry no observation numbers.
std::vector<double> Numbered(std::size_t rows) {
  std::vector<double> out(rows);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(i + 1);
  return out;
}

// The single value goes into x for ReferenceX and into y for any other kind; the other vector
// stays empty.
GraphSeries Reference(SeriesKind kind, std::string name, double value, std::string legend) {
  GraphSeries s;
  s.kind = kind;
  s.name = std::move(name);
  (kind == SeriesKind::ReferenceX ? s.x : s.y).push_back(value);
  s.legend = std::move(legend);
  return s;
}

// The legend texts the templates share.
constexpr const char* kTwoLegend = "\u00b12 reference";
constexpr const char* kAcfBoundLegend = "\u00b11.96/sqrt(n) (95% bounds)";

// What the cell builders of one figure share. The spans view the caller's data, or `numbered` for
// the observation numbers, so a copy of the context would keep an observation span into the
// original. DrawGraphTemplate fills the leading fields by position, so their order matters.
struct DrawContext {
  const GraphData& data;
  const GraphVariables& variables;
  std::vector<double> numbered;  // the observation numbers when the data carry none
  std::span<const double> observation;
  std::span<const double> residual;
  double mse;
  std::size_t sampled_from = 0;    // the largest scatter drawn from a sample
  std::size_t enveloped_from = 0;  // the largest line, needles or band drawn as its envelope
  // The residuals' autocorrelations, worked out by the first cell that draws
  // from them: a panel's correlation and white-noise cells share them.
  struct Autocorrelations {
    std::size_t present = 0;  // residuals that are not missing
    std::vector<double> r;
  };
  std::optional<Autocorrelations> autocorrelations;
};

// A series as it will be drawn, read straight from its columns: missing
// points dropped and long series reduced, the context noting what was
// reduced for the caption.
GraphSeries Series(DrawContext& c, SeriesKind kind, std::string name, std::span<const double> x,
                   std::span<const double> y, std::string legend) {
  assert(kind == SeriesKind::Points || kind == SeriesKind::Line || kind == SeriesKind::Needles);
  // Needles are thinned like a line, so x has to ascend for both; scatter points may come in any
  // order. Either call returns vectors of its own, which is why callers may pass temporaries as x
  // and y.
  DrawnPoints drawn = kind == SeriesKind::Points ? ScatterSample(x, y) : LineEnvelope(x, y);
  if (drawn.reduced) {
    std::size_t& from = kind == SeriesKind::Points ? c.sampled_from : c.enveloped_from;
    // One caption serves the whole figure, so the larger length is kept: reduced scatters of 5000
    // and 9000 points leave 9000.
    from = std::max(from, x.size());
  }
  GraphSeries s;
  s.kind = kind;
  s.name = std::move(name);
  s.x = std::move(drawn.x);
  s.y = std::move(drawn.y);
  s.legend = std::move(legend);
  return s;
}

// The caption of a figure whose long series were reduced: what the reader
// sees instead of every point.
std::string ReductionCaption(const DrawContext& c) {
  std::string caption;
  char text[320];
  if (c.sampled_from > 0) {
    std::snprintf(text, sizeof text,
                  "Scatters of %zu points show %zu of them chosen at random (the same ones on every run) "
                  "and the lowest and highest point of each of %d slices of the horizontal axis.",
                  c.sampled_from, kSampledPoints, kExtremeSlices);
    caption += text;
  }
  if (c.enveloped_from > 0) {
    std::snprintf(text, sizeof text,
                  "%sines, needles and bands of %zu points are drawn as their lowest and highest point in "
                  "each of %d slices of the horizontal axis.",
                  caption.empty() ? "L" : " L", c.enveloped_from, kThinningColumns);
    caption += text;
  }
  return caption;
}

GraphCell ResidualCell(DrawContext& c) {
  GraphCell cell{"Residuals", "Observation", "Residual", {}};
  cell.series.push_back(Series(c, SeriesKind::Points, "Residual", c.observation, c.residual, "Residual"));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "zero", 0, "Zero"));
  return cell;
}

GraphCell StudentCell(DrawContext& c) {
  GraphCell cell{"Studentized Residuals", "Observation", "Studentized Residual", {}};
  cell.series.push_back(
      Series(c, SeriesKind::Points, "RStudent", c.observation,
             StudentizedResiduals(c.residual, c.data.Column(graph_column::kLeverage), c.mse),
             "Studentized residual"));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "+2", kResidualReference, kTwoLegend));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "-2", -kResidualReference, kTwoLegend));
  return cell;
}

GraphCell StandardCell(DrawContext& c) {
  GraphCell cell{"Standardized Residuals", "Observation", "Standardized Residual", {}};
  cell.series.push_back(
      Series(c, SeriesKind::Points, "StdResidual", c.observation,
             StandardizedResiduals(c.residual, c.data.Column(graph_column::kErrorVariance), c.mse),
             "Standardized residual"));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "+2", kResidualReference, kTwoLegend));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "-2", -kResidualReference, kTwoLegend));
  return cell;
}

// True when the two series differ on some row: the prediction carries an
// AR forecast of the error beside the structural mean.
bool Differ(std::span<const double> a, std::span<const double> b) {
  // Columns of unequal length count as different unless b is empty, so FitCell adds no second line
  // when there is no prediction. Rows where either value is missing are passed over; the rest are
  // compared exactly, without a tolerance.
  if (a.size() != b.size()) return !b.empty();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!IsAbsent(a[i]) && !IsAbsent(b[i]) && a[i] != b[i]) return true;
  }
  return false;
}

// The confidence limits of the mean are those of x'b: their band is drawn
// around the structural mean. A model with AR errors predicts more than
// x'b (the AR forecast of the error), so its prediction is a second line,
// and the legend tells the two apart.
GraphCell FitCell(DrawContext& c) {
  GraphCell cell{"Fit Plot", "Observation", GraphText(c.variables, "_DepLabel"), {}};
  if (cell.y_label.empty()) cell.y_label = "Actual";
  const std::span<const double> predict = c.data.Column(graph_column::kPredict);
  const std::span<const double> mean_column = c.data.Column(graph_column::kPredictMean);
  // Without a structural mean column the prediction stands in for it; both spans are then the
  // same, Differ returns false and one line is drawn.
  const std::span<const double> mean = mean_column.empty() ? predict : mean_column;
  const std::span<const double> half = c.data.Column(graph_column::kHalfWidth);
  const std::span<const double> actual = c.data.Column(graph_column::kActual);
  const bool ar_forecast = Differ(mean, predict);
  // The half widths belong to the rows of the mean, so a column that is absent or of another
  // length gives no band. The band enters the cell ahead of the points and lines.
  if (!half.empty() && half.size() == mean.size()) {
    DrawnBand drawn = BandEnvelope(c.observation, mean, half);
    // The band does not pass through Series, so its reduction has to be noted here for the
    // caption.
    if (drawn.reduced) c.enveloped_from = std::max(c.enveloped_from, drawn.present);
    GraphSeries band;
    band.kind = SeriesKind::Band;
    band.name = "95% Confidence Limits";
    band.legend = ar_forecast ? "95% confidence limits of x'b" : "95% confidence limits";
    band.x = std::move(drawn.x);
    band.y = std::move(drawn.lower);
    band.y2 = std::move(drawn.upper);
    cell.series.push_back(std::move(band));
  }
  cell.series.push_back(Series(c, SeriesKind::Points, "Actual", c.observation, actual, "Actual"));
  if (ar_forecast) {
    cell.series.push_back(Series(c, SeriesKind::Line, "Predicted", c.observation, predict,
                                 "Predicted (x'b and the AR forecast of the error)"));
    // Dashed and on top: where the two lines meet, both still show.
    GraphSeries structural = Series(c, SeriesKind::Line, "Structural", c.observation, mean,
                                    "Structural mean x'b");
    structural.dashed = true;
    cell.series.push_back(std::move(structural));
  } else {
    cell.series.push_back(Series(c, SeriesKind::Line, "Predicted", c.observation, predict, "Predicted"));
  }
  return cell;
}

GraphCell CooksCell(DrawContext& c) {
  GraphCell cell{"Cook's D", "Observation", "Cook's D", {}};
  const double p = GraphNumber(c.variables, "df");
  cell.series.push_back(Series(c, SeriesKind::Needles, "CooksD", c.observation,
                               CooksDistance(c.residual, c.data.Column(graph_column::kLeverage), c.mse, p),
                               "Cook's D"));
  const double n = GraphNumber(c.variables, "Nobs");
  // With Nobs absent or zero the test is false and the reference is left out, which also avoids a
  // division by zero. For 200 observations the line is at 4 / 200 = 0.02.
  if (n > 0)
    cell.series.push_back(Reference(SeriesKind::ReferenceY, "4/n", kCooksDReference / n, "4/n reference"));
  return cell;
}

GraphCell QQCell(DrawContext& c) {
  GraphCell cell{"Q-Q Plot of Residuals", "Normal Quantile", "Residual", {}};
  QuantilePairs pairs = NormalQuantilePairs(c.residual);
  // The line needs two points and a positive spread; otherwise just the scatter is drawn. Its two
  // ends are enough because it is straight: with mean 1 and sd 2, quantiles from -2 to 2 give a
  // line from -3 to 5.
  if (pairs.sorted.size() >= 2 && pairs.sd > 0) {
    const double low = pairs.normal.front(), high = pairs.normal.back();
    cell.series.push_back(
        Series(c, SeriesKind::Line, "Normal", std::vector<double>{low, high},
               std::vector<double>{pairs.mean + pairs.sd * low, pairs.mean + pairs.sd * high},
               "Normal (mean + sd \u00d7 quantile)"));
  }
  cell.series.push_back(Series(c, SeriesKind::Points, "Residual", pairs.normal, pairs.sorted, "Residual"));
  return cell;
}

GraphCell HistogramCell(DrawContext& c) {
  GraphCell cell{"Distribution of Residuals", "Residual", "Percent", {}};
  const Histogram h = BinValues(c.residual);
  GraphSeries bars;
  bars.kind = SeriesKind::Bars;
  bars.name = "Percent";
  bars.legend = "Residuals (percent per bin)";
  for (std::size_t k = 0; k < h.percents.size(); ++k) {
    // A bar keeps its left edge in x, its right edge in y2 and its height in y. Edges are computed
    // from h.start rather than by adding up widths, so a right edge equals the next left edge:
    // with start -3 and width 0.5, bin 1 runs from -2.5 to -2.
    bars.x.push_back(h.start + h.width * static_cast<double>(k));
    bars.y2.push_back(h.start + h.width * static_cast<double>(k + 1));
    bars.y.push_back(h.percents[k]);
  }
  cell.series.push_back(std::move(bars));
  if (h.sd > 0 && !h.counts.empty()) {
    std::vector<double> x(kCurvePoints), y(kCurvePoints);
    // The curve spans all the bins and at least three standard deviations on both sides of the
    // mean.
    const double low = std::min(h.start, h.mean - 3 * h.sd);
    const double high = std::max(h.start + h.width * static_cast<double>(h.counts.size()), h.mean + 3 * h.sd);
    for (int i = 0; i < kCurvePoints; ++i) {
      // Dividing by one less than the count makes the points hit both ends: from -3 to 3 the step
      // is 0.06, point 50 is at 0 and point 100 at 3.
      x[static_cast<std::size_t>(i)] = low + (high - low) * i / (kCurvePoints - 1);
      y[static_cast<std::size_t>(i)] = NormalPercentCurve(h, x[static_cast<std::size_t>(i)]);
    }
    cell.series.push_back(Series(c, SeriesKind::Line, "Normal", x, y, "Normal density"));
  }
  return cell;
}

// Variable names are matched with their case, so both spellings are tried. The isnan test must
// precede the cast, since converting NaN to int is undefined; with neither variable the count is
// 0.
int LagCount(const DrawContext& c) {
  double lags = GraphNumber(c.variables, "NLags");
  if (std::isnan(lags)) lags = GraphNumber(c.variables, "nlags");
  return std::isnan(lags) ? 0 : static_cast<int>(lags);
}

std::vector<double> LagAxis(std::size_t count, std::size_t first) {
  std::vector<double> lags(count);
  for (std::size_t k = 0; k < count; ++k) lags[k] = static_cast<double>(k + first);
  return lags;
}

// Missing residuals are dropped before the lags are counted, so lag 1 pairs neighbours among the
// present values even where rows between them are missing. The returned reference is valid while
// the context lives.
const DrawContext::Autocorrelations& ResidualAutocorrelations(DrawContext& c) {
  if (!c.autocorrelations) {
    const std::vector<double> series = Present(c.residual);
    c.autocorrelations = DrawContext::Autocorrelations{series.size(), Autocorrelations(series, LagCount(c))};
  }
  return *c.autocorrelations;
}

// Builds the three correlation cells. `statistic` maps the residual autocorrelations to the values
// drawn, and first_lag is the lag of its first value: 0 for the autocorrelations themselves, 1 for
// the partial and inverse ones.
GraphCell CorrelationCell(DrawContext& c, std::string title, std::string y_label,
                          const std::function<std::vector<double>(const std::vector<double>&)>& statistic,
                          std::size_t first_lag) {
  GraphCell cell{std::move(title), "Lag", std::move(y_label), {}};
  const DrawContext::Autocorrelations& residual = ResidualAutocorrelations(c);
  std::vector<double> values = statistic(residual.r);
  std::vector<double> lags = LagAxis(values.size(), first_lag);
  if (first_lag == 0 && !values.empty()) {
    // The autocorrelation at lag 0 is 1 by definition: scaled with the
    // others it would leave autocorrelations of 0.05 a pixel high.
    GraphSeries lag0 = Series(c, SeriesKind::Needles, "Lag 0", std::vector<double>{lags.front()},
                              std::vector<double>{values.front()}, "Lag 0 (1 by definition)");
    lag0.outside_scale = true;
    cell.series.push_back(std::move(lag0));
    // Both vectors lose their first entry so that they stay paired: values 1, 0.4, 0.2 at lags 0,
    // 1, 2 leave 0.4 and 0.2 at lags 1 and 2.
    values.erase(values.begin());
    lags.erase(lags.begin());
  }
  cell.series.push_back(Series(c, SeriesKind::Needles, cell.y_label, lags, values, cell.y_label));
  if (residual.present > 0) {
    // With 400 present residuals the bound is about 1.96 / 20 = 0.098; the test above prevents a
    // division by zero when there are none.
    const double bound = NormalQuantile(kAcfBoundProbability) /
                         std::sqrt(static_cast<double>(residual.present));
    cell.series.push_back(Reference(SeriesKind::ReferenceY, "+2 std err", bound, kAcfBoundLegend));
    cell.series.push_back(Reference(SeriesKind::ReferenceY, "-2 std err", -bound, kAcfBoundLegend));
  }
  return cell;
}

// The lambda returns a copy, so removing lag 0 in CorrelationCell leaves the shared
// autocorrelations whole for the other cells.
GraphCell AcfCell(DrawContext& c) {
  return CorrelationCell(
      c, "Residual Autocorrelations", "ACF", [](const std::vector<double>& r) { return r; }, 0);
}
GraphCell PacfCell(DrawContext& c) {
  return CorrelationCell(
      c, "Residual Partial Autocorrelations", "PACF",
      [](const std::vector<double>& r) { return PartialAutocorrelations(r); }, 1);
}
GraphCell IacfCell(DrawContext& c) {
  return CorrelationCell(
      c, "Residual Inverse Autocorrelations", "IACF",
      [](const std::vector<double>& r) { return InverseAutocorrelations(r); }, 1);
}

GraphCell WhiteNoiseCell(DrawContext& c) {
  GraphCell cell{"White Noise Log Probabilities", "Lag", "log10(Prob > Chi-Square)", {}};
  const DrawContext::Autocorrelations& residual = ResidualAutocorrelations(c);
  const double ar_lags = GraphNumber(c.variables, "wndf");
  std::vector<double> values = WhiteNoiseLogProbabilities(
      residual.r, residual.present, std::isnan(ar_lags) ? 0 : static_cast<int>(ar_lags));
  std::vector<double> lags = LagAxis(values.size(), 1);
  cell.series.push_back(
      Series(c, SeriesKind::Needles, "LogProb", lags, values, "log10 white-noise probability"));
  // The needles are base-10 logarithms, so the levels must be too: 5% lies at about -1.301 and 1%
  // at -2, with smaller probabilities further down.
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "5%", std::log10(0.05), "5% and 1% levels"));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "1%", std::log10(0.01), "5% and 1% levels"));
  return cell;
}

using CellBuilder = GraphCell (*)(DrawContext&);

// One row serves both uses of a builder: `graph` is compared without regard to case for a single
// graph, `panel_flag` is looked up with its exact case for a panel.
struct CellTemplate {
  const char* graph;       // the single graph's template name
  const char* panel_flag;  // its cell flag in the panel
  CellBuilder build;
};

// In the panel's cell order.
constexpr CellTemplate kCells[] = {
    {"FitPlot", "_FitPlot", &FitCell},
    {"ResidualPlot", "_residualplot", &ResidualCell},
    {"StudentResidualPlot", "_StudentResidualPlot", &StudentCell},
    {"StandardResidualPlot", "_StandardResidualPlot", &StandardCell},
    {"CooksD", "_cooksd", &CooksCell},
    {"ResidualHistogram", "_ResidualHistogram", &HistogramCell},
    {"ACFPlot", "_ACFPlot", &AcfCell},
    {"PACFPlot", "_PACFPlot", &PacfCell},
    {"IACFPlot", "_IACFPlot", &IacfCell},
    {"QQPlot", "_QQPlot", &QQCell},
    {"WhiteNoiseLogProbPlot", "_WhiteNoiseLogProbPlot", &WhiteNoiseCell},
};

}  // namespace

std::span<const double> GraphData::Column(std::string_view name) const {
  // Testing both sizes keeps a name without a column from being read. The first match wins, and
  // the span views storage held by the GraphData, which must outlive it.
  for (std::size_t i = 0; i < names.size() && i < columns.size(); ++i) {
    if (SameGraphName(names[i], name)) return columns[i];
  }
  return {};
}

bool TemplatesReadColumn(std::string_view name) {
  return std::any_of(std::begin(graph_column::kRead), std::end(graph_column::kRead),
                     [name](std::string_view read) { return SameGraphName(read, name); });
}

std::string TemplateGraphName(std::string_view template_path) {
  constexpr std::string_view kPrefix = "FYN.";
  constexpr std::string_view kGraphics = ".Graphics.";
  if (template_path.size() < kPrefix.size() ||
      !SameGraphName(template_path.substr(0, kPrefix.size()), kPrefix)) {
    return {};
  }
  // The search starts after the prefix, so a word is needed in between:
  // FYN.Kestrel.Graphics.QQPlot gives QQPlot, while FYN.Graphics.QQPlot gives an empty name. The
  // first match decides, and whatever follows it is the name.
  for (std::size_t at = kPrefix.size(); at + kGraphics.size() <= template_path.size(); ++at) {
    if (SameGraphName(template_path.substr(at, kGraphics.size()), kGraphics)) {
      return std::string(template_path.substr(at + kGraphics.size()));
    }
  }
  return {};
}

bool SampleScatter(std::vector<double>& x, std::vector<double>& y) {
  DrawnPoints drawn = ScatterSample(x, y);
  x = std::move(drawn.x);
  y = std::move(drawn.y);
  return drawn.reduced;
}

bool ThinSeries(std::vector<double>& x, std::vector<double>& y) {
  DrawnPoints drawn = LineEnvelope(x, y);
  x = std::move(drawn.x);
  y = std::move(drawn.y);
  return drawn.reduced;
}

GraphFigure DrawGraphTemplate(std::string_view template_path, const GraphVariables& variables,
                              const GraphData& data) {
  GraphFigure figure;
  const std::string name = TemplateGraphName(template_path);
  DrawContext c{data,
                variables,
                {},
                ObservationColumn(data),
                data.Column(graph_column::kResidual),
                GraphNumber(variables, "MSE")};
  if (c.observation.empty()) {
    c.numbered = Numbered(data.rows);
    // The span views the vector inside the context, not a local one, so it stays valid while the
    // cells are built.
    c.observation = c.numbered;
  }
  // Residuals are required whatever the template, even for the fit plot, which reads other
  // columns.
  if (data.rows == 0 || c.residual.empty()) {
    figure.problem = "The graph data are not available; nothing is drawn.";
    return figure;
  }
  if (SameGraphName(name, "DiagnosticsPanel")) {
    figure.title = GraphText(variables, "title");
    figure.subtitle = GraphText(variables, "oftitle");
    const double columns = GraphNumber(variables, "_columns"), rows = GraphNumber(variables, "_rows");
    // An absent variable gives 1 and smaller numbers are raised to 1, so the grid has at least one
    // cell.
    figure.columns = std::isnan(columns) ? 1 : std::max(1, static_cast<int>(columns));
    figure.rows = std::isnan(rows) ? 1 : std::max(1, static_cast<int>(rows));
    for (const CellTemplate& cell : kCells) {
      // An absent flag is NaN and compares unequal to 1, so its cell is skipped. Cells follow the
      // order of kCells, whatever the order of the variables.
      if (GraphNumber(variables, cell.panel_flag) == 1) {
        figure.cells.push_back(cell.build(c));
      }
    }
    figure.width = kPanelCellWidth * figure.columns;
    const double height = GraphNumber(variables, "_height");
    // Multiplying before dividing keeps integer arithmetic from turning 3 / 2 into 1: a height of
    // 480 becomes 720 and 481 becomes 721.
    figure.height = std::isnan(height) ? kSingleHeight : static_cast<int>(height) * 3 / 2;
  } else {
    for (const CellTemplate& cell : kCells) {
      if (SameGraphName(name, cell.graph)) {
        figure.cells.push_back(cell.build(c));
      }
    }
    // The graph's label (with the dependent variable) heads it; the cell
    // carries the template's title.
    figure.width = kSingleWidth;
    figure.height = kSingleHeight;
  }
  // No cell means that no template name matched or, for the panel, that no flag was 1.
  if (figure.cells.empty()) {
    figure.problem = "This host has no graph template " + std::string(template_path) + "; nothing is drawn.";
  }
  // Has to follow the builders, since they record the reduced lengths in the context.
  figure.reduction = ReductionCaption(c);
  return figure;
}

}  // namespace nuvhost::graphs
