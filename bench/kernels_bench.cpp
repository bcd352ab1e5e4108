// Throughput of the packed kernels that the least-squares passes lean on:
// the pivot-selection sweep of a cross-product matrix, and the rank-one
// update that accumulates a cross-product matrix row by row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/sweep_select_pivots.h"

namespace {

using kestrel::PackedSize;

// Packed X'X of `rows` random rows with `cols` columns.
std::vector<double> RandomCrossProduct(int rows, int cols, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> packed(PackedSize(cols), 0.0);
  std::vector<double> row(static_cast<std::size_t>(cols));
  for (int r = 0; r < rows; ++r) {
    for (double& x : row) x = normal(rng);
    kestrel::PackedRankOneUpdate(row, 1.0, packed);
  }
  return packed;
}

void BM_SweepCrossProduct(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> original = RandomCrossProduct(2 * n, n, 7);
  std::vector<double> packed(original.size());
  std::vector<double> reference(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
  std::string status(static_cast<std::size_t>(n), '0');
  const auto options = kestrel::SweepOptions::FromLetters("0d");
  for (auto _ : state) {
    packed = original;
    const int steps = kestrel::SweepSelectPivots(packed, 0, n - 1, n, status, reference, work, 1e-10, nullptr,
                                                 options);
    benchmark::DoNotOptimize(steps);
    benchmark::DoNotOptimize(packed.data());
  }
  // Each step updates about n^2/2 elements with one multiply and one subtract.
  const double flops_per_sweep = static_cast<double>(n) * n * n;
  state.counters["flops"] = benchmark::Counter(flops_per_sweep,
                                               benchmark::Counter::kIsIterationInvariantRate);
}
// The fastest repetition is the least disturbed by other work on the machine.
double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK(BM_SweepCrossProduct)->Arg(200)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_RankOneUpdateRows(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0));
  constexpr int kRows = 1'000'000;
  // A block of rows that stays in cache and is cycled through, as rows read
  // one at a time from a data set would be.
  constexpr int kBlockRows = 4096;
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  std::vector<double> block(static_cast<std::size_t>(kBlockRows) * cols);
  for (double& x : block) x = normal(rng);
  std::vector<double> packed(PackedSize(cols));
  for (auto _ : state) {
    std::fill(packed.begin(), packed.end(), 0.0);
    for (int r = 0; r < kRows; ++r) {
      const std::size_t offset = static_cast<std::size_t>(r % kBlockRows) * cols;
      kestrel::PackedRankOneUpdate({block.data() + offset, static_cast<std::size_t>(cols)}, 1.0, packed);
    }
    benchmark::DoNotOptimize(packed.data());
  }
  // One multiply and one add per stored element and row.
  const double flops = 2.0 * static_cast<double>(PackedSize(cols)) * kRows;
  state.counters["flops"] = benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RankOneUpdateRows)->Arg(20)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// The same rows added sixteen at a time, as the least-squares pass adds
// them: the block's additions are those of the row-by-row update above.
void BM_RankRowsUpdateBlocks(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0));
  constexpr int kRows = 1'000'000;
  constexpr int kBlockRows = 4096;
  constexpr int kRowsPerUpdate = 16;
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  std::vector<double> block(static_cast<std::size_t>(kBlockRows) * cols);
  for (double& x : block) x = normal(rng);
  std::vector<double> packed(PackedSize(cols));
  const auto width = static_cast<std::size_t>(cols);
  for (auto _ : state) {
    std::fill(packed.begin(), packed.end(), 0.0);
    for (int r = 0; r < kRows; r += kRowsPerUpdate) {
      const std::size_t offset = static_cast<std::size_t>(r % kBlockRows) * width;
      kestrel::PackedRankRowsUpdate({block.data() + offset, width * kRowsPerUpdate}, width, kRowsPerUpdate,
                                    packed);
    }
    benchmark::DoNotOptimize(packed.data());
  }
  const double flops = 2.0 * static_cast<double>(PackedSize(cols)) * kRows;
  state.counters["flops"] = benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RankOneUpdateRows)->Arg(11)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_RankRowsUpdateBlocks)
    ->Arg(11)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
