// Turning held observations into CSV lines: one block of 1,048,576 values
// (27 numeric variables a row, as the OUTPUT statement with every value
// writes them), formatted on 1, 2, 4 and 8 threads and on the default count.
// The lines are the same bytes for every count; the time is what changes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/datasets/observation_block.h"

namespace {

constexpr std::size_t kVariables = 27;
constexpr std::size_t kRows = (std::size_t{1} << 20) / kVariables;

void BM_FormatBlock(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  std::mt19937_64 generator(20261215);
  std::normal_distribution<double> normal;
  std::vector<double> values(kRows * kVariables);
  for (double& v : values) v = normal(generator);
  nuvhost::ObservationBlock block(std::vector<bool>(kVariables, false));
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t r = 0; r < kRows; ++r) {
      for (std::size_t v = 0; v < kVariables; ++v) block.AddNumber(values[r * kVariables + v]);
      block.EndRow();
    }
    state.ResumeTiming();
    bytes = 0;
    for (std::string_view lines : block.FormatLines(threads)) bytes += lines.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
// 0: the default (one thread per usable core, as the writer uses).
BENCHMARK(BM_FormatBlock)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
