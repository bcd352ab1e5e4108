#pragma once
// Least squares on a packed cross-product matrix by the sweep operator, and
// the eigen-decomposition route to a generalized inverse.
//
// Layout of a cross-product matrix of order n with response column d < n:
// columns 0..d-1 are the regressors, column d the response, rows d+1..n-1
// linear restrictions (coefficients in the regressor columns, right-hand
// side in the response column, zero in the restriction block). With d == n
// there is no response and the whole matrix is inverted.
//
// After the sweep, the swept block holds the inverse of its cross products
// (positive sign), element (d, j) the coefficient of regressor j and (d, d)
// the residual sum of squares. Swept restriction rows carry negative pivots;
// their response-row entries are the restriction multipliers.
#include <cstddef>
#include <span>
#include <vector>

#include "estimation/restriction_rows.h"
#include "module/host/findings.h"
#include "module/machine_constants.h"

namespace kestrel {

struct InverseLabelSource;

// SweepCrossProducts' result when a pivot row or column of the restricted
// form overflowed; the caller reports kSweepOverflowMessage.
inline constexpr int kSweepOverflowed = -2;
inline constexpr int kSweepOverflowMessage = 99;  // group 328

// A pivot row or column value at or beyond this ends the restricted sweep.
inline constexpr double kBorderedSweepOverflow = machine::kRootLargest;
// Restriction indices the restricted sweep takes at a time besides its
// pivots: its memory grows with the number of restrictions times the
// number of regressors, not with its square.
inline constexpr int kRestrictionBlock = 256;
// Floor of a given eigenvalue tolerance.
inline constexpr double kSmallestEigenTolerance = machine::kSmallestNormalTimes1e1;

// Storage the sweep needs besides the matrix. It grows to the largest order
// it has served and is reused by every later call, so a model's estimation
// loop allocates only on its first, largest sweep.
class SweepScratch {
 public:
  // The plain form's work vector: 3n doubles.
  std::span<double> PlainWork(int n);
  // The restricted form's row-major matrices (the thin one of every index
  // against the regressor and response columns, and the square ones over
  // the pivots and a block of restriction indices) and their pivot indices.
  std::span<double> Cells(std::size_t count);
  std::span<int> Pivots(int n);
  // The power-of-two scale of each index of the plain form: n doubles.
  std::span<double> Scales(int n);
  // How many doubles (and pivot indices) the scratch holds now.
  std::size_t HeldDoubles() const {
    return scales_.capacity() + work_.capacity() + cells_.capacity() + pivots_.capacity();
  }

 private:
  std::vector<double> scales_;
  std::vector<double> work_;
  std::vector<double> cells_;
  std::vector<int> pivots_;
};

// Sweeps the regressor columns 0..d-1 of the packed matrix of order n with
// the singularity tolerance, marks each swept column '1' and every other
// column '0' in status (n characters), zeroes the coefficient of every
// column left out, and returns the rank. The plain form first scales every
// index by the power of two nearest 1/sqrt of its diagonal and takes the
// scales back out afterwards: the pivots it chooses do not change (their
// test compares each diagonal with its own starting value, and powers of two
// scale exactly), but the arithmetic no longer depends on the units of the
// columns, so a response of 1e80 or 1e-80 is solved like one of 1. When n > d + 1 the matrix carries
// restriction rows and the constrained problem is solved by Gauss-Jordan
// elimination with row interchanges; that form returns -1 when a pivot
// fails its consistency check and kSweepOverflowed when a pivot row or
// column overflows, leaving the matrix partly transformed either way. The
// routine writes no message.
//
// With `print` (the plain form only) the generalized inverse first prints
// the matrix as it was given, under the source's title and labels, and
// then sweeps it in correlation form (each index divided by the square root
// of its diagonal) in place of the power-of-two scaling; the scaling is
// taken back out the same way, so only the last digits can differ.
[[nodiscard]] int SweepCrossProducts(std::span<double> packed, int d, int n, std::span<char> status,
                                     double tolerance, SweepScratch& scratch,
                                     const InverseLabelSource* print = nullptr);

// The same sweep with the restriction rows held apart: `block` is the
// leading block of order d + 1 (regressors and response) and `restrictions`
// (restrictions.columns == d + 1) its N restriction rows and diagonal, so
// that nothing of order (d + 1 + N) squared is held. Every element the
// storage holds comes out as the sweep of the whole matrix of order
// d + 1 + N leaves it, bit for bit; status holds d + 1 + N characters. With
// N = 0 it is the plain form.
[[nodiscard]] int SweepCrossProducts(std::span<double> block, int d, RestrictionRows& restrictions,
                                     std::span<char> status, double tolerance, SweepScratch& scratch,
                                     const InverseLabelSource* print = nullptr);

// Adds message 328/99 to `findings` (when given) if `rank` (a result of
// SweepCrossProducts) says the sweep overflowed.
void NoteSweepOverflow(Findings* findings, int rank);

// Replaces the packed symmetric matrix of order n by its generalized inverse
// sum_k inv_k v_k v_k' from the eigen decomposition. With a given (non-
// missing) tolerance t, eigenvalues of magnitude <= max(t, 2.2e-307) are
// dropped; with a missing tolerance and count > 0 exactly `count` eigenvalues
// are dropped: the one of smallest magnitude and a run of neighbours in the
// order of the eigenvalues; with a missing tolerance and count <= 0 only zero
// eigenvalues are. eigenvalues (n) receives the inverted eigenvalues,
// vectors (n x n) and scratch (n) are work. Returns the number of eigenvalues
// dropped, or -1 (matrix unchanged) when the eigenvalue iteration fails.
int EigenGeneralizedInverse(int n, int count, double tolerance, std::span<double> packed,
                            std::span<double> eigenvalues, std::span<double> vectors,
                            std::span<double> scratch);

}  // namespace kestrel
