#include "optimizer/constraints/redundant_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/constraints/deleted_rows_table.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/reorthogonalize.h"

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

  // Each equality row's free part is re-orthogonalised against the
  // orthonormal basis of the independent rows found before it (column q of
  // nullSpaceBasis, k values from position q n). What is left of the row
  // decides: a remainder of at most dependenceTol times the row's own length
  // is rounding noise, so the row is a combination of the earlier ones. The
  // test is relative to the row, not to the largest earlier pivot, so a
  // small-scaled row next to a large-scaled one is not taken for dependent.
  // The projection coefficients and the remainder form row r of R (packed
  // lower triangle): the row equals the sum of R[r][q] q_q over q <= r.
  int MarkDependentEqualities() {
    const std::span<std::int32_t> marks = run_.ActiveSet().constraintWorkList;
    const int k = free_count_;
    const std::span<double> Q = run_.ActiveSet().nullSpaceBasis;
    const std::span<double> R = run_.ActiveSet().constraintFactor;
    std::ranges::fill(Leading(R, static_cast<std::size_t>(n_) * (n_ + 1) / 2), 0.0);
    const std::span<double> a = run_.ActiveSet().rowWork;
    const std::span<double> w = run_.Work().diffVector;
    // The free part of the row, and the routine's scratch, side by side.
    const std::span<double> v = Leading(run_.ActiveSet().rotationWork, k);
    const std::span<double> scratch = Block(run_.ActiveSet().rotationWork, n_, k);
    int r = 0;
    int removed = 0;
    for (int e = 0; e < run_.Shape().linearEqualityRowCount; ++e) {
      ReadRow(e, Leading(a, n_));
      for (int j = 0; j < k; ++j) v[j] = a[run_.ActiveSet().freeIndexList[j]];
      const double length = EuclideanNorm(k, 1, v.data());
      const ReorthogonalizeOutcome left = Reorthogonalize(OrthonormalColumns{Q.data(), n_, nullptr}, k, r, v,
                                                          1, Leading(w, r), 1, scratch, {});
      // A row without free coefficients combines the earlier rows with
      // weights 0; the routine leaves the coefficients unset then.
      if (left.result == ReorthogonalizeResult::kZeroVector) std::ranges::fill(Leading(w, r), 0.0);
      // With r = k no free direction is left: the routine reports the row as
      // lying in the span (remainder 0) after forming its coefficients.
      const bool independent = left.result == ReorthogonalizeResult::kSuccess &&
                               left.norm > run_.Settings().dependenceTol * length;
      if (independent) {
        const std::span<double> row = Block(R, static_cast<std::size_t>(r) * (r + 1) / 2, r + 1);
        std::ranges::copy(Leading(w, r), row.begin());
        row[r] = left.norm;
        std::ranges::copy(v, Block(Q, static_cast<std::size_t>(r) * n_, k).begin());
        marks[e] = r + 1;
        ++r;
        continue;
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
      if (!storage_.rowValues.empty()) storage_.rowValues[kept] = storage_.rowValues[row];
      if (!storage_.rowNumbers.empty()) storage_.rowNumbers[kept] = storage_.rowNumbers[row];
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
