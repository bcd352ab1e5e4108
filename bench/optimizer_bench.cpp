// Throughput of the optimiser's per-iteration numerics: factoring a packed
// Hessian (plain and with diagonal pivoting), solving with the factor, and
// a central difference gradient (2n objective calls of a cheap objective,
// so the differencing overhead itself is measured).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "optimizer/context/evaluation.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/difference_gradient.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/packed_kernels.h"

namespace {

using kestrel::optimizer::OptimizerContext;

// Packed B'B + n I for a random n x n matrix B.
std::vector<double> RandomSpd(int n, unsigned seed) {
  // The seed is fixed by the caller, so a given order n produces the same matrix on every run and
  // timings can be compared.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> b(static_cast<std::size_t>(n) * n);
  for (double& x : b) x = normal(rng);
  std::vector<double> packed(kestrel::optimizer::PackedSize(n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += b[k * n + i] * b[k * n + j];
      packed[kestrel::optimizer::PackedIndex(i, j)] = s;
    }
  }
  return packed;
}

void BM_FactorAndSolve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The second argument is cast straight to FactorKind below, so it must be the number of a real
  // enumerator.
  const int mode = static_cast<int>(state.range(1));
  const std::vector<double> original = RandomSpd(n, 11);
  std::vector<double> factor(original.size());
  std::vector<double> v(static_cast<std::size_t>(n), 1.0);
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  OptimizerContext ctx;
  ctx.pivotOrder = order;
  for (auto _ : state) {
    // The factor is written over its own input, so each iteration has to start from the untouched
    // matrix. This copy is inside the timed region.
    factor = original;
    double log_det = 0.0;
    benchmark::DoNotOptimize(kestrel::optimizer::FactorHessian(
        ctx.Shape(), ctx.Settings(), ctx.Work(), static_cast<kestrel::optimizer::FactorKind>(mode), n, 1e-8,
        log_det, std::span<double>(factor), std::span<double>(factor)));
    benchmark::DoNotOptimize(
        kestrel::optimizer::SolveWithFactor(ctx.Shape(), ctx.Settings(), ctx.Work(),
                                            static_cast<kestrel::optimizer::FactorKind>(mode), n, factor, v));
  }
}
BENCHMARK(BM_FactorAndSolve)->ArgsProduct({{10, 50, 200}, {2, 4}});

// Extended Rosenbrock: sum over pairs of 100 (x2 - x1^2)^2 + (1 - x1)^2.
double ExtendedRosenbrock(std::span<const double> x) {
  double f = 0.0;
  // The bound i + 1 < size leaves out the last variable of an odd-length x and gives 0 for an
  // empty one. The pair (-1.2, -1.2) has a = -2.64 and b = 2.2, so it adds 696.96 + 4.84 = 701.8.
  for (std::size_t i = 0; i + 1 < x.size(); i += 2) {
    const double a = x[i + 1] - x[i] * x[i];
    const double b = 1.0 - x[i];
    f += 100.0 * a * a + b * b;
  }
  return f;
}

// Offers the objective and no derivatives, which leaves the gradient to be found by differencing.
class ExtendedRosenbrockValues final : public kestrel::optimizer::ProblemEvaluator {
 public:
  bool Provides(kestrel::optimizer::EvalTarget target) const override {
    return target == kestrel::optimizer::EvalTarget::kObjective;
  }
  kestrel::optimizer::EvalStatus Evaluate(const kestrel::optimizer::Evaluation& e) override {
    *e.objective = ExtendedRosenbrock(e.x);
    return kestrel::optimizer::EvalStatus::kOk;
  }
};

void BM_CentralDifferenceGradient(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> x(static_cast<std::size_t>(n), -1.2), g(static_cast<std::size_t>(n)),
      work(static_cast<std::size_t>(n)), values(2);
  OptimizerContext ctx;
  ctx.paramCount = n;
  ctx.scalarObjective = 1;
  ctx.x = x;
  ctx.gradient = g;
  ctx.diffVector = work;
  ctx.functionValues = values;
  ExtendedRosenbrockValues evaluator;
  ctx.evaluator = &evaluator;
  // The loop calls only the gradient routine, so the objective at the base point is filled in
  // beforehand.
  ctx.f = ExtendedRosenbrock(x);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kestrel::optimizer::EstimateGradientCentral(kestrel::optimizer::DifferencePartsOf(ctx)));
  }
  // Computed from n, not counted: two calls per parameter, so 20 for n = 10 and 200 for n = 100.
  state.counters["objective_calls"] = 2.0 * n;
}
BENCHMARK(BM_CentralDifferenceGradient)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
