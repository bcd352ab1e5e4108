#pragma once
// Solves a small dense square system in place by Gaussian elimination with
// partial (row) pivoting, the right-hand side carried through the
// elimination: for the systems of a few unknowns that some tests and
// checks form (a handful of parameters), where a factorisation kept for
// later solves would only add storage.
#include <span>

namespace kestrel {

// Solves a u = b for the n x n matrix `a` (row by row, n = b.size();
// overwritten by the elimination) and puts u in `b`. False, with `a` and
// `b` unspecified, when a pivot's magnitude is not above `pivot_floor`
// (0 to rounding, or not a number): the system is taken to be singular.
bool SolveByPartialPivoting(std::span<double> a, std::span<double> b, double pivot_floor);

}  // namespace kestrel
