#pragma once
// Complex arithmetic of the exact Durbin-Watson inversion: a plain pair of
// doubles (real part first) with the few operations the chain factorisation
// needs, written out so that the hot loops do not go through the runtime's
// NaN-recovering complex multiply.
#include <cmath>

namespace kestrel {

struct Complex {
  double re = 0;
  double im = 0;
};

inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex operator*(double s, Complex a) { return {s * a.re, s * a.im}; }
inline double SquaredModulus(Complex a) { return a.re * a.re + a.im * a.im; }

// |z|, scaled by a power of two when a part is too large to square.
double ComplexModulus(Complex z);

// The principal square root (non-negative real part).
Complex ComplexSqrt(Complex z);

// 1/z as the conjugate over |z|^2; the caller has checked |z|^2 > 0.
inline Complex Reciprocal(Complex z) {
  const double m = SquaredModulus(z);
  return {z.re / m, -z.im / m};
}

}  // namespace kestrel
