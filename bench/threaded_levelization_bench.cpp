// A whole KESTREL step with three CLASS variables of 10, 50 and 200 levels
// (numeric, character, numeric) on a simulated data set of 1,000,000 rows,
// once with the levelization on one thread and once threaded (THREADS,
// CPUCOUNT=4 and the "_testthread" switch: 8 workers). Both steps must give
// the same listing; the benchmark fails when they differ. Each run reads
// the CSV afresh (the same cost both ways); the listing goes to a string.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "host/core/listing.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kRows = 1000000;

const std::filesystem::path& DataDirectory() {
  static const std::filesystem::path directory = [] {
    auto dir = std::filesystem::temp_directory_path() / ("nuv_levels_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream csv(dir / "levels.csv");
    csv << "y,x,g10,g50,g200\n";
    std::mt19937_64 rng(20261215);
    std::normal_distribution<double> normal;
    char buffer[128];
    for (int i = 0; i < kRows; ++i) {
      const double x = normal(rng);
      const auto a = static_cast<int>(rng() % 10);
      const auto b = static_cast<int>(rng() % 50);
      const auto c = static_cast<int>(rng() % 200);
      const double y = 1 + 0.5 * x + 0.1 * a - 0.01 * b + 0.001 * c + normal(rng);
      std::snprintf(buffer, sizeof buffer, "%.6g,%.6g,%d,level%02d,%.1f\n", y, x, a, b, c * 0.5);
      csv << buffer;
    }
    return dir;
  }();
  return directory;
}

constexpr char kStep[] =
    "proc kestrel data=levels;\n"
    "  class g10 g50 g200;\n"
    "  model y = x g10 g50 g200;\n"
    "run;\n";

std::string RunStep(const std::string& preamble) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", DataDirectory().string());
  std::ostringstream listing;
  nuvhost::Listing().SetStream(&listing);
  const auto outcome = nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(preamble + kStep));
  nuvhost::Listing().SetStream(nullptr);
  return outcome.worst_completion == 0 ? listing.str() : std::string();
}

const std::string& OneThreadListing() {
  static const std::string listing = RunStep("");
  return listing;
}

void BM_ClassStepOneThread(benchmark::State& state) {
  DataDirectory();
  for (auto _ : state) {
    const std::string listing = RunStep("");
    if (listing.empty()) state.SkipWithError("the step did not end with 0");
  }
}
BENCHMARK(BM_ClassStepOneThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ClassStepEightWorkers(benchmark::State& state) {
  const std::string& expected = OneThreadListing();
  for (auto _ : state) {
    const std::string listing = RunStep("options threads=1 cpucount=4;\n%let _testthread=1;\n");
    if (listing.empty() || listing != expected) state.SkipWithError("the threaded listing differs");
  }
}
BENCHMARK(BM_ClassStepEightWorkers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
