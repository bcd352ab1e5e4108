// The ordinary least squares pass on a simulated BY group held in memory:
// 1,000,000 rows of an intercept, 10 regressors and a response. One
// iteration is both passes: the cross products by packed rank-one updates
// over the rows, the sweep, and the residual pass.
#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <vector>

#include "bench/simulated_rows.h"
#include "estimation/ols_pass.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRegressors = 10;
constexpr int kWidth = kRegressors + 2;

// y = 2 + sum 0.1 (k + 1) x_k + e, e standard normal.
const std::vector<double>& Rows() {
  static const std::vector<double> rows = kestrel_bench::SimulatedRows(
      kRows, kRegressors,
      [](std::span<const double> x, kestrel_bench::RowGenerator& generator,
         std::normal_distribution<double>& normal) {
        double y = 2.0 + normal(generator);
        for (std::size_t k = 0; k < x.size(); ++k) y += 0.1 * static_cast<double>(k + 1) * x[k];
        return y;
      });
  return rows;
}

void BM_OlsPass(benchmark::State& state) {
  static testing_support::TestHost host;
  const std::vector<double>& rows = Rows();
  kestrel::InMemoryModelRows source(rows, kWidth);
  kestrel::OlsModel model;
  model.raw_columns = kWidth;
  model.design_columns = kWidth;
  kestrel::OlsWork work;
  kestrel::OlsFit fit;
  for (auto _ : state) {
    kestrel::FitOrdinaryLeastSquares(model, source, work, fit);
    benchmark::DoNotOptimize(fit.sse);
  }
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OlsPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
