// HETERO models on 100,000 rows: y = 1 + 0.5 x1 - 0.7 x2 + e, the error's
// variance 0.64 exp(1.2 z1 - 0.8 z2) (LINK=EXP with two HETERO variables).
//   BM_HeteroLikelihood       one log-likelihood evaluation
//   BM_HeteroGradient         one pass: log-likelihood and analytic gradient
//   BM_HeteroLikelihoodAndGradient  the optimiser's pass: log-likelihood
//                             and analytic gradient at once
//   BM_HeteroGradientOpg      one pass: gradient and outer-product matrix
//   BM_HeteroDependenceCheck  the HETERO values' dependence check
//   BM_HeteroLagrangeTest     TEST=LM's statistic at the least-squares start
//   BM_HeteroAtEstimates      the one read at the estimates: the final
//                             log L and statistics with the covariance's
//                             gradient and outer products
//   BM_HeteroFit              the whole estimation (EstimateHetero): LM test,
//                             the quasi-Newton run from the least-squares
//                             start, final evaluation and COVEST=OP
//   BM_HeteroWholeStep        the KESTREL step through the host: CSV load,
//                             least squares, the fit and its tables
//                             (model y = x1 x2; hetero z1 z2 / link=exp test=lm;)
// The counter "ns_per_row" is the time of one pass divided by the rows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "bench/whole_program_step.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "variance/hetero_estimation.h"
#include "variance/hetero_likelihood.h"

namespace {

constexpr int kHeteroRows = 100000;

double BenchClock() { return 0.0; }

struct HeteroProblem {
  kestrel::variance::HeteroModelSettings settings;
  std::vector<double> rows;  // 1, x1, x2, y, z1, z2
  std::vector<double> theta{1.0, 0.5, -0.7, 0.8, 1.2, -0.8};
  kestrel::variance::VarianceRows block;
  std::vector<double> ols_b;
  double ols_sse = 0;

  HeteroProblem() {
    settings.regression_count = 3;
    settings.hetero_count = 2;
    std::mt19937_64 generator(39);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(-1, 1);
    rows.reserve(6 * static_cast<std::size_t>(kHeteroRows));
    for (int t = 0; t < kHeteroRows; ++t) {
      const double x1 = 2 * uniform(generator);
      const double x2 = normal(generator);
      const double z1 = uniform(generator);
      const double z2 = 0.5 * normal(generator);
      const double y = 1.0 + 0.5 * x1 - 0.7 * x2 +
                       0.8 * std::exp(0.5 * (1.2 * z1 - 0.8 * z2)) * normal(generator);
      rows.insert(rows.end(), {1.0, x1, x2, y, z1, z2});
    }
    block = {rows.data(), kHeteroRows, 6};
    SolveLeastSquares();
  }

  // The least-squares start: the normal equations of the three columns.
  void SolveLeastSquares() {
    double a[3][4] = {};
    for (int t = 0; t < kHeteroRows; ++t) {
      const double* r = rows.data() + 6 * static_cast<std::size_t>(t);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a[i][j] += r[i] * r[j];
        a[i][3] += r[i] * r[3];
      }
    }
    for (int p = 0; p < 3; ++p) {
      for (int i = p + 1; i < 3; ++i) {
        const double f = a[i][p] / a[p][p];
        for (int j = p; j < 4; ++j) a[i][j] -= f * a[p][j];
      }
    }
    ols_b.assign(3, 0.0);
    for (int i = 2; i >= 0; --i) {
      double s = a[i][3];
      for (int j = i + 1; j < 3; ++j) s -= a[i][j] * ols_b[static_cast<std::size_t>(j)];
      ols_b[static_cast<std::size_t>(i)] = s / a[i][i];
    }
    for (int t = 0; t < kHeteroRows; ++t) {
      const double* r = rows.data() + 6 * static_cast<std::size_t>(t);
      const double e = r[3] - ols_b[0] - ols_b[1] * r[1] - ols_b[2] * r[2];
      ols_sse += e * e;
    }
  }
};

HeteroProblem& Problem() {
  static HeteroProblem problem;
  return problem;
}

void SetHeteroCostPerRow(benchmark::State& state) {
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kHeteroRows) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HeteroLikelihood(benchmark::State& state) {
  HeteroProblem& p = Problem();
  for (auto _ : state) {
    const auto r = kestrel::variance::EvaluateHeteroLikelihood(p.settings, p.theta, p.block, false);
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  SetHeteroCostPerRow(state);
}
BENCHMARK(BM_HeteroLikelihood)->Unit(benchmark::kMillisecond);

void BM_HeteroGradient(benchmark::State& state) {
  HeteroProblem& p = Problem();
  kestrel::variance::HeteroWorkspace work;
  work.Size(p.settings);
  std::vector<double> gradient(p.theta.size());
  for (auto _ : state) {
    const auto r = kestrel::variance::ComputeHeteroDerivatives(p.settings, p.theta, p.block, work,
                                                               {gradient, {}, {}});
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  SetHeteroCostPerRow(state);
}
BENCHMARK(BM_HeteroGradient)->Unit(benchmark::kMillisecond);

void BM_HeteroLikelihoodAndGradient(benchmark::State& state) {
  HeteroProblem& p = Problem();
  kestrel::variance::HeteroWorkspace work;
  work.Size(p.settings);
  std::vector<double> gradient(p.theta.size());
  for (auto _ : state) {
    const auto r = kestrel::variance::ComputeHeteroLikelihoodAndGradient(p.settings, p.theta, p.block, work,
                                                                         gradient);
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  SetHeteroCostPerRow(state);
}
BENCHMARK(BM_HeteroLikelihoodAndGradient)->Unit(benchmark::kMillisecond);

void BM_HeteroGradientOpg(benchmark::State& state) {
  HeteroProblem& p = Problem();
  kestrel::variance::HeteroWorkspace work;
  work.Size(p.settings);
  std::vector<double> gradient(p.theta.size()), opg(kestrel::PackedSize(static_cast<int>(p.theta.size())));
  for (auto _ : state) {
    const auto r = kestrel::variance::ComputeHeteroDerivatives(p.settings, p.theta, p.block, work,
                                                               {gradient, opg, {}});
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  SetHeteroCostPerRow(state);
}
BENCHMARK(BM_HeteroGradientOpg)->Unit(benchmark::kMillisecond);

// The work of a fit outside its optimiser's passes, each piece on its own:
// the HETERO values' dependence check, TEST=LM's pass at the least-squares
// start (eta = 0), and the one read at the estimates that gives the final
// log L and statistics with the covariance's gradient and outer products.
void BM_HeteroDependenceCheck(benchmark::State& state) {
  HeteroProblem& p = Problem();
  for (auto _ : state) {
    const std::vector<int> dependent = kestrel::variance::FindDependentHeteroValues(p.settings, p.block);
    benchmark::DoNotOptimize(dependent.data());
  }
  SetHeteroCostPerRow(state);
}
BENCHMARK(BM_HeteroDependenceCheck)->Unit(benchmark::kMillisecond);

void BM_HeteroLagrangeTest(benchmark::State& state) {
  HeteroProblem& p = Problem();
  std::vector<double> start = p.ols_b;
  start.push_back(std::sqrt(p.ols_sse / kHeteroRows));
  start.resize(p.theta.size(), 0.0);
  for (auto _ : state) {
    const double lm = kestrel::variance::HeteroLagrangeStatistic(p.settings, start, p.block, 1e-7,
                                                                 kestrel::MissingValue());
    benchmark::DoNotOptimize(lm);
  }
  SetHeteroCostPerRow(state);
}
BENCHMARK(BM_HeteroLagrangeTest)->Unit(benchmark::kMillisecond);

void BM_HeteroAtEstimates(benchmark::State& state) {
  HeteroProblem& p = Problem();
  kestrel::variance::HeteroWorkspace work;
  work.Size(p.settings);
  std::vector<double> gradient(p.theta.size()), opg(kestrel::PackedSize(static_cast<int>(p.theta.size())));
  for (auto _ : state) {
    const auto r = kestrel::variance::EvaluateHeteroAtEstimates(p.settings, p.theta, p.block, work,
                                                                {gradient, opg, {}});
    benchmark::DoNotOptimize(r.evaluation.log_likelihood);
  }
  SetHeteroCostPerRow(state);
}
BENCHMARK(BM_HeteroAtEstimates)->Unit(benchmark::kMillisecond);

void BM_HeteroFit(benchmark::State& state) {
  HeteroProblem& p = Problem();
  kestrel::variance::HeteroEstimationRequest request;
  request.settings = p.settings;
  request.rows = p.block;
  request.start = p.ols_b;
  request.ols_sse = p.ols_sse;
  request.ols_used = kHeteroRows;
  request.lagrange_test = true;
  request.printing = false;
  request.missing = kestrel::MissingValue();
  request.clock = &BenchClock;
  int iterations = 0;
  for (auto _ : state) {
    const auto r = kestrel::variance::EstimateHetero(request);
    if (r.status != kestrel::variance::DriverStatus::kEstimatesStand)
      state.SkipWithError("the fit did not produce estimates");
    iterations = r.iterations;
    benchmark::DoNotOptimize(r.log_likelihood);
  }
  state.counters["optimizer_iterations"] = iterations;
}
BENCHMARK(BM_HeteroFit)->Unit(benchmark::kMillisecond);

// The data set of the whole step, written once into a directory of its own.
class HeteroBenchData {
 public:
  HeteroBenchData()
      : directory_(std::filesystem::temp_directory_path() /
                   ("nuv_hetero_bench_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(directory_);
    std::ofstream csv(directory_ / "h.csv");
    csv << "x1,x2,y,z1,z2\n";
    const HeteroProblem& p = Problem();
    char buffer[128];
    for (int t = 0; t < kHeteroRows; ++t) {
      const double* r = p.rows.data() + 6 * static_cast<std::size_t>(t);
      std::snprintf(buffer, sizeof buffer, "%.17g,%.17g,%.17g,%.17g,%.17g\n", r[1], r[2], r[3], r[4], r[5]);
      csv << buffer;
    }
  }
  ~HeteroBenchData() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  HeteroBenchData(const HeteroBenchData&) = delete;
  HeteroBenchData& operator=(const HeteroBenchData&) = delete;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

void BM_HeteroWholeStep(benchmark::State& state) {
  static HeteroBenchData data;
  kestrel_bench::RunProgramOnLibrary(
      state, data.directory(),
      "proc kestrel data=h optimizer=nlp; model y = x1 x2; hetero z1 z2 / link=exp test=lm; run;");
}
BENCHMARK(BM_HeteroWholeStep)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
