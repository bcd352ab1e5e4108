// The GARCH-family likelihood and its analytic derivatives on a simulated
// BY group held in memory: 100,000 rows of an intercept, one regressor and
// a response whose errors follow an AR(1) process with GARCH(1,1)
// innovations. Model: y = b0 + b1 x + v, v_t = 0.5 v_(t-1) + e_t (module
// sign: phi = -0.5), h_t = omega + alpha e^2_(t-1) + beta h_(t-1).
//   BM_GarchLikelihood              one log-likelihood evaluation
//   BM_GarchLikelihoodGradient      one pass: log-likelihood and analytic
//                                   gradient
//   BM_GarchLikelihoodGradientOpg   one pass: log-likelihood, analytic
//                                   gradient and outer-product matrix
//   BM_Garch11NoArLikelihood        one log-likelihood evaluation (with MAE
//                                   and MAPE),
//   BM_Garch11NoArLogLikelihood     one of log L alone (the optimiser's),
//   BM_Garch11NoArGradient          and one pass with the gradient of
//                                   GARCH(1,1) without AR errors (5
//                                   parameters: the model of the whole-step
//                                   GARCH(1,1) runs)
//   BM_Garch21GradientOpg           the same pass under GARCH(2,1) (alpha_2
//                                   = 0.05, alpha_1 = 0.1): a model the
//                                   register-held GARCH(1,1) loop does not
//                                   take, so every row runs in the general
//                                   row loop
// The counter "ns_per_row" is the time of one pass divided by the rows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "variance/garch_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_workspace.h"

namespace {

constexpr int kRows = 100000;

struct GarchProblem {
  std::vector<std::int32_t> arch, ar, garch{1};
  kestrel::variance::VarianceModelSettings settings;
  std::vector<double> rows;   // intercept, x, y
  std::vector<double> theta;  // b0, b1, phi, omega, the alphas, beta
  kestrel::variance::VarianceRows block;

  GarchProblem(std::vector<std::int32_t> arch_lags, std::vector<double> parameters,
               std::vector<std::int32_t> ar_lags = {1})
      : arch(std::move(arch_lags)), ar(std::move(ar_lags)), theta(std::move(parameters)) {
    settings.arch_lags = arch;
    settings.garch_lags = garch;
    settings.ar_lags = ar;
    settings.regression_count = 2;
    settings.startup_variance = 2.0;
    std::mt19937_64 generator(36);
    std::normal_distribution<double> normal;
    double h = 2.0, e = 0, v = 0;
    rows.reserve(3 * kRows);
    for (int t = 0; t < kRows; ++t) {
      h = 0.3 + 0.15 * e * e + 0.75 * h;
      e = std::sqrt(h) * normal(generator);
      v = 0.5 * v + e;
      const double x = normal(generator);
      rows.insert(rows.end(), {1.0, x, 2.0 + 0.7 * x + v});
    }
    block = {rows.data(), kRows, 3};
  }
};

GarchProblem& Problem() {
  static GarchProblem problem({1}, {2.0, 0.7, -0.5, 0.3, 0.15, 0.75});
  return problem;
}

GarchProblem& NoArProblem() {
  static GarchProblem problem({1}, {2.0, 0.7, 0.3, 0.15, 0.75}, {});
  return problem;
}

GarchProblem& Garch21Problem() {
  static GarchProblem problem({1, 2}, {2.0, 0.7, -0.5, 0.3, 0.1, 0.05, 0.75});
  return problem;
}

// Nanoseconds per row of one pass.
void SetCostPerRow(benchmark::State& state) {
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LikelihoodPass(benchmark::State& state, GarchProblem& p) {
  kestrel::variance::VarianceWorkspace work;
  work.Configure(p.settings);
  for (auto _ : state) {
    const auto r = kestrel::variance::EvaluateVarianceLikelihood(p.settings, p.theta, p.block, work, false);
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  SetCostPerRow(state);
}

void BM_GarchLikelihood(benchmark::State& state) { LikelihoodPass(state, Problem()); }
BENCHMARK(BM_GarchLikelihood)->Unit(benchmark::kMillisecond);

void GradientPass(benchmark::State& state, GarchProblem& p) {
  kestrel::variance::VarianceWorkspace work;
  work.Configure(p.settings);
  std::vector<double> gradient(p.theta.size());
  for (auto _ : state) {
    const auto r = kestrel::variance::ComputeLikelihoodDerivatives(p.settings, p.theta, p.block, work,
                                                                   {gradient, {}, {}});
    benchmark::DoNotOptimize(r.log_likelihood);
    benchmark::DoNotOptimize(gradient.data());
  }
  SetCostPerRow(state);
}

void BM_GarchLikelihoodGradient(benchmark::State& state) { GradientPass(state, Problem()); }
BENCHMARK(BM_GarchLikelihoodGradient)->Unit(benchmark::kMillisecond);

void BM_Garch11NoArLikelihood(benchmark::State& state) { LikelihoodPass(state, NoArProblem()); }
BENCHMARK(BM_Garch11NoArLikelihood)->Unit(benchmark::kMillisecond);

void BM_Garch11NoArLogLikelihood(benchmark::State& state) {
  GarchProblem& p = NoArProblem();
  kestrel::variance::VarianceWorkspace work;
  work.Configure(p.settings);
  for (auto _ : state) {
    const auto r = kestrel::variance::EvaluateVarianceLogLikelihood(p.settings, p.theta, p.block, work);
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  SetCostPerRow(state);
}
BENCHMARK(BM_Garch11NoArLogLikelihood)->Unit(benchmark::kMillisecond);

void BM_Garch11NoArGradient(benchmark::State& state) { GradientPass(state, NoArProblem()); }
BENCHMARK(BM_Garch11NoArGradient)->Unit(benchmark::kMillisecond);

void GradientOpgPass(benchmark::State& state, GarchProblem& p) {
  kestrel::variance::VarianceWorkspace work;
  work.Configure(p.settings);
  std::vector<double> gradient(p.theta.size()), packed(p.theta.size() * (p.theta.size() + 1) / 2);
  for (auto _ : state) {
    const auto r = kestrel::variance::ComputeLikelihoodDerivatives(p.settings, p.theta, p.block, work,
                                                                   {gradient, packed, {}});
    if (!r.ok) state.SkipWithError("the derivative pass failed");
    benchmark::DoNotOptimize(r.log_likelihood);
    benchmark::DoNotOptimize(gradient.data());
  }
  SetCostPerRow(state);
}

void BM_GarchLikelihoodGradientOpg(benchmark::State& state) { GradientOpgPass(state, Problem()); }
BENCHMARK(BM_GarchLikelihoodGradientOpg)->Unit(benchmark::kMillisecond);

void BM_Garch21GradientOpg(benchmark::State& state) { GradientOpgPass(state, Garch21Problem()); }
BENCHMARK(BM_Garch21GradientOpg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
