// The two ways of summing a lag window over HAC scores, on one thread, for
// the sizes that decide which one the extension picks: 1,000,000 rows of 11
// score columns (an intercept and 10 regressors), Bartlett weights over
// 4 to 600 lags. The direct sum costs about n p (J + p), the Fourier sum
// about p N log N whatever J; the figures calibrate the cost model in
// host/extensions/qzehccme/hac.cpp. Arguments: lags, method (0 direct,
// 1 Fourier, 2 the automatic choice). BM_LagWindowSumOfScoreRows: the direct
// sum reading the score rows x_t, e_t themselves, as the extension does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "bench/simulated_rows.h"
#include "host/extensions/qzehccme/hac.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kColumns = 11;

// Score rows x_t, e_t with AR(1) residuals e_t = 0.5 e_(t-1) + u_t.
const std::vector<double>& ScoreRows() {
  static const std::vector<double> rows = [] {
    double e = 0;
    return kestrel_bench::SimulatedRows(kRows, kColumns - 1,
                                        [&e](std::span<const double>, kestrel_bench::RowGenerator& generator,
                                             std::normal_distribution<double>& normal) {
                                          e = 0.5 * e + normal(generator);
                                          return e;
                                        });
  }();
  return rows;
}

// Scores v_t = x_t e_t.
const std::vector<double>& Scores() {
  static const std::vector<double> scores = [] {
    const std::vector<double>& rows = ScoreRows();
    std::vector<double> v(static_cast<std::size_t>(kRows) * kColumns);
    for (std::size_t t = 0; t < static_cast<std::size_t>(kRows); ++t) {
      const double* row = rows.data() + t * (kColumns + 1);
      for (std::size_t a = 0; a < kColumns; ++a) v[t * kColumns + a] = row[a] * row[kColumns];
    }
    return v;
  }();
  return scores;
}

std::vector<double> BartlettWeights(std::int64_t lags) {
  std::vector<double> weights(static_cast<std::size_t>(lags) + 1);
  for (std::size_t j = 0; j < weights.size(); ++j) {
    weights[j] = 1.0 - static_cast<double>(j) / static_cast<double>(lags + 1);
  }
  return weights;
}

void BM_LagWindowSum(benchmark::State& state) {
  using nuvhost::qzehccme::LagSumMethod;
  const auto lags = state.range(0);
  const LagSumMethod method = state.range(1) == 0   ? LagSumMethod::Direct
                              : state.range(1) == 1 ? LagSumMethod::Fourier
                                                    : LagSumMethod::Automatic;
  const nuvhost::qzehccme::Series series{Scores().data(), kRows, kColumns};
  const std::vector<double> weights = BartlettWeights(lags);
  const std::vector<char> kept(kColumns, 1);
  const nuvhost::qzehccme::ThreadPlan plan{1, {}};
  for (auto _ : state) {
    auto sum = nuvhost::qzehccme::LagWindowSum(series, weights, kept, method, plan);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_LagWindowSum)
    ->ArgsProduct({{4, 16, 32, 50, 74, 100, 150, 300, 600}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The direct sum as the extension runs it: the scores formed from the
// score rows a block at a time.
void BM_LagWindowSumOfScoreRows(benchmark::State& state) {
  const auto lags = state.range(0);
  const std::vector<double> weights = BartlettWeights(lags);
  const std::vector<char> kept(kColumns, 1);
  const nuvhost::qzehccme::ScoreProducts products{ScoreRows().data(), kRows, kColumns, kColumns + 1, kept};
  const nuvhost::qzehccme::ThreadPlan plan{1, {}};
  for (auto _ : state) {
    auto sum = nuvhost::qzehccme::LagWindowSum(products, weights, nuvhost::qzehccme::LagSumMethod::Direct,
                                               plan);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_LagWindowSumOfScoreRows)
    ->ArgsProduct({{4, 74, 300}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Both sums over score rows streamed through a row reader, as the extension
// reads those of a large least-squares fit (the reader here copies out of
// memory, so only the extension's side is measured). Arguments: lags,
// method (0 direct, 1 Fourier).
std::int32_t CopyScoreRows(void* context, std::int64_t first, std::int32_t count, double* out) {
  const auto* rows = static_cast<const std::vector<double>*>(context);
  std::copy_n(rows->data() + static_cast<std::size_t>(first) * (kColumns + 1),
              static_cast<std::size_t>(count) * (kColumns + 1), out);
  return 0;
}

void BM_LagWindowSumStreamed(benchmark::State& state) {
  using nuvhost::qzehccme::LagSumMethod;
  const auto lags = state.range(0);
  const LagSumMethod method = state.range(1) == 0 ? LagSumMethod::Direct : LagSumMethod::Fourier;
  const std::vector<double> weights = BartlettWeights(lags);
  const std::vector<char> kept(kColumns, 1);
  const nuvhost::qzehccme::ThreadPlan plan{1, {}};
  auto* rows = const_cast<std::vector<double>*>(&ScoreRows());
  for (auto _ : state) {
    nuvhost::qzehccme::ScoreRowSource source(&CopyScoreRows, rows, kRows, kColumns + 1);
    const nuvhost::qzehccme::ScoreProducts products{nullptr, kRows, kColumns, kColumns + 1, kept, &source};
    auto sum = nuvhost::qzehccme::LagWindowSum(products, weights, method, plan);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_LagWindowSumStreamed)
    ->ArgsProduct({{4, 74, 150, 300, 600}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
