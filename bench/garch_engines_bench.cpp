// GARCH estimation on the two engines, on 100,000 simulated rows: the
// module's own optimiser (OPTIMIZER=NLP) and the host's engine through the
// bridge (the default OPTIMIZER=). Models:
//   Garch11        y = b0 + b1 x + e, h_t = omega + alpha e^2_(t-1) + beta h_(t-1), normal
//   Ar1Garch11T    the same with AR(1) errors and Student t innovations (6 df)
//   Egarch11       EGARCH(1,1) errors: ln h_t = 0.05 + 0.2 (|z| - E|z|) - 0.1 z + 0.9 ln h_(t-1)
//   Garch11Rows/N  Garch11 on N rows (10,000 and 1,000,000)
// The own optimiser runs at its default CONVERGE=0.001 and at 1e-5, the
// engine's default gradient criterion. Counters: iter (iterations), f_calls (objective and gradient
// evaluations of the engine: each is one pass over the rows), g_calls (of them with the gradient), loglik
// (the log-likelihood reached). Time is one whole fit. KESTREL_BENCH_ESTIMATES=1 prints each fit's
// estimates in hexadecimal (%a) on standard error. Results with the command that made them:
// bench/results/garch_engines.txt.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "tests/support/bridge_step.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

namespace {

constexpr int kEngineRows = 100000;

// Seconds for the optimiser's time limit (no host clock in a benchmark).
double EngineBenchClock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct EngineBenchData {
  std::vector<double> rows;  // intercept, x, y
  std::vector<double> ols;   // b0, b1
  double mse = 0;
};

EngineBenchData SimulateEngineData(bool ar_errors, bool student, int rows = kEngineRows,
                                   bool exponential = false) {
  EngineBenchData d;
  std::mt19937_64 generator(38);
  std::normal_distribution<double> normal;
  std::chi_squared_distribution<double> chi(6.0);
  double h = 2.0, e = 0, v = 0, z = 0;
  std::vector<double> x(static_cast<std::size_t>(rows)), y(static_cast<std::size_t>(rows));
  for (int t = 0; t < rows; ++t) {
    // EGARCH(1,1): ln h = 0.05 + 0.2 (|z| - E|z|) - 0.1 z + 0.9 ln h, of the
    // shock before.
    h = exponential ? std::exp(0.05 + 0.2 * (std::fabs(z) - std::sqrt(2.0 / 3.141592653589793)) - 0.1 * z +
                               0.9 * std::log(h))
                    : 0.3 + 0.15 * e * e + 0.75 * h;
    z = normal(generator);
    if (student) z = z / std::sqrt(chi(generator) / 6.0) / std::sqrt(6.0 / 4.0);
    e = std::sqrt(h) * z;
    v = ar_errors ? 0.5 * v + e : e;
    x[static_cast<std::size_t>(t)] = normal(generator);
    y[static_cast<std::size_t>(t)] = 2.0 + 0.7 * x[static_cast<std::size_t>(t)] + v;
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int t = 0; t < rows; ++t) {
    const auto u = static_cast<std::size_t>(t);
    sx += x[u];
    sy += y[u];
    sxx += x[u] * x[u];
    sxy += x[u] * y[u];
  }
  const double n = rows;
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / n;
  double sse = 0;
  for (int t = 0; t < rows; ++t) {
    const auto u = static_cast<std::size_t>(t);
    const double r = y[u] - intercept - slope * x[u];
    sse += r * r;
    d.rows.insert(d.rows.end(), {1.0, x[u], y[u]});
  }
  d.ols = {intercept, slope};
  d.mse = sse / (n - 2);
  return d;
}

// One fit of `d` (rows of intercept, x, y) per iteration.
void FitDataOnEngine(benchmark::State& state, const EngineBenchData& d, bool ar_errors, bool student,
                     bool bridge_engine, double converge = 0.001, bool exponential = false) {
  const auto rows = static_cast<std::int64_t>(d.rows.size() / 3);
  testing_support::BridgeStep step;
  if (!step.loaded()) {
    state.SkipWithError("the bridge module did not load");
    return;
  }

  const std::vector<std::int32_t> arch{1}, garch_lags{1}, ar{1};
  kestrel::variance::GarchEstimationRequest request;
  request.settings.arch_lags = arch;
  request.settings.garch_lags = garch_lags;
  if (ar_errors) request.settings.ar_lags = ar;
  request.settings.student_t = student;
  request.settings.regression_count = 2;
  if (exponential) request.settings.type = kestrel::variance::VarianceModelType::kEgarch;
  request.settings.startup_variance = d.mse;
  request.rows = {d.rows.data(), rows, 3};
  std::vector<double> start = d.ols;
  if (ar_errors) start.push_back(0.0);
  request.start = start;
  request.start_mse = d.mse;
  request.converge = converge;
  request.printing = false;
  request.clock = &EngineBenchClock;
  request.preparation_findings = nullptr;  // the optimiser's findings are not wanted
  kestrel::variance::EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  kestrel::variance::EngineBridgeSolver solver(settings);
  if (bridge_engine) request.engine = &solver;

  kestrel::variance::GarchEstimationResult result;
  // The first solve of a process loads the engine's libraries (once a run,
  // as nuv's start-up did before they became a module of their own): one
  // fit before the timed ones keeps that out of the figures of a fit.
  if (bridge_engine) result = kestrel::variance::EstimateGarch(request);
  for (auto _ : state) {
    result = kestrel::variance::EstimateGarch(request);
    benchmark::DoNotOptimize(result.log_likelihood);
  }
  state.counters["iter"] = result.iterations;
  state.counters["f_calls"] = result.function_calls;
  state.counters["g_calls"] = result.gradient_calls;
  state.counters["loglik"] = result.log_likelihood;
  state.counters["status"] = static_cast<double>(static_cast<int>(result.status));
  // With KESTREL_BENCH_ESTIMATES set, the estimates and the log-likelihood to
  // the last bit (%a) on standard error: two builds' fits compare with diff.
  if (std::getenv("KESTREL_BENCH_ESTIMATES") != nullptr) {
    std::fprintf(stderr, "%s rows=%lld ar=%d t=%d egarch=%d converge=%g", bridge_engine ? "engine" : "own",
                 static_cast<long long>(rows), ar_errors ? 1 : 0, student ? 1 : 0, exponential ? 1 : 0,
                 converge);
    for (const double estimate : result.estimates) std::fprintf(stderr, " %a", estimate);
    std::fprintf(stderr, " loglik %a\n", result.log_likelihood);
  }
}

void FitOnEngine(benchmark::State& state, bool ar_errors, bool student, bool bridge_engine,
                 double converge = 0.001) {
  static const EngineBenchData garch = SimulateEngineData(false, false);
  static const EngineBenchData ar_t = SimulateEngineData(true, true);
  FitDataOnEngine(state, ar_errors ? ar_t : garch, ar_errors, student, bridge_engine, converge);
}

// GARCH(1,1) on range(0) rows, the own optimiser at its default CONVERGE=
// (0.001) against the engine at its own default criterion (1e-5): the two
// paths a user gets with and without OPTIMIZER=NLP.
const EngineBenchData& GarchRows(int rows) {
  static std::map<int, EngineBenchData> made;
  auto found = made.find(rows);
  if (found == made.end()) found = made.emplace(rows, SimulateEngineData(false, false, rows)).first;
  return found->second;
}
void BM_Garch11Rows_OwnOptimizer(benchmark::State& s) {
  FitDataOnEngine(s, GarchRows(static_cast<int>(s.range(0))), false, false, false);
}
void BM_Garch11Rows_Bridge(benchmark::State& s) {
  FitDataOnEngine(s, GarchRows(static_cast<int>(s.range(0))), false, false, true);
}
const EngineBenchData& EgarchData() {
  static const EngineBenchData d = SimulateEngineData(false, false, kEngineRows, true);
  return d;
}
void BM_Egarch11_OwnOptimizer(benchmark::State& s) {
  FitDataOnEngine(s, EgarchData(), false, false, false, 0.001, true);
}
// At CONVERGE=1e-8, where the own optimiser's first run can end by the
// objective's change rather than a gradient test, and a second run from
// the first end's variance parameters is tried.
void BM_Egarch11_OwnOptimizerConverge1e8(benchmark::State& s) {
  FitDataOnEngine(s, EgarchData(), false, false, false, 1e-8, true);
}
// At the engine's own default criterion (1e-5): what the own optimiser
// costs where it is asked to end as close to the maximum as the engine.
void BM_Egarch11_OwnOptimizerConverge1e5(benchmark::State& s) {
  FitDataOnEngine(s, EgarchData(), false, false, false, 1e-5, true);
}
void BM_Egarch11_Bridge(benchmark::State& s) {
  FitDataOnEngine(s, EgarchData(), false, false, true, 0.001, true);
}

void BM_Garch11_OwnOptimizer(benchmark::State& s) { FitOnEngine(s, false, false, false); }
void BM_Garch11_OwnOptimizerConverge1e5(benchmark::State& s) { FitOnEngine(s, false, false, false, 1e-5); }
void BM_Garch11_Bridge(benchmark::State& s) { FitOnEngine(s, false, false, true); }
void BM_Ar1Garch11T_OwnOptimizer(benchmark::State& s) { FitOnEngine(s, true, true, false); }
void BM_Ar1Garch11T_OwnOptimizerConverge1e5(benchmark::State& s) { FitOnEngine(s, true, true, false, 1e-5); }
void BM_Ar1Garch11T_Bridge(benchmark::State& s) { FitOnEngine(s, true, true, true); }

BENCHMARK(BM_Garch11_OwnOptimizer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Garch11_OwnOptimizerConverge1e5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Garch11_Bridge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ar1Garch11T_OwnOptimizer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ar1Garch11T_OwnOptimizerConverge1e5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ar1Garch11T_Bridge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Egarch11_OwnOptimizer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Egarch11_OwnOptimizerConverge1e5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Egarch11_OwnOptimizerConverge1e8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Egarch11_Bridge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Garch11Rows_OwnOptimizer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(10000)
    ->Arg(1000000);
BENCHMARK(BM_Garch11Rows_Bridge)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
