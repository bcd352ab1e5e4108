/*
 * Computes plane rotations that zero one of two numbers and applies them to pairs of vectors. The
 * c and s from GivensGenerate fit the shortcuts GivensApply takes for s == 0 and c == 0.
 */
#include "kernels/givens_rotation.h"

#include <cmath>

namespace kestrel {

void GivensGenerate(double& a, double& b, double& c, double& s) noexcept {
  if (b == 0.0) {
    c = 1.0;
    s = 0.0;
    return;
  }
  if (a == 0.0) {
    c = 0.0;
    s = 1.0;
    a = b;
    b = 0.0;
    return;
  }
  // Scaling by |a| + |b| keeps the squares from overflowing or underflowing.
  const double scale = std::fabs(a) + std::fabs(b);
  // r takes the sign of the larger element. For (3, 4): scale = 7, r = 5, c = 0.6, s = 0.8.
  const double larger = std::fabs(a) > std::fabs(b) ? a : b;
  const double sign = larger < 0.0 ? -1.0 : 1.0;
  const double ra = a / scale;
  const double rb = b / scale;
  const double r = sign * scale * std::sqrt(ra * ra + rb * rb);
  c = a / r;
  s = b / r;
  a = r;
  b = 0.0;
}

void GivensApply(int n, int incx, int incy, double c, double s, double* x, double* y) noexcept {
  // s == 0 counts as the identity, whatever c holds.
  if (s == 0.0 || n <= 0) return;
  if (incx == 1 && incy == 1) {
    if (c == 0.0) {
      for (int k = 0; k < n; ++k) {
        const double xk = x[k];
        x[k] = y[k];
        y[k] = -xk;
      }
      return;
    }
    for (int k = 0; k < n; ++k) {
      const double xk = x[k];
      const double yk = y[k];
      x[k] = c * xk + s * yk;
      y[k] = c * yk - s * xk;
    }
    return;
  }
  // With n = 3 and stride -2 the walk starts at index 4, then visits 2 and 0.
  long ix = incx < 0 ? static_cast<long>(1 - n) * incx : 0;
  long iy = incy < 0 ? static_cast<long>(1 - n) * incy : 0;
  for (int k = 0; k < n; ++k, ix += incx, iy += incy) {
    const double xk = x[ix];
    const double yk = y[iy];
    if (c == 0.0) {
      x[ix] = yk;
      y[iy] = -xk;
    } else {
      x[ix] = c * xk + s * yk;
      y[iy] = c * yk - s * xk;
    }
  }
}

}  // namespace kestrel
