// The ordinary least squares pass on a simulated BY group held in memory:
// 1,000,000 rows of an intercept, 10 regressors and a response. One
// iteration is both passes: the cross products by packed rank-one updates
// over the rows, the sweep, and the residual pass.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "estimation/ols_pass.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRegressors = 10;
constexpr int kWidth = kRegressors + 2;

const std::vector<double>& Rows() {
  static const std::vector<double> rows = [] {
    std::mt19937_64 generator(20261214);
    std::normal_distribution<double> normal;
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(kRows) * kWidth);
    for (int r = 0; r < kRows; ++r) {
      values.push_back(1.0);
      double y = 2.0 + normal(generator);
      for (int k = 0; k < kRegressors; ++k) {
        const double x = normal(generator);
        values.push_back(x);
        y += 0.1 * (k + 1) * x;
      }
      values.push_back(y);
    }
    return values;
  }();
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
