#pragma once
// Level-1 vector kernels on which every numerical routine of the module
// stands. Contiguous vectors are passed as spans (the length is the span's
// size); strided vectors as a first element, a stride >= 1 and a count.
//
// The "Checked" routines go through the BLAS library (DDOT, DAXPY, DASUM)
// under the floating-point guard of kernels/floating_point_guard.h: an
// overflow, division by zero or invalid operation inside the call is thrown as
// kestrel::FloatingPointException (overflow first, then division, then
// invalid). The other routines are the module's own loops and never throw.
#include <bit>
#include <cstdint>
#include <span>

namespace kestrel {

// ---- missing values and non-finite numbers -------------------------------

// The host's ordinary missing value; special missing values differ from it
// only in the tag byte (bits 40 to 47).
inline constexpr std::uint64_t kMissingValueBits = 0xFFFFD10000000000ull;
// A double whose top 16 bits are all ones is a missing value.
inline constexpr std::uint64_t kMissingValueMask = 0xFFFF000000000000ull;
inline constexpr std::uint64_t kExponentMask = 0x7FF0000000000000ull;

inline double MissingValue() noexcept { return std::bit_cast<double>(kMissingValueBits); }

inline bool IsMissingValue(double value) noexcept {
  return (std::bit_cast<std::uint64_t>(value) & kMissingValueMask) == kMissingValueMask;
}

// All eleven exponent bits set: infinities, NaNs and missing values.
inline bool IsNonFinite(double value) noexcept {
  return (std::bit_cast<std::uint64_t>(value) & kExponentMask) == kExponentMask;
}

// The bits of a value without its sign: they order as its magnitude, a
// NaN's above infinity's, so the largest of a row's says at once whether
// some value is a NaN and, when none is, how large the largest one is.
inline std::uint64_t MagnitudeBits(double value) noexcept {
  constexpr std::uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFull;
  return std::bit_cast<std::uint64_t>(value) & kMagnitudeBits;
}

// ---- guarded routines (BLAS library under the floating-point guard) ------

// DDOT(n, x, 1, y, 1) over x.size() elements (y at least as long); 0 without
// any call for an empty x.
double DotProductChecked(std::span<const double> x, std::span<const double> y);

// DDOT(n, x, incx, y, incy); 0 without any call when n < 1.
double StridedDotProductChecked(const double* x, int incx, const double* y, int incy, int n);

// y := y + a x over y.size() elements. Nothing when y is empty or a == 0;
// one or two elements are computed directly, longer vectors by DAXPY.
void AxpyInPlaceChecked(std::span<double> y, std::span<const double> x, double a);

// y := y + a x on strided vectors. Nothing when n < 1 or a == 0; n == 1 and
// n == 2 directly, longer vectors by DAXPY.
void StridedAxpyChecked(double* y, int incy, const double* x, int incx, int n, double a);

// DASUM(n, x, incx): the sum of |x_k|; 0 without any call when n < 1.
double AbsSumChecked(const double* x, int incx, int n);

// ---- the module's own loops ------------------------------------------------

void FillDoubles(std::span<double> x, double value) noexcept;

// Sum of x_k y_k over x.size() elements. The products are added in
// consecutive pairs, (x0 y0 + x1 y1), (x2 y2 + x3 y3), ..., the pair sums to
// one accumulator in order, an odd last product at the end.
double DotProduct(std::span<const double> x, std::span<const double> y) noexcept;

// The fitted value of a design row whose last value is the response, and
// whether the row holds a missing value (the response included), in one
// look at the row. fitted is DotProduct of the values before the response
// with b, to the last bit (meaningless when missing), made for rows mostly
// of zeros (the design rows of CLASS models): the pair sums are formed
// four at a time and only those that are not zero (a NaN included) join
// the accumulator, in their order. A zero pair sum cannot change the
// accumulator: it starts at +0, an exact cancellation gives +0, so it is
// never -0, and s + 0 = s.
struct FittedRow {
  double fitted = 0.0;
  bool missing = false;
};
FittedRow FitDesignRow(std::span<const double> row, std::span<const double> b) noexcept;

// Sum over k of x[k incx] y[k] for k < y.size(), accumulated in order of k.
double StridedDotProduct(const double* x, int incx, std::span<const double> y) noexcept;

// Sum over k of (x_k w_k) y_k over x.size() elements.
double WeightedDotProduct(std::span<const double> x, std::span<const double> w,
                          std::span<const double> y) noexcept;

// z := a x + y over z.size() elements. When z and y are the same array the
// update runs in place (through DAXPY under the guard for three or more
// elements; a == 0 does nothing). Otherwise a == 0 copies y into z exactly and
// x is not read, so an infinity or NaN in x cannot reach z.
void Axpy(std::span<double> z, std::span<const double> y, std::span<const double> x, double a);

// dest_k := a src_k over dest.size() elements; dest may be src.
void ScaleVector(std::span<double> dest, std::span<const double> src, double a) noexcept;

// (x_k, y_k) := (c x_k + s y_k, c y_k - s x_k) on strided vectors.
void PlaneRotation(double* x, int incx, double* y, int incy, int n, double c, double s) noexcept;

double VectorSum(std::span<const double> x) noexcept;

// |x_i| for the first i of largest absolute value (IDAMAX); 0 when empty.
double MaxAbsValue(std::span<const double> x) noexcept;
// 0-based index of the first element of largest absolute value (IDAMAX - 1);
// 0 when empty.
int MaxAbsIndex(std::span<const double> x) noexcept;
// Largest |x[k incx]| for k < n (n >= 1), starting from |x_0|.
double StridedMaxAbs(const double* x, int incx, int n) noexcept;

// Euclidean norm of a strided vector, scaled by its largest element so that
// it neither overflows nor underflows; 0 for n <= 0 or a zero vector.
double EuclideanNorm(int n, int incx, const double* x) noexcept;

// 1 when some element is a NaN (missing values included), else 0.
int AnyNaN(std::span<const double> x) noexcept;
// 1 when some element is a missing value (top 16 bits all ones), else 0.
// Inline: the estimation passes test every row they read.
inline int AnyMissingValue(std::span<const double> x) noexcept {
  // A value is missing when the top 16 bits of its complement are all zero,
  // that is when they less 1 go negative: one shift, one subtraction and one
  // or per value, which the compiler runs on whole vector registers.
  std::uint64_t any = 0;
  for (const double value : x) any |= ((~std::bit_cast<std::uint64_t>(value)) >> 48) - 1;
  return static_cast<int>(any >> 63);
}

// What a row's values say before they are added to cross products: the
// largest magnitude among the values that are not NaN (+0 when there is
// none; an infinity counts) and whether some value is a missing value.
struct MagnitudeScan {
  double peak = 0.0;
  bool missing = false;
};
// The scan of every value of x: peak is exactly the left-to-right
// std::max(peak, |x_k|) (NaNs left out), four values at a time.
MagnitudeScan ScanMagnitudes(std::span<const double> x) noexcept;

}  // namespace kestrel
