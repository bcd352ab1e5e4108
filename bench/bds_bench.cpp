// The BDS test's cost: the pair counting is O(n^2) but takes 16 pairs per
// word; the benchmark runs the whole test (counting, then W(2) .. W(M)) on
// an i.i.d. normal series with the distance 1.5 standard deviations.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "diagnostics/bds_statistics.h"

namespace {

void BM_BdsTest(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto max_dim = static_cast<int>(state.range(1));
  std::mt19937_64 generator(20261215);
  std::normal_distribution<double> normal;
  std::vector<double> series(n);
  for (double& value : series) value = normal(generator);
  kestrel::BdsWork work;
  work.Reserve(n, max_dim);
  std::vector<double> statistics(static_cast<std::size_t>(max_dim - 1));
  std::vector<double> pvalues(statistics.size());
  const kestrel::BdsOptions options{max_dim, 1.5};
  for (auto _ : state) {
    kestrel::BdsTest(series, options, work, statistics, pvalues);
    benchmark::DoNotOptimize(statistics.data());
  }
  state.counters["pairs_per_second"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(n - 1) / 2.0,
      benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BdsTest)
    ->Args({5000, 6})
    ->Args({1000, 6})
    ->Args({5000, 2})
    ->Args({5000, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
