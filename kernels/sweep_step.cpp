#include "kernels/sweep_step.h"
#include "module/host/debug_assert.h"

#include <cmath>
#include <cstddef>

namespace kestrel {
namespace {

inline std::size_t SweepRowStart(std::size_t i) noexcept { return i * (i + 1) / 2; }

// row[j] -= v u[j] for j in [begin, end): the inner loop of the step.
inline void SubtractScaled(double* __restrict row, const double* __restrict u, std::size_t begin,
                           std::size_t end, double v) noexcept {
  for (std::size_t j = begin; j < end; ++j) row[j] -= v * u[j];
}

bool PivotTooSmall(double pivot, double tol) noexcept {
  return tol >= 0.0 ? tol >= pivot : -tol >= std::fabs(pivot);
}

}  // namespace

// Built for the baseline instruction set and for 256-bit vectors, chosen
// when the program loads; the update is element-wise, so both builds give
// identical results.
__attribute__((target_clones("avx2", "default"))) bool SweepStep(std::span<double> packed, int k, int n,
                                                                 std::span<char> status,
                                                                 std::span<double> work,
                                                                 double tol) noexcept {
  if (k < 0 || k >= n) return false;
  const auto pivot_index = static_cast<std::size_t>(k);
  const auto order = static_cast<std::size_t>(n);
  KESTREL_ASSERT(packed.size() >= order * (order + 1) / 2);
  KESTREL_ASSERT(status.size() >= order);
  KESTREL_ASSERT(work.size() >= order);
  double* a = packed.data();
  double* pivot_row = a + SweepRowStart(pivot_index);
  const double pivot = pivot_row[pivot_index];
  if (PivotTooSmall(pivot, tol)) return false;

  const double b = 1.0 / pivot;
  // Whether the pivot is being swept back (it was swept before this step).
  const bool pivot_was_swept = status[pivot_index] == kSweepSwept;
  auto sign = [&](std::size_t t) { return (status[t] == kSweepSwept) == pivot_was_swept ? 1.0 : -1.0; };

  // u_t of the update: a_t for t < k, sigma_t a_t for t > k, where a_t is
  // the element of row/column k. The originals stay in row and column k of
  // the matrix until the end, because the update below never touches them.
  double* u = work.data();
  for (std::size_t t = 0; t < pivot_index; ++t) u[t] = pivot_row[t];
  u[pivot_index] = 0.0;
  for (std::size_t t = pivot_index + 1, pos = SweepRowStart(t) + pivot_index; t < order; ++t) {
    u[t] = sign(t) * a[pos];
    pos += t + 1;
  }

  // Rows above the pivot: v_i = sigma_i a_i b, every column below k.
  for (std::size_t i = 0; i < pivot_index; ++i) {
    SubtractScaled(a + SweepRowStart(i), u, 0, i + 1, sign(i) * u[i] * b);
  }
  // Rows below the pivot: v_i = a_i b, every column but k itself.
  for (std::size_t i = pivot_index + 1; i < order; ++i) {
    double* row = a + SweepRowStart(i);
    const double v = row[pivot_index] * b;
    SubtractScaled(row, u, 0, pivot_index, v);
    SubtractScaled(row, u, pivot_index + 1, i + 1, v);
  }

  // Row and column k: -(a_t b) left of the pivot, a_t b below it.
  for (std::size_t t = 0; t < pivot_index; ++t) pivot_row[t] = -(pivot_row[t] * b);
  for (std::size_t t = pivot_index + 1, pos = SweepRowStart(t) + pivot_index; t < order; ++t) {
    a[pos] = a[pos] * b;
    pos += t + 1;
  }
  pivot_row[pivot_index] = b;
  status[pivot_index] = pivot_was_swept ? kSweepNotSwept : kSweepSwept;
  return true;
}

}  // namespace kestrel
