#include "estimation/sweep_cross_products.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include "kernels/full_symmetric_eigen.h"
#include "kernels/generalized_inverse.h"
#include "kernels/inverse_workspace.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

template <typename T>
std::span<T> Grown(std::vector<T>& storage, std::size_t size) {
  // Exactly the size asked: a doubling would hold twice the largest
  // restricted block.
  if (storage.capacity() < size) storage.reserve(size);
  if (storage.size() < size) storage.resize(size);
  return {storage.data(), size};
}

using sizes::Count;

// s_i = 2^-e_i with 2^e_i near sqrt(A_ii): the scaled diagonal lies in
// [1, 4). A zero, negative or non-finite diagonal keeps the scale 1.
void EquilibrationScales(std::span<const double> packed, int n, std::span<double> scales) {
  for (int i = 0; i < n; ++i) {
    const double diagonal = packed[Count(PackedIndex(i, i))];
    const bool usable = diagonal > 0.0 && std::isfinite(diagonal);
    scales[Count(i)] = usable ? std::ldexp(1.0, -(std::ilogb(diagonal) / 2)) : 1.0;
  }
}

// A(i, j) := A(i, j) f_i f_j, one factor at a time so that no product of
// two scales is formed.
template <typename Factor>
void ScaleSymmetric(std::span<double> packed, int n, const Factor& factor) {
  for (int i = 0; i < n; ++i) {
    const double fi = factor(i);
    for (int j = 0; j <= i; ++j) {
      double& element = packed[Count(PackedIndex(i, j))];
      element = element * fi * factor(j);
    }
  }
}

// The scales of the correlation form the inverse's print option sweeps in:
// 1 / sqrt(A_ii), and 1 where the inverse drops the index (a diagonal at or
// below the square of its smallest kept scale).
void CorrelationScales(std::span<const double> packed, int n, std::span<double> scales) {
  for (int i = 0; i < n; ++i) {
    const double root = std::sqrt(std::max(0.0, packed[Count(PackedIndex(i, i))]));
    scales[Count(i)] = root > kInverseSmallestKept ? 1.0 / root : 1.0;
  }
}

int SweepPlain(std::span<double> packed, int d, int n, std::span<char> status, double tolerance,
               SweepScratch& scratch, const InverseLabelSource* print) {
  std::fill_n(status.begin(), n, kSweepNotSwept);
  std::span<double> scales = scratch.Scales(n);
  if (print != nullptr) {
    // The inverse prints the matrix as given and scales it itself.
    CorrelationScales(packed, n, scales);
  } else {
    EquilibrationScales(packed, n, scales);
    ScaleSymmetric(packed, n, [&](int i) { return scales[Count(i)]; });
  }
  std::span<double> work = scratch.PlainWork(n);
  PackedInverseWorkspace ws{};
  ws.option_letters[0] = '\0';
  ws.capacity = n;
  ws.status = status.data();
  ws.tolerance = tolerance;
  ws.work = work.data();
  if (print != nullptr) {
    ws.print_flag = 1;
    ws.scale_flag = 1;
    ws.labels = print;
  }
  // The result code is not looked at: a refused matrix leaves rank 0 and
  // every column '0', which is what the caller reports.
  static_cast<void>(PackedGeneralInverse(packed.first(PackedSize(n)), {}, d, n, ws));
  // Back to the caller's units: the inverse block of the swept indices
  // carries s_i s_j, a coefficient s_j / s_t, a residual cross product
  // 1 / (s_t s_t').
  ScaleSymmetric(packed, n, [&](int i) {
    const double s = scales[Count(i)];
    return status[Count(i)] == kSweepSwept ? s : 1.0 / s;
  });
  if (d < n) {
    for (int j = 0; j < d; ++j) {
      if (status[Count(j)] != kSweepSwept) packed[Count(PackedIndex(d, j))] = 0.0;
    }
  }
  return ws.rank;
}

// The restricted form works on full row-major matrices: a thin one (every
// index of the whole matrix as a row, the regressor and response columns
// only) and square ones over a subset of the indices.
class BorderedSweep {
 public:
  BorderedSweep(std::span<double> cells, int rows, int columns, double tolerance)
      : r_(cells), rows_(rows), columns_(columns), tolerance_(tolerance) {}

  double& At(int row, int column) { return r_[Count(row) * Count(columns_) + Count(column)]; }
  double At(int row, int column) const { return r_[Count(row) * Count(columns_) + Count(column)]; }
  // Whether the last failed step failed by overflow.
  bool Overflowed() const { return overflowed_; }

  void ExchangeRows(int a, int b) {
    std::swap_ranges(r_.begin() + static_cast<std::ptrdiff_t>(Count(a) * Count(columns_)),
                     r_.begin() + static_cast<std::ptrdiff_t>(Count(a + 1) * Count(columns_)),
                     r_.begin() + static_cast<std::ptrdiff_t>(Count(b) * Count(columns_)));
  }
  void ExchangeColumns(int a, int b) {
    for (int row = 0; row < rows_; ++row) std::swap(At(row, a), At(row, b));
  }

  // Gauss-Jordan step on pivot i; false on a failed check or an overflow.
  // Each element is updated from its own row's and column's values alone,
  // so a row or column left out of the matrix changes no other element.
  bool Step(int i) {
    const double p = At(i, i);
    if (i < 0 || i >= columns_ || !(std::fabs(p) >= tolerance_)) return false;
    const double inverse = 1.0 / p;
    for (int k = 0; k < columns_; ++k) At(i, k) *= inverse;
    for (int j = 0; j < rows_; ++j) At(j, i) *= -inverse;
    for (int j = 0; j < rows_; ++j) {
      if (j == i) continue;
      const double column_value = At(j, i);
      if (std::fabs(column_value) >= kBorderedSweepOverflow) return Overflow();
      if (column_value == 0.0) continue;
      const double factor = column_value * p;
      for (int k = 0; k < columns_; ++k) {
        if (k == i) continue;
        const double row_value = At(i, k);
        if (std::fabs(row_value) >= kBorderedSweepOverflow) return Overflow();
        At(j, k) += factor * row_value;
      }
    }
    At(i, i) = inverse;
    return true;
  }

 private:
  bool Overflow() {
    overflowed_ = true;
    return false;
  }

  std::span<double> r_;
  int rows_;
  int columns_;
  double tolerance_;
  bool overflowed_ = false;
};

// The bordered matrix of the restricted form as the sweep reads and
// writes it, element (high, low) with high >= low. The whole packed matrix
// holds every element.
class WholeBordered {
 public:
  explicit WholeBordered(std::span<double> packed) : packed_(packed) {}
  double Get(int high, int low) const { return packed_[Count(PackedIndex(high, low))]; }
  void Set(int high, int low, double value) { packed_[Count(PackedIndex(high, low))] = value; }

 private:
  std::span<double> packed_;
};

// The leading block of order c (regressors and response) packed, the
// restriction rows and their diagonal apart (RestrictionRows). An element
// between two different restrictions reads as the zero it is given as and
// is not kept when written.
class SplitBordered {
 public:
  SplitBordered(std::span<double> block, RestrictionRows& restrictions)
      : block_(block), restrictions_(restrictions), c_(restrictions.columns) {
    KESTREL_ASSERT(block.size() >= PackedSize(c_));
  }
  double Get(int high, int low) const {
    if (high < c_) return block_[Count(PackedIndex(high, low))];
    if (low < c_) return restrictions_.At(high - c_, low);
    return high == low ? restrictions_.diagonal[Count(high - c_)] : 0.0;
  }
  void Set(int high, int low, double value) {
    if (high < c_) {
      block_[Count(PackedIndex(high, low))] = value;
    } else if (low < c_) {
      restrictions_.At(high - c_, low) = value;
    } else if (high == low) {
      restrictions_.diagonal[Count(high - c_)] = value;
    }
  }

 private:
  std::span<double> block_;
  RestrictionRows& restrictions_;
  int c_;
};

// The power-of-two scale of every index of the bordered matrix. The
// tolerance tests of the restricted sweep are absolute, so without scales
// they would judge each column and each restriction by its units: a
// regressor of 1e-8 was taken for collinear as soon as a restriction was
// present, the variance of one of 1e8 was cleared to 0, a restriction
// written as 1e20 * x1 = 1e20 * x2 (or the end restriction of a long
// distributed lag, whose orthonormal-basis entries reach 1e23) lost its
// multiplier and variance to the clearing, and one written as 1e-20 * x1 =
// 1e-20 * x2 was never imposed. The regressors and the response take the
// scales of the plain form (their diagonal then lies in [1, 4)); restriction
// row k takes the power of two t_k that brings its largest entry among the
// scaled regressor columns into [1, 2). Powers of two scale exactly, so only
// the tolerance tests see the change.
template <typename Bordered>
void BorderedScales(const Bordered& packed, int d, int n, std::span<double> scales) {
  for (int i = 0; i < n; ++i) {
    const double diagonal = i <= d ? packed.Get(i, i) : 0.0;
    const bool usable = diagonal > 0.0 && std::isfinite(diagonal);
    scales[Count(i)] = usable ? std::ldexp(1.0, -(std::ilogb(diagonal) / 2)) : 1.0;
  }
  for (int k = d + 1; k < n; ++k) {
    double largest = 0.0;
    for (int j = 0; j < d; ++j) {
      const double entry = std::fabs(packed.Get(k, j) * scales[Count(j)]);
      if (std::isfinite(entry)) largest = std::max(largest, entry);
    }
    if (largest > 0.0) scales[Count(k)] = std::ldexp(1.0, -std::ilogb(largest));
  }
}

// Element (row, column) of the packed matrix times the scales of both
// indices, the smaller index's first (the order the whole-matrix form
// applied them in).
template <typename Bordered>
double ScaledElement(const Bordered& packed, std::span<const double> scales, int row, int column) {
  const int low = std::min(row, column);
  const int high = std::max(row, column);
  return packed.Get(high, low) * scales[Count(low)] * scales[Count(high)];
}

// The regressor stage over the thin matrix: which restriction index takes
// the place of each regressor whose own pivot fails (-1: none). The
// regressor and response columns of every row change only with those
// columns, so they come out as in the whole matrix.
template <typename Bordered>
[[nodiscard]] int ChooseExchanges(const Bordered& packed, int d, int n, std::span<const double> scales,
                                  double tolerance, SweepScratch& scratch, std::vector<int>& exchanges) {
  const int columns = d + 1;
  BorderedSweep thin(scratch.Cells(Count(n) * Count(columns)), n, columns, tolerance);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < columns; ++j) thin.At(i, j) = ScaledElement(packed, scales, i, j);
  }
  exchanges.assign(Count(d), -1);
  for (int i = 0; i < d; ++i) {
    if (!(std::fabs(thin.At(i, i)) >= tolerance)) {
      for (int k = d + 1; k < n && exchanges[Count(i)] < 0; ++k) {
        if (std::fabs(thin.At(k, i)) >= tolerance) exchanges[Count(i)] = k;
      }
      if (exchanges[Count(i)] < 0) continue;
      thin.ExchangeRows(i, exchanges[Count(i)]);
    }
    if (!thin.Step(i)) return thin.Overflowed() ? kSweepOverflowed : -1;
  }
  return 0;
}

// The restricted sweep over the indices `subset` of the whole matrix: 0..d
// and then restriction indices in increasing order. Every index the whole
// sweep pivots on before the last restriction index of the subset must be
// in it: each element then comes out as the whole sweep leaves it (before
// the scales are taken back out), and the status of each index is the whole
// sweep's. Returns 0, -1 or kSweepOverflowed.
template <typename Bordered>
[[nodiscard]] int SweepSubset(const Bordered& packed, int d, std::span<const int> subset,
                              std::span<const double> scales, double tolerance, SweepScratch& scratch,
                              std::span<char> status) {
  const int m = static_cast<int>(subset.size());
  BorderedSweep r(scratch.Cells(Count(m) * Count(m)), m, m, tolerance);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j)
      r.At(i, j) = ScaledElement(packed, scales, subset[Count(i)], subset[Count(j)]);
  }
  std::span<int> perm = scratch.Pivots(m);
  for (int i = 0; i < m; ++i) {
    perm[Count(i)] = i;
    status[Count(subset[Count(i)])] = kSweepNotSwept;
    if (i == d) continue;
    if (!(std::fabs(r.At(i, i)) >= tolerance)) {
      if (i > d) continue;
      int chosen = -1;
      for (int k = d + 1; k < m && chosen < 0; ++k) {
        if (std::fabs(r.At(k, i)) >= tolerance) chosen = k;
      }
      if (chosen < 0) continue;
      perm[Count(i)] = chosen;
      r.ExchangeRows(i, chosen);
    }
    if (!r.Step(i)) return r.Overflowed() ? kSweepOverflowed : -1;
    status[Count(subset[Count(i)])] = kSweepSwept;
  }
  for (int i = m - 1; i >= 0; --i) {
    if (perm[Count(i)] != i) r.ExchangeColumns(i, perm[Count(i)]);
  }
  return 0;
}

// Writes the subset's swept matrix back into the packed one: what is
// negligible is judged in the scaled matrix; then back to the caller's
// units, as for any partial inverse: a swept index carries its scale, one
// left out the inverse of it.
template <typename Bordered, typename Wanted>
void WriteSubset(Bordered& packed, std::span<const int> subset, std::span<const double> scales,
                 std::span<const char> status, double tolerance, SweepScratch& scratch,
                 const Wanted& wanted) {
  const int m = static_cast<int>(subset.size());
  const BorderedSweep r(scratch.Cells(Count(m) * Count(m)), m, m, tolerance);
  const double negligible = std::fabs(tolerance);
  const auto back = [&](int index) {
    const double t = scales[Count(index)];
    return status[Count(index)] == kSweepSwept ? t : 1.0 / t;
  };
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j <= i; ++j) {
      const int a = subset[Count(i)];
      const int b = subset[Count(j)];
      if (!wanted(a, b)) continue;
      double value = r.At(j, i);
      if (std::fabs(value) < negligible) value = 0.0;
      packed.Set(a, b, value * back(b) * back(a));
    }
  }
}

// The indices 0..d, then the union of `kept` and `block` (each increasing).
void SubsetWith(int d, std::span<const int> kept, std::span<const int> block, std::vector<int>& subset) {
  subset.clear();
  for (int i = 0; i <= d; ++i) subset.push_back(i);
  std::ranges::set_union(kept, block, std::back_inserter(subset));
  subset.erase(std::unique(subset.begin() + d + 1, subset.end()), subset.end());
}

// The restriction indices the whole sweep pivots on, found a block of
// restriction indices at a time: each block is swept together with the
// pivots already known (those of the regressor stage and those of the
// blocks before it), which decides its own indices as the whole sweep does.
template <typename Bordered>
[[nodiscard]] int FindRestrictionPivots(const Bordered& packed, int d, int n, std::span<const double> scales,
                                        double tolerance, SweepScratch& scratch, std::span<char> status,
                                        std::vector<int>& kept) {
  std::vector<int> exchanges;
  const int thin = ChooseExchanges(packed, d, n, scales, tolerance, scratch, exchanges);
  if (thin != 0) return thin;
  for (const int k : exchanges) {
    if (k >= 0) kept.push_back(k);
  }
  std::ranges::sort(kept);
  std::vector<int> block;
  std::vector<int> subset;
  for (int first = d + 1; first < n; first += kRestrictionBlock) {
    const int end = std::min(n, first + kRestrictionBlock);
    block.clear();
    for (int k = first; k < end; ++k) block.push_back(k);
    SubsetWith(d, kept, block, subset);
    const int code = SweepSubset(packed, d, subset, scales, tolerance, scratch, status);
    if (code != 0) return code;
    for (int k = first; k < end; ++k) {
      if (status[Count(k)] == kSweepSwept && !std::ranges::binary_search(kept, k)) {
        kept.insert(std::ranges::upper_bound(kept, k), k);
      }
    }
  }
  return 0;
}

// The restricted sweep without the whole matrix: of N restriction rows at
// most d are pivots, the rest are dependent on them (or restrict nothing).
// The pivots are found a block at a time (FindRestrictionPivots); then each
// block of the other restriction indices is swept with them and written
// back. Each element comes out as a sweep of the whole matrix leaves it,
// except between two dependent restriction indices of different blocks,
// which keep their zero (such an element is bounded by the root of their
// two diagonals, each below the tolerance, so the whole sweep clears it as
// negligible). Memory: the thin matrix of (N + d + 1) x (d + 1) and blocks
// of order d + 1 + pivots + kRestrictionBlock.
template <typename Bordered>
int SweepRestricted(Bordered& packed, int d, int n, std::span<char> status, double tolerance,
                    SweepScratch& scratch) {
  std::fill_n(status.begin(), n, kSweepNotSwept);
  std::span<double> scales = scratch.Scales(n);
  BorderedScales(packed, d, n, scales);
  std::vector<int> kept;
  const int found = FindRestrictionPivots(packed, d, n, scales, tolerance, scratch, status, kept);
  if (found != 0) return found;
  // Marks the indices every block sweeps: 0..d and the pivots.
  std::vector<char> is_kept(Count(n), 0);
  std::fill_n(is_kept.begin(), d + 1, 1);
  for (const int k : kept) is_kept[Count(k)] = 1;
  std::vector<int> others;
  for (int k = d + 1; k < n; ++k) {
    if (is_kept[Count(k)] == 0) others.push_back(k);
  }
  // The blocks read the pivots' elements as given, so those are written
  // last, from the last block's sweep.
  std::vector<int> subset;
  std::size_t first = 0;
  do {
    const std::size_t count = std::min(others.size() - first, Count(kRestrictionBlock));
    SubsetWith(d, kept, std::span<const int>(others).subspan(first, count), subset);
    const int code = SweepSubset(packed, d, subset, scales, tolerance, scratch, status);
    if (code != 0) return code;
    first += count;
    const bool last = first >= others.size();
    WriteSubset(packed, subset, scales, status, tolerance, scratch,
                [&](int a, int b) { return last || is_kept[Count(a)] == 0 || is_kept[Count(b)] == 0; });
  } while (first < others.size());
  for (int j = 0; j < d; ++j) {
    if (status[Count(j)] != kSweepSwept) packed.Set(d, j, 0.0);
  }
  int rank = 0;
  for (int i = 0; i < n; ++i) {
    if (i != d && status[Count(i)] == kSweepSwept) rank += i < d ? 1 : -1;
  }
  return rank;
}

// Zeroes `count` copies around the eigenvalue of smallest magnitude: the run
// grows to the left while a left neighbour exists and either the run already
// reaches the last index or the next value on the right is at least as
// large in magnitude as the next on the left; to the right otherwise.
void DropSmallestRun(std::span<double> copy, int n, int count) {
  int smallest = 0;
  for (int k = 1; k < n; ++k) {
    if (std::fabs(copy[Count(k)]) <= std::fabs(copy[Count(smallest)])) smallest = k;
  }
  int left = smallest;
  int right = smallest;
  copy[Count(smallest)] = 0.0;
  for (int dropped = 1; dropped < count; ++dropped) {
    const bool has_left = left > 0;
    const bool at_end = right >= n - 1;
    const bool grow_left = has_left &&
                           (at_end || std::fabs(copy[Count(right + 1)]) >= std::fabs(copy[Count(left - 1)]));
    if (grow_left) {
      copy[Count(--left)] = 0.0;
    } else {
      copy[Count(++right)] = 0.0;
    }
  }
}

}  // namespace

std::span<double> SweepScratch::PlainWork(int n) { return Grown(work_, 3 * Count(n)); }
std::span<double> SweepScratch::Cells(std::size_t count) { return Grown(cells_, count); }
std::span<int> SweepScratch::Pivots(int n) { return Grown(pivots_, Count(n)); }
std::span<double> SweepScratch::Scales(int n) { return Grown(scales_, Count(n)); }

void NoteSweepOverflow(Findings* findings, int rank) {
  if (rank == kSweepOverflowed && findings != nullptr) findings->Add(messages::kSweepOverflow);
}

int SweepCrossProducts(std::span<double> packed, int d, int n, std::span<char> status, double tolerance,
                       SweepScratch& scratch, const InverseLabelSource* print) {
  KESTREL_ASSERT(n <= 0 || (d >= 0 && d <= n));
  KESTREL_ASSERT(status.size() >= Count(n));
  KESTREL_ASSERT(packed.size() >= Count(n) * Count(n + 1) / 2);
  if (n <= 0) return 0;
  if (n > d + 1) {
    WholeBordered whole(packed);
    return SweepRestricted(whole, d, n, status, tolerance, scratch);
  }
  return SweepPlain(packed, d, n, status, tolerance, scratch, print);
}

int SweepCrossProducts(std::span<double> block, int d, RestrictionRows& restrictions, std::span<char> status,
                       double tolerance, SweepScratch& scratch, const InverseLabelSource* print) {
  KESTREL_ASSERT(restrictions.columns == d + 1 && restrictions.count >= 0);
  const int n = d + 1 + restrictions.count;
  KESTREL_ASSERT(status.size() >= Count(n));
  KESTREL_ASSERT(block.size() >= PackedSize(d + 1));
  KESTREL_ASSERT(restrictions.rows.size() >= Count(restrictions.count) * Count(d + 1));
  KESTREL_ASSERT(restrictions.diagonal.size() >= Count(restrictions.count));
  if (restrictions.count == 0) return SweepPlain(block, d, n, status, tolerance, scratch, print);
  SplitBordered split(block, restrictions);
  return SweepRestricted(split, d, n, status, tolerance, scratch);
}

int EigenGeneralizedInverse(int n, int count, double tolerance, std::span<double> packed,
                            std::span<double> eigenvalues, std::span<double> vectors,
                            std::span<double> scratch) {
  if (n < 1) return 0;
  const std::size_t order = Count(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double value = packed[Count(PackedIndex(i, j))];
      vectors[Count(i) * order + Count(j)] = value;
      vectors[Count(j) * order + Count(i)] = value;
    }
  }
  Tridiagonalize(n, vectors.data(), eigenvalues.data(), scratch.data());
  if (TridiagonalQL(n, vectors.data(), eigenvalues.data(), scratch.data(), 1) != 0) return -1;

  int dropped = 0;
  if (IsMissingValue(tolerance) && count > 0) {
    std::copy_n(eigenvalues.begin(), n, scratch.begin());
    DropSmallestRun(scratch, n, std::min(count, n));
    for (int k = 0; k < n; ++k) {
      double& value = scratch[Count(k)];
      if (value == 0.0) {
        ++dropped;
      } else {
        value = 1.0 / value;
      }
      eigenvalues[Count(k)] = value;
    }
  } else if (IsMissingValue(tolerance)) {
    for (int k = 0; k < n; ++k) {
      double& value = eigenvalues[Count(k)];
      value = value == 0.0 ? 0.0 : 1.0 / value;
    }
  } else {
    const double limit = std::max(tolerance, kSmallestEigenTolerance);
    for (int k = 0; k < n; ++k) {
      double& value = eigenvalues[Count(k)];
      if (std::fabs(value) <= limit) {
        value = 0.0;
        ++dropped;
      } else {
        value = 1.0 / value;
      }
    }
  }
  // Row k of `vectors` is the unit eigenvector of eigenvalue k.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) {
        const double weight = eigenvalues[Count(k)];
        if (weight != 0.0) {
          sum += weight * vectors[Count(k) * order + Count(i)] * vectors[Count(k) * order + Count(j)];
        }
      }
      packed[Count(PackedIndex(i, j))] = sum;
    }
  }
  return dropped;
}

}  // namespace kestrel
