#pragma once
// Parameters the data leave undetermined at the estimates, given the
// directions the covariance's generalized inverse dropped.
//
// A direction v with M v = 0 and R v = 0 (M the bread of the covariance,
// R the active constraint rows) moves the estimates without changing the
// likelihood's curvature and without leaving the constraints: along it the
// parameters are not identified (an ARCH term held at 0 leaves its
// asymmetry parameter out of the likelihood). The generalized inverse
// gives such parameters a rounding-sized variance, which would print as a
// standard error with an absurd t value. They are shown instead as a
// least-squares column that is collinear with those before it: held where
// they are, with no variance and no degree of freedom.
//
// Choice: while directions remain, the parameter with the largest share of
// them (ties to the later one, as the sweep leaves the later of two equal
// columns out) is taken and the directions are restricted to those that
// keep it fixed; so exactly as many parameters are taken as there are
// independent directions.
#include <span>
#include <vector>

namespace kestrel::variance {

// `directions`: `count` vectors of `n` values each (the parameter parts of
// the null vectors, in any basis; vectors of negligible norm are ignored).
// Returns the undetermined parameters in ascending order.
std::vector<int> UnidentifiedParameters(std::span<const double> directions, int count, int n);

}  // namespace kestrel::variance
