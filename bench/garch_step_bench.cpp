// GARCH-family estimation on 100,000 rows with OPTIMIZER=NLP:
//   BM_Garch11Step        the whole KESTREL step from the CSV (statement
//                         pass, least squares, rows into memory, the
//                         likelihood's optimisation, covariance, tables) of
//                         MODEL r = / GARCH=(Q=1,P=1): GARCH(1,1) with an
//                         intercept
//   BM_ArGarchTStep       the same for MODEL r = x / NLAG=1 GARCH=(Q=1,P=1)
//                         DIST=T: AR(1) errors, Student t
// The estimation alone (EstimateGarch on rows in memory, with its
// iterations and calls) is timed by bench/garch_estimation_bench.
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

}  // namespace

BENCHMARK_MAIN();
