#pragma once
// A radix-2 fast Fourier transform (iterative Cooley-Tukey, decimation in
// time), used to sum lag windows with unbounded support over every lag at
// O(n log n) cost. Forward: X(f) = sum_t x(t) exp(-2 pi i f t / N).
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace nuvhost::qzehccme {

// Smallest power of two at or above n (n >= 1).
std::int64_t PowerOfTwoAtLeast(std::int64_t n);

// The twiddle factors exp(-2 pi i k / n), k < n / 2, of transforms of
// size n; computed once and shared by every transform of that size.
std::vector<std::complex<double>> FourierTwiddles(std::size_t n);

// In-place forward transform; data.size() must be a power of two and
// `twiddles` those of FourierTwiddles(data.size()).
void ForwardFourier(std::span<std::complex<double>> data, std::span<const std::complex<double>> twiddles);

}  // namespace nuvhost::qzehccme
