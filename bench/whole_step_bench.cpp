// A whole KESTREL step on a simulated data set of 1,000,000 rows and 10
// regressors: the CSV load, then the step (statement pass, OLS pass over the
// rows held in memory, the tables). The listing goes to a null stream.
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

#include "host/core/listing.h"
#include "host/datasets/data_set_api.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRegressors = 10;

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
    csv << '\n';
    std::mt19937_64 rng(20261214);
    std::normal_distribution<double> normal;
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
      csv << '\n';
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

std::string Program() {
  std::ostringstream program;
  program << "proc kestrel data=big optimizer=nlp; model y =";
  for (int j = 1; j <= kRegressors; ++j) program << " x" << j;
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
void BM_WholeKestrelStep(benchmark::State& state) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", DataDirectory().string());
  std::ofstream null_stream;
  nuvhost::Listing().SetStream(&null_stream);
  const nuvhost::Program program = nuvhost::ReadProgram(Program());
  for (auto _ : state) {
    const auto outcome = nuvhost::RunProgram(*host.host, host.session, program);
    if (outcome.worst_completion != 0) state.SkipWithError("the step did not end with 0");
  }
  nuvhost::Listing().SetStream(nullptr);
}
BENCHMARK(BM_WholeKestrelStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
