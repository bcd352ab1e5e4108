/*
 * Inverts a symmetric matrix in place and reports its determinant and inertia. Diagonal storage is
 * handled entry by entry. A packed matrix is scaled to unit diagonal magnitude where its roots
 * allow, factored, inverted from the factors and scaled back, with s carrying the roots from the
 * first scaling to the last.
 */
#include "kernels/scaled_symmetric_inverse.h"

#include <algorithm>
#include <cmath>

#include "kernels/bunch_kaufman.h"
#include "kernels/bunch_kaufman_inverse.h"
#include "kernels/decimal_determinant.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

// Diagonal square roots at or below this switch scaling off.
constexpr double kSmallestScalableRoot = machine::kRootSmallestNormalTimes10TenDigits;
// Square roots above this contribute to the log-determinant of the scaling.
constexpr double kLogDeterminantFloor = machine::kSmallestNormalTimes1e1;
constexpr double kTinyDeterminant = machine::kSmallestNormal;
constexpr double kLargestDouble = machine::kLargest;

void ScaleBothSides(long n, double* a, const double* s) {
  long position = 0;
  for (long i = 0; i < n; ++i) {
    const double left = 1.0 / s[i];
    for (long j = 0; j <= i; ++j, ++position) a[position] = left * a[position] / s[j];
  }
}

int InvertDiagonal(int factorOnly, int n, double absTol, double relTol, double* a, DeterminantInertia& det) {
  double largest = 0.0;
  for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(a[j]));
  // With absTol 1e-12, relTol 1e-8 and a largest entry of 100 the threshold is 1e-6. The test
  // below uses >=, so an exact 0 counts as zero even when both tolerances are 0.
  const double threshold = std::max(absTol, relTol * largest);

  det = DeterminantInertia{};
  double product = 1.0;
  double exponent = 0.0;
  bool singular = false;
  for (int j = 0; j < n; ++j) {
    if (threshold >= std::fabs(a[j])) {
      det.zeroCount += 1.0;
      singular = true;
      continue;
    }
    if (a[j] > 0.0) det.positiveCount += 1.0;
    if (a[j] < 0.0) det.negativeCount += 1.0;
    // Entries after a singular one still count towards the inertia but no longer enter the
    // determinant.
    if (singular) continue;
    product = DecimalTimes(product, a[j], exponent);
    if (std::fabs(product) <= kTinyDeterminant) {
      det.mantissa = 0.0;
      det.exponent = 1.0;
      product = 0.0;
      exponent = 1.0;
      continue;
    }
    NormaliseDecimal(product, exponent, DecimalDownStep::kMultiplyByTenth);
    det.mantissa = product;
    det.exponent = exponent;
  }
  if (singular) {
    det.mantissa = 0.0;
    det.exponent = 0.0;
    return kScaledInverseSingular;
  }
  if (factorOnly == 0) {
    for (int j = 0; j < n; ++j) a[j] = 1.0 / a[j];
  }
  return kScaledInverseUnscaled;
}

}  // namespace

int PackedSymmetricInverse(int factorOnly, SymmetricStorage storage, int n, double absTol, double relTol,
                           double diagTol, std::span<double> A, DeterminantInertia& det, std::span<double> s,
                           std::span<double> tol, std::span<int> pivot) noexcept {
  if (n <= 0) return kScaledInverseUnscaled;
  double* a = A.data();
  if (storage == SymmetricStorage::kDiagonal) return InvertDiagonal(factorOnly, n, absTol, relTol, a, det);

  double logScale = 0.0;
  double largestDiagonal = 0.0;
  double smallestRoot = kLargestDouble;
  for (long j = 0; j < n; ++j) {
    const double diagonal = std::fabs(a[j * (j + 1) / 2 + j]);
    s[j] = std::sqrt(diagonal);
    // det(A) is the scaled determinant times the product of the squared roots, hence log10 is
    // added twice: a diagonal of 100 has root 10 and adds 2.
    if (s[j] > kLogDeterminantFloor) logScale = (logScale + std::log10(s[j])) + std::log10(s[j]);
    largestDiagonal = std::max(largestDiagonal, diagonal);
    smallestRoot = std::min(smallestRoot, s[j]);
  }
  const double relativeFloor = relTol * largestDiagonal;
  // One root that is too small, such as that of a zero diagonal, turns scaling off for the whole
  // matrix, as every root becomes a divisor.
  const bool scaled = smallestRoot > kSmallestScalableRoot;
  if (scaled) {
    ScaleBothSides(n, a, s.data());
    for (long j = 0; j < n; ++j) {
      // Tolerances move to scaled units: absTol 0.04 on a diagonal of 4 becomes 0.01. diagTol
      // stays, as the scaled diagonal has magnitude 1.
      tol[j] = std::max(diagTol, std::max(relativeFloor / s[j] / s[j], absTol / s[j] / s[j]));
    }
  } else {
    for (long j = 0; j < n; ++j) tol[j] = std::max(absTol, std::max(relativeFloor, diagTol * s[j] * s[j]));
  }

  if (BunchKaufmanPacked(n, tol, &det, A, pivot) != 0) return kScaledInverseSingular;
  if (scaled) det.exponent += logScale;
  const int success = scaled ? kScaledInverseScaled : kScaledInverseUnscaled;
  // When scaled, the factors left in A are those of the scaled matrix, so s is needed to relate
  // them to the given one.
  if (factorOnly != 0) return success;

  SymmetricIndefiniteInverse(n, A, pivot, tol);
  // The inverse of the scaled matrix is the wanted inverse multiplied by s[i] * s[j], so the same
  // division is applied again.
  if (scaled) ScaleBothSides(n, a, s.data());
  return success;
}

}  // namespace kestrel
