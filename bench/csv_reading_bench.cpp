// Reading a numeric data-set file into columns: the text the whole-process
// benchmark reads (bench/write_step_data.py: y, x1-x10 printed with six
// significant digits and a CLASS value c of 1-200), 200,000 rows (about 20
// MB), parsed on 1 thread, on 8, and on the default count. The values are
// the same for every count; the time (and, under callgrind, the
// instructions a field) is what changes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>

#include "host/datasets/numeric_chunks.h"
#include "host/datasets/table.h"

namespace {

constexpr std::size_t kRows = 200000;
constexpr int kRegressors = 10;
constexpr int kLevels = 200;

std::string StepDataText() {
  std::mt19937_64 generator(20261215);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> level(1, kLevels);
  std::string text = "y";
  for (int j = 1; j <= kRegressors; ++j) text += ",x" + std::to_string(j);
  text += ",c\n";
  char buffer[64];
  for (std::size_t r = 0; r < kRows; ++r) {
    for (int j = 0; j <= kRegressors; ++j) {
      std::snprintf(buffer, sizeof buffer, "%.6g,", normal(generator));
      text += buffer;
    }
    text += std::to_string(level(generator)) + "\n";
  }
  return text;
}

void BM_ReadNumericFile(benchmark::State& state) {
  static const std::string text = StepDataText();
  nuvhost::NumericChunkOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    nuvhost::Table table;
    const nuvhost::Outcome outcome = nuvhost::ParseTable(text, "step.csv", options, &table);
    if (!outcome.ok() || table.RowCount() != static_cast<std::int64_t>(kRows)) {
      state.SkipWithError("the file was not read");
      return;
    }
    benchmark::DoNotOptimize(table.columns.front().numbers.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
// 0: one thread per usable core.
BENCHMARK(BM_ReadNumericFile)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
