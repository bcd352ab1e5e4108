// GARCH-family models with a nested CLASS effect: 6,000 rows, CLASS a of 5
// levels, b nested in a with 40 levels each (200 columns of b(a)), a
// regressor x: 207 regression columns, one 1 among each effect's columns
// in a row. EGARCH(1,1) and PGARCH(1,1) variances.
//   BM_ClassGarchLikelihood/<type>/<rows read>   one log-likelihood pass
//   BM_ClassGarchGradient/<type>/<rows read>     one pass: log L and gradient
//   BM_ClassGarchHessian/<type>                  the covariance's difference
//                                                Hessian (2n gradient passes)
//   BM_ClassGarchWholeStep/<program>             the KESTREL step through the
//                                                host (CSV, least squares, fit,
//                                                tables); the same model
//                                                without the CLASS effect too
// <rows read>: 0 the dense rows, 1 the listing of their nonzero entries
// (variance/listed_regressors.h), which every fit uses for such a design.
// The counter "ns_per_row" is the time of one pass divided by the rows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/core/listing.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"
#include "variance/garch_likelihood.h"
#include "variance/garch_likelihood_model.h"
#include "variance/likelihood_derivatives.h"
#include "variance/likelihood_objective.h"
#include "variance/listed_regressors.h"

namespace {

namespace v = kestrel::variance;

constexpr int kRows = 6000;
constexpr int kOuterLevels = 5;
constexpr int kInnerLevels = 40;
constexpr int kColumns = 1 + kOuterLevels + kOuterLevels * kInnerLevels + 1;  // intercept, a, b(a), x

struct ClassData {
  std::vector<int> a, b;
  std::vector<double> x, y;
};

// y = 1 + 0.3 a + effect(a, b) + 0.5 x + e, e with a GARCH(1,1) variance.
ClassData MakeData() {
  ClassData d;
  std::mt19937_64 generator(75);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> outer(0, kOuterLevels - 1);
  std::uniform_int_distribution<int> inner(0, kInnerLevels - 1);
  std::vector<double> effect(kOuterLevels * kInnerLevels);
  for (double& e : effect) e = normal(generator);
  double h = 0.5;
  double e = 0;
  for (int t = 0; t < kRows; ++t) {
    const int a = outer(generator);
    const int b = inner(generator);
    const double x = normal(generator);
    h = 0.05 + 0.1 * e * e + 0.85 * h;
    e = std::sqrt(h) * normal(generator);
    d.a.push_back(a);
    d.b.push_back(b);
    d.x.push_back(x);
    d.y.push_back(1.0 + 0.3 * a + effect[static_cast<std::size_t>(a * kInnerLevels + b)] + 0.5 * x + e);
  }
  return d;
}

struct ClassProblem {
  v::VarianceModelSettings settings;
  std::vector<std::int32_t> arch{1}, garch{1};
  std::vector<double> rows;
  std::vector<double> theta;
  v::VarianceRows block;
  std::unique_ptr<const v::ListedRegressors> listing;

  explicit ClassProblem(v::VarianceModelType type) {
    const ClassData d = MakeData();
    settings.type = type;
    settings.garch_kind = v::GarchKind::kNoConstraint;
    settings.arch_lags = arch;
    settings.garch_lags = garch;
    settings.regression_count = kColumns;
    settings.startup_variance = 1.0;
    settings.initial_arch_value = 1.0;
    settings.initial_variance = 1.0;
    for (int t = 0; t < kRows; ++t) {
      const std::size_t at = rows.size();
      rows.resize(at + kColumns + 1, 0.0);
      const std::size_t ut = static_cast<std::size_t>(t);
      rows[at] = 1.0;
      rows[at + 1 + static_cast<std::size_t>(d.a[ut])] = 1.0;
      rows[at + 1 + kOuterLevels + static_cast<std::size_t>(d.a[ut] * kInnerLevels + d.b[ut])] = 1.0;
      rows[at + kColumns - 1] = d.x[ut];
      rows[at + kColumns] = d.y[ut];
    }
    block = {rows.data(), kRows, kColumns + 1};
    theta.assign(kColumns, 0.0);
    theta[0] = 1.0;
    theta[kColumns - 1] = 0.5;
    if (type == v::VarianceModelType::kEgarch) {
      theta.insert(theta.end(), {-0.1, 0.15, 0.9, -0.05});  // omega, alpha, beta, theta
    } else {
      theta.insert(theta.end(), {0.05, 0.1, 0.1, 0.85, 1.0});  // omega, alpha, psi, beta, lambda
    }
    listing = v::ListSparseRegressors(block, kColumns, settings.RowLength());
  }

  v::VarianceRows Rows(bool listed) const {
    v::VarianceRows r = block;
    r.listed = listed ? listing.get() : nullptr;
    return r;
  }
};

const ClassProblem& Problem(int type) {
  static const ClassProblem egarch(v::VarianceModelType::kEgarch);
  static const ClassProblem pgarch(v::VarianceModelType::kPgarch);
  return type == 0 ? egarch : pgarch;
}

void SetLabels(benchmark::State& state, int type) { state.SetLabel(type == 0 ? "EGARCH" : "PGARCH"); }

void BM_ClassGarchLikelihood(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const ClassProblem& p = Problem(type);
  const v::VarianceRows rows = p.Rows(state.range(1) != 0);
  v::VarianceWorkspace work;
  work.Configure(p.settings);
  for (auto _ : state) {
    const v::LikelihoodResult r = v::EvaluateVarianceLikelihood(p.settings, p.theta, rows, work, false);
    if (!r.ok) state.SkipWithError("the likelihood failed");
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  SetLabels(state, type);
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassGarchLikelihood)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_ClassGarchGradient(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const ClassProblem& p = Problem(type);
  const v::VarianceRows rows = p.Rows(state.range(1) != 0);
  v::VarianceWorkspace work;
  work.Configure(p.settings);
  std::vector<double> gradient(p.theta.size());
  for (auto _ : state) {
    v::DerivativeOutputs out;
    out.gradient = gradient;
    const v::DerivativeResult r = v::ComputeLikelihoodDerivatives(p.settings, p.theta, rows, work, out);
    if (!r.ok) state.SkipWithError("the derivative pass failed");
    benchmark::DoNotOptimize(gradient.data());
  }
  SetLabels(state, type);
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassGarchGradient)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The pass of the OPG covariance (PGARCH's default): the gradient and the
// outer product of the scores, listed rows.
//   BM_ClassGarchOuterProduct/<type>
void BM_ClassGarchOuterProduct(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const ClassProblem& p = Problem(type);
  const v::VarianceRows rows = p.Rows(true);
  v::VarianceWorkspace work;
  work.Configure(p.settings);
  const std::size_t n = p.theta.size();
  std::vector<double> gradient(n), packed(n * (n + 1) / 2);
  for (auto _ : state) {
    v::DerivativeOutputs out;
    out.gradient = gradient;
    out.outer_product = packed;
    const v::DerivativeResult r = v::ComputeLikelihoodDerivatives(p.settings, p.theta, rows, work, out);
    if (!r.ok) state.SkipWithError("the derivative pass failed");
    benchmark::DoNotOptimize(packed.data());
  }
  SetLabels(state, type);
}
BENCHMARK(BM_ClassGarchOuterProduct)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ClassGarchHessian(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const ClassProblem& p = Problem(type);
  v::GarchLikelihoodModel model(p.settings, p.block);
  const std::size_t n = p.theta.size();
  std::vector<double> packed(n * (n + 1) / 2), work(3 * n);
  for (auto _ : state) {
    if (!v::DifferenceLikelihoodHessian(model, p.theta, packed, work))
      state.SkipWithError("the Hessian failed");
    benchmark::DoNotOptimize(packed.data());
  }
  SetLabels(state, type);
}
BENCHMARK(BM_ClassGarchHessian)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The data set as CSV in a folder of its own, written once.
std::filesystem::path WriteClassData() {
  static const std::filesystem::path directory = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kestrel_class_garch_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const ClassData d = MakeData();
    std::ofstream out(dir / "nested.csv");
    out.precision(17);
    out << "a,b,x,y\n";
    for (int t = 0; t < kRows; ++t) {
      const std::size_t ut = static_cast<std::size_t>(t);
      out << d.a[ut] << ',' << d.b[ut] << ',' << d.x[ut] << ',' << d.y[ut] << '\n';
    }
    return dir;
  }();
  return directory;
}

const char* const kWholeStepPrograms[] = {
    "proc kestrel data=nested;\n model y = x / garch=(q=1,p=1,type=egarch);\nrun;\n",
    "proc kestrel data=nested;\n class a b;\n model y = a b(a) x / garch=(q=1,p=1,type=egarch);\nrun;\n",
    "proc kestrel data=nested;\n model y = x / garch=(q=1,p=1,type=pgarch);\nrun;\n",
    "proc kestrel data=nested;\n class a b;\n model y = a b(a) x / garch=(q=1,p=1,type=pgarch);\nrun;\n",
};
const char* const kWholeStepLabels[] = {"EGARCH plain", "EGARCH a b(a)", "PGARCH plain", "PGARCH a b(a)"};

// The step ends with a warning on some of these fits (a kink of the
// likelihood at the estimates): any completion below an error counts.
void BM_ClassGarchWholeStep(benchmark::State& state) {
  const std::size_t which = static_cast<std::size_t>(state.range(0));
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", WriteClassData().string());
  std::ofstream null_stream;
  nuvhost::Listing().SetStream(&null_stream);
  const nuvhost::Program program = nuvhost::ReadProgram(kWholeStepPrograms[which]);
  constexpr int kWarningCompletion = 4;
  for (auto _ : state) {
    const auto outcome = nuvhost::RunProgram(*host.host, host.session, program);
    if (outcome.worst_completion > kWarningCompletion) state.SkipWithError("the step ended with an error");
  }
  nuvhost::Listing().SetStream(nullptr);
  state.SetLabel(kWholeStepLabels[which]);
}
BENCHMARK(BM_ClassGarchWholeStep)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
