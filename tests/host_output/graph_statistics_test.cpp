// The host's graph templates: the distribution functions they use against
// Boost.Math, the reduction of long series (envelopes for lines, a
// representative set for scatters), and the SVG they draw with its legends.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/output/graphs/graph_statistics.h"
#include "host/output/graphs/graph_templates.h"
#include "host/output/graphs/svg_writer.h"

namespace graph_statistics_test {

namespace g = nuvhost::graphs;

// The allowed error is 1e-12 while the expected quantile lies within plus or minus 1, and relative
// beyond that: at p = 1e-300 the quantile is about -37, so the tolerance grows to about 3.7e-11.
TEST(GraphStatistics, NormalQuantileMatchesBoostIntoTheTails) {
  const boost::math::normal standard;
  for (double p : {1e-300, 1e-12, 1e-6, 0.001, 0.02425, 0.1, 0.3, 0.5, 0.7, 0.97575, 0.999, 1 - 1e-9}) {
    const double expected = boost::math::quantile(standard, p);
    EXPECT_NEAR(g::NormalQuantile(p), expected, 1e-12 * std::max(1.0, std::fabs(expected))) << p;
  }
  // Zero has no finite quantile, so the function must answer with an infinity rather than a NaN or
  // a large finite number. The check accepts either sign.
  EXPECT_TRUE(std::isinf(g::NormalQuantile(0.0)));
}

TEST(GraphStatistics, ChiSquareUpperTailMatchesBoost) {
  for (double df : {1.0, 2.0, 5.5, 24.0, 100.0}) {
    const boost::math::chi_squared chi(df);
    for (double x : {0.01, 0.5, 1.0, 3.0, 10.0, 40.0, 200.0}) {
      // The complement asks Boost for the upper tail itself. Taking 1 - cdf would cancel to 0 for
      // large x and leave nothing to compare with.
      const double expected = boost::math::cdf(boost::math::complement(chi, x));
      // For probabilities under 0.01 the absolute 1e-12 outweighs the relative part, so the far
      // tail is only loosely held here; the last-bits test below holds it to a relative error.
      EXPECT_NEAR(g::ChiSquareUpperTail(x, df), expected, 1e-12 + 1e-10 * expected) << df << " " << x;
    }
  }
  // A chi-square with no degrees of freedom is answered with NaN, not with a probability a caller
  // could mistake for a result.
  EXPECT_TRUE(std::isnan(g::ChiSquareUpperTail(1.0, 0.0)));
}

// The Q-Q plot's normal quantiles near the median and the white-noise
// probabilities far in the tail, to the last bits: the reference values
// are the exact functions evaluated in 200-bit arithmetic (mpmath 1.3.0,
// sqrt(2) erfinv(2p - 1) and gammainc(df/2, x/2, inf, regularized)) at the
// double arguments the code computes.
struct LastBitsCase {
  const char* name;
  // Computed by the function under test while the table is built; the loop only compares.
  double value;
  // Written with more digits than a double holds, so the compiler rounds it to the nearest double.
  double expected;
};

TEST(GraphStatistics, QuantileAndTailAreAccurateToTheLastBits) {
  // Position 501 gives 500.625 / 1000.25 = 0.500499875 and position 500 gives 0.499500125, mirror
  // images about one half. Their expected quantiles still agree in only 13 significant digits,
  // because each belongs to its own rounded double argument; making them symmetric would break the
  // comparison.
  constexpr double kBlomOffset = 0.375, kBlomSpread = 0.25;
  const LastBitsCase cases[] = {
      {"Blom position 501 of 1000", g::NormalQuantile((501 - kBlomOffset) / (1000 + kBlomSpread)),
       0.001253001214964738568348335},
      {"Blom position 500 of 1000", g::NormalQuantile((500 - kBlomOffset) / (1000 + kBlomSpread)),
       -0.001253001214964877714278799},
      {"Blom position 503 of 1000", g::NormalQuantile((503 - kBlomOffset) / (1000 + kBlomSpread)),
       0.006265045419895204464219429},
      {"chi-square(19) beyond 340.1", g::ChiSquareUpperTail(340.1, 19), 1.131466803750087378595624e-60},
      {"chi-square(19) beyond 366.7", g::ChiSquareUpperTail(366.7, 19), 3.579954303536241037518918e-66},
  };
  // Four units in the last place: the functions are accurate to about one.
  constexpr double kRelativeTolerance = 4 * std::numeric_limits<double>::epsilon();
  for (const LastBitsCase& c : cases) {
    // The tolerance scales with the expected value alone, with no absolute floor, so a tail of
    // 1e-60 that came back as 0 would fail.
    EXPECT_NEAR(c.value, c.expected, kRelativeTolerance * std::fabs(c.expected)) << c.name;
  }
}

TEST(GraphStatistics, HistogramBinCountFollowsSturgesWithinFiveToFifty) {
  // The three counts agree with log2(n) rounded up, plus 1: for 60 values log2 is 5.9, which gives
  // 6 + 1 = 7, and for a million it is 19.9, which gives 21.
  EXPECT_EQ(g::HistogramBinCount(10), 5);
  EXPECT_EQ(g::HistogramBinCount(60), 7);
  EXPECT_EQ(g::HistogramBinCount(1000000), 21);
  // Ten values from 0 to 10 make five bins of width 2. A value on an inner edge belongs to the bin
  // it opens, so 2 is counted with 3 and not with 0 and 1; 9 is left out so that the last bin
  // holds just 8 and 10.
  std::vector<double> values{0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
  const g::Histogram h = g::BinValues(values);
  ASSERT_EQ(h.counts.size(), 5u);
  EXPECT_EQ(h.counts, (std::vector<std::int64_t>{2, 2, 2, 2, 2}));  // the largest value closes the last bin
}

TEST(GraphTemplates, ThinningKeepsTheEnvelopeOfALongSeries) {
  std::mt19937 generator(7);
  std::normal_distribution<double> normal;
  const std::size_t n = 1000000;
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i + 1);
    y[i] = normal(generator);
  }
  // The extremes are taken first because ThinSeries overwrites both vectors in place.
  const double lowest = *std::min_element(y.begin(), y.end());
  const double highest = *std::max_element(y.begin(), y.end());
  g::ThinSeries(x, y);
  // A slice contributes at most its lowest and its highest point, hence twice the number of
  // columns as the upper limit.
  EXPECT_LE(x.size(), 2u * g::kThinningColumns);
  EXPECT_GE(x.size(), g::kThinningColumns);
  EXPECT_EQ(*std::min_element(y.begin(), y.end()), lowest);
  EXPECT_EQ(*std::max_element(y.begin(), y.end()), highest);
  // The two points kept from a slice must come out in x order, not lowest first, or a line drawn
  // through them would run backwards.
  EXPECT_TRUE(std::is_sorted(x.begin(), x.end()));
}

TEST(GraphTemplates, ShortSeriesAreKeptWholeWithoutMissingPoints) {
  std::vector<double> x{1, 2, 3, 4}, y{0.5, std::nan(""), 2, 3};
  // The missing y takes its x = 2 along, which keeps the two vectors parallel even when there is
  // nothing to thin.
  g::ThinSeries(x, y);
  EXPECT_EQ(x, (std::vector<double>{1, 3, 4}));
  EXPECT_EQ(y, (std::vector<double>{0.5, 2, 3}));
}

// The value at fraction p of sorted values (nearest rank).
double SortedQuantile(const std::vector<double>& sorted, double p) {
  // The rank is truncated: p = 0.25 of a million values reads index 249999. The vector must be
  // ascending and not empty, since size() - 1 would wrap around for an empty one.
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// A million residuals whose variance changes in bursts, as a GARCH model's
// do: the envelope of every x slice reaches far out, the bulk stays near 0.
g::GraphData BurstyResiduals(std::size_t n) {
  std::mt19937 generator(58);
  std::normal_distribution<double> normal;
  g::GraphData data;
  data.names = {"Residual", "Actual", "Predict", "Observation"};
  data.columns.assign(data.names.size(), nuvhost::ColumnValues(n));  // every value is written below
  double h = 1, e = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The variance is updated before the new residual is drawn, so it depends on the previous
    // row's e and h. The first row gets 0.05 + 0.85 = 0.9, and the long-run level is 0.05 / (1 -
    // 0.1 - 0.85) = 1, which is where h starts.
    h = 0.05 + 0.1 * e * e + 0.85 * h;
    e = std::sqrt(h) * normal(generator);
    data.columns[0][i] = e;
    data.columns[1][i] = e;  // the fit plot's actual values are the residuals around a zero prediction
    data.columns[2][i] = 0;
    data.columns[3][i] = static_cast<double>(i + 1);
  }
  data.rows = n;
  return data;
}

TEST(GraphTemplates, LongScattersAreDrawnFromASetThatSpreadsAsTheDataDo) {
  const std::size_t n = 1000000;
  const g::GraphData data = BurstyResiduals(n);
  g::GraphVariables variables;
  variables.push_back(g::GraphVariable{"MSE", 1.0, {}});
  std::vector<double> sorted(data.columns[0].begin(), data.columns[0].end());
  std::sort(sorted.begin(), sorted.end());
  const double q25 = SortedQuantile(sorted, 0.25), q75 = SortedQuantile(sorted, 0.75);
  // Each template's scatter against the same data (MSE 1 leaves the
  // standardized residuals as they are).
  for (const char* graph : {"ResidualPlot", "StandardResidualPlot", "FitPlot", "QQPlot"}) {
    SCOPED_TRACE(graph);
    const g::GraphFigure figure = g::DrawGraphTemplate(std::string("FYN.Kestrel.Graphics.") + graph,
                                                       variables, data);
    ASSERT_EQ(figure.cells.size(), 1u);
    const auto points = std::find_if(figure.cells[0].series.begin(), figure.cells[0].series.end(),
                                     [](const g::GraphSeries& s) { return s.kind == g::SeriesKind::Points; });
    ASSERT_NE(points, figure.cells[0].series.end());
    // Sorting works on a copy, because the order of points->x is checked further down and the
    // series must keep its pairs together.
    std::vector<double> drawn = points->y;
    ASSERT_LE(drawn.size(), g::kMostDrawnPoints);
    ASSERT_GE(drawn.size(), g::kSampledPoints);
    std::sort(drawn.begin(), drawn.end());
    // The envelope alone puts almost nothing inside the interquartile range.
    const auto inside = std::count_if(drawn.begin(), drawn.end(),
                                      [&](double v) { return q25 <= v && v <= q75; });
    // Half of the full data lies between its quartiles, so a representative set gives a share near
    // 0.5. The margin leaves room for the envelope points added to the sample, which lie mostly
    // outside.
    const double share = static_cast<double>(inside) / static_cast<double>(drawn.size());
    EXPECT_GT(share, 0.4);
    EXPECT_LT(share, 0.6);
    // The drawn quantiles are bounded by neighbouring quantiles of the data, so the tolerance is
    // one of rank (ten percentage points) and does not depend on the scale of the residuals.
    EXPECT_GE(SortedQuantile(drawn, 0.5), SortedQuantile(sorted, 0.4));
    EXPECT_LE(SortedQuantile(drawn, 0.5), SortedQuantile(sorted, 0.6));
    EXPECT_GE(SortedQuantile(drawn, 0.25), SortedQuantile(sorted, 0.15));
    EXPECT_LE(SortedQuantile(drawn, 0.75), SortedQuantile(sorted, 0.85));
    // The outliers stay.
    EXPECT_EQ(drawn.front(), sorted.front());
    EXPECT_EQ(drawn.back(), sorted.back());
    EXPECT_TRUE(std::is_sorted(points->x.begin(), points->x.end()));
    EXPECT_NE(figure.reduction.find("chosen at random"), std::string::npos) << figure.reduction;
  }
}

TEST(GraphTemplates, TheSampleIsTheSameOnEveryRun) {
  const g::GraphData data = BurstyResiduals(20000);
  std::vector<double> x1(data.columns[3].begin(), data.columns[3].end());
  std::vector<double> y1(data.columns[0].begin(), data.columns[0].end());
  // SampleScatter reduces its arguments in place, so the second run needs its own untouched copy.
  // Equal results show that no random state carries over from one call to the next.
  std::vector<double> x2 = x1, y2 = y1;
  EXPECT_TRUE(g::SampleScatter(x1, y1));
  EXPECT_TRUE(g::SampleScatter(x2, y2));
  EXPECT_EQ(x1, x2);
  EXPECT_EQ(y1, y2);
  std::vector<double> shortx{1, 2, 3}, shorty{0.5, std::nan(""), 2};
  // The result tells whether points were sampled away, not whether anything changed: a short
  // series returns false although its missing point is removed.
  EXPECT_FALSE(g::SampleScatter(shortx, shorty));
  EXPECT_EQ(shortx, (std::vector<double>{1, 3}));
}

TEST(GraphTemplates, LongLinesKeepTheirEnvelopeAndTheCaptionSaysSo) {
  g::GraphData data = BurstyResiduals(100000);
  // With the zero prediction of BurstyResiduals the line would be flat and its envelope would
  // prove nothing. Copying the residuals also lets the line's maximum be compared with column 0.
  data.columns[2] = data.columns[0];  // a prediction that wanders as much as the data
  g::GraphVariables variables;
  const g::GraphFigure figure = g::DrawGraphTemplate("FYN.Kestrel.Graphics.FitPlot", variables, data);
  ASSERT_EQ(figure.cells.size(), 1u);
  const auto line = std::find_if(figure.cells[0].series.begin(), figure.cells[0].series.end(),
                                 [](const g::GraphSeries& s) { return s.kind == g::SeriesKind::Line; });
  ASSERT_NE(line, figure.cells[0].series.end());
  EXPECT_LE(line->y.size(), 2u * g::kThinningColumns);
  EXPECT_EQ(*std::max_element(line->y.begin(), line->y.end()),
            *std::max_element(data.columns[0].begin(), data.columns[0].end()));
  EXPECT_NE(figure.reduction.find("chosen at random"), std::string::npos) << figure.reduction;
  // One caption reports both reductions, the sampled scatter and the enveloped line. The slice
  // count is spelled out here, so changing it means changing this text too.
  EXPECT_NE(figure.reduction.find("lowest and highest point in each of 800 slices"), std::string::npos)
      << figure.reduction;
}

TEST(GraphTemplates, TemplateNameAndUnknownTemplate) {
  EXPECT_EQ(g::TemplateGraphName("FYN.Kestrel.Graphics.QQPlot"), "QQPlot");
  // The library prefix is matched without regard to case, while the graph's own name comes back as
  // written.
  EXPECT_EQ(g::TemplateGraphName("fyn.kestrel.graphics.ACFPlot"), "ACFPlot");
  EXPECT_EQ(g::TemplateGraphName("Other.Template"), "");
  g::GraphData data;
  data.names = {"Residual"};
  data.columns = {{1, -1, 2}};
  data.rows = 3;
  // The prefix is known but the graph is not: the answer is a figure without cells whose problem
  // says why, not an exception.
  const g::GraphFigure figure = g::DrawGraphTemplate("FYN.Kestrel.Graphics.NoSuchGraph", {}, data);
  EXPECT_TRUE(figure.cells.empty());
  EXPECT_NE(figure.problem.find("no graph template"), std::string::npos);
}

TEST(SvgWriter, DrawsEveryCellWithEscapedText) {
  g::GraphFigure figure;
  figure.title = "Fit <Diagnostics> & more";
  figure.columns = 2;
  figure.rows = 1;
  g::GraphCell cell;
  cell.title = "Residuals";
  g::GraphSeries points;
  points.kind = g::SeriesKind::Points;
  points.x = {1, 2, 3};
  points.y = {0.5, -0.5, 1};
  cell.series.push_back(points);
  figure.cells = {cell, cell};
  const std::string svg = g::RenderSvg(figure);
  // Searching backwards from position 0 can match only at the very start, so nothing may precede
  // the svg element.
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  // An ampersand escaped after the angle brackets would turn &lt; into &amp;lt;, which this text
  // would catch.
  EXPECT_NE(svg.find("Fit &lt;Diagnostics&gt; &amp; more"), std::string::npos);
  std::size_t cells = 0;
  for (std::size_t at = svg.find("class=\"cell\""); at != std::string::npos;
       at = svg.find("class=\"cell\"", at + 1)) {
    ++cells;
  }
  EXPECT_EQ(cells, 2u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

g::GraphSeries Marks(g::SeriesKind kind, std::string legend, std::vector<double> x, std::vector<double> y) {
  g::GraphSeries s;
  s.kind = kind;
  // The name is copied before the next line moves the legend away; swapping the two would leave
  // the name unspecified.
  s.name = legend;
  s.legend = std::move(legend);
  s.x = std::move(x);
  s.y = std::move(y);
  // A band needs a second edge as long as the first. Both edges coincide here, which is enough for
  // tests that look only at the legend.
  if (kind == g::SeriesKind::Band) s.y2 = s.y;
  return s;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(SvgWriter, CellsWithMoreThanOneKindOfMarkHaveALegend) {
  struct Case {
    const char* label;
    std::vector<g::GraphSeries> series;
    std::vector<std::string> entries;  // the legend's marks, none when no legend is drawn
  };
  const std::vector<Case> cases = {
      {"fit plot: band, points and line",
       {Marks(g::SeriesKind::Band, "95% confidence limits", {1, 2}, {0, 1}),
        Marks(g::SeriesKind::Points, "Actual value", {1, 2}, {0, 1}),
        Marks(g::SeriesKind::Line, "Predicted value", {1, 2}, {0, 1})},
       {"band", "points", "line"}},
      {"needles with two bounds sharing one entry",
       {Marks(g::SeriesKind::Needles, "ACF", {0, 1}, {1, 0.3}),
        Marks(g::SeriesKind::ReferenceY, "bounds", {}, {0.2}),
        Marks(g::SeriesKind::ReferenceY, "bounds", {}, {-0.2})},
       {"needles", "reference"}},
      {"points alone", {Marks(g::SeriesKind::Points, "Residual", {1, 2}, {0, 1})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g::GraphFigure figure;
    figure.cells.push_back(g::GraphCell{"cell", "x", "y", c.series});
    const std::string svg = g::RenderSvg(figure);
    // The closing quote in the pattern keeps it from also matching class="legend-entry".
    EXPECT_EQ(Occurrences(svg, "class=\"legend\""), c.entries.empty() ? 0u : 1u);
    EXPECT_EQ(Occurrences(svg, "class=\"legend-entry\""), c.entries.size());
    for (const std::string& mark : c.entries) {
      // Three series may give two entries: the upper and lower bounds share one legend text and so
      // appear once.
      EXPECT_EQ(Occurrences(svg, "data-mark=\"" + mark + "\""), 1u) << mark;
    }
    for (const g::GraphSeries& s : c.series) {
      if (!c.entries.empty()) {
        EXPECT_NE(svg.find(">" + s.legend + "</text>"), std::string::npos) << s.legend;
      }
    }
  }
}

TEST(SvgWriter, TicksAreRoundAndCoverTheRange) {
  const std::vector<double> ticks = g::NiceTicks(-0.23, 1.7, 5);
  // The closest multiples of 0.5 around the range are -0.5 and 2, five steps apart; the ticks
  // reach past the data on both sides.
  EXPECT_LE(ticks.front(), -0.23);
  EXPECT_GE(ticks.back(), 1.7);
  EXPECT_DOUBLE_EQ(ticks[1] - ticks[0], 0.5);
  EXPECT_EQ(g::TickLabel(0.5, 0.5), "0.5");
  EXPECT_EQ(g::TickLabel(100, 50), "100");
  // The second argument is the tick step, which must decide the decimals: a step of 0.025 needs
  // three, while a step of 50 needs none.
  EXPECT_EQ(g::TickLabel(0.075, 0.025), "0.075");
}

}  // namespace graph_statistics_test
