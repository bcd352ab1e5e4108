#pragma once
// Exact Durbin-Watson probability of one order by inversion of the
// characteristic function, streaming the rows and never forming an n x n
// matrix.
//
// With M = I - X(X'X)^-1 X' and the order-c difference matrix A_c, the
// probability is Pr(Q < 0) for Q = eps' M (A_c - dI) M eps, eps ~ N(0, I).
// The characteristic function of Q is
//   phi(t) = det(X'X)^(1/2) det(G)^(-1/2) det(X'G^-1 X)^(-1/2),
//   G = I - 2it(A_c - dI),
// and G splits into c complex symmetric tridiagonal chains (the rows
// congruent modulo c). Every evaluation point streams the rows once,
// factors the chains G = L L' (transpose, not conjugate transpose) as it
// goes, and accumulates X'G^-1 X = Z'Z with Z = L^-1 X: O(n p^2) per point.
// All pivots have positive real parts, so the principal square roots give
// the continuous branch of phi.
#include <cstdint>
#include <span>
#include <vector>

#include "distributions/durbin_watson/complex_arithmetic.h"
#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "module/numeric_status.h"

namespace kestrel {

// Statuses of DwImhofProbability and DwTailProbability (besides those of
// DwDifferenceEigenvalues): kSingular (fewer rows than columns, or a
// vanishing pivot), kNegligiblePivot (a pivot lost against its diagonal
// entry), kTooFewRows (fewer than 2c rows), kReadFailed, kNoTail (the tail
// sum did not give a probability in (0, 1)).

// Work of the inversion, sized once per call and reused by every order.
struct DwInversionWork {
  std::vector<Complex> cross_products;  // packed p x p
  std::vector<Complex> z_ring;          // the last z-vector of each chain, p each
  std::vector<Complex> inverse_pivots;  // per chain position; then the two last-element pivots
  std::vector<double> row;              // one row, regression columns rotated
  std::vector<double> eigen_work;       // 2n doubles for the step and term count
};

struct DwOrderProblem {
  std::int32_t n = 0;      // usable rows
  std::int32_t order = 1;  // c
  double statistic = 0;    // d
  // Packed X'X of the p = moved + intercept regression columns (intercept
  // last), in the columns as shifted and scaled below.
  std::span<const double> cross_products;
  std::int32_t moved = 0;
  std::int32_t intercept = 0;
  // Each regression column enters as (x_j - shift_j) * scale_j (p values
  // each, intercept last; empty spans: the columns as they are). Any
  // nonsingular change of basis X -> XT leaves phi unchanged (the factors
  // det(T) of det(X'X) and det(X'G^-1 X) cancel), so centring on the
  // intercept and scaling to unit length let the factorisations see how
  // far the columns are from collinear rather than their means and units.
  std::span<const double> column_shift;
  std::span<const double> column_scale;
};

// Pr(DW < d) into `probability` (not clipped). `request` supplies the row
// source. Returns one of the statuses above or a status of
// DwDifferenceEigenvalues.
NumericStatus DwImhofProbability(const DwPValueRequest& request, const DwOrderProblem& problem,
                                 DwInversionWork& work, double& probability);

// Pr(Q < 0) (`upper` false) or Pr(Q > 0) (`upper` true) to relative
// accuracy, for the small tails the midpoint sum cannot resolve. With M the
// moment-generating function of Q (the transform above with w = 2z, z
// complex, one pass over the rows per point) and c on the tail's side of 0
// inside the domain where I - 2c(A_c - dI) is positive definite,
//   Pr(Q < 0) = -(1/pi) int_0^inf Re[M(c + it)/(c + it)] dt   (c < 0),
//   Pr(Q > 0) =  (1/pi) int_0^inf Re[M(c + it)/(c + it)] dt   (c > 0).
// c minimises M(c)/|c| (golden section), which makes the integrand of the
// tail's own size, and the trapezoidal rule with step h, whose error on
// this analytic integrand is about exp(-2 pi |c| / h) times M(c)'s scale,
// takes h = 2 pi w / (log(1/M(c)) + 28), w the distance from c to the
// nearer of 0 and the domain's edge (an error of about 1e-12 of the tail). A tail the eigenvalue bounds show
// to be empty is 0. Returns kSuccess, a status of the transform, or kNoTail.
NumericStatus DwTailProbability(const DwPValueRequest& request, const DwOrderProblem& problem,
                                DwInversionWork& work, bool upper, double& tail);

// Complex Cholesky of a packed complex symmetric matrix of order p, in
// place (the diagonal receives the inverse pivots). det(P)^(-1/2) =
// mantissa * 2^exponent. Returns kSuccess, kSingular for a vanishing pivot,
// kNegligiblePivot for a pivot below `cancellation` times the modulus of its diagonal entry (the
// digits it kept are too few for the determinant).
NumericStatus ComplexSymmetricCholesky(std::span<Complex> packed, std::int32_t p, Complex& mantissa,
                                       std::int32_t& exponent, double cancellation);

// The cancellation limits of the two factorisations, for columns centred
// and scaled to unit length: X'X is then a correlation-like matrix whose
// pivots are 1 - R^2 of each column on the ones before it, known to about
// p * 2^-52 absolutely; a pivot of 1e-10 keeps six digits, far more than
// the p-value's accuracy asks. X'G^-1 X is refused only where its pivots
// have lost all but a few digits.
inline constexpr double kDwCrossProductCancellation = 1e-10;
inline constexpr double kDwWeightedCancellation = 1e-13;

}  // namespace kestrel
