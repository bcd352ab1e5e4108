// Sweep steps on a packed matrix of order 1000: one thread through the
// host's sweep service, and the row blocks on the qzepdl worker pool.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/parallel_sweep.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kOrder = 1000;
constexpr int kStepsPerIteration = 100;

// The off-diagonal entries lie between -1 and 1, so in a row of order n their absolute values add
// up to at most n - 1, below the diagonal n + 1. For order 1000 that is 999 against 1001. The
// matrix is therefore positive definite and its pivots stay away from zero.
std::vector<double> DominantMatrix(int n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> off(-1.0, 1.0);
  std::vector<double> packed(kestrel::PackedSize(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) packed[kestrel::PackedIndex(i, j)] = off(rng);
    packed[kestrel::PackedIndex(i, i)] = n + 1.0;
  }
  return packed;
}

testing_support::TestHost& Host() {
  static testing_support::TestHost host;
  return host;
}

// threads: the worker count; force: 1 runs one thread on the pool too.
void SweepSteps(benchmark::State& state) {
  // Builds the shared host before the work area is set up and outside the timed loop.
  Host();
  const int threads = static_cast<int>(state.range(0));
  const auto force = static_cast<std::uint8_t>(state.range(1));
  const std::vector<double> start = DominantMatrix(kOrder);
  std::vector<double> a = start;
  std::string status(kOrder, '0');
  kestrel::SweepWorkArea area{};
  if (kestrel::SweepWorkAreaInit(threads, kOrder, 0, force, &area) != kestrel::SweepAreaStatus::kOk) {
    state.SkipWithError("the worker pool could not be made");
  }
  int next = 0;
  for (auto _ : state) {
    for (int s = 0; s < kStepsPerIteration; ++s) {
      const kestrel::SweepAreaStatus step = kestrel::SweepStepWithArea(a.data(), next, status.data(), 0.0,
                                                                       &area);
      benchmark::DoNotOptimize(step);
      // 7 and 1000 have no common factor, so the pivot visits all 1000 positions before it
      // repeats, which takes ten iterations of 100 steps. Matrix, status and position carry over
      // between iterations.
      next = (next + 7) % kOrder;
    }
    benchmark::DoNotOptimize(a.data());
  }
  // The inverted rate is time per step: 1000 steps in 2 s give 0.002 s.
  state.counters["step_us"] = benchmark::Counter(
      static_cast<double>(kStepsPerIteration) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["parallel_s"] = area.elapsed_seconds;
  kestrel::SweepWorkAreaFree(&area);
}

}  // namespace

// Wall time is used because work done on pool threads does not show in the main thread's CPU time.
BENCHMARK(SweepSteps)
    ->ArgNames({"threads", "force"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
