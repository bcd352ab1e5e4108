// The OUTPUT statement on 1,000,000 rows of a least-squares model with
// three regressors: the step with the model alone, then the same step with
// an OUTPUT statement that asks for every value it can write for such a
// model (predicted values, residuals, all limits, the transformed intercept
// and a TRANSFORM= variable, BLUS, recursive residuals, CUSUM and CUSUMSQ
// with their bounds, SSE, INTERCEPT and PARMS). The difference is the
// OUTPUT pass: one more read of the data set, the test series over the rows
// the fit kept in memory, and the 1,000,000-row CSV file it writes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "bench/whole_program_step.h"
#include "host/core/listing.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kRows = 1000000;

class OutputBenchData {
 public:
  OutputBenchData()
      : directory_(std::filesystem::temp_directory_path() /
                   ("nuv_output_bench_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(directory_);
    std::ofstream csv(directory_ / "big.csv");
    csv << "y,x1,x2,x3\n";
    std::mt19937_64 rng(20261215);
    std::normal_distribution<double> normal;
    char buffer[128];
    for (int i = 0; i < kRows; ++i) {
      const double x1 = normal(rng), x2 = normal(rng), x3 = normal(rng);
      const double y = 1.0 + 0.5 * x1 - 0.3 * x2 + 0.2 * x3 + normal(rng);
      std::snprintf(buffer, sizeof buffer, "%.6g,%.6g,%.6g,%.6g\n", y, x1, x2, x3);
      csv << buffer;
    }
  }
  ~OutputBenchData() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  OutputBenchData(const OutputBenchData&) = delete;
  OutputBenchData& operator=(const OutputBenchData&) = delete;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

const std::filesystem::path& OutputDataDirectory() {
  static const OutputBenchData data;
  return data.directory();
}

void RunStep(benchmark::State& state, const std::string& text) {
  kestrel_bench::RunProgramOnLibrary(state, OutputDataDirectory(), text);
}

void BM_ModelAlone(benchmark::State& state) {
  RunStep(state, "proc kestrel data=big optimizer=nlp; model y = x1 x2 x3 / noprint; run;");
}
BENCHMARK(BM_ModelAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ModelWithEveryOutputValue(benchmark::State& state) {
  RunStep(state,
          "proc kestrel data=big optimizer=nlp; model y = x1 x2 x3 / noprint;"
          " output out=o p=p r=r pm=pm rm=rm lcl=lcl ucl=ucl lclm=lclm uclm=uclm c=c transform=x1"
          " blus=blus recres=w recpev=h cusum=cs cusumub=cub cusumlb=clb cusumsq=sq cusumsqub=sub"
          " cusumsqlb=slb sse=sse intercept=b0 parms=b1 b2 b3; run;");
}
BENCHMARK(BM_ModelWithEveryOutputValue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same OUTPUT without the test series: the pass alone.
void BM_ModelWithRowValues(benchmark::State& state) {
  RunStep(state,
          "proc kestrel data=big optimizer=nlp; model y = x1 x2 x3 / noprint;"
          " output out=o p=p r=r pm=pm rm=rm lcl=lcl ucl=ucl lclm=lclm uclm=uclm c=c transform=x1"
          " sse=sse intercept=b0 parms=b1 b2 b3; run;");
}
BENCHMARK(BM_ModelWithRowValues)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
