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

g::GraphData MakeGraphData(std::size_t n) {
  std::mt19937 generator(3);
  std::normal_distribution<double> normal;
  g::GraphData data;
  data.names = {"Residual", "Predict", "Actual", "Leverage", "Observation", "LeveragM"};
  data.columns.assign(data.names.size(), std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const double e = normal(generator), p = 1 + normal(generator);
    data.columns[0][i] = e;
    data.columns[1][i] = p;
    data.columns[2][i] = p + e;
    data.columns[3][i] = 2.0 / static_cast<double>(n);
    data.columns[4][i] = static_cast<double>(i + 1);
    data.columns[5][i] = 0.01;
  }
  data.rows = n;
  return data;
}

g::GraphVariables DefaultPanel(std::size_t n) {
  using nuvhost::OutputCell;
  g::GraphVariables v;
  v.emplace_back("MSE", OutputCell::FromDouble(1.0));
  v.emplace_back("Nobs", OutputCell::FromDouble(static_cast<double>(n)));
  v.emplace_back("df", OutputCell::FromDouble(2));
  v.emplace_back("nlags", OutputCell::FromDouble(25));
  v.emplace_back("_rows", OutputCell::FromDouble(2));
  v.emplace_back("_columns", OutputCell::FromDouble(3));
  v.emplace_back("_height", OutputCell::FromDouble(480));
  for (const char* cell :
       {"_FitPlot", "_StudentResidualPlot", "_cooksd", "_ResidualHistogram", "_ACFPlot", "_PACFPlot"}) {
    v.emplace_back(cell, OutputCell::FromDouble(1));
  }
  return v;
}

void BM_DefaultPanel(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const g::GraphData data = MakeGraphData(n);
  const g::GraphVariables variables = DefaultPanel(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const g::GraphFigure figure = g::DrawGraphTemplate("FYN.Kestrel.Graphics.DiagnosticsPanel", variables,
                                                       data);
    const std::string svg = g::RenderSvg(figure);
    bytes = svg.size();
    benchmark::DoNotOptimize(svg.data());
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DefaultPanel)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
