/*
 * Provides dot products, updates, sums, norms and scans on double vectors. The checked routines
 * settle empty input themselves, and for updates also a zero factor and very short lengths, before
 * handing BLAS calls to RunGuarded; most others are plain loops with a written-out order of
 * additions. Two row scans pick an AVX2 or a plain version on first use and keep that choice.
 * Lengths given by spans come from one argument, and the others must be at least as long.
 */
#include "kernels/vector_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/floating_point_guard.h"
#include "kernels/row_fit_avx2.h"
#include "module/host/debug_assert.h"

// BLAS level-1 routines, Fortran interface with 32-bit integers.
extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
double dasum_(const int* n, const double* x, const int* incx);
int idamax_(const int* n, const double* x, const int* incx);
}

namespace kestrel {
namespace {

// The BLAS library hands long vectors to its own worker threads; a fault
// raised there would set the status flags of another thread and escape the
// guard. Feeding it pieces no longer than this keeps every call on the
// calling thread (the library threads only well above this length).
constexpr int kBlasPieceLength = 8192;

// Splits the vectors into pieces: 20000 elements go out as 8192, 8192 and 3616. Strides are
// expected to be positive, since BLAS starts a negative one from the far end of each piece, which
// would not match the offsets added here.
double BlasDot(const double* x, int incx, const double* y, int incy, int n) {
  double sum = 0.0;
  for (int start = 0; start < n; start += kBlasPieceLength) {
    const int count = std::min(kBlasPieceLength, n - start);
    const double piece = ddot_(&count, x + static_cast<std::ptrdiff_t>(start) * incx, &incx,
                               y + static_cast<std::ptrdiff_t>(start) * incy, &incy);
    // The first piece is assigned, not added to 0.0, which preserves a result of -0.0.
    sum = start == 0 ? piece : sum + piece;
  }
  return sum;
}

void BlasAxpy(double* y, int incy, const double* x, int incx, int n, double a) {
  for (int start = 0; start < n; start += kBlasPieceLength) {
    const int count = std::min(kBlasPieceLength, n - start);
    daxpy_(&count, &a, x + static_cast<std::ptrdiff_t>(start) * incx, &incx,
           y + static_cast<std::ptrdiff_t>(start) * incy, &incy);
  }
}

double BlasAbsSum(const double* x, int incx, int n) {
  double sum = 0.0;
  for (int start = 0; start < n; start += kBlasPieceLength) {
    const int count = std::min(kBlasPieceLength, n - start);
    const double piece = dasum_(&count, x + static_cast<std::ptrdiff_t>(start) * incx, &incx);
    sum = start == 0 ? piece : sum + piece;
  }
  return sum;
}

int BlasMaxAbsIndex(const double* x, int n) {
  const int one = 1;
  return idamax_(&n, x, &one);
}

// The pair sums of up to 128 products are stored with one bit each for
// those that are not zero (or NaN), and only those are added, in pair
// order, by walking the bits: no branch depends on where the zeros lie.
constexpr std::size_t kSkippingDotChunkPairs = 64;

// FitDesignRow over the n - 1 design values and the response x[n - 1],
// eight products at a time; the missing test rides on the loads.
__attribute__((target("avx2"))) FittedRow FitDesignRowAvx2(const double* __restrict xp,
                                                           const double* __restrict yp,
                                                           std::size_t n) noexcept {
  // Without this exit n - 1 would wrap round to the largest size_t.
  if (n == 0) return FittedRow{};
  const std::size_t terms = n - 1;
  const __m256i missing_bits = _mm256_set1_epi64x(static_cast<long long>(kMissingValueMask));
  __m256i missing = _mm256_setzero_si256();
  double sum = 0.0;
  std::size_t k = 0;
  const __m256d zero = _mm256_setzero_pd();
  alignas(32) double sums[kSkippingDotChunkPairs];
  while (k + 8 <= terms) {
    // At most 16 blocks of four pair sums fill the 64 bits of kept. With terms = 141 the first
    // chunk takes 128 products, the second a single block of 8, and the last 5 are left to
    // FinishFittedRow.
    const std::size_t blocks = std::min((terms - k) / 8, kSkippingDotChunkPairs / 4);
    std::uint64_t kept = 0;
    for (std::size_t b = 0; b < blocks; ++b, k += 8) {
      const __m256d x_low = _mm256_loadu_pd(xp + k);
      const __m256d x_high = _mm256_loadu_pd(xp + k + 4);
      missing = OrMissingLanes(missing, x_low, missing_bits);
      missing = OrMissingLanes(missing, x_high, missing_bits);
      const __m256d low = _mm256_mul_pd(x_low, _mm256_loadu_pd(yp + k));
      const __m256d high = _mm256_mul_pd(x_high, _mm256_loadu_pd(yp + k + 4));
      // hadd delivers the pairs in the order 0, 2, 1, 3; 0xD8 swaps the middle two back, so the
      // sums are added in the order DotProduct uses.
      const __m256d pairs = _mm256_permute4x64_pd(_mm256_hadd_pd(low, high), 0xD8);
      _mm256_store_pd(sums + 4 * b, pairs);
      const auto bits = static_cast<std::uint64_t>(
          _mm256_movemask_pd(_mm256_cmp_pd(pairs, zero, _CMP_NEQ_UQ)));
      kept |= bits << (4 * b);
    }
    for (; kept != 0; kept &= kept - 1) sum += sums[std::countr_zero(kept)];
  }
  return FinishFittedRow(xp, yp, n, k, sum, missing);
}

FittedRow FitDesignRowPlain(const double* xp, const double* yp, std::size_t n) noexcept {
  FittedRow out;
  if (n == 0) return out;
  const std::span<const double> row(xp, n);
  // The missing test covers all n entries, response included, while the product below stops at n -
  // 1.
  out.missing = AnyMissingValue(row) != 0;
  out.fitted = DotProduct(row.first(n - 1), std::span<const double>(yp, n - 1));
  return out;
}

using FitDesignRowRoutine = FittedRow (*)(const double*, const double*, std::size_t) noexcept;

FitDesignRowRoutine ChooseFitDesignRow() noexcept {
  // The AVX2 version may run only after this test, since a processor without those instructions
  // would fault on it.
  if (__builtin_cpu_supports("avx2")) return FitDesignRowAvx2;
  return FitDesignRowPlain;
}

MagnitudeScan ScanMagnitudesPlain(const double* x, std::size_t n) noexcept {
  MagnitudeScan scan;
  for (std::size_t k = 0; k < n; ++k) {
    // std::max keeps the peak when |x_k| is a NaN.
    scan.peak = std::max(scan.peak, std::fabs(x[k]));
    scan.missing |= IsMissingValue(x[k]);
  }
  return scan;
}

// MAXPD keeps its second operand when the first is a NaN, as std::max(peak,
// |x|) keeps the peak; no lane ever holds a NaN, so the largest of the
// lanes is the largest of all, in any order.
__attribute__((target("avx2"))) MagnitudeScan ScanMagnitudesAvx2(const double* x, std::size_t n) noexcept {
  const __m256d magnitude_bits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  const __m256i missing_bits = _mm256_set1_epi64x(static_cast<long long>(kMissingValueMask));
  __m256d peaks = _mm256_setzero_pd();
  __m256i missing = _mm256_setzero_si256();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d values = _mm256_loadu_pd(x + k);
    peaks = _mm256_max_pd(_mm256_and_pd(values, magnitude_bits), peaks);
    missing = OrMissingLanes(missing, values, missing_bits);
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, peaks);
  // The plain scan takes the up to three values left over: for n = 10, eight go through the
  // vectors and two through here. For n < 4 the lanes are still zero and leave its peak as it is.
  MagnitudeScan scan = ScanMagnitudesPlain(x + k, n - k);
  for (const double lane : lanes) scan.peak = std::max(scan.peak, lane);
  scan.missing |= _mm256_testz_si256(missing, missing) == 0;
  return scan;
}

using ScanMagnitudesRoutine = MagnitudeScan (*)(const double*, std::size_t) noexcept;

ScanMagnitudesRoutine ChooseScanMagnitudes() noexcept {
  if (__builtin_cpu_supports("avx2")) return ScanMagnitudesAvx2;
  return ScanMagnitudesPlain;
}

}  // namespace

// ---- guarded routines ------------------------------------------------------

double DotProductChecked(std::span<const double> x, std::span<const double> y) {
  // Only x decides the length, which must fit in an int because BLAS takes 32-bit counts here.
  const int n = static_cast<int>(x.size());
  if (n < 1) return 0.0;
  return RunGuarded([&] { return BlasDot(x.data(), 1, y.data(), 1, n); });
}

double StridedDotProductChecked(const double* x, int incx, const double* y, int incy, int n) {
  if (n < 1) return 0.0;
  return RunGuarded([&] { return BlasDot(x, incx, y, incy, n); });
}

void AxpyInPlaceChecked(std::span<double> y, std::span<const double> x, double a) {
  const int n = static_cast<int>(y.size());
  // With a == 0, y is left as it is, even where x holds a NaN or an infinity.
  if (n < 1 || a == 0.0) return;
  if (n <= 2) {
    // Short updates are not worth a library call or a touch of the
    // floating-point state.
    for (int k = 0; k < n; ++k) y[k] = x[k] * a + y[k];
    return;
  }
  RunGuarded([&] { BlasAxpy(y.data(), 1, x.data(), 1, n, a); });
}

void StridedAxpyChecked(double* y, int incy, const double* x, int incx, int n, double a) {
  if (n < 1 || a == 0.0) return;
  if (n == 1) {
    y[0] = x[0] * a + y[0];
    return;
  }
  if (n == 2) {
    y[0] = x[0] * a + y[0];
    y[incy] = x[incx] * a + y[incy];
    return;
  }
  RunGuarded([&] { BlasAxpy(y, incy, x, incx, n, a); });
}

double AbsSumChecked(const double* x, int incx, int n) {
  if (n < 1) return 0.0;
  return RunGuarded([&] { return BlasAbsSum(x, incx, n); });
}

// ---- own loops -------------------------------------------------------------

void FillDoubles(std::span<double> x, double value) noexcept { std::fill(x.begin(), x.end(), value); }

// Each pair is summed before it joins the running total: n = 11 gives four pairs, a fifth pair and
// one single product. Regrouping could change the last bits and break the agreement with the pair
// order of FitDesignRowAvx2.
double DotProduct(std::span<const double> x, std::span<const double> y) noexcept {
  const std::size_t n = x.size();
  KESTREL_ASSERT(y.size() >= n);
  const double* xp = x.data();
  const double* yp = y.data();
  double sum = 0.0;
  std::size_t k = 0;
  // Blocks of eight, written as four pairs so the pairing stays fixed.
  for (; k + 8 <= n; k += 8) {
    sum += xp[k] * yp[k] + xp[k + 1] * yp[k + 1];
    sum += xp[k + 2] * yp[k + 2] + xp[k + 3] * yp[k + 3];
    sum += xp[k + 4] * yp[k + 4] + xp[k + 5] * yp[k + 5];
    sum += xp[k + 6] * yp[k + 6] + xp[k + 7] * yp[k + 7];
  }
  for (; k + 2 <= n; k += 2) sum += xp[k] * yp[k] + xp[k + 1] * yp[k + 1];
  if (k < n) sum += xp[k] * yp[k];
  return sum;
}

FittedRow FitDesignRow(std::span<const double> row, std::span<const double> b) noexcept {
  KESTREL_ASSERT(row.empty() || b.size() >= row.size() - 1);
  // The static is initialised once, even when several threads arrive together, so the processor
  // test is not repeated.
  static const FitDesignRowRoutine routine = ChooseFitDesignRow();
  return routine(row.data(), b.data(), row.size());
}

MagnitudeScan ScanMagnitudes(std::span<const double> x) noexcept {
  static const ScanMagnitudesRoutine routine = ChooseScanMagnitudes();
  return routine(x.data(), x.size());
}

double StridedDotProduct(const double* x, int incx, std::span<const double> y) noexcept {
  double sum = 0.0;
  const std::ptrdiff_t stride = incx;
  for (std::size_t k = 0; k < y.size(); ++k) {
    sum += x[static_cast<std::ptrdiff_t>(k) * stride] * y[k];
  }
  return sum;
}

double WeightedDotProduct(std::span<const double> x, std::span<const double> w,
                          std::span<const double> y) noexcept {
  const std::size_t n = x.size();
  KESTREL_ASSERT(w.size() >= n && y.size() >= n);
  // Four running sums take the terms in turn and the remainder goes to s0: for n = 6, s0 gets
  // terms 0, 4 and 5, and s1 to s3 get terms 1, 2 and 3. Another split would round differently.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += (x[k] * w[k]) * y[k];
    s1 += (x[k + 1] * w[k + 1]) * y[k + 1];
    s2 += (x[k + 2] * w[k + 2]) * y[k + 2];
    s3 += (x[k + 3] * w[k + 3]) * y[k + 3];
  }
  for (; k < n; ++k) s0 += (x[k] * w[k]) * y[k];
  return (s0 + s1) + (s2 + s3);
}

void Axpy(std::span<double> z, std::span<const double> y, std::span<const double> x, double a) {
  const std::size_t n = z.size();
  KESTREL_ASSERT(y.size() >= n && x.size() >= n);
  if (n < 1) return;
  // An update in place takes the guarded BLAS route, while a separate destination uses the plain
  // loop below. Orthogonalise in the eigenvector iteration takes the first way by passing its
  // block as both z and y.
  if (z.data() == y.data()) {
    AxpyInPlaceChecked(z, x, a);
    return;
  }
  // Copies without reading x, so a NaN there does not reach z.
  if (a == 0.0) {
    std::copy_n(y.data(), n, z.data());
    return;
  }
  for (std::size_t k = 0; k < n; ++k) z[k] = x[k] * a + y[k];
}

void ScaleVector(std::span<double> dest, std::span<const double> src, double a) noexcept {
  KESTREL_ASSERT(src.size() >= dest.size());
  for (std::size_t k = 0; k < dest.size(); ++k) dest[k] = a * src[k];
}

// Replaces each pair (x, y) by (c x + s y, c y - s x); with c = 0 and s = 1 the pair (3, 4)
// becomes (4, -3).
void PlaneRotation(double* x, int incx, double* y, int incy, int n, double c, double s) noexcept {
  double* xk = x;
  double* yk = y;
  for (int k = 0; k < n; ++k, xk += incx, yk += incy) {
    // Both new values need the old x, which the first assignment overwrites. Subtracting from 0.0
    // turns a zero product into +0.0, where a negation could give -0.0.
    const double old_x = *xk;
    *xk = c * old_x + s * *yk;
    *yk = (0.0 - old_x * s) + *yk * c;
  }
}

double VectorSum(std::span<const double> x) noexcept {
  const std::size_t n = x.size();
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += x[k];
    s1 += x[k + 1];
    s2 += x[k + 2];
    s3 += x[k + 3];
  }
  for (; k < n; ++k) s0 += x[k];
  return (s0 + s1) + (s2 + s3);
}

double MaxAbsValue(std::span<const double> x) noexcept {
  if (x.empty()) return 0.0;
  return std::fabs(x[static_cast<std::size_t>(MaxAbsIndex(x))]);
}

int MaxAbsIndex(std::span<const double> x) noexcept {
  // An empty span gives 0 just as a maximum in front does, so callers that may pass one have to
  // check first. BLAS counts from 1, hence the - 1 below.
  if (x.empty()) return 0;
  return BlasMaxAbsIndex(x.data(), static_cast<int>(x.size())) - 1;
}

double StridedMaxAbs(const double* x, int incx, int n) noexcept {
  // Reads x[0] unconditionally, so n must be at least 1; EuclideanNorm returns earlier for smaller
  // n.
  double largest = std::fabs(x[0]);
  for (int k = 1; k < n; ++k) {
    largest = std::max(largest, std::fabs(x[static_cast<std::ptrdiff_t>(k) * incx]));
  }
  return largest;
}

// Divides by the largest magnitude so that the squares cannot overflow: for (3, 4) largest is 4,
// the ratios are 0.75 and 1, their squares add up to 1.5625, and 4 * 1.25 = 5.
double EuclideanNorm(int n, int incx, const double* x) noexcept {
  if (n <= 0) return 0.0;
  const double largest = incx == 1 ? MaxAbsValue(std::span<const double>(x, static_cast<std::size_t>(n)))
                                   : StridedMaxAbs(x, incx, n);
  if (largest == 0.0) return 0.0;
  // Terms negligible beside this reference contribute nothing; comparing
  // against the square root of a large maximum keeps the test meaningful.
  const double reference = largest > 1.0 ? std::sqrt(largest) : largest;
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    const double value = x[static_cast<std::ptrdiff_t>(k) * incx];
    // For largest = 1e8 the reference is 1e4; a value of 5e-13 leaves it unchanged and is skipped.
    if (reference + std::fabs(value) == reference) continue;
    const double ratio = value / largest;
    if (ratio + 1.0 == 1.0) continue;
    sum += ratio * ratio;
  }
  return largest * std::sqrt(sum);
}

int AnyNaN(std::span<const double> x) noexcept {
  for (double value : x) {
    // Only a NaN differs from itself; the test needs IEEE comparisons and would be lost under
    // finite-math compiler options.
    if (value != value) return 1;
  }
  return 0;
}

}  // namespace kestrel
