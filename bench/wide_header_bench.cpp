// Reading a data-set file whose header names many variables: each name is
// checked against those before it (names do not depend on case) by one hash
// lookup, so the cost grows with the column count, not with its square
// (100,000 columns took 16 s when every name was compared with every
// earlier one). Three rows of zeros follow the header.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "host/datasets/numeric_chunks.h"
#include "host/datasets/table.h"

namespace {

std::string WideFileText(std::int64_t columns) {
  std::string text = "y";
  for (std::int64_t j = 1; j < columns; ++j) text += ",v" + std::to_string(j);
  text += "\n";
  for (int row = 0; row < 3; ++row) {
    text += "1";
    for (std::int64_t j = 1; j < columns; ++j) text += ",0";
    text += "\n";
  }
  return text;
}

void BM_ReadWideHeader(benchmark::State& state) {
  const std::string text = WideFileText(state.range(0));
  for (auto _ : state) {
    nuvhost::Table table;
    const nuvhost::Outcome outcome = nuvhost::ParseTable(text, "wide.csv", nuvhost::NumericChunkOptions{},
                                                         &table);
    if (!outcome.ok() || static_cast<std::int64_t>(table.columns.size()) != state.range(0)) {
      state.SkipWithError("the file was not read");
      return;
    }
    benchmark::DoNotOptimize(table.columns.back().numbers.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadWideHeader)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
