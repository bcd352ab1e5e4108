// Maximum-likelihood estimation of GARCH models by EstimateGarch on the
// module's own optimiser, on simulated BY groups of 100,000 rows in memory:
//   BM_GarchFitIntercept     y = mu + e, h = omega + alpha e^2 + beta h
//                            (GARCH(1,1) with an intercept), normal errors
//   BM_ArGarchFitStudent     y = b0 + b1 x + v, v AR(1), GARCH(1,1)
//                            innovations with Student t(6) errors (DIST=T)
// Each iteration is one whole EstimateGarch call from the preliminary
// estimates (start checks, the run, the final evaluation, the covariance
// by COVEST=OP). Counters: run_ms, the optimisation alone (the technique's
// own elapsed time), iterations, function and gradient calls.
//
// Run: OPENBLAS_NUM_THREADS=1 taskset -c 2 build/bench/garch_estimation_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "variance/garch_estimation.h"

namespace {

constexpr int kRows = 100000;

double BenchClock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct FitProblem {
  std::vector<std::int32_t> arch{1}, garch{1}, ar;
  std::vector<double> rows;
  std::vector<double> start;
  double mse = 0;
  int width = 0;
  kestrel::variance::GarchEstimationRequest request;
};

// GARCH(1,1) with an intercept: omega 0.1, alpha 0.1, beta 0.85, mu 0.05.
FitProblem& InterceptProblem() {
  static FitProblem p = [] {
    FitProblem f;
    std::mt19937_64 generator(37);
    std::normal_distribution<double> normal;
    double h = 1.0, e = 0;
    double sum = 0, sum2 = 0;
    for (int t = 0; t < kRows; ++t) {
      h = 0.1 + 0.1 * e * e + 0.85 * h;
      e = std::sqrt(h) * normal(generator);
      const double y = 0.05 + e;
      f.rows.insert(f.rows.end(), {1.0, y});
      sum += y;
      sum2 += y * y;
    }
    const double mean = sum / kRows;
    f.mse = (sum2 - kRows * mean * mean) / (kRows - 1);
    f.start = {mean};
    f.width = 2;
    return f;
  }();
  return p;
}

// AR(1)-GARCH(1,1)-t: y = 1 + 0.5 x + v, v_t = 0.4 v_(t-1) + e_t,
// h = 0.2 + 0.15 e^2 + 0.75 h, standardised t(6) errors.
FitProblem& StudentProblem() {
  static FitProblem p = [] {
    FitProblem f;
    f.ar = {1};
    std::mt19937_64 generator(38);
    std::normal_distribution<double> normal;
    std::chi_squared_distribution<double> chi(6.0);
    double h = 1.0, e = 0, v = 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int t = 0; t < kRows; ++t) {
      h = 0.2 + 0.15 * e * e + 0.75 * h;
      const double z = normal(generator) / std::sqrt(chi(generator) / 6.0) / std::sqrt(1.5);
      e = std::sqrt(h) * z;
      v = 0.4 * v + e;
      const double x = normal(generator);
      const double y = 1.0 + 0.5 * x + v;
      f.rows.insert(f.rows.end(), {1.0, x, y});
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    const double n = kRows;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    double sse = 0;
    for (int t = 0; t < kRows; ++t) {
      const double r = f.rows[3 * t + 2] - intercept - slope * f.rows[3 * t + 1];
      sse += r * r;
    }
    f.mse = sse / (n - 2);
    f.start = {intercept, slope, -0.3};  // an AR start as a Yule-Walker fit gives
    f.width = 3;
    return f;
  }();
  return p;
}

kestrel::variance::GarchEstimationRequest RequestOf(FitProblem& f, bool student) {
  kestrel::variance::GarchEstimationRequest r;
  r.settings.arch_lags = f.arch;
  r.settings.garch_lags = f.garch;
  r.settings.ar_lags = f.ar;
  r.settings.regression_count = f.width - 1;
  r.settings.student_t = student;
  r.settings.startup_variance = f.mse;
  r.rows = {f.rows.data(), kRows, f.width};
  r.start = f.start;
  r.start_mse = f.mse;
  r.clock = &BenchClock;
  return r;
}

void RunFit(benchmark::State& state, FitProblem& f, bool student) {
  const kestrel::variance::GarchEstimationRequest request = RequestOf(f, student);
  kestrel::variance::GarchEstimationResult result;
  double run_seconds = 0;
  for (auto _ : state) {
    result = kestrel::variance::EstimateGarch(request);
    run_seconds += result.elapsed_seconds;
    benchmark::DoNotOptimize(result.log_likelihood);
  }
  if (result.status != kestrel::variance::DriverStatus::kEstimatesStand)
    state.SkipWithError("the fit failed");
  state.counters["run_ms"] = 1e3 * run_seconds / static_cast<double>(state.iterations());
  state.counters["iterations"] = result.iterations;
  state.counters["function_calls"] = result.function_calls;
  state.counters["gradient_calls"] = result.gradient_calls;
  state.counters["log_likelihood"] = result.log_likelihood;
}

void BM_GarchFitIntercept(benchmark::State& state) { RunFit(state, InterceptProblem(), false); }
BENCHMARK(BM_GarchFitIntercept)->Unit(benchmark::kMillisecond);

void BM_ArGarchFitStudent(benchmark::State& state) { RunFit(state, StudentProblem(), true); }
BENCHMARK(BM_ArGarchFitStudent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
