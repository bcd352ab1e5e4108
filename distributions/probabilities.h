#pragma once
// Distribution functions behind every p-value of the procedure. Each routine
// is pure and thread-safe and reports failure by its own fixed value (never by
// an exception):
//   NormalCdf            - (a NaN argument gives NaN)
//   IncompleteGamma      status 1, P = Q = -2, density 0
//   IncompleteBeta       status -1 with I = -1, density 0 (bad arguments or
//                        no convergence); status 1 when a or b exceeds
//                        2147483647 (outputs untouched)
//   ChiSquareUpperTail   the ordinary missing value
//   FUpperTail           -1 for bad arguments, -2 on failure
//   TwoSidedTPValue      -2
//   BetaTwoSidedPValue   the ordinary missing value

namespace kestrel {

// Phi(x), the standard normal distribution function (Cody's erf/erfc).
double NormalCdf(double x);

// Regularised incomplete gamma functions of the given shape at x: lower P,
// upper Q = 1 - P, and the gamma density x^(shape-1) e^-x / Gamma(shape).
// Returns 0, or 1 on failure.
[[nodiscard]] int IncompleteGamma(double x, double shape, double* lower, double* upper, double* density);

// I_x(a, b) and the beta density x^(a-1) (1-x)^(b-1) / B(a, b).
// Returns 0, -1 or 1 as listed above.
[[nodiscard]] int IncompleteBeta(double x, double a, double b, double* value, double* density);

// P(chi-square(df) > x).
double ChiSquareUpperTail(double x, int df);

// P(F(df1, df2) > f).
double FUpperTail(double f, double df1, double df2);

// P(|T(df)| > sqrt(t_squared)); takes the squared statistic.
double TwoSidedTPValue(double t_squared, int df);

// 1 - I_z(1/2, (n-1)/2) with z = min(1, t^2/n): the two-sided p-value of a
// statistic whose t^2/n is beta(1/2, (n-1)/2) distributed.
double BetaTwoSidedPValue(double t, int n);

}  // namespace kestrel
