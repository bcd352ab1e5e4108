/*
 * Factors a row-major matrix by Householder reflections with optional column pivoting, and later
 * forms Q or applies it from the stored reflections. PivotedHouseholderQR overwrites A: the
 * reflection vectors fill the diagonal and below, the rest of R stands above them, and R's
 * diagonal goes to d. A zero on A's diagonal means that step made no reflection. HouseholderApply
 * relies on this layout, so A must reach it unchanged.
 */
#include "kernels/householder_qr.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernels/vector_kernels.h"

namespace kestrel {
namespace {

// A strided column segment: element i at data[i * stride].
struct Column {
  double* data;
  long stride;
  double& operator[](long i) const { return data[i * stride]; }
};

// Another grouping of the four partial sums would change the rounding of the results.
double ColumnDot(const Column& x, const Column& y, long length) {
  double partial[4] = {0.0, 0.0, 0.0, 0.0};
  long i = 0;
  for (; i + 3 < length; i += 4) {
    partial[0] += x[i] * y[i];
    partial[1] += x[i + 1] * y[i + 1];
    partial[2] += x[i + 2] * y[i + 2];
    partial[3] += x[i + 3] * y[i + 3];
  }
  for (; i < length; ++i) partial[0] += x[i] * y[i];
  return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

void ColumnAxpy(const Column& y, double a, const Column& x, long length) {
  for (long i = 0; i < length; ++i) y[i] += a * x[i];
}

// Non-owning view of A with row stride sa; its const methods still change the matrix through the
// pointer.
class Factorisation {
 public:
  Factorisation(int m, int n, int sa, double* a) : m_(m), n_(n), sa_(sa), a_(a) {}

  double& At(long i, long j) const { return a_[i * sa_ + j]; }
  Column ColumnFrom(long row, long j) const { return Column{a_ + row * sa_ + j, sa_}; }

  void SwapColumns(long p, long q) const {
    if (p == q || m_ < 1) return;
    for (long i = 0; i < m_; ++i) std::swap(At(i, p), At(i, q));
  }

  // Rotates positions e..n-1 of every row left by one, so that column e ends
  // at position n-1.
  void MoveColumnToBack(long e) const {
    for (long i = 0; i < m_; ++i) {
      double* row = a_ + i * sa_;
      std::rotate(row + e, row + e + 1, row + n_);
    }
  }

 private:
  long m_;
  long n_;
  long sa_;
  double* a_;
};

// Exchanges two columns with everything that travels with them before the
// factorisation: requested positions (kept in d), pivot entries and data.
void ExchangeRequested(const Factorisation& f, double* d, int* pivot, long p, long q) {
  std::swap(d[p], d[q]);
  std::swap(pivot[p], pivot[q]);
  f.SwapColumns(p, q);
}

// Applies H = I - u u' / u[0] (u at rows e..m-1 of column e of A) to x.
void ApplyReflection(const Column& u, double u0, const Column& x, long length) {
  const double t = -ColumnDot(u, x, length) / u0;
  ColumnAxpy(x, t, u, length);
}

}  // namespace

// The sign of a pivot entry asks for a leading (positive) or trailing (negative) column and its
// magnitude for a 1-based position; 0 leaves the column free. On success pivot[i] is the 0-based
// original index of the column now at i. For n = 4, {0, 2, -4, 1} makes the starting order 3, 1,
// 0, 2.
int PivotedHouseholderQR(int m, int n, int r, int sa, int sb, int* pivot, double tol, double* A, double* B,
                         double* d, double* w) {
  // With m < 1 the column classes are still checked, but no column data move
  // and no reflection is made.
  const Factorisation f(m, n, sa, A);
  const bool pivoting = pivot != nullptr && n > 0;

  int initialCount = 0;
  int finalStart = n;
  if (pivoting) {
    int finalCount = 0;
    for (int c = 0; c < n; ++c) {
      if (pivot[c] > 0) ++initialCount;
      if (pivot[c] < 0) ++finalCount;
      d[c] = std::fabs(static_cast<double>(pivot[c]));
      pivot[c] = c;
    }
    finalStart = n - finalCount;

    for (int j = 0; j < initialCount; ++j) {
      int c = 0;
      while (c < n && d[c] != j + 1) ++c;
      // A position that no entry asks for, through a gap or a duplicate, is returned negated;
      // pivot is already overwritten by then.
      if (c == n) return -(j + 1);
      if (c != j) ExchangeRequested(f, d, pivot, c, j);
    }
    for (int i = finalStart; i < n; ++i) {
      int c = initialCount;
      while (c < n && d[c] != i + 1) ++c;
      if (c == n) return -(i + 1);
      if (c != i) ExchangeRequested(f, d, pivot, c, i);
    }
    for (int i = 0; i < n; ++i) {
      const int requested = static_cast<int>(d[i]);
      if (requested > 0 && requested != i + 1) ExchangeRequested(f, d, pivot, i, requested - 1);
    }
  }

  for (int c = 0; c < n; ++c) {
    d[c] = EuclideanNorm(m, sa, A + c);
    if (pivoting) w[c] = d[c];
  }

  const int k = std::min(m, n);
  int deficient = 0;
  int moved = 0;
  for (int e = 0; e < k; ++e) {
    if (pivoting && initialCount <= e && e < finalStart) {
      int chosen = e;
      for (int j = e + 1; j < finalStart; ++j) {
        if (d[j] >= d[chosen]) chosen = j;  // ties go to the later column
      }
      if (chosen != e) {
        std::swap(pivot[e], pivot[chosen]);
        d[chosen] = d[e];
        w[chosen] = w[e];
        f.SwapColumns(e, chosen);
      }
    }

    const long length = m - e;
    const Column u = f.ColumnFrom(e, e);
    double norm;
    // Columns e to n - 1 - moved are still untried, and the bound ends the loop when one is left.
    // Clearing d[e] first lets a deficient column carry a zero norm to the back, where the norm
    // update skips it.
    for (;;) {
      d[e] = 0.0;
      if (pivoting) w[e] = 0.0;
      norm = EuclideanNorm(static_cast<int>(length), sa, &f.At(e, e));
      if (norm > tol || !pivoting || e >= n - 1 - moved) break;
      // A deficient column goes behind all others; the next one is tried here.
      std::rotate(pivot + e, pivot + e + 1, pivot + n);
      std::rotate(d + e, d + e + 1, d + n);
      std::rotate(w + e, w + e + 1, w + n);
      f.MoveColumnToBack(e);
      ++moved;
    }
    if (tol >= norm) {
      f.At(e, e) = 0.0;
      ++deficient;
      continue;
    }

    // With this sign u[0] is nonnegative before 1 is added, so nothing cancels. For a column (3,
    // 4): norm = 5, u = (1.6, 0.8), d[e] = -5, and u'u = 3.2 = 2 u[0], which makes I - u u' / u[0]
    // a reflection.
    if (f.At(e, e) < 0.0) norm = -norm;
    for (long i = 0; i < length; ++i) u[i] /= norm;
    f.At(e, e) = 1.0 + f.At(e, e);
    const double u0 = f.At(e, e);
    d[e] = -norm;
    if (pivoting) w[e] = -u0;

    for (int j = e + 1; j < n; ++j) {
      ApplyReflection(u, u0, f.ColumnFrom(e, j), length);
      // Row e no longer counts, so the remaining norm follows without a new pass: d[j] = 5 and top
      // = 3 give 4. Once top reaches d[j] the estimate is used up, and the norm is taken afresh
      // from the rows below.
      if (pivoting && e + 1 < m && d[j] != 0.0) {
        const double top = f.At(e, j);
        if (std::fabs(top) >= std::fabs(d[j])) {
          d[j] = EuclideanNorm(m - e - 1, sa, &f.At(e + 1, j));
          w[j] = d[j];
        } else {
          const double ratio = top / d[j];
          d[j] *= std::sqrt(std::max(0.0, 1.0 - ratio * ratio));
        }
      }
    }
    // B receives the same reflections in the same order and ends as Q'B.
    if (B != nullptr && r >= 1) {
      for (int c = 0; c < r; ++c)
        ApplyReflection(u, u0, Column{B + static_cast<long>(e) * sb + c, sb}, length);
    }
  }
  return deficient;
}

// The modes that form Q replace the reflections in A by it and need m doubles in w; the others
// leave A and w alone and overwrite B. An unknown mode, or r < 1 when applying, returns 0 with
// nothing done.
int HouseholderApply(int mode, int m, int n, int r, int sa, int sb, double* A, double* B, double* w) {
  const long k = std::min(m, n);
  const Factorisation f(m, n, sa, A);
  int skipped = 0;

  if (mode == kHouseholderFormThinQ || mode == kHouseholderFormFullQ) {
    const bool full = mode == kHouseholderFormFullQ;
    if (sa < (full ? m : n)) return -1;
    const long width = full ? m : n;  // columns of the Q being formed
    // Clears R above the diagonal and, for m > n, starts the extra columns as unit vectors, which
    // the reflections turn into the rest of Q.
    if (full) {
      for (long i = 0; i < m; ++i) {
        for (long j = i + 1; j < k; ++j) f.At(i, j) = 0.0;
        if (n < m) {
          for (long j = n; j < m; ++j) f.At(i, j) = i == j ? 1.0 : 0.0;
        }
      }
    }
    // Going backwards, a reflection needs to touch only rows and columns from e on. Its vector
    // moves to w first because column e becomes part of Q.
    for (long e = k - 1; e >= 0; --e) {
      for (long i = e; i < m; ++i) {
        w[i] = f.At(i, e);
        f.At(i, e) = 0.0;
      }
      f.At(e, e) = 1.0;
      if (!full) {
        for (long j = e + 1; j < n; ++j) f.At(e, j) = 0.0;
      }
      if (w[e] == 0.0) {
        ++skipped;
        continue;
      }
      const Column u{w + e, 1};
      for (long j = e; j < width; ++j) {
        const Column x = f.ColumnFrom(e, j);
        const double s = ColumnDot(u, x, m - e);
        ColumnAxpy(x, -(s / w[e]), u, m - e);
      }
    }
    return skipped;
  }

  const bool columnsLayout = mode == kHouseholderApplyQtColumns || mode == kHouseholderApplyQColumns;
  const bool vectorsLayout = mode == kHouseholderApplyQtVectors || mode == kHouseholderApplyQVectors;
  if (!columnsLayout && !vectorsLayout) return 0;
  if (r < 1) return 0;
  auto rhs = [B, sb, columnsLayout](long c) {
    return columnsLayout ? Column{B + c, sb} : Column{B + c * static_cast<long>(sb), 1};
  };
  const bool applyQ = mode == kHouseholderApplyQColumns || mode == kHouseholderApplyQVectors;
  if (applyQ) {
    // Only the first k entries count as coefficients; whatever stood below them is discarded.
    for (long c = 0; c < r; ++c) {
      const Column b = rhs(c);
      for (long i = k; i < m; ++i) b[i] = 0.0;
    }
  }
  for (long e = 0; e < k; ++e) {
    if (f.At(e, e) == 0.0) ++skipped;
  }
  for (long c = 0; c < r; ++c) {
    const Column b = rhs(c);
    for (long step = 0; step < k; ++step) {
      // Q is the product H0 H1 ... of symmetric reflections, so Q'b takes H0 first and Qb takes
      // the last one first.
      const long e = applyQ ? k - 1 - step : step;
      const double u0 = f.At(e, e);
      if (u0 == 0.0) continue;
      const Column u = f.ColumnFrom(e, e);
      const Column tail{&b[e], b.stride};
      const double s = ColumnDot(u, tail, m - e);
      ColumnAxpy(tail, s / -u0, u, m - e);
    }
  }
  return skipped;
}

}  // namespace kestrel
