/*
 * Builds the inverse in the storage of the factors, growing it from the first row: when step k
 * begins, rows 0..k-1 hold the inverse of the leading block. A step inverts its pivot block, turns
 * the multipliers beside it into inverse elements, and then undoes the interchange made for that
 * pivot.
 */
#include "kernels/bunch_kaufman_inverse.h"

#include <cmath>
#include <utility>

namespace kestrel {
namespace {

class PackedRef {
 public:
  explicit PackedRef(double* data) : data_(data) {}
  double& operator()(long i, long j) const { return data_[i * (i + 1) / 2 + j]; }

 private:
  double* data_;
};

// Replaces row `row` left of column k (its multipliers, copied to work) by
// the product of the finished leading inverse (rows 0..k-1) with them.
void MultiplyLeadingInverse(const PackedRef& a, long row, long k, double* work) {
  // The results overwrite the multipliers they are computed from, hence the copy.
  for (long i = 0; i < k; ++i) work[i] = a(row, i);
  for (long j = 0; j < k; ++j) {
    double sum = 0.0;
    for (long i = 0; i <= j; ++i) sum += a(j, i) * work[i];
    a(row, j) = sum;
    // The part of the symmetric product above the diagonal of row j.
    if (j > 0) {
      const double wj = work[j];
      for (long i = 0; i < j; ++i) a(row, i) += wj * a(j, i);
    }
  }
}

// Expects the product already in the row and the multipliers still in work; the result is the
// diagonal correction.
double RowTimesWork(const PackedRef& a, long row, long k, const double* work) {
  double sum = 0.0;
  for (long i = 0; i < k; ++i) sum += work[i] * a(row, i);
  return sum;
}

}  // namespace

void SymmetricIndefiniteInverse(int n, std::span<double> F, std::span<const int> pivot,
                                std::span<double> work) noexcept {
  const PackedRef a(F.data());
  double* w = work.data();
  long k = 0;
  while (k < n) {
    long step;
    long partner;
    if (pivot[k] >= 0) {
      a(k, k) = 1.0 / a(k, k);
      if (k > 0) {
        MultiplyLeadingInverse(a, k, k, w);
        // Factors 2, -0.5, 4 (packed order) become 0.5, -0.25 and 0.25 + 0.5 * 0.25 = 0.375.
        a(k, k) += RowTimesWork(a, k, k, w);
      }
      step = 1;
      partner = pivot[k];
    } else {
      const double t = 1.0 / std::fabs(a(k + 1, k));
      const double x = t / ((t * a(k, k)) * (t * a(k + 1, k + 1)) - 1.0);
      const double akk = a(k, k);
      const double ak1k1 = a(k + 1, k + 1);
      const double ak1k = a(k + 1, k);
      a(k, k) = t * ak1k1 * x;
      a(k + 1, k + 1) = t * akk * x;
      a(k + 1, k) = -(x * (ak1k * t));
      if (k > 0) {
        // Row k + 1 goes first, since the coupling combines its product with the multipliers of
        // row k.
        MultiplyLeadingInverse(a, k + 1, k, w);
        a(k + 1, k + 1) += RowTimesWork(a, k + 1, k, w);
        double coupling = 0.0;
        for (long i = 0; i < k; ++i) coupling += a(k + 1, i) * a(k, i);  // row k: still multipliers
        a(k + 1, k) += coupling;
        MultiplyLeadingInverse(a, k, k, w);
        a(k, k) += RowTimesWork(a, k, k, w);
      }
      step = 2;
      partner = ~pivot[k];
    }
    if (partner != k) {
      for (long i = 0; i < partner; ++i) std::swap(a(k, i), a(partner, i));
      std::swap(a(k, k), a(partner, partner));
      for (long i = partner + 1; i < k; ++i) std::swap(a(k, i), a(i, partner));
      // Row k + 1 lies outside the block just interchanged, so its two elements are swapped here.
      if (step == 2) std::swap(a(k + 1, partner), a(k + 1, k));
    }
    k += step;
  }
}

}  // namespace kestrel
