// The host's side of the fit-diagnostics graphs: the default panel (fit
// plot, studentized residuals, Cook's D, histogram, ACF, PACF) drawn from
// graph data of n observations, then written as SVG. Run:
//   build/bench/graph_templates_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "host/output/graphs/graph_templates.h"
#include "host/output/graphs/svg_writer.h"

namespace {

namespace g = nuvhost::graphs;

// The fixed seed gives the same columns for a given n on every run, so timings compare like with
// like.
g::GraphData MakeGraphData(std::size_t n) {
  std::mt19937 generator(3);
  std::normal_distribution<double> normal;
  g::GraphData data;
  data.names = {"Residual", "Predict", "Actual", "Leverage", "Observation", "LeveragM"};
  // One column per name, each already n long: the loop writes by index, so the order of the names
  // above fixes which number goes where.
  data.columns.assign(data.names.size(), decltype(data.columns)::value_type(n));
  for (std::size_t i = 0; i < n; ++i) {
    const double e = normal(generator), p = 1 + normal(generator);
    data.columns[0][i] = e;
    data.columns[1][i] = p;
    // Actual is the prediction plus the residual, so the three columns agree row by row.
    data.columns[2][i] = p + e;
    // Equal leverages that sum to 2, the df set in DefaultPanel; with n = 1000 each is 0.002.
    data.columns[3][i] = 2.0 / static_cast<double>(n);
    data.columns[4][i] = static_cast<double>(i + 1);
    data.columns[5][i] = 0.01;
  }
  data.rows = n;
  return data;
}

g::GraphVariables DefaultPanel(std::size_t n) {
  g::GraphVariables v;
  const auto add = [&v](const char* name, double value) { v.push_back(g::GraphVariable{name, value, {}}); };
  add("MSE", 1.0);
  add("Nobs", static_cast<double>(n));
  add("df", 2);
  add("nlags", 25);
  // Two rows by three columns give six cells, one for each plot named in the loop below.
  add("_rows", 2);
  add("_columns", 3);
  add("_height", 480);
  for (const char* cell :
       {"_FitPlot", "_StudentResidualPlot", "_cooksd", "_ResidualHistogram", "_ACFPlot", "_PACFPlot"}) {
    add(cell, 1);
  }
  return v;
}

// Data and variables are built from the same n before the loop, so only drawing and SVG writing
// are timed.
void BM_DefaultPanel(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const g::GraphData data = MakeGraphData(n);
  const g::GraphVariables variables = DefaultPanel(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const g::GraphFigure figure = g::DrawGraphTemplate("FYN.Kestrel.Graphics.DiagnosticsPanel", variables,
                                                       data);
    const std::string svg = g::RenderSvg(figure);
    // Kept outside the loop so the last pass's size can be reported as a counter.
    bytes = svg.size();
    benchmark::DoNotOptimize(svg.data());
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DefaultPanel)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
