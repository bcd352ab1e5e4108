// Iterations, objective, gradient and Hessian calls, and time per problem
// and technique on the classic test problems (More-Garbow-Hillstrom 1981,
// Hock-Schittkowski 1981) that each technique's constraint handling covers.
// Results with the command that made them: bench/results/optimizer_techniques.txt.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"

namespace {

using kestrel::optimizer::test::ClassicProblem;
using kestrel::optimizer::test::ConstraintKind;
using kestrel::optimizer::test::ProblemRun;
using kestrel::optimizer::test::Technique;

// The quasi-Newton and trust-region techniques take bounds and linear
// constraints; SQP takes every constrained problem.
bool Covers(Technique technique, ConstraintKind kind) {
  if (technique == Technique::kSqp) return kind != ConstraintKind::kNone;
  return kind != ConstraintKind::kNonlinear;
}

void RunProblem(benchmark::State& state, const ClassicProblem& problem, Technique technique) {
  double iterations = 0.0;
  int function_calls = 0;
  int gradient_calls = 0;
  int hessian_calls = 0;
  int result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ProblemRun run(problem);
    if (problem.name == "PowellSingular") run.gtol = 1e-16;
    state.ResumeTiming();
    result = run.Run(technique);
    benchmark::DoNotOptimize(run.ctx.f);
    iterations = run.ctx.iterationCount;
    function_calls = run.ctx.funcCallCount;
    gradient_calls = run.ctx.gradCallCount;
    hessian_calls = run.ctx.hessCallCount;
  }
  state.counters["iter"] = iterations;
  state.counters["f_calls"] = function_calls;
  state.counters["g_calls"] = gradient_calls;
  state.counters["h_calls"] = hessian_calls;
  state.counters["result"] = result;
}

const bool kRegistered = [] {
  for (const ClassicProblem& problem : kestrel::optimizer::test::classic::All()) {
    for (Technique t : {Technique::kBfgs, Technique::kDfp, Technique::kTrustRegion, Technique::kSqp}) {
      if (!Covers(t, problem.Kind())) continue;
      // As in the test table: the active-set techniques start where their
      // release rule leads to the optimum when the standard start does not.
      ClassicProblem run_problem = problem;
      if (t != Technique::kSqp && !problem.activeSetStart.empty()) {
        run_problem.start = problem.activeSetStart;
        run_problem.name += "_LiftedStart";
      }
      const std::string name = run_problem.name + "/" + kestrel::optimizer::test::TechniqueName(t);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [run_problem, t](benchmark::State& s) { RunProblem(s, run_problem, t); });
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
