#pragma once
// Elementary special functions under the probability and quantile routines
// and the Student-t likelihood: log-gamma, the Stirling correction term,
// log(1 + x), log-beta and digamma. Fixed approximations, pure, thread-safe.

namespace kestrel {

// ln Gamma(x) for x > 0; -99 for x at or below the smallest normal double
// (every non-positive x included). Callers that can pass such x test it first.
double LogGamma(double x);

// ln Gamma(x) - ((x - 0.5) ln x - x + ln sqrt(2 pi)), by six terms of
// Stirling's series; meant for x >= 10.
double StirlingCorrection(double x);

// ln(1 + x) for x > -1, accurate for small |x|.
double Log1p(double x);

// ln B(a, b); 99 when a or b is at most 0.
double LogBeta(double a, double b);

// psi(x) into *out and status 0; at a pole (x within a relative 1e-12 of a
// non-positive integer) or below -2147483647: the missing value and status 1.
[[nodiscard]] int Digamma(double x, double* out);

// ln Gamma(x + 1/2) - ln Gamma(x) for x > 0, accurate for large x where the
// plain difference of two log-gammas cancels.
double LogGammaHalfStep(double x);

// psi(x + 1/2) - psi(x) into *out and status 0, accurate for large x; at a
// pole of either term the missing value and status 1 (as Digamma).
[[nodiscard]] int DigammaHalfStep(double x, double* out);

}  // namespace kestrel
