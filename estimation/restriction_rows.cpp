#include "estimation/restriction_rows.h"

#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"

namespace kestrel {

using sizes::Count;

bool SweepStepWithRestrictions(std::span<double> block, RestrictionRows& rows, int k, std::span<char> status,
                               std::span<double> work, double tol) {
  const int c = rows.columns;
  KESTREL_ASSERT(k >= 0 && k < c);
  KESTREL_ASSERT(block.size() >= PackedSize(c) && work.size() >= 2 * Count(c));
  KESTREL_ASSERT(status.size() >= Count(c) + Count(rows.count));
  const double pivot = block[Count(PackedIndex(k, k))];
  const bool pivot_was_swept = status[Count(k)] == kSweepSwept;
  const auto sign = [&](int t) { return (status[Count(t)] == kSweepSwept) == pivot_was_swept ? 1.0 : -1.0; };
  // u of the step (see SweepStep) over the block's indices, taken before
  // the block changes: the restriction rows read it afterwards. The step
  // fills the first half of the work with its own copy.
  const std::span<double> step_work = work.first(Count(c));
  const std::span<double> u = work.subspan(Count(c), Count(c));
  u[Count(k)] = 0.0;
  for (int t = 0; t < k; ++t) u[Count(t)] = block[Count(PackedIndex(k, t))];
  for (int t = k + 1; t < c; ++t) u[Count(t)] = sign(t) * block[Count(PackedIndex(t, k))];
  if (!SweepStep(block, k, c, status, step_work, tol)) return false;
  const double b = 1.0 / pivot;
  for (int r = 0; r < rows.count; ++r) {
    const std::span<double> row = rows.Row(r);
    const double column_value = row[Count(k)];
    const double v = column_value * b;
    for (int t = 0; t < c; ++t) {
      if (t != k) row[Count(t)] -= v * u[Count(t)];
    }
    // The row's own entry of u is sigma_i a_ik: its diagonal's update.
    rows.diagonal[Count(r)] -= v * (sign(c + r) * column_value);
    row[Count(k)] = column_value * b;
  }
  return true;
}

void ZeroColumnWithRestrictions(std::span<double> block, RestrictionRows& rows, int j) {
  const int c = rows.columns;
  KESTREL_ASSERT(j >= 0 && j < c && block.size() >= PackedSize(c));
  for (int i = 0; i < c; ++i) block[Count(PackedIndex(std::max(i, j), std::min(i, j)))] = 0.0;
  for (int r = 0; r < rows.count; ++r) rows.At(r, j) = 0.0;
}

}  // namespace kestrel
