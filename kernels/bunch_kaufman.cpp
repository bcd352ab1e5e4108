/*
 * Factors a packed symmetric matrix in place, from the last column to the first, and solves linear
 * systems with the result. Both factor entry points run the same template and differ only in the
 * tolerance object they hand to it. Each step picks a 1x1 or 2x2 pivot, moves it into place and
 * leaves negated multipliers in the pivot rows, so the solve adds multiples instead of subtracting
 * them. The solve needs the pivot list as well as the factors, because interchanges are not
 * carried into rows finished earlier.
 */
#include "kernels/bunch_kaufman.h"

#include "kernels/decimal_determinant.h"
#include "module/machine_constants.h"

#include <cmath>
#include <utility>

namespace kestrel {
namespace {

// One unit in the last place above the smallest normal double: a running
// determinant product at or below it is taken as zero.
constexpr double kTinyDeterminant = machine::kSmallestNormalDecimal;

// Element (i, j), j <= i, of a packed symmetric matrix.
class PackedRef {
 public:
  explicit PackedRef(double* data) : data_(data) {}
  // Element (2, 1) is at 2*3/2 + 1 = 4. With j > i the formula lands on a different element, so
  // callers put the larger index first.
  double& operator()(long i, long j) const { return data_[i * (i + 1) / 2 + j]; }

 private:
  double* data_;
};

// Per-column tolerances that travel with the interchanges.
struct ColumnTolerances {
  double* values;
  double operator[](long k) const { return values[k]; }
  // Writes through to the caller's array, so each tolerance ends up where its column did.
  void Swap(long a, long b) const { std::swap(values[a], values[b]); }
};

// One tolerance for all columns: interchanges leave it alone.
struct UniformTolerance {
  double value;
  double operator[](long) const { return value; }
  void Swap(long, long) const {}
};

// Interchanges rows and columns p < q of the leading order-(q+1) block,
// except the element (q, p), which keeps its place.
void InterchangeSymmetric(const PackedRef& a, long p, long q) {
  for (long j = 0; j < p; ++j) std::swap(a(p, j), a(q, j));
  std::swap(a(q, q), a(p, p));
  // With only the lower triangle stored, these elements lie in row q on one side and in column p
  // on the other.
  for (long j = p + 1; j < q; ++j) std::swap(a(q, j), a(j, p));
}

// Takes one factor d per row; the factors multiply to the determinant and their signs give the
// inertia. A NaN factor enters none of the three counts.
template <typename Tolerance>
void FillDeterminantInertia(long n, int count, const Tolerance& tol, const PackedRef& a, const int* pivot,
                            DeterminantInertia& det) {
  det = DeterminantInertia{};
  double product = 1.0;
  double exponent = 0.0;
  double blockCoupling = 0.0;
  bool secondRowOfBlock = false;
  for (long j = 0; j < n; ++j) {
    double d;
    if (pivot[j] >= 0) {
      d = a(j, j);
    } else if (!secondRowOfBlock) {
      // The 2x2 block's determinant split into two factors: ((a/t) c - t) * t.
      blockCoupling = std::fabs(a(j + 1, j));
      // The pivot tests ensure a*c < t*t, so this factor is negative and the next one, t,
      // positive. With a = c = 0 and t = 2 they are -2 and 2, determinant -4.
      d = blockCoupling > kTinyDeterminant ? (a(j, j) / blockCoupling) * a(j + 1, j + 1) - blockCoupling
                                           : 0.0;
      secondRowOfBlock = true;
    } else {
      d = blockCoupling;
      blockCoupling = 0.0;
      secondRowOfBlock = false;
    }
    if (count == 0) {
      product = DecimalTimes(product, d, exponent);
      if (std::fabs(product) <= kTinyDeterminant) {
        product = 0.0;
        exponent = 1.0;
        det.mantissa = 0.0;
        det.exponent = 1.0;
      } else {
        NormaliseDecimal(product, exponent, DecimalDownStep::kDivideByTen);
        det.mantissa = product;
        det.exponent = exponent;
      }
    }
    if (std::fabs(d) <= tol[j]) {
      det.zeroCount += 1.0;
    } else if (d > 0.0) {
      det.positiveCount += 1.0;
    } else if (d < 0.0) {
      det.negativeCount += 1.0;
    }
  }
  // The product was skipped above, and the default mantissa of 1 must not stand for a singular
  // matrix.
  if (count != 0) {
    det.mantissa = 0.0;
    det.exponent = 0.0;
  }
}

// After the step at k, later steps change only the rows above the finished ones, so those keep
// their multipliers in the order of their own step.
template <typename Tolerance>
int Factorise(long n, const Tolerance& tol, DeterminantInertia* det, double* packed, int* pivot) {
  const PackedRef a(packed);
  int count = 0;
  long k = n - 1;
  while (k >= 1) {
    const double absakk = std::fabs(a(k, k));
    long imax = 0;
    double colmax = 0.0;
    for (long j = 0; j < k; ++j) {
      const double magnitude = std::fabs(a(k, j));
      if (magnitude > colmax) {  // the first of equal magnitudes stays
        colmax = magnitude;
        imax = j;
      }
    }

    int size = 1;
    bool interchange = false;
    // If the diagonal is too small against its column, row imax decides. With a(1,1) = 1 and
    // a(1,0) = 10, a(0,0) = 8 passes 0.64 * 10 and is swapped in as a 1x1 pivot, while a(0,0) = 1
    // leads to a 2x2 block.
    if (absakk < kBunchKaufmanAlpha * colmax) {
      double rowmax = 0.0;
      for (long j = 0; j < imax; ++j) rowmax = std::fmax(rowmax, std::fabs(a(imax, j)));
      // Reaching j = k makes rowmax at least colmax, which is positive here, so the division by
      // rowmax below is defined.
      for (long j = imax + 1; j <= k; ++j) rowmax = std::fmax(rowmax, std::fabs(a(j, imax)));
      if (std::fabs(a(imax, imax)) >= kBunchKaufmanAlpha * rowmax) {
        interchange = true;
      } else if (absakk >= (kBunchKaufmanAlpha * colmax) * (colmax / rowmax)) {
        // 1x1 pivot on k after all
      } else {
        size = 2;
        interchange = imax != k - 1;
      }
    }

    // Tested before any interchange, while tol[k] still belongs to column k. Even tolerance 0
    // catches an exactly zero column, which would otherwise be divided by.
    if (tol[k] >= std::fmax(absakk, colmax)) {
      pivot[k] = static_cast<int>(k);
      if (size == 2) pivot[k - 1] = static_cast<int>(k - 1);
      count += size;
      k -= size;
      continue;
    }

    if (size == 1) {
      if (interchange) {
        tol.Swap(k, imax);
        InterchangeSymmetric(a, imax, k);
      }
      const double reciprocal = 1.0 / a(k, k);
      // j must descend: row j needs a(k, 0..j) before multipliers overwrite them. With a(1,1) = 4,
      // a(1,0) = 2, a(0,0) = 3 the multiplier is -0.5 and a(0,0) becomes 3 - 0.5 * 2 = 2.
      for (long j = k - 1; j >= 0; --j) {
        const double multiplier = -reciprocal * a(k, j);
        for (long i = 0; i <= j; ++i) a(j, i) += multiplier * a(k, i);
        a(k, j) = multiplier;
      }
      pivot[k] = static_cast<int>(interchange ? imax : k);
      k -= 1;
      continue;
    }

    if (interchange) {
      tol.Swap(k - 1, imax);
      InterchangeSymmetric(a, imax, k - 1);
      // The interchange covered only the leading block of order k, so row k has to follow
      // separately.
      std::swap(a(k, k - 1), a(k, imax));
    }
    if (k >= 2) {
      const double e = 1.0 / a(k, k - 1);
      const double ak = a(k, k) * e;
      const double akm1 = e * a(k - 1, k - 1);
      // The pivot tests keep |ak * akm1| below alpha squared, about 0.41, so this denominator
      // stays above 0.5.
      const double f = 1.0 / (1.0 - ak * akm1);
      for (long j = k - 2; j >= 0; --j) {
        const double bk = e * a(k, j);
        const double bkm1 = e * a(k - 1, j);
        const double mk = f * (akm1 * bk - bkm1);
        const double mkm1 = f * (ak * bkm1 - bk);
        for (long i = 0; i <= j; ++i) a(j, i) = (a(j, i) + mk * a(k, i)) + mkm1 * a(k - 1, i);
        a(k, j) = mk;
        a(k - 1, j) = mkm1;
      }
    }
    // -k equals ~(k - 1). The complement is negative even for row 0, which a plain minus sign
    // could not mark.
    const int mark = static_cast<int>(interchange ? -(imax + 1) : -k);
    pivot[k - 1] = mark;
    pivot[k] = mark;
    k -= 2;
  }
  // k is -1 instead when a 2x2 block took rows 0 and 1.
  if (k == 0) {
    pivot[0] = 0;
    if (tol[0] >= std::fabs(a(0, 0))) ++count;
  }
  if (det != nullptr) FillDeterminantInertia(n, count, tol, a, pivot, *det);
  return count;
}

}  // namespace

int BunchKaufmanPacked(int n, std::span<double> tol, DeterminantInertia* det, std::span<double> A,
                       std::span<int> pivot) noexcept {
  if (n <= 0) {
    if (det != nullptr) *det = DeterminantInertia{};
    return 0;
  }
  return Factorise(n, ColumnTolerances{tol.data()}, det, A.data(), pivot.data());
}

int SymmetricIndefiniteFactor(int n, double tol, DeterminantInertia* det, std::span<double> A,
                              std::span<int> pivot) noexcept {
  if (n <= 0) {
    if (det != nullptr) *det = DeterminantInertia{};
    return 0;
  }
  return Factorise(n, UniformTolerance{tol}, det, A.data(), pivot.data());
}

int SymmetricIndefiniteSolve(int n, int r, int ld, std::span<const double> F, std::span<double> B,
                             std::span<const int> pivot) noexcept {
  if (r <= 0) return 0;
  const double* f = F.data();
  auto a = [f](long i, long j) { return f[i * (i + 1) / 2 + j]; };
  for (int side = 0; side < r; ++side) {
    double* base = B.data() + side;
    auto b = [base, ld](long g) -> double& { return base[g * ld]; };

    // Backward pass: undo the elimination steps from the last column.
    long k = n - 1;
    // Each interchange precedes the multipliers of its step, as in the factorisation, because they
    // are stored for the interchanged rows.
    while (k >= 0) {
      if (pivot[k] < 0) {
        if (k >= 2) {
          const long m = ~pivot[k];
          if (m != k - 1) std::swap(b(k - 1), b(m));
          for (long j = 0; j <= k - 2; ++j) b(j) = (b(j) + a(k, j) * b(k)) + a(k - 1, j) * b(k - 1);
        }
        // Solves the 2x2 block scaled by its coupling. For diagonal 0, 0 and coupling 2, q is -1
        // and the two values are halved and exchanged.
        const double w = 1.0 / a(k, k - 1);
        const double u = a(k - 1, k - 1) * w;
        const double v = a(k, k);
        const double q = 1.0 / (v * w * u - 1.0);
        const double bk = b(k);
        const double bkm1 = b(k - 1);
        b(k) = (u * (bk * w) - w * bkm1) * q;
        b(k - 1) = (v * w * (w * bkm1) - bk * w) * q;
        k -= 2;
      } else {
        if (k != 0) {
          if (pivot[k] != k) std::swap(b(k), b(pivot[k]));
          for (long j = 0; j < k; ++j) b(j) += a(k, j) * b(k);
        }
        // The division comes last because the multipliers apply to the undivided b(k).
        b(k) /= a(k, k);
        k -= 1;
      }
    }

    // Forward pass: apply the transposed elimination steps from the first column.
    k = 0;
    // Transposed steps run in reverse, so here the multiples are added before the interchange. k
    // is now the first row of a 2x2 block, not the second.
    while (k < n) {
      if (pivot[k] < 0) {
        if (k != 0) {
          for (long j = 0; j < k; ++j) {
            b(k) += a(k, j) * b(j);
            b(k + 1) += a(k + 1, j) * b(j);
          }
          const long m = ~pivot[k];
          if (m != k) std::swap(b(k), b(m));
        }
        k += 2;
      } else {
        if (k != 0) {
          for (long j = 0; j < k; ++j) b(k) += a(k, j) * b(j);
          if (pivot[k] != k) std::swap(b(k), b(pivot[k]));
        }
        k += 1;
      }
    }
  }
  return r;
}

}  // namespace kestrel
