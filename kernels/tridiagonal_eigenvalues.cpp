/*
 * Computes eigenvalues by two separate paths. QL copies d into w and e, shifted by one, into
 * scratch, then settles one position after another from the top and inserts each value into the
 * sorted front of w. Bisection narrows an interval around the wanted index range, then refines the
 * values block by block inside it and merges them into w. Its Sturm counts read e2, so e2[0] and
 * the entries of negligible couplings must be zero before the first count.
 */
#include "kernels/tridiagonal_eigenvalues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "kernels/tridiagonal_arrays.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

constexpr double kHalfEpsilon = machine::kUnitRoundoffDecimal;
constexpr double kEpsilon = machine::kEpsilonDecimal;
// Couplings at or below this are negligible whatever the diagonal holds.
constexpr double kNegligibleCoupling = machine::kRootSmallestNormalTenDigits;
constexpr double kTiny = machine::kSmallestNormalDecimal;
// Acceptance of a value whose last sweep changed nothing.
constexpr double kStalledRelativeCoupling = machine::kRootUnitRoundoffDecimal;

// ---- QL ----------------------------------------------------------------

class QLState {
 public:
  QLState(int n, const TridiagonalArrays& t, double* w, int* tags, double* s)
      : n_(n), t_(t), w_(w), tags_(tags), s_(s) {}

  int Run(int maxSweeps) {
    for (int i = 0; i < n_; ++i) w_[i] = t_.d[i];
    for (int k = 0; k + 1 < n_; ++k) s_[k] = t_.e[k + 1];
    if (n_ > 0) s_[n_ - 1] = 0.0;
    t_.e2[0] = 0.0;

    for (int i = 0; i < n_; ++i) {
      int sweeps = 0;
      for (;;) {
        int k = i;
        bool blockEdge = false;  // split known from e2: no recording test
        while (k < n_ - 1) {
          const double coupling = std::fabs(s_[k]);
          if (coupling <= kHalfEpsilon * (std::fabs(w_[k]) + std::fabs(w_[k + 1])) ||
              coupling <= kNegligibleCoupling) {
            break;
          }
          // A zero in e2 splits even where s_k is still sizeable. The sweep that follows clears
          // s_k, so later scans stop at the coupling test above and the tag does not advance
          // twice.
          if (t_.e2[k + 1] == 0.0) {
            end_ = k;
            ++tag_;
            blockEdge = true;
            break;
          }
          ++k;
        }
        if (!blockEdge) RecordSplit(k);
        if (k == i) break;

        if (++sweeps > maxSweeps) return ~i;
        const Sweep result = SweepOnce(i, k);
        w_[i] -= result.p;
        s_[i] = result.g;
        s_[k] = 0.0;
        // A sweep that left w_i and s_i practically unchanged would only repeat itself, so the
        // value is accepted or refused now instead of using up the remaining sweeps.
        if (result.stalled) {
          const double coupling = std::fabs(s_[i]);
          const bool acceptable = coupling <= kNegligibleCoupling ||
                                  (std::fabs(w_[i]) <= kHalfEpsilon &&
                                   coupling <= kStalledRelativeCoupling * std::fabs(w_[i]));
          if (!acceptable) return ~i;
          RecordSplit(i);
          break;
        }
      }
      InsertSettled(i);
    }
    return 0;
  }

 private:
  struct Sweep {
    double p;
    double g;
    bool stalled;
  };

  // A split at k beyond the blocks numbered so far starts a new block.
  void RecordSplit(int k) {
    // Splits at or before end_ arise from sweeps inside a numbered block, not from T itself, so
    // they get neither a new tag nor a zero in e2.
    if (k > end_) {
      if (k < n_ - 1) t_.e2[k + 1] = 0.0;
      end_ = k;
      ++tag_;
    }
  }

  // One sweep over rows i..k from the bottom up, with a shift taken from the leading 2 by 2 part.
  // For w = (2, 2), s_i = 1 and k = i + 1, the shift is 1 and g starts at 1; the single rotation
  // has sn = cs = 1/sqrt(2) and p = 1, giving w_k = 3, and Run's update then makes w_i = 1 and s_i
  // = 0.
  Sweep SweepOnce(int i, int k) {
    double g = (w_[i + 1] - w_[i]) / (2.0 * s_[i]);
    // Factoring out |g| keeps g * g from overflowing, and giving r the sign of g below avoids
    // cancellation in the divisor.
    const double r = std::fabs(g) > 1.0 ? std::fabs(g) * std::sqrt((1.0 / g) * (1.0 / g) + 1.0)
                                        : std::sqrt(g * g + 1.0);
    g = w_[k] - w_[i] + s_[i] / (g < 0.0 ? g - r : g + r);

    double sn = 1.0;
    double cs = 1.0;
    double p = 0.0;
    for (int row = k - 1; row >= i; --row) {
      const double f = sn * s_[row];
      const double b = cs * s_[row];
      if (std::fabs(f) >= std::fabs(g)) {
        const double t = std::fabs(f) <= kTiny ? 0.0 : g / f;
        const double v = std::sqrt(t * t + 1.0);
        s_[row + 1] = f * v;
        sn = 1.0 / v;
        cs = t * sn;
      } else {
        const double t = std::fabs(g) <= kTiny ? 0.0 : f / g;
        const double v = std::sqrt(t * t + 1.0);
        s_[row + 1] = g * v;
        cs = 1.0 / v;
        sn = t * cs;
      }
      const double shifted = w_[row + 1] - p;
      const double rr = (w_[row] - shifted) * sn + 2.0 * cs * b;
      p = sn * rr;
      w_[row + 1] = shifted + p;
      g = cs * rr - b;
    }
    const bool stalled = std::fabs(p) <= kTiny && std::fabs(s_[i] - g) <= kTiny;
    return {p, g, stalled};
  }

  // Keeps w_0..w_i in descending order; equal values stay in settling order.
  void InsertSettled(int i) {
    const double value = w_[i];
    int position = i;
    // Only slots up to i move, so the unsettled rows from i + 1 on stay aligned with their
    // couplings in s_.
    while (position > 0 && w_[position - 1] < value) {
      w_[position] = w_[position - 1];
      tags_[position] = tags_[position - 1];
      --position;
    }
    w_[position] = value;
    tags_[position] = tag_;
    t_.e2[0] = kEigenvaluesDescendingFlag;
  }

  int n_;
  TridiagonalArrays t_;
  double* w_;
  int* tags_;
  double* s_;  // shifted off-diagonal: s_k couples w_k and w_{k+1}
  // Last row of the newest numbered block; -1 lets row 0 open block 1.
  int end_ = -1;
  int tag_ = 0;
};

// ---- bisection ---------------------------------------------------------

// Number of eigenvalues of rows first..last below x, plus base.
int SturmCount(const TridiagonalArrays& t, int first, int last, int base, double x) {
  // Starting from 1 works because e2[first] is 0 at a block start, which makes the first u equal
  // to d[first] - x.
  double u = 1.0;
  int count = base;
  for (int i = first; i <= last; ++i) {
    // A zero pivot gives a huge quotient instead of a division by zero. For d = (2, 2), e[1] = 1
    // and x = 2, the first u is 0 and not counted, the second is hugely negative and counted: of
    // the eigenvalues 1 and 3, one lies below 2.
    const double v = u != 0.0 ? t.e2[i] / u : std::fabs(t.e[i]) / kHalfEpsilon;
    u = t.d[i] - x - v;
    if (u < 0.0) ++count;
  }
  return count;
}

// Gershgorin bounds of rows first..last; a_first = 0 and the coupling below
// `last` counts.
void GershgorinBounds(const TridiagonalArrays& t, int n, int first, int last, double& lo, double& hi) {
  lo = 0.0;
  hi = 0.0;
  for (int i = first; i <= last; ++i) {
    const double above = i > first ? std::fabs(t.e[i]) : 0.0;
    const double below = i < n - 1 ? std::fabs(t.e[i + 1]) : 0.0;
    const double low = t.d[i] - above - below;
    const double high = t.d[i] + above + below;
    if (i == first || low < lo) lo = low;
    if (i == first || high > hi) hi = high;
  }
}

// Bisects [lower, upper] for a point whose Sturm count is `target`; returns
// true with the point, or false with the last midpoint when no more progress
// is possible.
bool BisectForCount(const TridiagonalArrays& t, int n, double lower, double upper, int target, double& x) {
  for (;;) {
    x = (lower + upper) * 0.5;
    // The midpoint has met an end of the bracket: the count steps over target between neighbouring
    // doubles.
    if (x <= lower || x >= upper) return false;
    const int s = SturmCount(t, 0, n - 1, 0, x);
    if (s < target) {
      lower = x;
    } else if (s > target) {
      upper = x;
    } else {
      return true;
    }
  }
}

}  // namespace

int TridiagonalQLValues(int n, std::span<double> T, std::span<double> w, std::span<int> tags,
                        std::span<double> scratch, int maxSweeps) {
  if (n <= 0) return 0;
  QLState state(n, TridiagonalArrays::In(T, n), w.data(), tags.data(), scratch.data());
  return state.Run(maxSweeps);
}

int BisectionEigenvalues(int n, int count, double eps1, std::span<double> T, std::span<double> w,
                         std::span<int> tags, std::span<double> scratch) {
  if (n <= 0) return 0;
  const TridiagonalArrays t = TridiagonalArrays::In(T, n);
  // Wanted 1-based positions in ascending order; |count| must not exceed n. For n = 5, count = 2
  // gives 4..5 and count = -2 gives 1..2.
  int mLow = count < 1 ? 1 : n - count + 1;
  int mHigh = mLow + std::abs(count) - 1;

  t.e2[0] = 0.0;
  for (int i = 1; i < n; ++i) {
    if ((std::fabs(t.d[i - 1]) + std::fabs(t.d[i])) * kHalfEpsilon >= std::fabs(t.e[i])) t.e2[i] = 0.0;
  }

  double lo;
  double hi;
  GershgorinBounds(t, n, 0, n - 1, lo, hi);
  const double margin = n * kHalfEpsilon * std::max(std::fabs(lo), std::fabs(hi));
  double t1 = lo - margin;
  double t2 = hi + margin;

  if (mLow > 1) {
    double x;
    if (BisectForCount(t, n, t1, t2, mLow - 1, x)) {
      t1 = x;
    } else {
      // Values too close to separate are taken in together: with the top two of three equal and
      // count = 1, mLow drops from 3 to 2. The result can therefore exceed |count|, and w and tags
      // need room for it.
      t1 = x - margin;
      mLow = SturmCount(t, 0, n - 1, 0, t1) + 1;
    }
  }
  if (mHigh < n) {
    double x;
    if (BisectForCount(t, n, t1, t2, mHigh, x)) {
      t2 = x;
    } else {
      t2 = x + margin;
      mHigh = SturmCount(t, 0, n - 1, 0, t2);
    }
  }
  const int wanted = mHigh - mLow + 1;
  if (wanted <= 0) return 0;

  double* lower = scratch.data();      // lower bound per eigenvalue position
  double* upper = scratch.data() + n;  // upper bound, finally the eigenvalue
  int stored = 0;
  int tag = 0;
  int p = 0;
  while (p < n) {
    const int q = BlockEnd(t, n, p);
    ++tag;
    int first = 0;  // 1-based positions first..last of this block's values
    int last = -1;
    if (p == q) {
      if (t1 <= t.d[p] && t.d[p] <= t2) {
        first = last = p + 1;
        upper[p] = t.d[p];
      }
    } else {
      double blockLo;
      double blockHi;
      GershgorinBounds(t, n, p, q, blockLo, blockHi);
      const double blockEps = kHalfEpsilon * std::max(std::fabs(blockLo), std::fabs(blockHi));
      const double rows = q - p + 1;
      const double lb = std::max(t1, blockLo - rows * blockEps);
      const double ub = std::min(t2, blockHi + rows * blockEps);
      // Positions are offset by p, so each block keeps to its own scratch slots p..q. For rows
      // 3..5 with one value below lb and all below ub, first is 3 + 1 + 1 = 5 and last is 6.
      first = SturmCount(t, p, q, p, lb) + 1;
      last = SturmCount(t, p, q, p, ub);
      if (first <= last) {
        auto low = [lower](int position) -> double& { return lower[position - 1]; };
        auto up = [upper](int position) -> double& { return upper[position - 1]; };
        for (int k = first; k <= last; ++k) {
          low(k) = lb;
          up(k) = ub;
        }
        const double tol = eps1 > 0.0 ? eps1 : blockEps;
        double x0 = ub;
        for (int k = last; k >= first; --k) {
          double xu = lb;
          for (int i = k; i >= first; --i) {
            if (low(i) > lb) {
              xu = low(i);
              break;
            }
          }
          x0 = std::min(x0, up(k));
          double x = (xu + x0) * 0.5;
          while (x0 - xu > kEpsilon * (std::fabs(xu) + std::fabs(x0)) + std::fabs(tol)) {
            // At the resolution of doubles the midpoint can equal an end;
            // the bracket cannot shrink any further then.
            if (x <= xu || x >= x0) break;
            const int s = SturmCount(t, p, q, p, x);
            if (s < k) {
              xu = x;
              // With s values below x, x bounds position s + 1 from below and s from above. For
              // first = 5, k = 6 and s = 5, low(6) becomes x and up(5) at most x, which shortens
              // the later search for 5.
              if (s < first) {
                low(first) = x;
              } else {
                low(s + 1) = x;
                up(s) = std::min(up(s), x);
              }
            } else {
              x0 = x;
            }
            x = (xu + x0) * 0.5;
          }
          up(k) = (xu < 0.0 && 0.0 < x0) ? 0.0 : x;
        }
      }
    }

    // Merge the block's ascending values into w, after equal ones.
    for (int k = first; k <= last; ++k) {
      const double value = upper[k - 1];
      int position = stored;
      while (position > 0 && w[position - 1] > value) {
        w[position] = w[position - 1];
        tags[position] = tags[position - 1];
        --position;
      }
      w[position] = value;
      tags[position] = tag;
      ++stored;
    }
    if (stored >= wanted) break;
    p = q + 1;
  }

  if (count > 0) {
    // Reversing also turns equal values from different blocks round, so the higher tag now comes
    // first among them.
    std::reverse(w.begin(), w.begin() + wanted);
    std::reverse(tags.begin(), tags.begin() + wanted);
    t.e2[0] = kEigenvaluesDescendingFlag;
  }
  return wanted;
}

}  // namespace kestrel
