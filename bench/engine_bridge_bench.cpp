// The engine of the bridge module (Ipopt) on the classic test problems of
// the optimiser's own benchmark (More-Garbow-Hillstrom 1981,
// Hock-Schittkowski 1981), described through the bridge records as the
// procedure describes a problem: iterations, objective and gradient calls,
// Hessian callback calls (trust region), time, the run's code and the
// distance of the objective from the published optimum.
// Results with the command that made them: bench/results/engine_bridge.txt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interface/engine_bridge.h"
#include "tests/optimizer/classic_problems.h"
#include "tests/support/bridge_step.h"

namespace {

using kestrel::optimizer::test::ClassicProblem;

// State of one benchmark run that the callbacks share. The engine and the callbacks meet in x: its
// address goes out as options.parameters, and each callback evaluates at whatever x holds when it
// is called. The three other vectors are scratch space for the Hessian differences.
struct BenchProblem {
  const ClassicProblem* problem = nullptr;
  std::vector<double> x;
  std::vector<double> work;
  std::vector<double> gradient_plus;
  std::vector<double> gradient_minus;
  int gradient_calls = 0;
  int hessian_calls = 0;
};

// Gets back the object that RunOnEngine handed over as options.run_state. The cast is unchecked,
// so run_state must point to a BenchProblem that outlives the run.
BenchProblem& BenchProblemOf(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  return *static_cast<BenchProblem*>(problem->user->run_state);
}

int BenchObjective(nuv::EngineBridgeRecord* bridge) {
  auto* record = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  BenchProblem& p = BenchProblemOf(bridge);
  // The objective callback counts in the bridge's own record, which is read after the run as
  // f_calls; the gradient and Hessian callbacks count in BenchProblem instead.
  record->evaluation->call_count += 1;
  record->user->objective = p.problem->f(p.x.data());
  return 0;
}

int BenchObjectiveGradient(nuv::EngineBridgeRecord* bridge) {
  auto* record = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  BenchProblem& p = BenchProblemOf(bridge);
  ++p.gradient_calls;
  // The objective is stored along with the gradient, so both belong to the same x.
  record->user->objective = p.problem->f(p.x.data());
  p.problem->gradient(p.x.data(), record->user->gradient);
  return 0;
}

// The trust region's matrix: central differences of the analytic gradient
// (as the procedure's callback hands over a matrix of its own making).
int BenchHessian(nuv::EngineBridgeRecord* bridge) {
  // Each call costs 2n gradient evaluations. They go straight to the problem's function, so
  // g_calls does not include them.
  auto* record = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  BenchProblem& p = BenchProblemOf(bridge);
  ++p.hessian_calls;
  const int n = p.problem->n;
  std::vector<double> full(static_cast<std::size_t>(n * n));
  // The differences shift a copy, so x stays at the engine's current point.
  p.work = p.x;
  for (int j = 0; j < n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    // The step grows with the coordinate but is never below 1e-6: x = 250 gives 2.5e-4, while x =
    // 0.5 or 0 gives 1e-6.
    const double h = 1e-6 * std::max(1.0, std::fabs(p.x[uj]));
    p.work[uj] = p.x[uj] + h;
    p.problem->gradient(p.work.data(), p.gradient_plus.data());
    p.work[uj] = p.x[uj] - h;
    p.problem->gradient(p.work.data(), p.gradient_minus.data());
    // Put back from x rather than by adding h, so no rounding carries over into the next column.
    p.work[uj] = p.x[uj];
    for (int i = 0; i < n; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      full[ui * static_cast<std::size_t>(n) + uj] = (p.gradient_plus[ui] - p.gradient_minus[ui]) / (2 * h);
    }
  }
  // Lower triangle row by row; for n = 3 the order is (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
  // The differences of (i,j) and (j,i) need not agree to the last bit, so their mean is stored.
  double* packed = record->result_matrix->packed;
  for (int i = 0, k = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      packed[k] = 0.5 *
                  (full[static_cast<std::size_t>(i * n + j)] + full[static_cast<std::size_t>(j * n + i)]);
    }
  }
  return 0;
}

int BenchRow(nuv::EngineBridgeRecord* bridge, std::int32_t row, double* coefficients, double* rhs) {
  const BenchProblem& p = BenchProblemOf(bridge);
  const auto& rows = p.problem->rows;
  // Zeros first: a row with fewer than n coefficients keeps them in the remaining places, and an
  // index out of range yields a row of zeros with rhs left as it was.
  std::fill(coefficients, coefficients + p.problem->n, 0.0);
  if (row < 0 || row >= static_cast<int>(rows.size())) return 0;
  const auto& r = rows[static_cast<std::size_t>(row)];
  std::copy(r.a.begin(), r.a.end(), coefficients);
  *rhs = r.b;
  return 0;
}

int BenchNonlinear(nuv::EngineBridgeRecord* bridge) {
  auto* record = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  const BenchProblem& p = BenchProblemOf(bridge);
  p.problem->constraints(p.x.data(), record->nonlinear_values);
  return 0;
}

void RunOnEngine(benchmark::State& state, const ClassicProblem& problem, std::int32_t technique) {
  testing_support::BridgeStep step;
  if (!step.loaded()) {
    state.SkipWithError("the bridge module did not load");
    return;
  }
  nuv::EngineBridgeRecord& bridge = *step.bridge();
  nuv::EngineBridgeCallbacks callbacks{};
  callbacks.objective = &BenchObjective;
  callbacks.objective_gradient = &BenchObjectiveGradient;
  callbacks.hessian = &BenchHessian;
  // The constraint callbacks are set only for problems that have such constraints; otherwise they
  // stay null from the value initialisation above.
  if (!problem.rows.empty()) callbacks.linear_row = &BenchRow;
  if (problem.nonlinearCount > 0) callbacks.nonlinear_constraints = &BenchNonlinear;
  bridge.callbacks = &callbacks;
  const double infinity = std::numeric_limits<double>::infinity();
  // A problem without bounds gets infinite ones, so the bounds switch can be on for all problems.
  std::vector<double> lower = problem.lower.empty() ? std::vector<double>(problem.n, -infinity)
                                                    : problem.lower;
  std::vector<double> upper = problem.upper.empty() ? std::vector<double>(problem.n, infinity)
                                                    : problem.upper;
  // Only the number of equalities is passed on; BenchRow does not report which rows they are.
  const int equalities = static_cast<int>(
      std::count_if(problem.rows.begin(), problem.rows.end(), [](const auto& r) { return r.equality; }));

  BenchProblem p;
  p.problem = &problem;
  p.work.resize(static_cast<std::size_t>(problem.n));
  // The gradient function writes through bare pointers, so these must already have n elements.
  p.gradient_plus.resize(p.work.size());
  p.gradient_minus.resize(p.work.size());
  int code = 0;
  int iterations = 0;
  int calls = 0;
  double objective = 0;
  for (auto _ : state) {
    // The run leaves its solution in x, so each iteration starts again from the published start.
    // This must come before options.parameters is set, because the first assignment allocates x.
    p.x = problem.start;
    // Cleared for each run, so the counters describe the last run and not the sum over the
    // iterations.
    p.hessian_calls = 0;
    p.gradient_calls = 0;
    // The order is reset, fill in the options, set_up, run. The options are filled in anew after
    // every reset, within the timed loop.
    bridge.operations->reset(&bridge);
    nuv::BridgeOptionsRecord& options = *bridge.options;
    options.bounds_switch = 1;
    options.lower_bounds = lower.data();
    options.upper_bounds = upper.data();
    if (!problem.rows.empty()) {
      options.linear_switch = 1;
      options.linear_rows = static_cast<std::int32_t>(problem.rows.size());
      options.linear_equalities = equalities;
    }
    if (problem.nonlinearCount > 0) {
      options.nonlinear_switch = 1;
      options.nonlinear_count = problem.nonlinearCount;
      options.nonlinear_equalities = problem.nonlinearEqualities;
    }
    options.technique = technique;
    options.parameters = p.x.data();
    options.run_state = &p;
    options.iteration_limit = 500.0;
    options.call_limit = 10000.0;
    bridge.operations->set_up(&bridge, problem.n);
    code = bridge.operations->run(&bridge);
    const auto* record = static_cast<const nuv::BridgeProblemRecord*>(bridge.problem);
    iterations = record->evaluation->iteration_count;
    calls = record->evaluation->call_count;
    // The procedure's parameter vector holds the solution after the run.
    objective = problem.f(p.x.data());
    benchmark::DoNotOptimize(objective);
  }
  state.counters["iter"] = iterations;
  state.counters["f_calls"] = calls;
  state.counters["g_calls"] = p.gradient_calls;
  state.counters["h_calls"] = p.hessian_calls;
  state.counters["code"] = code;
  // Absolute distance, whereas f_ok scales its tolerance by the optimum with a floor of 1: an
  // optimum of 0 allows 1e-6, one of 500 allows 5e-4.
  state.counters["f_error"] = std::fabs(objective - problem.optimum);
  // 1 when the objective is the published optimum to 1e-6 relative.
  state.counters["f_ok"] = std::fabs(objective - problem.optimum) <=
                           1e-6 * std::max(1.0, std::fabs(problem.optimum));
}

// The initialiser registers the benchmarks before main starts, as the list is known only at run
// time. Each lambda holds its own copy of the problem, since it runs long after this loop has
// ended.
const bool kRegistered = [] {
  for (const ClassicProblem& problem : kestrel::optimizer::test::classic::All()) {
    const std::string quasi_newton = problem.name + "/QuasiNewton";
    benchmark::RegisterBenchmark(quasi_newton.c_str(), [problem](benchmark::State& s) {
      RunOnEngine(s, problem, nuv::kBridgeTechniqueQuasiNewton);
    });
    if (problem.nonlinearCount > 0) continue;  // the trust region takes no nonlinear constraint
    const std::string trust_region = problem.name + "/TrustRegion";
    benchmark::RegisterBenchmark(trust_region.c_str(), [problem](benchmark::State& s) {
      RunOnEngine(s, problem, nuv::kBridgeTechniqueTrustRegion);
    });
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
