#include "host/output/graphs/graph_templates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "host/output/graphs/graph_statistics.h"

namespace nuvhost::graphs {

namespace {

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
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char l, char r) {
           return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
         });
}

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

// The observation numbers, or 1..n when the data carry none.
std::vector<double> Observations(const GraphData& data) {
  std::span<const double> ids = data.Column("Observation");
  if (ids.empty()) ids = data.Column("Obs");
  if (!ids.empty()) return {ids.begin(), ids.end()};
  std::vector<double> out(data.rows);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(i + 1);
  return out;
}

GraphSeries Series(SeriesKind kind, std::string name, std::vector<double> x, std::vector<double> y) {
  GraphSeries s;
  s.kind = kind;
  s.name = std::move(name);
  s.x = std::move(x);
  s.y = std::move(y);
  if (kind == SeriesKind::Points || kind == SeriesKind::Line || kind == SeriesKind::Needles)
    ThinSeries(s.x, s.y);
  return s;
}

GraphSeries Reference(SeriesKind kind, std::string name, double value) {
  GraphSeries s;
  s.kind = kind;
  s.name = std::move(name);
  (kind == SeriesKind::ReferenceX ? s.x : s.y).push_back(value);
  return s;
}

struct DrawContext {
  const GraphData& data;
  const GraphVariables& variables;
  std::vector<double> observation;
  std::span<const double> residual;
  double mse;
  std::size_t thinned_from = 0;  // the largest series that was thinned
};

// The slice of the x range a point falls in; the highest x closes the last slice.
double SliceOf(double x, double low, double width) {
  return std::min(std::floor((x - low) / width), static_cast<double>(kThinningColumns - 1));
}

// A band of more than kMostDrawnPoints points: per slice of the x range
// the lowest lower and the highest upper limit, at the slice's first x.
void ThinBand(GraphSeries& band) {
  if (band.x.size() <= kMostDrawnPoints) return;
  const double low = band.x.front(), high = band.x.back();
  const double width = high > low ? (high - low) / kThinningColumns : 1;
  GraphSeries thin;
  for (std::size_t i = 0; i < band.x.size();) {
    const double slice = SliceOf(band.x[i], low, width);
    double lower = band.y[i], upper = band.y2[i];
    std::size_t j = i;
    for (; j < band.x.size() && SliceOf(band.x[j], low, width) == slice; ++j) {
      lower = std::min(lower, band.y[j]);
      upper = std::max(upper, band.y2[j]);
    }
    thin.x.push_back(band.x[i]);
    thin.y.push_back(lower);
    thin.y2.push_back(upper);
    i = j;
  }
  band.x.swap(thin.x);
  band.y.swap(thin.y);
  band.y2.swap(thin.y2);
}

void NoteThinning(DrawContext& c, std::size_t n) {
  if (n > kMostDrawnPoints) c.thinned_from = std::max(c.thinned_from, n);
}

GraphCell ResidualCell(DrawContext& c) {
  GraphCell cell{"Residuals", "Observation", "Residual", {}};
  NoteThinning(c, c.residual.size());
  cell.series.push_back(
      Series(SeriesKind::Points, "Residual", c.observation, {c.residual.begin(), c.residual.end()}));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "zero", 0));
  return cell;
}

GraphCell StudentCell(DrawContext& c) {
  GraphCell cell{"Studentized Residuals", "Observation", "Studentized Residual", {}};
  NoteThinning(c, c.residual.size());
  cell.series.push_back(Series(SeriesKind::Points, "RStudent", c.observation,
                               StudentizedResiduals(c.residual, c.data.Column("Leverage"), c.mse)));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "+2", kResidualReference));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "-2", -kResidualReference));
  return cell;
}

GraphCell StandardCell(DrawContext& c) {
  GraphCell cell{"Standardized Residuals", "Observation", "Standardized Residual", {}};
  NoteThinning(c, c.residual.size());
  cell.series.push_back(
      Series(SeriesKind::Points, "StdResidual", c.observation, StandardizedResiduals(c.residual, c.mse)));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "+2", kResidualReference));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "-2", -kResidualReference));
  return cell;
}

GraphCell FitCell(DrawContext& c) {
  GraphCell cell{"Fit Plot", "Observation", GraphText(c.variables, "_DepLabel"), {}};
  if (cell.y_label.empty()) cell.y_label = "Actual";
  const std::span<const double> predict = c.data.Column("Predict");
  const std::span<const double> half = c.data.Column("LeveragM");
  const std::span<const double> actual = c.data.Column("Actual");
  NoteThinning(c, predict.size());
  if (!half.empty() && half.size() == predict.size()) {
    GraphSeries band;
    band.kind = SeriesKind::Band;
    band.name = "95% Confidence Limits";
    for (std::size_t i = 0; i < predict.size() && i < c.observation.size(); ++i) {
      if (IsAbsent(predict[i]) || IsAbsent(half[i]) || IsAbsent(c.observation[i])) continue;
      band.x.push_back(c.observation[i]);
      band.y.push_back(predict[i] - half[i]);
      band.y2.push_back(predict[i] + half[i]);
    }
    ThinBand(band);
    cell.series.push_back(std::move(band));
  }
  cell.series.push_back(Series(SeriesKind::Points, "Actual", c.observation, {actual.begin(), actual.end()}));
  cell.series.push_back(
      Series(SeriesKind::Line, "Predicted", c.observation, {predict.begin(), predict.end()}));
  return cell;
}

GraphCell CooksCell(DrawContext& c) {
  GraphCell cell{"Cook's D", "Observation", "Cook's D", {}};
  NoteThinning(c, c.residual.size());
  const double p = GraphNumber(c.variables, "df");
  cell.series.push_back(Series(SeriesKind::Needles, "CooksD", c.observation,
                               CooksDistance(c.residual, c.data.Column("Leverage"), c.mse, p)));
  const double n = GraphNumber(c.variables, "Nobs");
  if (n > 0) cell.series.push_back(Reference(SeriesKind::ReferenceY, "4/n", kCooksDReference / n));
  return cell;
}

GraphCell QQCell(DrawContext& c) {
  GraphCell cell{"Q-Q Plot of Residuals", "Normal Quantile", "Residual", {}};
  QuantilePairs pairs = NormalQuantilePairs(c.residual);
  NoteThinning(c, pairs.sorted.size());
  if (pairs.sorted.size() >= 2 && pairs.sd > 0) {
    const double low = pairs.normal.front(), high = pairs.normal.back();
    cell.series.push_back(Series(SeriesKind::Line, "Normal", {low, high},
                                 {pairs.mean + pairs.sd * low, pairs.mean + pairs.sd * high}));
  }
  cell.series.push_back(
      Series(SeriesKind::Points, "Residual", std::move(pairs.normal), std::move(pairs.sorted)));
  return cell;
}

GraphCell HistogramCell(DrawContext& c) {
  GraphCell cell{"Distribution of Residuals", "Residual", "Percent", {}};
  const Histogram h = BinValues(c.residual);
  GraphSeries bars;
  bars.kind = SeriesKind::Bars;
  bars.name = "Percent";
  for (std::size_t k = 0; k < h.percents.size(); ++k) {
    bars.x.push_back(h.start + h.width * static_cast<double>(k));
    bars.y2.push_back(h.start + h.width * static_cast<double>(k + 1));
    bars.y.push_back(h.percents[k]);
  }
  cell.series.push_back(std::move(bars));
  if (h.sd > 0 && !h.counts.empty()) {
    std::vector<double> x(kCurvePoints), y(kCurvePoints);
    const double low = std::min(h.start, h.mean - 3 * h.sd);
    const double high = std::max(h.start + h.width * static_cast<double>(h.counts.size()), h.mean + 3 * h.sd);
    for (int i = 0; i < kCurvePoints; ++i) {
      x[static_cast<std::size_t>(i)] = low + (high - low) * i / (kCurvePoints - 1);
      y[static_cast<std::size_t>(i)] = NormalPercentCurve(h, x[static_cast<std::size_t>(i)]);
    }
    cell.series.push_back(Series(SeriesKind::Line, "Normal", std::move(x), std::move(y)));
  }
  return cell;
}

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

GraphCell CorrelationCell(DrawContext& c, std::string title, std::string y_label,
                          const std::function<std::vector<double>(const std::vector<double>&)>& statistic,
                          std::size_t first_lag) {
  GraphCell cell{std::move(title), "Lag", std::move(y_label), {}};
  const std::vector<double> series = Present(c.residual);
  const std::vector<double> r = Autocorrelations(series, LagCount(c));
  std::vector<double> values = statistic(r);
  std::vector<double> lags = LagAxis(values.size(), first_lag);
  cell.series.push_back(Series(SeriesKind::Needles, cell.y_label, std::move(lags), std::move(values)));
  if (!series.empty()) {
    const double bound = NormalQuantile(kAcfBoundProbability) / std::sqrt(static_cast<double>(series.size()));
    cell.series.push_back(Reference(SeriesKind::ReferenceY, "+2 std err", bound));
    cell.series.push_back(Reference(SeriesKind::ReferenceY, "-2 std err", -bound));
  }
  return cell;
}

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
  const std::vector<double> series = Present(c.residual);
  const std::vector<double> r = Autocorrelations(series, LagCount(c));
  const double ar_lags = GraphNumber(c.variables, "wndf");
  std::vector<double> values = WhiteNoiseLogProbabilities(
      r, series.size(), std::isnan(ar_lags) ? 0 : static_cast<int>(ar_lags));
  std::vector<double> lags = LagAxis(values.size(), 1);
  cell.series.push_back(Series(SeriesKind::Needles, "LogProb", std::move(lags), std::move(values)));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "5%", std::log10(0.05)));
  cell.series.push_back(Reference(SeriesKind::ReferenceY, "1%", std::log10(0.01)));
  return cell;
}

using CellBuilder = GraphCell (*)(DrawContext&);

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
  for (std::size_t i = 0; i < names.size() && i < columns.size(); ++i) {
    if (SameGraphName(names[i], name)) return columns[i];
  }
  return {};
}

std::string TemplateGraphName(std::string_view template_path) {
  constexpr std::string_view kPrefix = "FYN.";
  constexpr std::string_view kGraphics = ".Graphics.";
  if (template_path.size() < kPrefix.size() ||
      !SameGraphName(template_path.substr(0, kPrefix.size()), kPrefix)) {
    return {};
  }
  for (std::size_t at = kPrefix.size(); at + kGraphics.size() <= template_path.size(); ++at) {
    if (SameGraphName(template_path.substr(at, kGraphics.size()), kGraphics)) {
      return std::string(template_path.substr(at + kGraphics.size()));
    }
  }
  return {};
}

void ThinSeries(std::vector<double>& x, std::vector<double>& y) {
  std::vector<double> px, py;
  px.reserve(std::min(x.size(), kMostDrawnPoints));
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (IsAbsent(x[i]) || IsAbsent(y[i])) continue;
    px.push_back(x[i]);
    py.push_back(y[i]);
  }
  if (px.size() > kMostDrawnPoints) {
    const double low = px.front(), high = px.back();
    const double width = high > low ? (high - low) / kThinningColumns : 1;
    std::vector<double> tx, ty;
    std::size_t i = 0;
    while (i < px.size()) {
      const double slice = SliceOf(px[i], low, width);
      std::size_t lowest = i, highest = i, j = i;
      for (; j < px.size() && SliceOf(px[j], low, width) == slice; ++j) {
        if (py[j] < py[lowest]) lowest = j;
        if (py[j] > py[highest]) highest = j;
      }
      const std::size_t a = std::min(lowest, highest), b = std::max(lowest, highest);
      tx.push_back(px[a]);
      ty.push_back(py[a]);
      if (b != a) {
        tx.push_back(px[b]);
        ty.push_back(py[b]);
      }
      i = j;
    }
    px.swap(tx);
    py.swap(ty);
  }
  x.swap(px);
  y.swap(py);
}

GraphFigure DrawGraphTemplate(std::string_view template_path, const GraphVariables& variables,
                              const GraphData& data) {
  GraphFigure figure;
  const std::string name = TemplateGraphName(template_path);
  DrawContext c{data, variables, Observations(data), data.Column("Residual"), GraphNumber(variables, "MSE")};
  if (data.rows == 0 || c.residual.empty()) {
    figure.problem = "The graph data are not available; nothing is drawn.";
    return figure;
  }
  if (SameGraphName(name, "DiagnosticsPanel")) {
    figure.title = GraphText(variables, "title");
    figure.subtitle = GraphText(variables, "oftitle");
    const double columns = GraphNumber(variables, "_columns"), rows = GraphNumber(variables, "_rows");
    figure.columns = std::isnan(columns) ? 1 : std::max(1, static_cast<int>(columns));
    figure.rows = std::isnan(rows) ? 1 : std::max(1, static_cast<int>(rows));
    for (const CellTemplate& cell : kCells) {
      if (GraphNumber(variables, cell.panel_flag) == 1) figure.cells.push_back(cell.build(c));
    }
    figure.width = kPanelCellWidth * figure.columns;
    const double height = GraphNumber(variables, "_height");
    figure.height = std::isnan(height) ? kSingleHeight : static_cast<int>(height) * 3 / 2;
  } else {
    for (const CellTemplate& cell : kCells) {
      if (SameGraphName(name, cell.graph)) figure.cells.push_back(cell.build(c));
    }
    // The graph's label (with the dependent variable) heads it; the cell
    // carries the template's title.
    figure.width = kSingleWidth;
    figure.height = kSingleHeight;
  }
  if (figure.cells.empty()) {
    figure.problem = "This host has no graph template " + std::string(template_path) + "; nothing is drawn.";
  }
  if (c.thinned_from > 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%zu points per series: each of %d slices of the horizontal axis is drawn as its lowest "
                  "and highest point.",
                  c.thinned_from, kThinningColumns);
    figure.reduction = text;
  }
  return figure;
}

}  // namespace nuvhost::graphs
