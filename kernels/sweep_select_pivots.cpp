#include "kernels/sweep_select_pivots.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "kernels/parallel_sweep.h"
#include "kernels/sweep_step.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/module_globals.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

// Allocation flags of a work area this driver makes for itself.
constexpr std::int64_t kOwnAreaAllocationFlags = 0x3006;

// Worker count for a driver-made area: the request, or the host's processor
// count for a negative request; 1 (no pool) when the host cannot say.
int RequestedThreads(int threads) {
  if (threads >= 0) return threads;
  std::int64_t value = 0;
  std::int64_t size = sizeof(value);
  if (ReadHostValue("host.cpucount", &value, &size) != 0) return 1;
  return static_cast<int>(static_cast<std::int32_t>(value & 0xFFFFFFFF));
}

// A work area that this call made and must release, or none. An allocation
// failure simply leaves the sweep on one thread, and so does a worker pool
// that cannot be made (the area then runs every step through the host's
// sweep): the steps come out the same either way.
class OwnSweepArea {
 public:
  OwnSweepArea(int n, int threads) {
    if (n <= kDefaultSweepThreadThreshold || threads == 0 || threads == 1) return;
    if (Host() == nullptr) return;
    const int count = RequestedThreads(threads);
    if (count <= 1) return;
    pool_ = Host()->default_pool;
    void* block = AllocateHostBlock(pool_, sizeof(SweepWorkArea), kOwnAreaAllocationFlags);
    if (block == nullptr) return;
    area_ = new (block) SweepWorkArea{};
    // A pool that cannot be had leaves an area that sweeps on one thread,
    // with the same steps: nothing to do about its status here.
    static_cast<void>(SweepWorkAreaInit(count, n, 0, 0, area_));
  }
  ~OwnSweepArea() {
    if (area_ == nullptr) return;
    SweepWorkAreaFree(area_);
    FreeHostBlock(pool_, area_);
  }
  OwnSweepArea(const OwnSweepArea&) = delete;
  OwnSweepArea& operator=(const OwnSweepArea&) = delete;

  SweepWorkArea* get() const noexcept { return area_; }

 private:
  nuv::HostPool* pool_ = nullptr;
  SweepWorkArea* area_ = nullptr;
};

inline std::size_t DiagonalPosition(std::size_t i) noexcept { return i * (i + 1) / 2 + i; }

// The tolerance each sweep step gets: in signed mode tol itself when it lies
// below the smallest normal double, else that double; in absolute mode the
// step refuses only pivots whose magnitude is at most the smallest normal.
double StepTolerance(double tol) noexcept { return tol >= 0.0 ? std::min(DBL_MIN, tol) : -DBL_MIN; }

// One step on the calling thread, or through the area when there is one.
// Returns whether the step was taken (the pivot's status toggled).
bool Sweep(std::span<double> packed, int k, int n, std::span<char> status, std::span<double> work,
           double step_tol, SweepWorkArea* area) {
  if (area == nullptr) return SweepStep(packed, k, n, status, work, step_tol);
  const char before = status[static_cast<std::size_t>(k)];
  // A pool that fails mid-step is closed and the step completed on this
  // thread; the pivot's status below tells whether it was taken.
  static_cast<void>(SweepStepWithArea(packed.data(), k, status.data(), step_tol, area));
  return status[static_cast<std::size_t>(k)] != before;
}

}  // namespace

SweepOptions SweepOptions::FromLetters(std::string_view letters) noexcept {
  SweepOptions options;
  options.reset_status = letters.find('0') != std::string_view::npos;
  options.record_reference = letters.find('d') != std::string_view::npos;
  options.drop_negligible = letters.find('f') != std::string_view::npos;
  options.zero_unswept = letters.find('z') != std::string_view::npos;
  return options;
}

int SweepSelectPivots(std::span<double> packed, int first, int last, int n, std::span<char> status,
                      std::span<double> reference, std::span<double> work, double tol, double* logdet,
                      const SweepOptions& options, std::span<int> pivots_taken, SweepWorkArea* area,
                      int threads) {
  const OwnSweepArea own_area(area == nullptr ? n : 0, threads);
  SweepWorkArea* step_area = area != nullptr ? area : own_area.get();
  const bool absolute_mode = tol < 0.0;
  const double threshold = absolute_mode ? -tol : tol;
  const double step_tol = StepTolerance(tol);
  const bool has_reference = !reference.empty();
  const std::size_t order = sizes::Count(n);
  double* a = packed.data();

  if (logdet != nullptr) *logdet = 0.0;
  if (options.reset_status) std::fill_n(status.data(), order, kSweepNotSwept);
  if (options.record_reference && has_reference) {
    for (std::size_t i = 0; i < order; ++i) {
      const double diagonal = a[DiagonalPosition(i)];
      reference[i] = options.drop_negligible && std::fabs(diagonal) <= kSweepNegligibleDiagonal ? 0.0
                                                                                                : diagonal;
    }
  }

  int count = 0;
  if (first <= last) {
    const int range = last - first + 1;
    while (true) {
      double bar = threshold;
      double best_ratio = 0.0;
      int best = -1;
      for (int k = first; k <= last; ++k) {
        const auto idx = static_cast<std::size_t>(k);
        if (status[idx] != kSweepNotSwept) continue;
        double ratio = a[DiagonalPosition(idx)];
        if (has_reference) {
          if (reference[idx] == 0.0) continue;
          ratio /= std::fabs(reference[idx]);
        }
        if (absolute_mode) ratio = std::fabs(ratio);
        if (ratio > bar) {
          best = k;
          best_ratio = ratio;
          bar = ratio + kSweepSelectionMargin;
        }
      }
      if (best < 0 || best_ratio <= threshold) break;

      const auto pivot_index = static_cast<std::size_t>(best);
      const double pivot = a[DiagonalPosition(pivot_index)];
      // A refused step changes nothing, so every later pass would choose
      // the same pivot again: stop here instead of counting futile steps.
      if (!Sweep(packed, best, n, status, work, step_tol, step_area)) break;
      if (static_cast<std::size_t>(count) < pivots_taken.size()) {
        pivots_taken[static_cast<std::size_t>(count)] = best;
      }
      ++count;
      if (logdet != nullptr) *logdet += std::log(std::fabs(pivot));
      if (count == range) break;
    }
  }

  if (options.zero_unswept) {
    for (int k = std::max(first, 0); k <= last && k < n; ++k) {
      const auto idx = static_cast<std::size_t>(k);
      if (status[idx] != kSweepNotSwept) continue;
      std::fill_n(a + idx * (idx + 1) / 2, idx + 1, 0.0);
      for (std::size_t i = idx + 1, pos = DiagonalPosition(idx) + idx + 1; i < order; ++i) {
        a[pos] = 0.0;
        pos += i + 1;
      }
    }
  }
  return count;
}

}  // namespace kestrel
