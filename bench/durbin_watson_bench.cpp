// The exact Durbin-Watson p-values of orders 1 to 4 (statistics and
// p-values in one call, rows in memory) for a regression on an intercept
// and two regressors, at n = 1000 and n = 100,000. The time must grow
// linearly in n.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "distributions/durbin_watson/dw_pvalue_request.h"

namespace {

constexpr int kColumns = 3;  // intercept, two regressors
constexpr int kRowLength = kColumns + 1;

std::vector<double> MakeRows(int n) {
  std::mt19937_64 engine(20261214);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> rows;
  rows.reserve(static_cast<std::size_t>(n) * kRowLength);
  double error = 0;
  for (int t = 0; t < n; ++t) {
    const double x1 = static_cast<double>(t) / n, x2 = normal(engine);
    error = 0.2 * error + normal(engine);
    rows.insert(rows.end(), {1.0, x1, x2, 1.0 + 2.0 * x1 - x2 + error});
  }
  return rows;
}

void BM_DurbinWatsonOrders(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int orders = static_cast<int>(state.range(1));
  const std::vector<double> rows = MakeRows(n);
  std::vector<double> statistics(static_cast<std::size_t>(orders)), pvalues(static_cast<std::size_t>(orders));
  for (auto _ : state) {
    kestrel::DwPValueRequest request;
    request.compute_statistics = true;
    request.compute_pvalues = true;
    request.column_count = kColumns;
    request.max_order = orders;
    request.row_count = n;
    request.row_stride = kRowLength;
    request.rows = rows.data();
    request.statistics = statistics;
    request.pvalues = pvalues;
    benchmark::DoNotOptimize(kestrel::DurbinWatsonPValues(request));
    benchmark::DoNotOptimize(pvalues.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_DurbinWatsonOrders)
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Args({10000, 4})
    ->Args({100000, 1})
    ->Args({100000, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
