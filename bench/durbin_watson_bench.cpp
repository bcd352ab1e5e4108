// The exact Durbin-Watson p-values of orders 1 to 4 (statistics and
// p-values in one call, rows in memory) for a regression on an intercept
// and two regressors, at n = 1000 and n = 100,000. The time must grow
// linearly in n.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "module/host/data_sets.h"
#include "tests/support/test_host.h"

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

// The same with the rows in a host utility file (samples too large for
// memory), read back for every pass and evaluation point.
void BM_DurbinWatsonOrdersFromFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int orders = static_cast<int>(state.range(1));
  testing_support::TestHost host;
  const std::vector<double> rows = MakeRows(n);
  const nuv::UtilityFileOptions options = kestrel::UtilityFileOptionsRecord();
  nuv::Handle file = nullptr;
  if (kestrel::HostFileOpen(&file, &options) != 0 ||
      kestrel::HostFileWrite(file, rows.data(), static_cast<std::int64_t>(rows.size() * sizeof(double))) !=
          0) {
    state.SkipWithError("the utility file could not be written");
    return;
  }
  std::vector<double> statistics(static_cast<std::size_t>(orders)), pvalues(static_cast<std::size_t>(orders));
  for (auto _ : state) {
    kestrel::DwPValueRequest request;
    request.compute_statistics = true;
    request.compute_pvalues = true;
    request.column_count = kColumns;
    request.max_order = orders;
    request.row_count = n;
    request.rows_in_file = true;
    request.row_file = file;
    request.statistics = statistics;
    request.pvalues = pvalues;
    benchmark::DoNotOptimize(kestrel::DurbinWatsonPValues(request));
    benchmark::DoNotOptimize(pvalues.data());
  }
  kestrel::HostFileClose(file);
}
BENCHMARK(BM_DurbinWatsonOrdersFromFile)->Args({1000, 4})->Args({100000, 4})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
