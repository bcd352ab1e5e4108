#include "host/extensions/qzehccme/fourier.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace nuvhost::qzehccme {

namespace {
// The plain product (std::complex's operator* also recovers infinities
// through a slow library call, which finite data never needs).
inline std::complex<double> Times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
}  // namespace

std::int64_t PowerOfTwoAtLeast(std::int64_t n) {
  std::int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

std::vector<std::complex<double>> FourierTwiddles(std::size_t n) {
  // Each factor is computed directly (not by repeated multiplication), so
  // the rounding error of the transform stays O(log n).
  std::vector<std::complex<double>> twiddle(n / 2);
  const double step = -2.0 * std::numbers::pi / static_cast<double>(n);
  for (std::size_t k = 0; k < n / 2; ++k) {
    twiddle[k] = std::complex<double>(std::cos(step * static_cast<double>(k)),
                                      std::sin(step * static_cast<double>(k)));
  }
  return twiddle;
}

void ForwardFourier(std::span<std::complex<double>> data, std::span<const std::complex<double>> twiddle) {
  const std::size_t n = data.size();
  assert(n > 0 && (n & (n - 1)) == 0 && twiddle.size() == n / 2);
  // Bit-reversal permutation.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  // Butterflies, blocks walked in memory order.
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const std::size_t half = length / 2;
    const std::size_t stride = n / length;
    for (std::size_t start = 0; start < n; start += length) {
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<double> u = data[start + k];
        const std::complex<double> v = Times(data[start + k + half], twiddle[k * stride]);
        data[start + k] = u + v;
        data[start + k + half] = u - v;
      }
    }
  }
}

}  // namespace nuvhost::qzehccme
