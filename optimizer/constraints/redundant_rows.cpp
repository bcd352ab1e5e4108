#include "optimizer/constraints/redundant_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/givens_rotation.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/constraints/deleted_rows_table.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"

namespace kestrel::optimizer {

namespace {

constexpr double kEqualFloor = machine::kSmallestNormalTimes1e1;
constexpr double kEqualRelative = machine::kUnitRoundoffTimes1e1Decimal;
constexpr double kPrintTables = 2.0;
constexpr std::int32_t kRemove = -1;

// u equals the reference v within max(2.2e-307, 1.11e-15 |v|).
bool EqualWithin(double u, double v) {
  const double e = std::max(kEqualFloor, kEqualRelative * std::fabs(v));
  return !(u < v - e) && !(u > v + e);
}

class Preparation {
 public:
  Preparation(OptimizerContext& ctx, const LinearRowStorage& storage, OptionalTableOutput table)
      : ctx_(ctx), storage_(storage), table_(table), n_(ctx.paramCount) {}

  RedundancyReport Run() {
    std::int32_t* marks = ctx_.constraintWorkList;
    const int m = ctx_.linearRowCount;
    for (int r = 0; r < m; ++r) marks[r] = 0;
    report_.repeatedRows = MarkRepeatedRows();
    if (report_.repeatedRows > 0) {
      Print(DeletedRowsKind::kRepeated);
      if (!Compact()) return report_;
    }
    ClassifyBounds();
    for (int r = 0; r < ctx_.linearRowCount; ++r) marks[r] = 0;
    if (ctx_.linearEqualityRowCount == 0) return report_;
    report_.dependentEqualities = MarkDependentEqualities();
    if (report_.dependentEqualities > 0) {
      Print(DeletedRowsKind::kDependent);
      Compact();
    }
    return report_;
  }

 private:
  void Print(DeletedRowsKind kind) {
    if (table_.has_value() && ctx_.printLevel > kPrintTables)
      PrintDeletedConstraints(ctx_, ctx_.Tables(), kind, table_->get());
  }

  int MarkRepeatedRows() {
    std::int32_t* marks = ctx_.constraintWorkList;
    const int m = ctx_.linearRowCount;
    int repeated = 0;
    for (int i = 0; i + 1 < m; ++i) {
      if (marks[i] != 0) continue;
      ReadLinearRow(ctx_, i, ArrayView(ctx_.xSaved, n_));
      for (int k = i + 1; k < m; ++k) {
        if (marks[k] != 0 || !EqualWithin(ctx_.linearRhs[k], ctx_.linearRhs[i])) continue;
        ReadLinearRow(ctx_, k, RowWork(ctx_.Shape(), ctx_.ActiveSet()));
        bool same = true;
        for (int j = 0; j < n_ && same; ++j) same = EqualWithin(ctx_.rowWork[j], ctx_.xSaved[j]);
        if (same) {
          marks[k] = kRemove;
          ++repeated;
        }
      }
    }
    return repeated;
  }

  void ClassifyBounds() {
    for (int j = 0; j < n_; ++j) ctx_.freeIndexList[j] = j;
    free_count_ = n_;
    if (ctx_.hasBounds == 0) return;
    int front = 0;
    int back = n_ - 1;
    for (int j = 0; j < n_; ++j) {
      const double l = ctx_.lowerBounds[j];
      double& u = ctx_.upperBounds[j];
      ctx_.boundState[j] = bound_state::kFree;
      const bool both = HasLowerBound(l) && HasUpperBound(u);
      // Bounds that contradict each other are left for the caller to
      // refuse; they do not silently fix the parameter.
      if (both && u < l - BoundTolerance(ctx_.feasibilityTol, l)) {
        ++report_.contradictoryBounds;
        ctx_.freeIndexList[front++] = j;
        continue;
      }
      u = std::max(l, u);
      if (both && u <= l + BoundTolerance(ctx_.feasibilityTol, l)) {
        u = l;
        ctx_.boundState[j] = bound_state::kFixed;
        ctx_.freeIndexList[back--] = j;
      } else {
        ctx_.freeIndexList[front++] = j;
      }
    }
    free_count_ = front;
  }

  double Basis(int i, int j) const { return ctx_.nullSpaceBasis[static_cast<std::size_t>(i) * n_ + j]; }

  // b minus the part of the row a (n coefficients) that sits on fixed
  // parameters.
  double FreeRightHandSide(int row, std::span<const double> a) const {
    KESTREL_ASSERT(a.size() == sizes::Count(n_));
    double b = ctx_.linearRhs[row];
    for (int p = free_count_; p < n_; ++p) {
      const int j = ctx_.freeIndexList[p];
      b -= a[j] * ctx_.lowerBounds[j];
    }
    return b;
  }

  // Whether the dependent row (transformed w, rank r) agrees with the
  // right-hand sides of the rows it combines: w[0 .. r-1] = R' mu.
  bool Consistent(int row, std::span<const double> a, std::span<const double> w, int r) {
    KESTREL_ASSERT(SpanHolds(w, r));
    double* mu = ctx_.xSaved;
    const double* R = ctx_.constraintFactor;
    for (int j = r - 1; j >= 0; --j) {
      double s = w[j];
      for (int q = j + 1; q < r; ++q) s -= mu[q] * R[static_cast<std::size_t>(q) * (q + 1) / 2 + j];
      mu[j] = s / R[static_cast<std::size_t>(j) * (j + 1) / 2 + j];
    }
    const double target = FreeRightHandSide(row, a);
    double combined = 0.0;
    double scale = std::fabs(target) + 1.0;
    const std::int32_t* marks = ctx_.constraintWorkList;
    for (int e = 0; e < ctx_.linearEqualityRowCount; ++e) {
      const int q = marks[e] - 1;
      if (q < 0 || q >= r) continue;
      ReadLinearRow(ctx_, e, ArrayView(ctx_.direction, n_));
      const double term = mu[q] * FreeRightHandSide(e, ArrayView(ctx_.direction, n_));
      combined += term;
      scale += std::fabs(term);
    }
    return std::fabs(target - combined) <= ctx_.feasibilityTol * scale;
  }

  int MarkDependentEqualities() {
    std::int32_t* marks = ctx_.constraintWorkList;
    const int k = free_count_;
    double* Q = ctx_.nullSpaceBasis;
    double* R = ctx_.constraintFactor;
    std::fill(Q, Q + static_cast<std::size_t>(n_) * n_, 0.0);
    for (int i = 0; i < n_; ++i) Q[static_cast<std::size_t>(i) * n_ + i] = 1.0;
    std::fill(R, R + static_cast<std::size_t>(n_) * (n_ + 1) / 2, 0.0);
    int r = 0;
    double largest_pivot = 0.0;
    int removed = 0;
    double* a = ctx_.rowWork;
    double* w = ctx_.diffVector;
    for (int e = 0; e < ctx_.linearEqualityRowCount; ++e) {
      ReadLinearRow(ctx_, e, ArrayView(a, n_));
      for (int j = 0; j < k; ++j) {
        if (r == 0) {
          w[j] = a[ctx_.freeIndexList[j]];
          continue;
        }
        double s = 0.0;
        for (int i = 0; i < k; ++i) s += Basis(i, j) * a[ctx_.freeIndexList[i]];
        w[j] = s;
      }
      // With r = k no free direction is left: dependent without a test.
      if (r < k) {
        const double threshold = r == 0 ? DBL_MIN : std::max(DBL_MIN, largest_pivot) * ctx_.dependenceTol;
        for (int i = 1; i < k - r; ++i) {
          double c = 1.0;
          double s = 0.0;
          GivensGenerate(w[r], w[r + i], c, s);
          ctx_.rotationWork[i] = c;
          ctx_.rotationWork[n_ + i] = s;
        }
        if (std::fabs(w[r]) > threshold) {
          double* row = R + static_cast<std::size_t>(r) * (r + 1) / 2;
          for (int j = 0; j <= r; ++j) row[j] = w[j];
          for (int i = 1; i < k - r; ++i) {
            GivensApply(n_, n_, n_, ctx_.rotationWork[i], ctx_.rotationWork[n_ + i], Q + r, Q + r + i);
          }
          largest_pivot = std::max(largest_pivot, std::fabs(w[r]));
          marks[e] = r + 1;
          ++r;
          continue;
        }
      }
      if (Consistent(e, ArrayView(a, n_), ArrayView(w, n_), r)) {
        marks[e] = kRemove;
        ++removed;
      } else {
        ++report_.inconsistentEqualities;
      }
    }
    return removed;
  }

  // Moves the rows not marked for removal to the front, in order.
  bool Compact() {
    const std::int32_t* marks = ctx_.constraintWorkList;
    const int m = ctx_.linearRowCount;
    const int old_equalities = ctx_.linearEqualityRowCount;
    int kept = 0;
    int marked = 0;
    int entry = 0;
    for (int row = 0; row < m; ++row) {
      const int begin = row == 0 || !storage_.sparse ? 0 : storage_.rowEnds[row - 1];
      const int end = storage_.sparse ? storage_.rowEnds[row] : 0;
      if (marks[row] == kRemove) {
        ++marked;
        --ctx_.constraintCount;
        if (row < old_equalities) {
          --ctx_.linearEqualityRowCount;
          --ctx_.equalityCount;
        }
        continue;
      }
      if (storage_.sparse) {
        for (int p = begin; p < end; ++p, ++entry) {
          storage_.columns[entry] = storage_.columns[p];
          storage_.values[entry] = storage_.values[p];
        }
        storage_.rowEnds[kept] = entry;
      } else if (kept != row) {
        std::copy(storage_.values + static_cast<std::size_t>(row) * n_,
                  storage_.values + static_cast<std::size_t>(row + 1) * n_,
                  storage_.values + static_cast<std::size_t>(kept) * n_);
      }
      ctx_.linearRhs[kept] = ctx_.linearRhs[row];
      ++kept;
    }
    ctx_.linearRowCount = kept;
    if (kept != m - marked) report_.consistent = false;
    return report_.consistent;
  }

  OptimizerContext& ctx_;
  const LinearRowStorage& storage_;
  OptionalTableOutput table_;
  int n_;
  int free_count_ = 0;
  RedundancyReport report_;
};

}  // namespace

RedundancyReport RemoveRedundantLinearConstraints(OptimizerContext& ctx, const LinearRowStorage& storage,
                                                  OptionalTableOutput table) {
  if (ctx.hasLinear == 0) return {};
  return Preparation(ctx, storage, table).Run();
}

}  // namespace kestrel::optimizer
