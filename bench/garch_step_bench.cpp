// GARCH-family estimation on 100,000 rows with OPTIMIZER=NLP:
//   BM_Garch11Step        the whole KESTREL step from the CSV (statement
//                         pass, least squares, rows into memory, the
//                         likelihood's optimisation, covariance, tables) of
//                         MODEL r = / GARCH=(Q=1,P=1): GARCH(1,1) with an
//                         intercept
//   BM_ArGarchTStep       the same for MODEL r = x / NLAG=1 GARCH=(Q=1,P=1)
//                         DIST=T: AR(1) errors, Student t
//   BM_Garch11Optimisation and BM_ArGarchTOptimisation
//                         the estimation alone (EstimateGarch on the rows in
//                         memory, from the least-squares start), with the
//                         run's iterations and function calls as counters
// The data: r = 0.5 + 0.3 x + v, v_t = 0.3 v_(t-1) + e_t, e_t = sqrt(h_t) z_t,
// h_t = 0.05 + 0.1 e^2_(t-1) + 0.85 h_(t-1), z_t standardised t(8); seed 37.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench/whole_program_step.h"
#include "kernels/vector_kernels.h"
#include "variance/garch_estimation.h"

namespace {

constexpr int kRows = 100000;

struct Simulated {
  std::vector<double> x, r;
};

Simulated Simulate() {
  std::mt19937_64 engine(37);
  std::normal_distribution<double> normal;
  Simulated s;
  double h = 1.0, e = 0, v = 0;
  for (int t = 0; t < kRows; ++t) {
    h = 0.05 + 0.1 * e * e + 0.85 * h;
    double chi = 0;
    for (int k = 0; k < 8; ++k) {
      const double g = normal(engine);
      chi += g * g;
    }
    e = std::sqrt(h) * normal(engine) / std::sqrt(chi / 8) * std::sqrt(6.0 / 8.0);
    v = 0.3 * v + e;
    const double x = normal(engine);
    s.x.push_back(x);
    s.r.push_back(0.5 + 0.3 * x + v);
  }
  return s;
}

const Simulated& Data() {
  static const Simulated data = Simulate();
  return data;
}

// The CSV, written once into a directory removed at exit.
class GarchBenchData {
 public:
  GarchBenchData()
      : directory_(std::filesystem::temp_directory_path() /
                   ("nuv_garch_bench_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(directory_);
    std::ofstream csv(directory_ / "returns.csv");
    csv << "r,x\n";
    char line[64];
    for (int t = 0; t < kRows; ++t) {
      std::snprintf(line, sizeof line, "%.10g,%.10g\n", Data().r[static_cast<std::size_t>(t)],
                    Data().x[static_cast<std::size_t>(t)]);
      csv << line;
    }
  }
  ~GarchBenchData() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  GarchBenchData(const GarchBenchData&) = delete;
  GarchBenchData& operator=(const GarchBenchData&) = delete;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

const std::filesystem::path& DataDirectory() {
  static const GarchBenchData data;
  return data.directory();
}

void BM_Garch11Step(benchmark::State& state) {
  kestrel_bench::RunProgramOnLibrary(
      state, DataDirectory(), "proc kestrel data=returns optimizer=nlp; model r = / garch=(q=1,p=1); run;");
}
BENCHMARK(BM_Garch11Step)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ArGarchTStep(benchmark::State& state) {
  kestrel_bench::RunProgramOnLibrary(
      state, DataDirectory(),
      "proc kestrel data=returns optimizer=nlp; model r = x / nlag=1 garch=(q=1,p=1) dist=t; run;");
}
BENCHMARK(BM_ArGarchTStep)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The estimation alone: rows in the likelihood's layout, the least-squares
// start (and, with AR errors, the first-order autocorrelation of its
// residuals as the AR start) and mean squared error.
struct Problem {
  std::vector<std::int32_t> arch{1}, garch{1}, ar;
  std::vector<double> rows, start;
  double mse = 0;
  kestrel::variance::GarchEstimationRequest request;

  explicit Problem(bool ar_student) {
    const Simulated& d = Data();
    const std::size_t n = d.r.size();
    const int width = ar_student ? 3 : 2;
    double b0 = 0, b1 = 0;
    if (ar_student) {
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (std::size_t t = 0; t < n; ++t) {
        sx += d.x[t], sy += d.r[t], sxx += d.x[t] * d.x[t], sxy += d.x[t] * d.r[t];
      }
      const double nn = static_cast<double>(n);
      b1 = (nn * sxy - sx * sy) / (nn * sxx - sx * sx);
      b0 = (sy - b1 * sx) / nn;
    } else {
      for (double r : d.r) b0 += r;
      b0 /= static_cast<double>(n);
    }
    double sse = 0, c1 = 0, previous = 0;
    for (std::size_t t = 0; t < n; ++t) {
      const double u = d.r[t] - b0 - (ar_student ? b1 * d.x[t] : 0.0);
      sse += u * u;
      if (t > 0) c1 += u * previous;
      previous = u;
      rows.push_back(1.0);
      if (ar_student) rows.push_back(d.x[t]);
      rows.push_back(d.r[t]);
    }
    mse = sse / static_cast<double>(n - (ar_student ? 2 : 1));
    start = {b0};
    if (ar_student) {
      start.push_back(b1);
      ar = {1};
      start.push_back(-c1 / sse);  // module sign: e = u + phi u_(t-1)
    }
    kestrel::variance::VarianceModelSettings& s = request.settings;
    s.arch_lags = arch;
    s.garch_lags = garch;
    s.ar_lags = ar;
    s.regression_count = ar_student ? 2 : 1;
    s.student_t = ar_student;
    s.startup_variance = mse;
    request.rows = {rows.data(), static_cast<std::int64_t>(n), width};
    request.start = start;
    request.start_mse = mse;
    request.printing = false;
    request.missing = kestrel::MissingValue();
  }
};

void RunEstimation(benchmark::State& state, bool ar_student) {
  Problem problem(ar_student);
  kestrel::variance::GarchEstimationResult result;
  for (auto _ : state) {
    result = kestrel::variance::EstimateGarch(problem.request);
    benchmark::DoNotOptimize(result.log_likelihood);
  }
  if (result.status != 0) state.SkipWithError("the estimation did not end with estimates");
  state.counters["iterations"] = result.iterations;
  state.counters["function_calls"] = result.function_calls;
  state.counters["gradient_calls"] = result.gradient_calls;
}

void BM_Garch11Optimisation(benchmark::State& state) { RunEstimation(state, false); }
BENCHMARK(BM_Garch11Optimisation)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ArGarchTOptimisation(benchmark::State& state) { RunEstimation(state, true); }
BENCHMARK(BM_ArGarchTOptimisation)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
