// Throughput of the packed kernels that the least-squares passes lean on:
// the pivot-selection sweep of a cross-product matrix, the rank-one update
// that accumulates a cross-product matrix row by row, and the row kernels of
// a CLASS model's passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/row_nonzeros.h"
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

// Rows of the 200-level CLASS model (intercept, 10 continuous values, 201
// level columns with one 1, the response: 213 values, 13 of them nonzero).
constexpr int kClassContinuous = 10;
constexpr int kClassLevels = 201;
constexpr int kClassWidth = 1 + kClassContinuous + kClassLevels + 1;

std::vector<double> ClassRowsBlock(int rows) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> level(0, kClassLevels - 1);
  std::vector<double> block(static_cast<std::size_t>(rows) * kClassWidth, 0.0);
  for (int r = 0; r < rows; ++r) {
    double* x = block.data() + static_cast<std::size_t>(r) * kClassWidth;
    x[0] = 1.0;
    for (int j = 1; j <= kClassContinuous; ++j) x[j] = normal(rng);
    x[1 + kClassContinuous + level(rng)] = 1.0;
    x[kClassWidth - 1] = normal(rng);
  }
  return block;
}

// Pass 1 of the CLASS step on 1,000,000 rows: each row looked at once for
// its nonzero values and added at their pairs (state.range(0) == 1), or
// copied into blocks of 16 for the block update, which finds them itself (0).
void BM_ClassRowsCrossProducts(benchmark::State& state) {
  const bool listed = state.range(0) == 1;
  constexpr int kRows = 1'000'000;
  constexpr int kBlockRows = 4096;
  constexpr int kRowsPerUpdate = 16;
  const std::vector<double> block = ClassRowsBlock(kBlockRows);
  constexpr auto kWidth = static_cast<std::size_t>(kClassWidth);
  std::vector<double> packed(PackedSize(kClassWidth));
  std::vector<double> waiting(kWidth * kRowsPerUpdate);
  std::vector<std::uint32_t> positions(kWidth / 4);
  for (auto _ : state) {
    std::fill(packed.begin(), packed.end(), 0.0);
    for (int r = 0; r < kRows; ++r) {
      const std::span<const double> row(block.data() + static_cast<std::size_t>(r % kBlockRows) * kWidth,
                                        kWidth);
      if (listed) {
        const kestrel::RowNonzeros found = kestrel::ListRowNonzeros(row, positions);
        kestrel::PackedRankListedUpdate(row, std::span<const std::uint32_t>(positions).first(found.count),
                                        packed);
      } else {
        const int slot = r % kRowsPerUpdate;
        std::copy(row.begin(), row.end(), waiting.begin() + static_cast<std::ptrdiff_t>(slot * kWidth));
        if (slot == kRowsPerUpdate - 1)
          kestrel::PackedRankRowsUpdate(waiting, kWidth, kRowsPerUpdate, packed);
      }
    }
    benchmark::DoNotOptimize(packed.data());
  }
  state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ClassRowsCrossProducts)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

// The fitted values of the later passes on the same rows: every value looked
// at (FitDesignRow, state.range(0) == 0) or sixteen zeros at a time
// (DesignRowFit, 1).
void BM_ClassRowsFittedValues(benchmark::State& state) {
  const bool skipping = state.range(0) == 1;
  constexpr int kRows = 1'000'000;
  constexpr int kBlockRows = 4096;
  const std::vector<double> block = ClassRowsBlock(kBlockRows);
  constexpr auto kWidth = static_cast<std::size_t>(kClassWidth);
  std::vector<double> b(kWidth - 1);
  std::mt19937_64 rng(9);
  std::normal_distribution<double> normal;
  for (double& v : b) v = normal(rng);
  const kestrel::DesignRowFit fit(b);
  for (auto _ : state) {
    double sum = 0.0;
    for (int r = 0; r < kRows; ++r) {
      const std::span<const double> row(block.data() + static_cast<std::size_t>(r % kBlockRows) * kWidth,
                                        kWidth);
      sum += skipping ? fit(row).fitted : kestrel::FitDesignRow(row, b).fitted;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ClassRowsFittedValues)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
