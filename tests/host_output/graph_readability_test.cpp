// What the fit-diagnostics graphs must let a reader see: standardized
// residuals on the scale of the model's own variance (h_t of a GARCH
// model), reference lines inside their frame, autocorrelations scaled to
// themselves rather than to lag 0's 1, and a fit plot whose confidence band
// lies around the line it belongs to.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "host/output/graphs/graph_templates.h"
#include "host/output/graphs/svg_writer.h"

namespace graph_readability_test {

namespace g = nuvhost::graphs;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// Graph data of the named columns.
g::GraphData Data(const std::vector<std::string>& names, const std::vector<std::vector<double>>& columns) {
  g::GraphData data;
  data.names = names;
  for (const std::vector<double>& column : columns) data.columns.emplace_back(column.begin(), column.end());
  data.rows = columns.empty() ? 0 : columns[0].size();
  return data;
}

g::GraphVariable Number(std::string name, double value) {
  g::GraphVariable v;
  v.name = std::move(name);
  v.number = value;
  return v;
}

const g::GraphSeries* SeriesNamed(const g::GraphCell& cell, const std::string& name) {
  for (const g::GraphSeries& s : cell.series) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The numbers of every match of `pattern`'s first group in `svg`.
std::vector<double> Captured(const std::string& svg, const std::string& pattern) {
  std::vector<double> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stod((*it)[1].str()));
  }
  return out;
}

// A GARCH-like residual series: e_t = sqrt(h_t) z_t with h_t ranging over
// two orders of magnitude.
struct VaryingVariance {
  std::vector<double> residual, variance;
};
VaryingVariance GarchLikeResiduals(int rows) {
  std::mt19937_64 generator(7);
  std::normal_distribution<double> normal;
  VaryingVariance s;
  for (int t = 0; t < rows; ++t) {
    const double h = 0.05 + 5 * std::pow(std::sin(t / 15.0), 2);
    s.variance.push_back(h);
    s.residual.push_back(std::sqrt(h) * normal(generator));
  }
  return s;
}

TEST(GraphReadability, StandardizedResidualsDivideByTheModelsVarianceOfEachRow) {
  const VaryingVariance s = GarchLikeResiduals(200);
  std::vector<double> variance = s.variance;
  variance[At(3)] = std::nan("");  // a row without the model's variance is not drawn
  const g::GraphData data = Data({"Residual", "ResidVar"}, {s.residual, variance});
  const double mse = 2.5;
  const g::GraphFigure figure = g::DrawGraphTemplate("FYN.Kestrel.Graphics.StandardResidualPlot",
                                                     {Number("MSE", mse)}, data);
  ASSERT_EQ(figure.cells.size(), 1u);
  const g::GraphSeries* drawn = SeriesNamed(figure.cells[0], "StdResidual");
  ASSERT_NE(drawn, nullptr);
  ASSERT_EQ(drawn->y.size(), s.residual.size() - 1);
  for (std::size_t k = 0; k < drawn->y.size(); ++k) {
    const std::size_t row = static_cast<std::size_t>(drawn->x[k]) - 1;
    EXPECT_NE(row, 3u);
    EXPECT_DOUBLE_EQ(drawn->y[k], s.residual[row] / std::sqrt(s.variance[row])) << row;
  }
  // Graph data without the variances: the error mean square.
  const g::GraphFigure plain = g::DrawGraphTemplate("FYN.Kestrel.Graphics.StandardResidualPlot",
                                                    {Number("MSE", mse)}, Data({"Residual"}, {s.residual}));
  const g::GraphSeries* scaled = SeriesNamed(plain.cells[0], "StdResidual");
  ASSERT_NE(scaled, nullptr);
  ASSERT_EQ(scaled->y.size(), s.residual.size());
  for (std::size_t k = 0; k < scaled->y.size(); ++k)
    EXPECT_DOUBLE_EQ(scaled->y[k], s.residual[k] / std::sqrt(mse));
}

// A reference line at the data's extreme (residuals within +-2, partial
// autocorrelations within their bounds) stays inside the frame, visibly
// apart from its edge.
struct ReferenceCase {
  const char* name;
  g::SeriesKind kind;
  std::vector<double> y;
  double reference;
};
void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.name; }

class ReferenceLines : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceLines, LieInsideTheFrame) {
  const ReferenceCase& c = GetParam();
  g::GraphCell cell{"cell", "x", "y", {}};
  g::GraphSeries marks;
  marks.kind = c.kind;
  marks.name = "marks";
  for (std::size_t i = 0; i < c.y.size(); ++i) marks.x.push_back(static_cast<double>(i + 1));
  marks.y = c.y;
  cell.series.push_back(marks);
  for (double sign : {1.0, -1.0}) {
    g::GraphSeries reference;
    reference.kind = g::SeriesKind::ReferenceY;
    reference.name = "reference";
    reference.y = {sign * c.reference};
    cell.series.push_back(reference);
  }
  g::GraphFigure figure;
  figure.cells.push_back(cell);
  const std::string svg = g::RenderSvg(figure);
  const std::vector<double> top = Captured(svg, "class=\"frame\" x=\"[-0-9.]+\" y=\"([-0-9.]+)\"");
  const std::vector<double> height = Captured(svg, "class=\"frame\"[^>]*height=\"([-0-9.]+)\"");
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(height.size(), 1u);
  const std::vector<double> lines = Captured(svg, "class=\"reference\"[^>]*y1=\"([-0-9.]+)\"");
  ASSERT_EQ(lines.size(), 2u);
  for (double y : lines) {
    EXPECT_GT(y, top[0] + 2) << svg;
    EXPECT_LT(y, top[0] + height[0] - 2) << svg;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ReferenceLines,
    ::testing::Values(ReferenceCase{"ResidualsReachingTwo", g::SeriesKind::Points, {-2, 1.5, 0.3, 2}, 2},
                      ReferenceCase{"PartialAutocorrelationsWithinTheirBounds",
                                    g::SeriesKind::Needles,
                                    {0.05, -0.08, 0.1, 0.02},
                                    0.16},
                      ReferenceCase{
                          "StandardizedResidualsWithinTwo", g::SeriesKind::Points, {-1.2, 0.4, 1.9}, 2}),
    [](const ::testing::TestParamInfo<ReferenceCase>& case_info) {
      return std::string(case_info.param.name);
    });

// White-noise residuals: autocorrelations of a few hundredths, which a
// scale reaching lag 0's 1 would flatten to a pixel or two.
TEST(GraphReadability, AutocorrelationsAreScaledWithoutLagZeroWhichIsMarkedAtTheFrame) {
  std::mt19937_64 generator(11);
  std::normal_distribution<double> normal;
  std::vector<double> residual(400);
  for (double& e : residual) e = normal(generator);
  const g::GraphFigure figure = g::DrawGraphTemplate("FYN.Kestrel.Graphics.ACFPlot", {Number("NLags", 10)},
                                                     Data({"Residual"}, {residual}));
  ASSERT_EQ(figure.cells.size(), 1u);
  const g::GraphSeries* lag0 = SeriesNamed(figure.cells[0], "Lag 0");
  ASSERT_NE(lag0, nullptr);
  EXPECT_TRUE(lag0->outside_scale);
  EXPECT_EQ(lag0->x, std::vector<double>{0});
  EXPECT_EQ(lag0->y, std::vector<double>{1});
  const std::string svg = g::RenderSvg(figure);
  const std::vector<double> ticks = Captured(svg, "text-anchor=\"end\">(-?[0-9.]+)</text>");
  ASSERT_FALSE(ticks.empty());
  EXPECT_LT(ticks.back(), 0.5) << svg;  // the highest tick
  EXPECT_NE(svg.find("class=\"clipped\""), std::string::npos);
  // Lag 0's needle stands inside the frame, apart from its left side.
  const std::vector<double> left = Captured(svg, "class=\"frame\" x=\"([-0-9.]+)\"");
  const std::vector<double> needle = Captured(svg, "data-series=\"Lag 0\"[^>]* d=\"M([-0-9.]+) ");
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(needle.size(), 1u);
  EXPECT_GT(needle[0], left[0] + 2);
  EXPECT_NE(svg.find(">1 (off the scale)</text>"), std::string::npos) << svg;
}

// A model with AR errors predicts x'b plus the AR forecast of the error;
// the confidence limits are those of x'b, so their band lies around x'b's
// own line, and the legend names both lines. Without AR errors the
// prediction is x'b: one line.
TEST(GraphReadability, FitPlotBandLiesAroundTheStructuralMean) {
  const int rows = 30;
  std::vector<double> actual, predict, mean, half;
  for (int t = 0; t < rows; ++t) {
    mean.push_back(100 + 0.5 * t);
    predict.push_back(mean.back() + 8 * std::sin(t / 3.0));  // the AR forecast follows the data
    actual.push_back(predict.back() + 0.3 * std::cos(t));
    half.push_back(20 + 0.1 * t);
  }
  std::vector<double> residual;
  for (int t = 0; t < rows; ++t) residual.push_back(actual[At(t)] - predict[At(t)]);
  const std::vector<std::string> names = {"Residual", "Actual", "Predict", "Predictm", "LeveragM"};
  const g::GraphFigure ar = g::DrawGraphTemplate("FYN.Kestrel.Graphics.FitPlot", {},
                                                 Data(names, {residual, actual, predict, mean, half}));
  ASSERT_EQ(ar.cells.size(), 1u);
  const g::GraphCell& cell = ar.cells[0];
  const g::GraphSeries* band = SeriesNamed(cell, "95% Confidence Limits");
  const g::GraphSeries* structural = SeriesNamed(cell, "Structural");
  const g::GraphSeries* predicted = SeriesNamed(cell, "Predicted");
  ASSERT_NE(band, nullptr);
  ASSERT_NE(structural, nullptr);
  ASSERT_NE(predicted, nullptr);
  ASSERT_EQ(band->x.size(), At(rows));
  for (int t = 0; t < rows; ++t) {
    EXPECT_DOUBLE_EQ((band->y[At(t)] + band->y2[At(t)]) / 2, mean[At(t)]) << t;
    EXPECT_DOUBLE_EQ(band->y2[At(t)] - band->y[At(t)], 2 * half[At(t)]) << t;
  }
  EXPECT_EQ(structural->y, mean);
  EXPECT_TRUE(structural->dashed);
  EXPECT_EQ(predicted->y, predict);
  EXPECT_EQ(structural->legend, "Structural mean x'b");
  EXPECT_EQ(predicted->legend, "Predicted (x'b and the AR forecast of the error)");
  EXPECT_EQ(band->legend, "95% confidence limits of x'b");
  const std::string svg = g::RenderSvg(ar);
  EXPECT_NE(svg.find(">Structural mean x'b</text>"), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray=\"6 3\""), std::string::npos);

  const g::GraphFigure plain = g::DrawGraphTemplate("FYN.Kestrel.Graphics.FitPlot", {},
                                                    Data(names, {residual, actual, mean, mean, half}));
  EXPECT_EQ(SeriesNamed(plain.cells[0], "Structural"), nullptr);
  ASSERT_NE(SeriesNamed(plain.cells[0], "Predicted"), nullptr);
  EXPECT_EQ(SeriesNamed(plain.cells[0], "95% Confidence Limits")->legend, "95% confidence limits");
}

}  // namespace graph_readability_test
