/*
 * Rewrites groups of eigenvectors whose eigenvalues lie close together, and settles the sign of
 * eigenvectors. A group is treated as a matrix with one vector per row and reduced to triangular
 * form by Householder steps with column pivoting. Undoing the column exchanges then leaves
 * orthogonal combinations of the input vectors, with zeros brought in. Explicit member lists and
 * the runs found from the eigenvalues go through the same template.
 */
#include "kernels/eigenvector_clusters.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

constexpr double kClusterGapFraction = machine::kUnitRoundoffTimes1e3Decimal;
// Column-norm downdating recomputes a norm once it has lost this much.
constexpr double kDowndateConstant = 0.5;
constexpr double kNegligibleComponentPerRow = machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kSignDecisionMargin = machine::kRootUnitRoundoffDecimal;

// The cluster matrix X (c by n): row i is vector memberOf(i) of Z. The pivot
// list is kept by a callable so that the same code serves callers with int
// arrays and the cluster search, which keeps its pivots in double scratch.
template <typename MemberOf, typename PivotAt>
int OrthogonalizeClusterImpl(int c, int n, MemberOf memberOf, PivotAt pivotAt, double tol, double* Z,
                             double* cnorm, double* wnorm, double* acc) {
  auto x = [&](int i, int j) -> double& { return Z[static_cast<long>(memberOf(i)) * n + j]; };
  auto columnNorm = [&](int j, int fromRow) {
    double sum = 0.0;
    for (int i = fromRow; i < c; ++i) sum += x(i, j) * x(i, j);
    return std::sqrt(sum);
  };

  // cnorm tracks the norm of what remains of each column; wnorm keeps the value last computed in
  // full.
  for (int j = 0; j < n; ++j) cnorm[j] = wnorm[j] = columnNorm(j, 0);

  int count = 0;
  for (int l = 0; l < c; ++l) {
    int chosen = l;
    for (int j = l + 1; j < n; ++j) {
      if (cnorm[j] > cnorm[chosen]) chosen = j;  // the first of equal norms stays
    }
    pivotAt(l) = chosen;
    // Slot l is not read again, so a copy is enough where the columns themselves are swapped.
    cnorm[chosen] = cnorm[l];
    wnorm[chosen] = wnorm[l];
    for (int i = l; i < c; ++i) std::swap(x(i, chosen), x(i, l));
    double norm = columnNorm(l, l);

    if (norm <= tol) {
      // Even the largest remaining column is within tol, so the vectors count as dependent.
      ++count;
      x(l, l) = 0.0;
    } else {
      // Giving norm the sign of x(l, l) keeps u0 between 1 and 2, so nothing cancels and the
      // division by u0 is harmless. A column (3, 4) gives norm 5, u = (1.6, 0.8) and a final
      // diagonal of -5.
      if (x(l, l) < 0.0) norm = -norm;
      const double reciprocal = 1.0 / norm;
      for (int i = l; i < c; ++i) x(i, l) *= reciprocal;
      x(l, l) += 1.0;
      const double u0 = x(l, l);
      // All coefficients first, then the column updates.
      for (int j = l + 1; j < n; ++j) {
        double dot = 0.0;
        for (int i = l; i < c; ++i) dot += x(i, l) * x(i, j);
        acc[j] = -dot / u0;
      }
      for (int j = l + 1; j < n; ++j) {
        const double t = acc[j];
        for (int i = l; i < c; ++i) x(i, j) += t * x(i, l);
      }
      for (int j = l + 1; j < n; ++j) {
        if (cnorm[j] == 0.0) continue;
        const double ratio = x(l, j) / cnorm[j];
        const double remaining = std::max(0.0, 1.0 - ratio * ratio);
        const double relative = cnorm[j] / wnorm[j];
        // The sum equals 1 when so little of the norm is left that rounding would dominate a
        // downdated value. Otherwise a column of norm 5 with x(l, j) = 3 goes to 5 * 0.8 = 4.
        if (1.0 + kDowndateConstant * remaining * relative * relative == 1.0) {
          cnorm[j] = wnorm[j] = l == c - 1 ? 0.0 : columnNorm(j, l + 1);
        } else {
          cnorm[j] *= std::sqrt(remaining);
        }
      }
      x(l, l) = -norm;
    }
    for (int i = l + 1; i < c; ++i) x(i, l) = 0.0;
  }

  // Row i took part in the exchanges of steps 0..i only.
  for (int i = 0; i < c; ++i) {
    // The newest exchange is undone first, since later exchanges acted on columns already moved.
    for (int l = i; l >= 0; --l) std::swap(x(i, pivotAt(l)), x(i, l));
  }
  return count;
}

// An int stored exactly in a double, for pivot lists kept in double scratch.
class IndexInDouble {
 public:
  // pivotAt returns this object by value; the reference it holds lets an assignment reach the
  // slot.
  explicit IndexInDouble(double& slot) : slot_(slot) {}
  IndexInDouble& operator=(int value) {
    slot_ = value;
    return *this;
  }
  operator int() const { return static_cast<int>(slot_); }

 private:
  double& slot_;
};

}  // namespace

// c must not exceed n, as step l needs a column l. pivots takes c entries, and cnorm, wnorm and
// acc n each.
int OrthogonalizeCluster(int c, int n, std::span<const int> members, std::span<int> pivots, double tol,
                         std::span<double> Z, std::span<double> cnorm, std::span<double> wnorm,
                         std::span<double> acc) {
  return OrthogonalizeClusterImpl(
      c, n, [members](int i) { return members[i]; }, [pivots](int l) -> int& { return pivots[l]; }, tol,
      Z.data(), cnorm.data(), wnorm.data(), acc.data());
}

int ReorthogonalizeClusters(int n, int m, std::span<const double> T, std::span<const double> w,
                            std::span<double> Z, std::span<double> scratch) {
  if (m <= 0) return 0;
  const double* d = T.data();
  const double* e = T.data() + n;
  // n must be at least 1 here. e[0] is not read, so the off-diagonal elements start at T[n + 1].
  double size = std::fabs(d[0]);
  for (int i = 1; i < n; ++i) size += std::fabs(d[i]) + std::fabs(e[i]);
  const double threshold = kClusterGapFraction * size;

  // The four areas below take 4n doubles of scratch.
  double* cnorm = scratch.data();
  double* wnorm = cnorm + n;
  double* pivotSlots = wnorm + n;  // a run's members are consecutive: only pivots need room
  double* acc = pivotSlots + n;

  int runStart = 0;
  int runLength = 0;
  auto processRun = [&]() {
    if (runLength < 2) return 0;
    const int first = runStart;
    return OrthogonalizeClusterImpl(
        runLength, n, [first](int i) { return first + i; },
        [pivotSlots](int l) { return IndexInDouble(pivotSlots[l]); }, kClusterDependenceTolerance, Z.data(),
        cnorm, wnorm, acc);
  };
  // Only neighbours are compared, so a run can be wider than the threshold: at threshold 0.01,
  // values 1, 1.005, 1.012, 2 put the first three in one run. A dependent run ends the work at
  // once, leaving later runs untouched.
  for (int i = 1; i < m; ++i) {
    if (std::fabs(w[i] - w[i - 1]) < threshold) {
      if (runLength == 0) {
        runStart = i - 1;
        runLength = 1;
      }
      ++runLength;
      continue;
    }
    if (processRun() != 0) return 1;
    runLength = 0;
  }
  // A run that reaches the last eigenvalue has no gap after it to trigger processing.
  if (processRun() != 0) return 1;
  return 0;
}

void NormalizeEigenvectorSigns(int n, int m, std::span<double> Z) noexcept {
  const double negligible = n * kNegligibleComponentPerRow;
  for (int r = 0; r < m; ++r) {
    const std::span<double> z = Z.subspan(static_cast<std::size_t>(r) * n, static_cast<std::size_t>(n));
    for (double& component : z) {
      if (std::fabs(component) <= negligible) component = 0.0;
    }
    const double sum = VectorSum(z);
    bool negate;
    // A sum near zero has an unreliable sign, so the dominant component decides instead.
    if (std::fabs(sum) >= kSignDecisionMargin) {
      negate = sum < 0.0;
    } else {
      double choice = 0.0;
      double top = 0.0;
      for (const double component : z) {
        // A later component must win by the margin, so near ties keep the earlier one: (-0.7, 0.7)
        // is negated and (0.7, -0.7) is not.
        if (std::fabs(component) > top + kSignDecisionMargin) {
          choice = component;
          top = std::fabs(component);
        }
      }
      negate = choice < 0.0;
    }
    if (negate) {
      // Subtracting from 0.0 keeps cleared components at +0.0, where a unary minus would give
      // -0.0.
      for (double& component : z) component = 0.0 - component;
    }
  }
}

}  // namespace kestrel
