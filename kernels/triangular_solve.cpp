#include "kernels/triangular_solve.h"

namespace kestrel {
namespace {

constexpr int kProductModeOffset = 10;

struct ModeShape {
  bool product = false;
  bool packed = false;          // packed lower L, else full upper U
  bool columnRhs = false;       // right-hand sides are matrix columns
  bool upperOperation = false;  // U or L': back substitution / scatter
};

bool DecodeMode(int mode, ModeShape& shape) {
  int base = mode;
  if (mode > kProductModeOffset) {
    base = mode - kProductModeOffset;
    shape.product = true;
  }
  if (base < 1 || base > 8) return false;
  shape.packed = base >= 5;
  shape.columnRhs = base == 1 || base == 2 || base == 5 || base == 6;
  shape.upperOperation = (base % 2) == 1;
  return true;
}

inline long PackedStart(long row) { return row * (row + 1) / 2; }

// Access to the triangle in the orientation an operation needs.
struct Triangle {
  const double* a;
  long stride;  // row stride of a full matrix
  bool packed;
  const double* diagonal;  // optional replacement diagonal

  double Diagonal(long i) const {
    if (diagonal != nullptr) return diagonal[i];
    return packed ? a[PackedStart(i) + i] : a[i * stride + i];
  }

  // sum over j < i of T(i, j) v(j), where T is L (packed) or U' (full).
  template <typename Vector>
  double LowerRowSum(long i, Vector v) const {
    double even = 0.0;
    double odd = 0.0;
    if (packed) {
      const double* row = a + PackedStart(i);
      long j = 0;
      for (; j + 1 < i; j += 2) {
        even += row[j] * v(j);
        odd += row[j + 1] * v(j + 1);
      }
      if (j < i) even += row[j] * v(j);
    } else {
      const double* column = a + i;
      long j = 0;
      for (; j + 1 < i; j += 2) {
        even += column[j * stride] * v(j);
        odd += column[(j + 1) * stride] * v(j + 1);
      }
      if (j < i) even += column[j * stride] * v(j);
    }
    return even + odd;
  }

  // sum over j = i+1..n-1 of T(i, j) v(j), where T is U (full) or L' (packed).
  template <typename Vector>
  double UpperRowSum(long i, long n, Vector v) const {
    double sum = 0.0;
    if (packed) {
      long position = PackedStart(i + 1) + i;  // L(i+1, i)
      for (long j = i + 1; j < n; ++j) {
        sum += a[position] * v(j);
        position += j + 1;  // down one row in column i
      }
    } else {
      const double* row = a + i * stride;
      double odd = 0.0;
      long j = i + 1;
      for (; j + 1 < n; j += 2) {
        sum += row[j] * v(j);
        odd += row[j + 1] * v(j + 1);
      }
      if (j < n) sum += row[j] * v(j);
      sum += odd;
    }
    return sum;
  }
};

}  // namespace

int TriangularSolveKernel(int mode, int n, int r, int s, int t, int u, const int* perm, const double* A,
                          const double* B, double* X, const double* D, double* W) noexcept {
  ModeShape shape;
  if (!DecodeMode(mode, shape)) return -1;
  if (r < 1 || n <= 0) return 0;

  const Triangle triangle{A, s, shape.packed, D};
  const long order = n;
  long zeroPivots = 0;

  for (long k = 0; k < r; ++k) {
    // Element i of right-hand side k, and the result vector k.
    const double* rhsBase = shape.columnRhs ? B + k : B + k * static_cast<long>(t);
    const long rhsStride = shape.columnRhs ? t : 1;
    auto rhs = [rhsBase, rhsStride](long i) { return rhsBase[i * rhsStride]; };
    double* result = X + k * static_cast<long>(u);
    const bool scatter = shape.upperOperation && perm != nullptr;
    double* target = scatter ? W : result;
    auto gathered = [&](long i) { return perm != nullptr ? rhs(perm[i]) : rhs(i); };
    auto solved = [target](long j) { return target[j]; };

    if (!shape.product && !shape.upperOperation) {
      // Forward substitution; x_i goes to X at once.
      for (long i = 0; i < order; ++i) {
        const double v = gathered(i) - triangle.LowerRowSum(i, solved);
        const double d = triangle.Diagonal(i);
        if (d == 0.0) {
          ++zeroPivots;
          target[i] = 0.0;
        } else {
          target[i] = v / d;
        }
      }
    } else if (!shape.product) {
      // Back substitution.
      for (long i = order - 1; i >= 0; --i) {
        const double v = rhs(i) - triangle.UpperRowSum(i, order, solved);
        const double d = triangle.Diagonal(i);
        if (d == 0.0) {
          ++zeroPivots;
          target[i] = 0.0;
        } else {
          target[i] = v / d;
        }
      }
    } else if (shape.upperOperation) {
      // Row i needs only b_i..b_{n-1}, so increasing i may overwrite b.
      for (long i = 0; i < order; ++i) {
        target[i] = triangle.Diagonal(i) * rhs(i) + triangle.UpperRowSum(i, order, rhs);
      }
    } else {
      // Row i needs only b_0..b_i, so decreasing i may overwrite b.
      for (long i = order - 1; i >= 0; --i) {
        target[i] = triangle.LowerRowSum(i, gathered) + triangle.Diagonal(i) * gathered(i);
      }
    }

    if (scatter) {
      for (long i = 0; i < order; ++i) result[perm[i]] = W[i];
    }
  }
  if (shape.product) return 0;
  return static_cast<int>(zeroPivots / r);
}

}  // namespace kestrel
