// Throughput of the p-values and quantiles most used by the result tables:
// each benchmark iteration evaluates 1,000,000 arguments prepared beforehand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "distributions/probabilities.h"
#include "distributions/quantiles.h"

namespace {

constexpr int kCalls = 1000000;

struct Arguments {
  std::vector<double> statistic;
  std::vector<int> df;
  std::vector<double> df2;
};

// Statistics spread over the bulk and the tails of each distribution, with
// the small and moderate degrees of freedom that diagnostic tests have.
Arguments MakeArguments(double statistic_scale) {
  std::mt19937_64 rng(20240501);
  std::exponential_distribution<double> statistic(1.0 / statistic_scale);
  std::uniform_int_distribution<int> df(1, 200);
  Arguments arguments;
  arguments.statistic.resize(kCalls);
  arguments.df.resize(kCalls);
  arguments.df2.resize(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    arguments.statistic[i] = statistic(rng);
    arguments.df[i] = df(rng);
    arguments.df2[i] = df(rng);
  }
  return arguments;
}

void BM_TwoSidedTPValue(benchmark::State& state) {
  const Arguments arguments = MakeArguments(4.0);  // squared t statistics
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kCalls; ++i) sum += kestrel::TwoSidedTPValue(arguments.statistic[i], arguments.df[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_TwoSidedTPValue)->Unit(benchmark::kMillisecond);

void BM_ChiSquareUpperTail(benchmark::State& state) {
  const Arguments arguments = MakeArguments(1.0);
  for (auto _ : state) {
    double sum = 0.0;
    // Chi-square statistics near their degrees of freedom, bulk and tails.
    for (int i = 0; i < kCalls; ++i) {
      const int df = arguments.df[i];
      sum += kestrel::ChiSquareUpperTail(df * arguments.statistic[i], df);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ChiSquareUpperTail)->Unit(benchmark::kMillisecond);

void BM_FQuantile(benchmark::State& state) {
  const Arguments arguments = MakeArguments(1.0);
  std::vector<double> probabilities(kCalls);
  // Upper-tail probabilities over (0, 1], most of them above 1e-4.
  for (int i = 0; i < kCalls; ++i) probabilities[i] = std::exp(-2.0 * arguments.statistic[i]);
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kCalls; ++i)
      sum += kestrel::FQuantile(probabilities[i], arguments.df[i], arguments.df2[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_FQuantile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
