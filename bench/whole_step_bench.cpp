// A whole KESTREL step on a simulated data set of 1,000,000 rows and 10
// regressors: the CSV load, then the step (statement pass, OLS pass over the
// rows, the tables). The listing goes to a null stream. Beside the plain
// step: the same model with a CLASS variable of 200 levels, and with the
// Bartlett HAC covariance over 74 lags; five regressors with GODFREY=4 and
// with KPSS.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <system_error>

#include "bench/whole_program_step.h"
#include "host/core/listing.h"
#include "host/datasets/data_set_api.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRegressors = 10;
constexpr int kClassLevels = 200;

// The simulated data set, written once into a directory of its own that is
// removed when the program ends (however many benchmarks read it).
class BenchData {
 public:
  BenchData()
      : directory_(std::filesystem::temp_directory_path() / ("nuv_bench_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(directory_);
    WriteCsv(directory_ / "big.csv");
  }
  ~BenchData() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  BenchData(const BenchData&) = delete;
  BenchData& operator=(const BenchData&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  static void WriteCsv(const std::filesystem::path& path) {
    std::ofstream csv(path);
    csv << "y";
    for (int j = 1; j <= kRegressors; ++j) csv << ",x" << j;
    csv << ",c\n";
    std::mt19937_64 rng(20261214);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> level(1, kClassLevels);
    char buffer[64];
    for (int i = 0; i < kRows; ++i) {
      double x[kRegressors];
      double y = 1.0;
      for (int j = 0; j < kRegressors; ++j) {
        x[j] = normal(rng);
        y += (j + 1) * 0.1 * x[j];
      }
      y += normal(rng);
      std::snprintf(buffer, sizeof buffer, "%.6g", y);
      csv << buffer;
      for (int j = 0; j < kRegressors; ++j) {
        std::snprintf(buffer, sizeof buffer, ",%.6g", x[j]);
        csv << buffer;
      }
      csv << ',' << level(rng) << '\n';
    }
  }

  std::filesystem::path directory_;
};

// Made on first use, before the first timed iteration (each benchmark asks
// for it before its loop), and destroyed at exit with the other statics.
const std::filesystem::path& DataDirectory() {
  static const BenchData data;
  return data.directory();
}

// The step: `class_statement` before the MODEL statement, `effects` after
// the regressors and `options` after the slash.
std::string Program(const std::string& class_statement = "", const std::string& effects = "",
                    const std::string& options = "") {
  std::ostringstream program;
  program << "proc kestrel data=big optimizer=nlp; " << class_statement << "model y =";
  for (int j = 1; j <= kRegressors; ++j) program << " x" << j;
  program << effects;
  if (!options.empty()) program << " / " << options;
  program << "; run;";
  return program.str();
}

void BM_CsvLoad(benchmark::State& state) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", DataDirectory().string());
  for (auto _ : state) {
    auto opened = nuvhost::OpenInputDataSet("big");
    benchmark::DoNotOptimize(opened);
    nuvhost::FinishStepDataSets(false);
  }
  // The reader's speed in bytes of CSV text per second.
  const auto file_bytes = static_cast<std::int64_t>(std::filesystem::file_size(DataDirectory() / "big.csv"));
  state.SetBytesProcessed(state.iterations() * file_bytes);
}
// Wall-clock time: the reader works on several threads, and the CPU time of
// the calling thread alone would overstate its speed.
BENCHMARK(BM_CsvLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole step as a user runs it: the data set is read from the CSV once
// and every pass after that reads its rows from memory.
void RunStep(benchmark::State& state, const std::string& text) {
  kestrel_bench::RunProgramOnLibrary(state, DataDirectory(), text);
}

void BM_WholeKestrelStep(benchmark::State& state) { RunStep(state, Program()); }
BENCHMARK(BM_WholeKestrelStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The CLASS level of every row widens the design to 212 columns, one of the
// 200 level columns nonzero in each row.
void BM_WholeClassStep(benchmark::State& state) { RunStep(state, Program("class c; ", " c")); }
BENCHMARK(BM_WholeClassStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WholeHacStep(benchmark::State& state) {
  RunStep(state, Program("", "", "covest=hac(kernel=bartlett, bandwidth=74)"));
}
BENCHMARK(BM_WholeHacStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Five regressors alone, then with the diagnostics whose regressions read
// every row again: GODFREY=4's two (the residuals' fit and the auxiliary
// regression on the lagged residuals) and KPSS's two (constant, trend).
std::string FiveRegressorProgram(const std::string& options = "") {
  std::string text = "proc kestrel data=big optimizer=nlp; model y = x1 x2 x3 x4 x5";
  if (!options.empty()) text += " / " + options;
  return text + "; run;";
}

void BM_WholeFiveRegressorStep(benchmark::State& state) { RunStep(state, FiveRegressorProgram()); }
BENCHMARK(BM_WholeFiveRegressorStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WholeGodfreyStep(benchmark::State& state) { RunStep(state, FiveRegressorProgram("godfrey=4")); }
BENCHMARK(BM_WholeGodfreyStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WholeKpssStep(benchmark::State& state) {
  RunStep(state, FiveRegressorProgram("stationarity=(kpss)"));
}
BENCHMARK(BM_WholeKpssStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
