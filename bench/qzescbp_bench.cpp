// The break-point extension on n = 2,000 rows with M = 5 breaks: an
// intercept and one regressor change at three dates (p = 0, q = 2), trimming
// 0.05, classical errors. The argument is the thread count (NTHREADS=).
// Also the SSR triangle alone, the O(n^2 q^2) part the threads share.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "host/extensions/qzescbp/break_analysis.h"
#include "host/extensions/qzescbp/segment_ssr.h"

namespace {

constexpr int kRows = 2000;
constexpr int kChanging = 2;
constexpr int kWidth = kChanging + 1;

const std::vector<double>& Rows() {
  static const std::vector<double> rows = [] {
    std::mt19937_64 generator(2003);
    std::normal_distribution<double> normal;
    std::vector<double> values;
    for (int t = 0; t < kRows; ++t) {
      const double x = normal(generator);
      const double shift = t < 500 ? 0.0 : t < 1100 ? 1.0 : t < 1600 ? -0.5 : 0.5;
      values.push_back(1.0);
      values.push_back(x);
      values.push_back(shift + (1.0 + shift) * x + normal(generator));
    }
    return values;
  }();
  return rows;
}

void WholeAnalysis(benchmark::State& state) {
  const nuvhost::qzescbp::BreakData data{Rows().data(), kRows, kWidth, 0, kChanging};
  nuvhost::qzescbp::BreakOptions options;
  options.max_breaks = 5;
  options.trim = 0.05;
  options.threads = static_cast<int>(state.range(0));
  options.errors.threads = options.threads;
  for (auto _ : state) {
    const nuvhost::qzescbp::BreakAnalysis analysis = nuvhost::qzescbp::AnalyseBreaks(data, options);
    benchmark::DoNotOptimize(analysis.models.back().ssr);
  }
}
BENCHMARK(WholeAnalysis)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void SsrTriangle(benchmark::State& state) {
  const nuvhost::qzescbp::SegmentData data{Rows().data(), kRows, kWidth};
  for (auto _ : state) {
    const nuvhost::qzescbp::SsrTriangle triangle = nuvhost::qzescbp::ComputeSsrTriangle(
        data, 100, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(triangle.at(0, kRows - 1));
  }
}
BENCHMARK(SsrTriangle)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
