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
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"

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
  Preparation(const LinearPreparationParts& run, const LinearRowStorage& storage, OptionalTableOutput table)
      : run_(run), storage_(storage), table_(table), n_(run.Shape().paramCount) {}

  RedundancyReport Run() {
    const std::span<std::int32_t> marks = run_.ActiveSet().constraintWorkList;
    const int m = run_.Shape().linearRowCount;
    for (int r = 0; r < m; ++r) marks[r] = 0;
    report_.repeatedRows = MarkRepeatedRows();
    if (report_.repeatedRows > 0) {
      Print(DeletedRowsKind::kRepeated);
      if (!Compact()) return report_;
    }
    ClassifyBounds();
    for (int r = 0; r < run_.Shape().linearRowCount; ++r) marks[r] = 0;
    if (run_.Shape().linearEqualityRowCount == 0) return report_;
    report_.dependentEqualities = MarkDependentEqualities();
    if (report_.dependentEqualities > 0) {
      Print(DeletedRowsKind::kDependent);
      Compact();
    }
    return report_;
  }

 private:
  void Print(DeletedRowsKind kind) {
    if (table_.has_value() && run_.Settings().printLevel > kPrintTables)
      PrintDeletedConstraints(run_.Change(), run_.Tables(), kind, table_->get());
  }

  int MarkRepeatedRows() {
    const std::span<std::int32_t> marks = run_.ActiveSet().constraintWorkList;
    const int m = run_.Shape().linearRowCount;
    int repeated = 0;
    for (int i = 0; i + 1 < m; ++i) {
      if (marks[i] != 0) continue;
      ReadRow(i, Leading(run_.Iterate().xSaved, n_));
      for (int k = i + 1; k < m; ++k) {
        if (marks[k] != 0 || !EqualWithin(run_.Constraints().linearRhs[k], run_.Constraints().linearRhs[i]))
          continue;
        ReadRow(k, Leading(run_.ActiveSet().rowWork, n_));
        bool same = true;
        for (int j = 0; j < n_ && same; ++j)
          same = EqualWithin(run_.ActiveSet().rowWork[j], run_.Iterate().xSaved[j]);
        if (same) {
          marks[k] = kRemove;
          ++repeated;
        }
      }
    }
    return repeated;
  }

  void ClassifyBounds() {
    for (int j = 0; j < n_; ++j) run_.ActiveSet().freeIndexList[j] = j;
    free_count_ = n_;
    if (run_.Shape().hasBounds == 0) return;
    int front = 0;
    int back = n_ - 1;
    for (int j = 0; j < n_; ++j) {
      const double l = run_.Constraints().lowerBounds[j];
      double& u = run_.Constraints().upperBounds[j];
      run_.ActiveSet().boundState[j] = bound_state::kFree;
      const bool both = HasLowerBound(l) && HasUpperBound(u);
      // Bounds that contradict each other are left for the caller to
      // refuse; they do not silently fix the parameter.
      if (both && u < l - BoundTolerance(run_.Settings().feasibilityTol, l)) {
        ++report_.contradictoryBounds;
        run_.ActiveSet().freeIndexList[front++] = j;
        continue;
      }
      u = std::max(l, u);
      if (both && u <= l + BoundTolerance(run_.Settings().feasibilityTol, l)) {
        u = l;
        run_.ActiveSet().boundState[j] = bound_state::kFixed;
        run_.ActiveSet().freeIndexList[back--] = j;
      } else {
        run_.ActiveSet().freeIndexList[front++] = j;
      }
    }
    free_count_ = front;
  }

  double Basis(int i, int j) const {
    return run_.ActiveSet().nullSpaceBasis[static_cast<std::size_t>(i) * n_ + j];
  }

  // b minus the part of the row a (n coefficients) that sits on fixed
  // parameters.
  double FreeRightHandSide(int row, std::span<const double> a) const {
    KESTREL_ASSERT(a.size() == sizes::Count(n_));
    double b = run_.Constraints().linearRhs[row];
    for (int p = free_count_; p < n_; ++p) {
      const int j = run_.ActiveSet().freeIndexList[p];
      b -= a[j] * run_.Constraints().lowerBounds[j];
    }
    return b;
  }

  // Whether the dependent row (transformed w, rank r) agrees with the
  // right-hand sides of the rows it combines: w[0 .. r-1] = R' mu.
  bool Consistent(int row, std::span<const double> a, std::span<const double> w, int r) {
    KESTREL_ASSERT(SpanHolds(w, r));
    const std::span<double> mu = run_.Iterate().xSaved;
    const std::span<const double> R = run_.ActiveSet().constraintFactor;
    for (int j = r - 1; j >= 0; --j) {
      double s = w[j];
      for (int q = j + 1; q < r; ++q) s -= mu[q] * R[static_cast<std::size_t>(q) * (q + 1) / 2 + j];
      mu[j] = s / R[static_cast<std::size_t>(j) * (j + 1) / 2 + j];
    }
    const double target = FreeRightHandSide(row, a);
    double combined = 0.0;
    double scale = std::fabs(target) + 1.0;
    const std::span<const std::int32_t> marks = run_.ActiveSet().constraintWorkList;
    for (int e = 0; e < run_.Shape().linearEqualityRowCount; ++e) {
      const int q = marks[e] - 1;
      if (q < 0 || q >= r) continue;
      ReadRow(e, Leading(run_.Iterate().direction, n_));
      const double term = mu[q] * FreeRightHandSide(e, Leading(run_.Iterate().direction, n_));
      combined += term;
      scale += std::fabs(term);
    }
    return std::fabs(target - combined) <= run_.Settings().feasibilityTol * scale;
  }

  int MarkDependentEqualities() {
    const std::span<std::int32_t> marks = run_.ActiveSet().constraintWorkList;
    const int k = free_count_;
    const std::span<double> Q = run_.ActiveSet().nullSpaceBasis;
    const std::span<double> R = run_.ActiveSet().constraintFactor;
    std::ranges::fill(Leading(Q, static_cast<std::size_t>(n_) * n_), 0.0);
    for (int i = 0; i < n_; ++i) Q[static_cast<std::size_t>(i) * n_ + i] = 1.0;
    std::ranges::fill(Leading(R, static_cast<std::size_t>(n_) * (n_ + 1) / 2), 0.0);
    int r = 0;
    double largest_pivot = 0.0;
    int removed = 0;
    const std::span<double> a = run_.ActiveSet().rowWork;
    const std::span<double> w = run_.Work().diffVector;
    for (int e = 0; e < run_.Shape().linearEqualityRowCount; ++e) {
      ReadRow(e, Leading(a, n_));
      for (int j = 0; j < k; ++j) {
        if (r == 0) {
          w[j] = a[run_.ActiveSet().freeIndexList[j]];
          continue;
        }
        double s = 0.0;
        for (int i = 0; i < k; ++i) s += Basis(i, j) * a[run_.ActiveSet().freeIndexList[i]];
        w[j] = s;
      }
      // With r = k no free direction is left: dependent without a test.
      if (r < k) {
        const double threshold = r == 0 ? DBL_MIN
                                        : std::max(DBL_MIN, largest_pivot) * run_.Settings().dependenceTol;
        for (int i = 1; i < k - r; ++i) {
          double c = 1.0;
          double s = 0.0;
          GivensGenerate(w[r], w[r + i], c, s);
          run_.ActiveSet().rotationWork[i] = c;
          run_.ActiveSet().rotationWork[n_ + i] = s;
        }
        if (std::fabs(w[r]) > threshold) {
          const std::span<double> row = From(R, static_cast<std::size_t>(r) * (r + 1) / 2);
          for (int j = 0; j <= r; ++j) row[j] = w[j];
          for (int i = 1; i < k - r; ++i) {
            GivensApply(n_, n_, n_, run_.ActiveSet().rotationWork[i], run_.ActiveSet().rotationWork[n_ + i],
                        &Q[r], &Q[r + i]);
          }
          largest_pivot = std::max(largest_pivot, std::fabs(w[r]));
          marks[e] = r + 1;
          ++r;
          continue;
        }
      }
      if (Consistent(e, Leading(a, n_), Leading(w, n_), r)) {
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
    const std::span<const std::int32_t> marks = run_.ActiveSet().constraintWorkList;
    const int m = run_.Shape().linearRowCount;
    const int old_equalities = run_.Shape().linearEqualityRowCount;
    int kept = 0;
    int marked = 0;
    int entry = 0;
    for (int row = 0; row < m; ++row) {
      const int begin = row == 0 || !storage_.sparse ? 0 : storage_.rowEnds[row - 1];
      const int end = storage_.sparse ? storage_.rowEnds[row] : 0;
      if (marks[row] == kRemove) {
        ++marked;
        --run_.Shape().constraintCount;
        if (row < old_equalities) {
          --run_.Shape().linearEqualityRowCount;
          --run_.Shape().equalityCount;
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
        // Rows move towards the front, so a forward copy never reads a
        // value it already overwrote.
        std::ranges::copy(Block(storage_.values, static_cast<std::size_t>(row) * n_, n_),
                          From(storage_.values, static_cast<std::size_t>(kept) * n_).begin());
      }
      run_.Constraints().linearRhs[kept] = run_.Constraints().linearRhs[row];
      ++kept;
    }
    run_.Shape().linearRowCount = kept;
    if (kept != m - marked) report_.consistent = false;
    return report_.consistent;
  }

  // Row `row`'s n coefficients into `out`, through the installed row routine.
  void ReadRow(int row, std::span<double> out) const {
    ReadLinearRow(run_.Slots(), run_.Shape(), run_.Constraints(), row, out);
  }

  const LinearPreparationParts run_;
  const LinearRowStorage& storage_;
  OptionalTableOutput table_;
  int n_;
  int free_count_ = 0;
  RedundancyReport report_;
};

}  // namespace

RedundancyReport RemoveRedundantLinearConstraints(const LinearPreparationParts& run,
                                                  const LinearRowStorage& storage,
                                                  OptionalTableOutput table) {
  if (run.Shape().hasLinear == 0) return {};
  return Preparation(run, storage, table).Run();
}

}  // namespace kestrel::optimizer
