// The Durbin-Watson section of a whole PROC KESTREL step through the host:
// `model y = x1 x2 / dw=4` with and without DWPROB, on simulated data of
// 1,000 and 100,000 rows. The difference of the two is the cost of the
// exact p-values of orders 1 to 4 (design-row pass and inversion); it must
// grow linearly in n.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "host/core/listing.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

const std::filesystem::path& DataDirectory() {
  static const std::filesystem::path directory = [] {
    auto dir = std::filesystem::temp_directory_path() / ("nuv_dw_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int n : {1000, 100000}) {
      std::ofstream csv(dir / ("dw" + std::to_string(n) + ".csv"));
      csv << "x1,x2,y\n";
      std::mt19937_64 rng(20261214);
      std::normal_distribution<double> normal;
      double e = 0;
      char line[128];
      for (int t = 0; t < n; ++t) {
        const double x1 = normal(rng), x2 = 0.001 * t + normal(rng);
        e = 0.3 * e + normal(rng);
        std::snprintf(line, sizeof line, "%.9g,%.9g,%.9g\n", x1, x2, 1 + 2 * x1 - x2 + e);
        csv << line;
      }
    }
    return dir;
  }();
  return directory;
}

void BM_KestrelStepDw4(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool dwprob = state.range(1) != 0;
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", DataDirectory().string());
  std::ofstream null_stream;
  nuvhost::Listing().SetStream(&null_stream);
  const std::string text = "proc kestrel data=dw" + std::to_string(n) +
                           " optimizer=nlp; model y = x1 x2 / dw=4" + (dwprob ? " dwprob" : "") + "; run;";
  const nuvhost::Program program = nuvhost::ReadProgram(text);
  for (auto _ : state) {
    const auto outcome = nuvhost::RunProgram(*host.host, host.session, program);
    if (outcome.worst_completion != 0) state.SkipWithError("the step did not end with 0");
  }
  nuvhost::Listing().SetStream(nullptr);
}
BENCHMARK(BM_KestrelStepDw4)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
