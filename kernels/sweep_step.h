#pragma once
// One step of the sweep operator on a packed symmetric matrix.
//
// Sweeping pivot k of a cross-product matrix solves for variable k in place:
// sweeping every index of a nonsingular matrix leaves its inverse, and
// sweeping the leading block of [X'X X'y; y'X y'y] leaves (X'X)^-1, the
// coefficients and the residual sum of squares. Sweeping the same pivot twice
// restores the matrix and its status (up to rounding).
//
// This is the module's own step; the host's table-11 sweep service performs
// exactly this step, so every caller, through the host or directly, sees the
// same arithmetic.
#include <span>

namespace kestrel {

// Sweep status characters, one per index of the matrix being swept.
inline constexpr char kSweepNotSwept = '0';
inline constexpr char kSweepSwept = '1';
// Any other value keeps an index out of pivot selection; this is the one the
// generalized inverse writes.
inline constexpr char kSweepExcluded = '2';

// Sweeps pivot k of the packed symmetric matrix of order n and toggles
// status[k] ('1' becomes '0', anything else '1'). The step is skipped, and
// nothing changes, when the pivot p = A(k,k) is not above the tolerance:
// tol >= 0 skips when tol >= p; tol < 0 skips when -tol >= |p|. An index k
// outside 0..n-1 is skipped too. `work` is n doubles of scratch. Returns true
// when the step was taken.
bool SweepStep(std::span<double> packed, int k, int n, std::span<char> status, std::span<double> work,
               double tol) noexcept;

}  // namespace kestrel
