/*
 * Provides the small dense matrix operations a covariance computation needs: products, symmetric
 * sandwiches, two kinds of inverse and an eigen decomposition. The functions share no state and
 * work on copies or fresh matrices, except for the mirror step, which changes its argument. The
 * semidefinite inverse drops dependent columns and goes on, whereas the general inverse gives up
 * on a singular matrix.
 */
#include "host/extensions/qzehccme/dense_matrix.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace nuvhost::qzehccme {

namespace {
// Bounds the eigenvalue iteration when rounding keeps the off-diagonal part from reaching exactly
// zero.
constexpr int kJacobiSweeps = 100;
}

Matrix Matrix::Identity(int n) {
  Matrix m(n, n);
  for (int i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

// Adds multiples of whole rows of b, which relies on a new matrix starting at zero. A zero in a
// skips its row of b, so a NaN or infinity there does not spread through it.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  assert(a.cols() == b.rows());
  Matrix c(a.rows(), b.cols());
  for (int i = 0; i < a.rows(); ++i) {
    for (int k = 0; k < a.cols(); ++k) {
      const double x = a(i, k);
      if (x == 0.0) continue;
      for (int j = 0; j < b.cols(); ++j) c(i, j) += x * b(k, j);
    }
  }
  return c;
}

Matrix Transpose(const Matrix& a) {
  Matrix t(a.cols(), a.rows());
  for (int i = 0; i < a.rows(); ++i) {
    for (int j = 0; j < a.cols(); ++j) t(j, i) = a(i, j);
  }
  return t;
}

// Forms A B A'. The middle matrix must be symmetric, because the averaging below would hide any
// real asymmetry.
Matrix Sandwich(const Matrix& a, const Matrix& b) {
  Matrix s = Multiply(Multiply(a, b), Transpose(a));
  // The product of a symmetric middle is symmetric; make it exactly so.
  for (int i = 0; i < s.rows(); ++i) {
    for (int j = 0; j < i; ++j) {
      const double mean = 0.5 * (s(i, j) + s(j, i));
      s(i, j) = mean;
      s(j, i) = mean;
    }
  }
  return s;
}

// Copies the upper triangle over the lower one, whose former contents are lost.
void MirrorUpper(Matrix& a) {
  for (int i = 0; i < a.rows(); ++i) {
    for (int j = 0; j < i; ++j) a(i, j) = a(j, i);
  }
}

// kept is both input and output: columns marked 0 on entry are ignored, and dependent ones are set
// to 0 here. Earlier columns win, so of two collinear ones the later is dropped. Only the diagonal
// and lower triangle of a are read. Returns the number of columns kept; dropped ones have zero
// rows and columns in the inverse.
int InvertSemiDefinite(const Matrix& a, std::vector<char>& kept, double tolerance, Matrix& inverse) {
  const int n = a.rows();
  assert(a.cols() == n && static_cast<int>(kept.size()) == n);
  // Lower Cholesky factor of the kept block, in place of the original
  // index numbering (dropped columns stay zero).
  Matrix l(n, n);
  int rank = 0;
  for (int j = 0; j < n; ++j) {
    if (kept[static_cast<std::size_t>(j)] == 0) continue;
    const double start = a(j, j);
    double d = start;
    for (int k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
    // d is what remains of the diagonal once the earlier columns are accounted for, and judging it
    // against its start makes the test independent of scale. For rows (4, 2) and (2, 1), column 1
    // leaves 1 - 1 = 0 and is dropped, so the inverse has 0.25 at (0, 0) and zeros elsewhere. The
    // negated comparisons also drop a NaN.
    if (!(start > 0.0) || !(d > tolerance * start)) {
      kept[static_cast<std::size_t>(j)] = 0;
      continue;
    }
    const double root = std::sqrt(d);
    l(j, j) = root;
    for (int i = j + 1; i < n; ++i) {
      if (kept[static_cast<std::size_t>(i)] == 0) continue;
      double s = a(i, j);
      for (int k = 0; k < j; ++k) s -= l(i, k) * l(j, k);
      l(i, j) = s / root;
    }
    ++rank;
  }
  // Rows of a column dropped after a later row was formed are zero in l,
  // so the factor restricted to the kept columns is still triangular.
  // Invert L (lower) column by column, then inverse = L^-T L^-1.
  Matrix li(n, n);
  for (int j = 0; j < n; ++j) {
    if (kept[static_cast<std::size_t>(j)] == 0) continue;
    li(j, j) = 1.0 / l(j, j);
    for (int i = j + 1; i < n; ++i) {
      if (kept[static_cast<std::size_t>(i)] == 0) continue;
      // Forward substitution: row i of L times column j of its inverse must be zero below the
      // diagonal, which gives this entry from those above it.
      double s = 0.0;
      for (int k = j; k < i; ++k) {
        if (kept[static_cast<std::size_t>(k)] != 0) s -= l(i, k) * li(k, j);
      }
      li(i, j) = s / l(i, i);
    }
  }
  inverse = Matrix(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // The sum can start at i because li is lower triangular and j does not exceed i.
      for (int k = i; k < n; ++k) s += li(k, i) * li(k, j);
      inverse(i, j) = s;
      inverse(j, i) = s;
    }
  }
  return rank;
}

// Gauss-Jordan elimination with row exchanges: every step that turns m into the identity is
// applied to inverse as well. When it returns false, inverse holds a half-finished state and must
// not be used.
bool InvertGeneral(const Matrix& a, double tolerance, Matrix& inverse) {
  const int n = a.rows();
  assert(a.cols() == n);
  Matrix m = a;
  inverse = Matrix::Identity(n);
  double largest = 0.0;
  for (double x : a.values()) largest = std::max(largest, std::fabs(x));
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(m(r, c)) > std::fabs(m(pivot, c))) pivot = r;
    }
    // The pivot is measured against the largest entry of the original matrix. An all-zero matrix
    // fails because 0 > 0 is false, and a NaN pivot fails too.
    if (!(std::fabs(m(pivot, c)) > tolerance * largest)) return false;
    if (pivot != c) {
      for (int j = 0; j < n; ++j) {
        std::swap(m(pivot, j), m(c, j));
        std::swap(inverse(pivot, j), inverse(c, j));
      }
    }
    const double scale = 1.0 / m(c, c);
    for (int j = 0; j < n; ++j) {
      m(c, j) *= scale;
      inverse(c, j) *= scale;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c || m(r, c) == 0.0) continue;
      // The factor is saved first because the loop overwrites m(r, c) when j reaches c.
      const double f = m(r, c);
      for (int j = 0; j < n; ++j) {
        m(r, j) -= f * m(c, j);
        inverse(r, j) -= f * inverse(c, j);
      }
    }
  }
  return true;
}

// Jacobi's method for a symmetric matrix: each rotation zeroes one off-diagonal pair, and sweeps
// repeat until none is left. Column i of vectors belongs to values[i]. The values come out in
// diagonal order, not sorted.
void SymmetricEigen(const Matrix& a, std::vector<double>& values, Matrix& vectors) {
  const int n = a.rows();
  Matrix m = a;
  vectors = Matrix::Identity(n);
  for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
    double off = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) off += m(i, j) * m(i, j);
    }
    if (off == 0.0) break;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        if (m(p, q) == 0.0) continue;
        const double theta = (m(q, q) - m(p, p)) / (2.0 * m(p, q));
        // Takes the smaller of the two possible tangents, so the rotation is at most 45 degrees.
        // For rows (2, 1) and (1, 2), theta is 0 and t is 1, which leaves the eigenvalues 1 and 3
        // on the diagonal.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < n; ++k) {
          const double mkp = m(k, p), mkq = m(k, q);
          m(k, p) = c * mkp - s * mkq;
          m(k, q) = s * mkp + c * mkq;
        }
        // The columns were rotated above and the rows follow with the same angle; both are needed
        // to keep m symmetric and its eigenvalues unchanged.
        for (int k = 0; k < n; ++k) {
          const double mpk = m(p, k), mqk = m(q, k);
          m(p, k) = c * mpk - s * mqk;
          m(q, k) = s * mpk + c * mqk;
        }
        // Accumulating the column rotations alone builds up the eigenvectors.
        for (int k = 0; k < n; ++k) {
          const double vkp = vectors(k, p), vkq = vectors(k, q);
          vectors(k, p) = c * vkp - s * vkq;
          vectors(k, q) = s * vkp + c * vkq;
        }
      }
    }
  }
  values.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = m(i, i);
}

}  // namespace nuvhost::qzehccme
