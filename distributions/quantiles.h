#pragma once
// Inverse distribution functions: the inverse of the regularised incomplete
// beta function and the t and F quantiles built on it. Pure, thread-safe,
// failure reported by fixed values.

namespace kestrel {

// x with I_x(a, b) = p into *out; returns 0, or 1 on failure (out = -1).
[[nodiscard]] int IncompleteBetaInverse(double p, double a, double b, double* out);

// t with P(T(df) <= t) = p (a lower-tail probability) into *out; returns 0,
// or 1 for bad arguments (out untouched) or failure (out = 0).
[[nodiscard]] int TQuantile(double p, double df, double* out);

// f with P(F(df1, df2) > f) = p (an upper-tail probability); -1 for bad
// arguments or failure; the largest double when the quantile is unbounded.
double FQuantile(double p, double df1, double df2);

}  // namespace kestrel
