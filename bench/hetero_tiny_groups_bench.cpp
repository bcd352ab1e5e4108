// HETERO models on 100 BY groups of 1 to 5 rows (y = 1 + x + e, HETERO z,
// LINK=EXP): four parameters on at most five rows, so most groups run
// their optimisation to its iteration or call limit.
//   BM_HeteroTinyGroups/0   the default engine (OPTIMIZER=ZNLO)
//   BM_HeteroTinyGroups/1   the procedure's own optimiser (OPTIMIZER=NLP)
// Counters: the groups, and the time per group. Some groups end with an
// error (no estimates where the likelihood cannot be formed): any
// completion counts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "host/core/listing.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kGroups = 100;

std::filesystem::path WriteTinyGroups() {
  static const std::filesystem::path directory = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kestrel_hetero_tiny_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::mt19937_64 generator(75);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> size(1, 5);
    std::ofstream out(dir / "tiny.csv");
    out.precision(10);
    out << "g,x,z,y\n";
    for (int g = 1; g <= kGroups; ++g) {
      const int rows = size(generator);
      for (int t = 0; t < rows; ++t) {
        const double x = normal(generator);
        const double z = normal(generator);
        out << g << ',' << x << ',' << z << ',' << 1 + x + normal(generator) << '\n';
      }
    }
    return dir;
  }();
  return directory;
}

void BM_HeteroTinyGroups(benchmark::State& state) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", WriteTinyGroups().string());
  std::ofstream null_stream;
  nuvhost::Listing().SetStream(&null_stream);
  const std::string optimizer = state.range(0) == 0 ? "" : " optimizer=nlp";
  const nuvhost::Program program = nuvhost::ReadProgram("proc kestrel data=tiny" + optimizer +
                                                        ";\n by g;\n model y = x;\n hetero z;\nrun;\n");
  for (auto _ : state) benchmark::DoNotOptimize(nuvhost::RunProgram(*host.host, host.session, program));
  nuvhost::Listing().SetStream(nullptr);
  state.SetLabel(state.range(0) == 0 ? "default engine" : "OPTIMIZER=NLP");
  state.counters["groups"] = kGroups;
  state.counters["per_group"] = benchmark::Counter(static_cast<double>(state.iterations()) * kGroups,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HeteroTinyGroups)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
