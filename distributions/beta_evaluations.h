#pragma once
// The evaluation methods behind IncompleteBeta.

namespace kestrel::distributions_detail {

// Continued fraction of the incomplete beta function in the tail t (u = 1 - t)
// for shapes r (at least 1) and q. Writes the fraction and returns true once
// two successive values agree to 8.9e-16 relative; false when that has not
// happened within 399 steps.
bool BetaContinuedFraction(double t, double u, double r, double q, double* fraction);

// Whether Paulson's approximation may stand in for an unsettled fraction:
// one shape above 5000 and the other above 100.
bool PaulsonApplies(double a, double b);

// Paulson's normal approximation of I_x(a, b) (cube roots of the two gamma
// variables of the F ratio).
double PaulsonApproximation(double x, double a, double b);

}  // namespace kestrel::distributions_detail
