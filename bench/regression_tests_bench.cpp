// The regression tests of the series test engine on 100,000 rows of an
// intercept and 10 regressors with AR(1) errors, rows in memory: the Chow
// test at three break points, the predictive Chow test at two, RESET of
// order 3, Jarque-Bera, Godfrey's LM test of order 4 after least squares
// and after an AR(1) fit, and all of them in a row as the fit summary would
// run them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "bench/simulated_rows.h"
#include "diagnostics/series_test_request.h"

namespace {

using kestrel::GodfreyVariant;
using kestrel::SeriesTestKind;
using kestrel::SeriesTestRequest;

constexpr int kRows = 100000;
constexpr int kRegressors = 10;
// With the response this makes 12 values a row, the width SimulatedRows writes for 10 regressors.
constexpr int kColumns = kRegressors + 1;  // with the intercept
constexpr int kOrder = 4;

// Built on the first call and shared by all the benchmarks here.
std::vector<double>& Rows() {
  static std::vector<double> rows = [] {
    // The previous error lives outside the callback and is captured by reference, so it survives
    // from row to row. This relies on the callback running once per row, in row order. Draws of
    // 0.8 and then -0.2 give errors 0.8 and 0.5 * 0.8 - 0.2 = 0.2.
    double e = 0;
    return kestrel_bench::SimulatedRows(
        kRows, kRegressors,
        [&e](std::span<const double> x, kestrel_bench::RowGenerator& generator,
             std::normal_distribution<double>& normal) {
          e = 0.5 * e + normal(generator);
          double y = 1.0 + e;
          for (double v : x) y += 0.5 * v;
          return y;
        });
  }();
  return rows;
}

// The arrays a request works with, owned by the caller so that they last through the timed loop.
// The four result arrays have 8 entries to match the result_capacity of 8 set in Request; change
// them together.
struct Slots {
  std::vector<double> statistics = std::vector<double>(8);
  std::vector<double> pvalues = std::vector<double>(8);
  std::vector<double> df1 = std::vector<double>(8);
  std::vector<double> df2 = std::vector<double>(8);
  std::vector<std::int32_t> breaks;
  std::vector<std::int32_t> ar_lags = {1};
  // One entry for each of the 11 columns and one more for the single autoregressive lag.
  std::vector<double> ar_params = std::vector<double>(kColumns + 1, 0.5);
};

SeriesTestRequest Request(SeriesTestKind kind, std::int32_t variant, Slots& slots) {
  SeriesTestRequest request;
  request.test_kind = kind;
  request.variant = variant;
  request.row_buffer = Rows();
  request.nobs = kRows;
  request.regressor_count = kColumns;
  request.response_count = 1;
  request.result_capacity = 8;
  request.statistics = slots.statistics;
  request.pvalues = slots.pvalues;
  request.extra1 = slots.df1;
  request.extra2 = slots.df2;
  switch (kind) {
    case SeriesTestKind::kChow:
      // The list must be filled before its size and contents go into the request below. Variant 2
      // gets two breaks, any other variant three, so lag_count is 2 or 3.
      slots.breaks = variant == 2 ? std::vector<std::int32_t>{75000, 90000}
                                  : std::vector<std::int32_t>{30000, 50000, 70000};
      request.lag_list_given = 1;
      request.lag_count = static_cast<std::int32_t>(slots.breaks.size());
      request.lags = slots.breaks;
      break;
    case SeriesTestKind::kReset:
      request.reset.order = 3;
      break;
    case SeriesTestKind::kGodfrey:
      request.godfrey.order = kOrder;
      // The check reads the variant stored above. After plain least squares the lags and
      // parameters stay unset.
      if (request.VariantIs(GodfreyVariant::kAfterAutoregressiveFit)) {
        // The last entry belongs to lag 1. Rows draws e(t) = 0.5 e(t-1) + noise, and moving the
        // lagged term to the left side, e(t) - 0.5 e(t-1), turns the coefficient into -0.5.
        slots.ar_params.back() = -0.5;
        request.godfrey.ar_lags = slots.ar_lags;
        request.godfrey.params = slots.ar_params;
      }
      break;
    // Jarque-Bera arrives here and asks for no room in the result arrays.
    default:
      request.result_capacity = 0;
      break;
  }
  return request;
}

void RunTest(benchmark::State& state, SeriesTestKind kind, std::int32_t variant) {
  Slots slots;
  // Forces the data to be simulated before timing starts; otherwise the first iteration would pay
  // for it.
  Rows();
  for (auto _ : state) {
    // A fresh request for each run means that no field altered by one run can reach the next. Its
    // small setup cost is timed too.
    SeriesTestRequest request = Request(kind, variant, slots);
    benchmark::DoNotOptimize(kestrel::RunSeriesTest(request));
    benchmark::DoNotOptimize(slots.statistics.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The last argument is the variant, whose meaning depends on the kind: 2 selects the predictive
// test for Chow and the autoregressive fit for Godfrey.
void BM_Chow3Breaks(benchmark::State& state) { RunTest(state, SeriesTestKind::kChow, 1); }
void BM_PredictiveChow2Breaks(benchmark::State& state) { RunTest(state, SeriesTestKind::kChow, 2); }
void BM_ResetOrder3(benchmark::State& state) { RunTest(state, SeriesTestKind::kReset, 0); }
void BM_JarqueBera(benchmark::State& state) { RunTest(state, SeriesTestKind::kJarqueBera, 0); }
void BM_GodfreyOrder4AfterOls(benchmark::State& state) { RunTest(state, SeriesTestKind::kGodfrey, 1); }
void BM_GodfreyOrder4AfterAr1(benchmark::State& state) { RunTest(state, SeriesTestKind::kGodfrey, 2); }

void BM_AllRegressionTests(benchmark::State& state) {
  Slots slots;
  Rows();
  // The same six pairs as the single benchmarks, so this time can be set against the sum of
  // theirs. They share one Slots, and Request refills the break list whenever a Chow test comes
  // up.
  const std::pair<SeriesTestKind, std::int32_t> tests[] = {
      {SeriesTestKind::kChow, 1},       {SeriesTestKind::kChow, 2},    {SeriesTestKind::kReset, 0},
      {SeriesTestKind::kJarqueBera, 0}, {SeriesTestKind::kGodfrey, 1}, {SeriesTestKind::kGodfrey, 2}};
  for (auto _ : state) {
    for (const auto& [kind, variant] : tests) {
      SeriesTestRequest request = Request(kind, variant, slots);
      benchmark::DoNotOptimize(kestrel::RunSeriesTest(request));
    }
  }
  // Rows are counted once per round of six tests, not once per test, so the rate is that of the
  // whole set.
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_Chow3Breaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PredictiveChow2Breaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResetOrder3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JarqueBera)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GodfreyOrder4AfterOls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GodfreyOrder4AfterAr1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllRegressionTests)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
