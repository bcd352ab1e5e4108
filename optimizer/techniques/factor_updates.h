#pragma once
// Quasi-Newton updates applied directly to the factor of the Hessian
// approximation B over the free space (dimension m = n - activeBoundCount -
// activeLinearCount); B itself is never formed.
//
// Storage: packed lower triangle by rows, element (i, j), j <= i, at
// i(i+1)/2 + j. Two forms:
//   mode 2  B = L D L', L unit lower: D on the diagonal positions, L below.
//   mode 3  B = L L', L lower triangular (Cholesky).
// s is the step and y the gradient change, both in reduced coordinates; the
// routines overwrite them (they serve as work). work1 .. work3 hold at least
// m doubles each.
//
// Skip tests (c the curvature term of the form: s'Bs for the LDL' forms,
// y'B^-1 y for the Cholesky DFP), all inner products guarded against
// underflow:
//   3  s'y <= 2.2250738585072014e-304 or c <= 2.2250738585072014e-304
//   2  c <= 2.2250738585072014e-304 s'y
//   1  s'y <= 1.110223024625157e-15 |s| |y|
// A skipped update leaves a valid factor (after any scaling asked for).
//
// Results: 0 updated (also for m = 0), 1 .. 3 skipped as above, -1 or -2 the
// LDL' factor lost rank (rebuild it). ctx.updateCount counts the updates
// applied in the LDL' form.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr int kUpdateModeLdl = 2;
inline constexpr int kUpdateModeCholesky = 3;

inline constexpr int kUpdateSkippedOrthogonal = 1;
inline constexpr int kUpdateSkippedCurvature = 2;
inline constexpr int kUpdateSkippedZero = 3;

// DFP: B - Bs s'B / s'Bs + y y' / s'y + (s'Bs) w w', w = y / s'y - Bs / s'Bs.
// scale (null, or pointing at 0: no scaling) non-zero first divides the factor by ctx.stepLength (clamped to
// [0.001, 1000]; the Cholesky form by its root, within [0.01, 100]).
int UpdateFactorDfp(OptimizerContext& ctx, int mode, const double* scale, double* s, double* y,
                    double* factor, double* work1, double* work2, double* work3);

// BFGS: B - Bs s'B / s'Bs + y y' / s'y. scale non-zero first multiplies B by
// s'y / s'Bs (clamped to [0.001, 1000]). The Cholesky form damps y (Powell)
// when s'y < 0.1 s'Bs so that the damped s'y equals 0.1 s'Bs; it skips only
// when s'Bs is negligible.
int UpdateFactorBfgs(OptimizerContext& ctx, int mode, const double* scale, double* s, double* y,
                     double* factor, double* work1, double* work2, double* work3);

// LDL' factor of B + sigma z z' in place (Fletcher and Powell's composite
// t-method). rank r: positive, the current rank; r <= 0 from a downdate that
// removes one rank (-r the rank before it), whose zero pivot a following
// update with sigma > 0 fills. z is destroyed, w is work (m doubles).
// Returns the new rank: a downdate by -1/s'Bs of Bs from full rank m
// returns m - 1, and the update that follows returns m when it restores full
// rank.
int ModifyFactorRankOne(int m, int rank, double sigma, double* factor, double* z, double* w);

// Cholesky factor of (L + v u')(L + v u')' in place of L (order m); u is
// destroyed, work holds m doubles.
void UpdateFactorGivens(int m, double* factor, double* u, const double* v, double* work);

}  // namespace kestrel::optimizer
