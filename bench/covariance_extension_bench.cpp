// The covariance extension on 1,000,000 score rows of 11 parameters (an
// intercept and 10 regressors) with heteroscedastic AR(1) residuals: HC0 to
// HC4 and HAC (QS kernel with the ANDREWS91 bandwidth, with and without
// PREWHITENING, and Bartlett with BANDWIDTH=4). The argument is the thread
// count the request offers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "bench/simulated_rows.h"
#include "host/extensions/qzehccme/covariance_extension.h"
#include "interface/covariance_request.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kParameters = 11;
// The residual follows the 11 regression columns in the same row, so a row is 12 doubles.
constexpr int kWidth = kParameters + 1;

// The residual column: e_t = 0.5 e_(t-1) + (0.5 + |x_1|) u_t, u_t standard
// normal (AR(1) and heteroscedastic in the first regressor).
const std::vector<double>& Rows() {
  // Built on the first call and shared by every benchmark, so the 12,000,000 doubles are simulated
  // once and outside the timed loops.
  static const std::vector<double> rows = [] {
    // Captured by reference below, so each row's residual builds on the previous row's; the series
    // starts from 0.
    double e = 0;
    return kestrel_bench::SimulatedRows(
        kRows, kParameters - 1,
        [&e](std::span<const double> x, kestrel_bench::RowGenerator& generator,
             std::normal_distribution<double>& normal) {
          // With a previous residual of 2, x_1 = -1 and a draw of 1, this gives 0.5 * 2 + 1.5 * 1
          // = 2.5.
          e = 0.5 * e + (0.5 + std::fabs(x[0])) * normal(generator);
          return e;
        });
  }();
  return rows;
}

void Run(benchmark::State& state, int kind, int kernel, double bandwidth, int prewhitening) {
  const std::vector<double>& rows = Rows();
  // Packed triangle of the symmetric 11 x 11 matrix: 11 * 12 / 2 = 66 values.
  std::vector<double> result(static_cast<std::size_t>(kParameters * (kParameters + 1) / 2));
  nuv::CovarianceRequestRecord request;
  // Must come before the assignments: it leaves every field not set below at zero.
  std::memset(&request, 0, sizeof request);
  request.score_rows = rows.data();
  // Points at the twelfth value of the first row; later residuals lie kWidth doubles apart.
  request.residual_column = rows.data() + kParameters;
  request.result = result.data();
  request.row_count = request.row_count_192 = kRows;
  request.parameter_count = kParameters;
  request.row_width = request.row_width_212 = kWidth;
  request.covariance_kind = kind;
  request.hac_kernel = kernel;
  request.bandwidth = bandwidth;
  request.prewhitening = prewhitening;
  request.has_intercept = 1;
  request.thread_count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (nuvhost::qzehccme::ComputeRequest(request) != 0) state.SkipWithError("request refused");
    benchmark::DoNotOptimize(result.data());
  }
  // Rows over all iterations divided by elapsed time: 20 passes in 2 seconds report 10,000,000
  // rows/s.
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Hc0(benchmark::State& state) { Run(state, 0, 0, 0, 0); }
void BM_Hc1(benchmark::State& state) { Run(state, 1, 0, 0, 0); }
void BM_Hc2(benchmark::State& state) { Run(state, 2, 0, 0, 0); }
void BM_Hc3(benchmark::State& state) { Run(state, 3, 0, 0, 0); }
void BM_Hc4(benchmark::State& state) { Run(state, 4, 0, 0, 0); }
void BM_HacQsAndrews91(benchmark::State& state) {
  // The bandwidth argument carries a named constant that selects the method, where the Bartlett
  // case passes the width itself, 4.0.
  Run(state, 5, nuv::kHacKernelQuadraticSpectral, nuv::kBandwidthAndrews91, 0);
}
void BM_HacQsAndrews91Prewhitened(benchmark::State& state) {
  Run(state, 5, nuv::kHacKernelQuadraticSpectral, nuv::kBandwidthAndrews91, 1);
}
void BM_HacBartlettBandwidth4(benchmark::State& state) { Run(state, 5, nuv::kHacKernelBartlett, 4.0, 0); }

// Wall-clock time is measured because the main thread's CPU time would miss work done on other
// threads.
#define COVARIANCE_BENCHMARK(name) \
  BENCHMARK(name)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime()
COVARIANCE_BENCHMARK(BM_Hc0);
COVARIANCE_BENCHMARK(BM_Hc1);
COVARIANCE_BENCHMARK(BM_Hc2);
COVARIANCE_BENCHMARK(BM_Hc3);
COVARIANCE_BENCHMARK(BM_Hc4);
COVARIANCE_BENCHMARK(BM_HacQsAndrews91);
COVARIANCE_BENCHMARK(BM_HacQsAndrews91Prewhitened);
COVARIANCE_BENCHMARK(BM_HacBartlettBandwidth4);

}  // namespace

BENCHMARK_MAIN();
