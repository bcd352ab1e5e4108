#pragma once
// The evaluation methods behind IncompleteGamma, at a shape f >= 1. Each
// returns false when it does not converge within its step limit.

namespace kestrel::distributions_detail {

// Lower function without its density factor: sum_k x^(k+1)/(f (f+1)..(f+k)),
// so that P(f, x) = e^h * sum with h the log gamma density at f.
bool GammaLowerSeries(double x, double f, double* sum);

// The same quantity from a continued fraction with unit partial denominators;
// used for very large shapes below the centre, where the series would need
// too many terms.
bool GammaLowerContinuedFraction(double x, double f, double* value);

// Upper function without its density factor, from Legendre's continued
// fraction: Q(f, x) = e^h * value.
bool GammaUpperContinuedFraction(double x, double f, double* value);

// Wilson-Hilferty normal approximation with a correction term, for shapes of
// 1e9 and more near the centre. Writes P and Q.
void GammaWilsonHilferty(double x, double f, double* lower, double* upper);

}  // namespace kestrel::distributions_detail
