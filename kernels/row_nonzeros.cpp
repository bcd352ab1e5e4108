#include "kernels/row_nonzeros.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "kernels/row_fit_avx2.h"
#include "module/host/debug_assert.h"

namespace kestrel {
namespace {

constexpr std::uint64_t kMagnitudeMask = 0x7FFFFFFFFFFFFFFFull;

// ---- the nonzero listing ---------------------------------------------------

// The running result of a listing: the positions written so far and their
// count, which goes past the capacity (to capacity + 1) once a nonzero
// value finds no room; the listing then stops.
struct NonzeroListing {
  std::uint32_t* positions;
  std::size_t capacity;
  RowNonzeros found;

  bool Full() const noexcept { return found.count > capacity; }
  void Note(std::size_t position) noexcept {
    if (found.count < capacity) positions[found.count] = static_cast<std::uint32_t>(position);
    found.count = std::min(found.count + 1, capacity + 1);
  }
};

// One value, as every vector lane below takes it.
void NoteRowValue(NonzeroListing& listing, double value, std::size_t position) noexcept {
  if (value == 0.0) return;
  // std::max keeps the peak when |value| is a NaN.
  listing.found.peak = std::max(listing.found.peak, std::fabs(value));
  listing.found.missing |= IsMissingValue(value);
  listing.found.nonfinite |= IsNonFinite(value);
  if (!listing.Full()) listing.Note(position);
}

RowNonzeros ListRowNonzerosPlain(const double* x, std::size_t n, std::uint32_t* positions,
                                 std::size_t capacity) noexcept {
  NonzeroListing listing{positions, capacity, {}};
  for (std::size_t k = 0; k < n; ++k) NoteRowValue(listing, x[k], k);
  return listing.found;
}

// The lanes' running peaks and flags of the vector listing.
struct NonzeroLanes {
  __m256d peaks;
  __m256i missing;
  __m256i nonfinite;
};

// Four values into the peaks and flags. Zeros change nothing (|0| is below
// every peak, 0 is finite and not missing); MAXPD keeps its second operand
// when the first is a NaN, as std::max(peak, |x|) keeps the peak.
__attribute__((target("avx2"))) inline void FoldFourValues(NonzeroLanes& lanes, __m256d values) noexcept {
  const __m256i magnitude_bits = _mm256_set1_epi64x(static_cast<long long>(kMagnitudeMask));
  const __m256i missing_bits = _mm256_set1_epi64x(static_cast<long long>(kMissingValueMask));
  const __m256i exponent_bits = _mm256_set1_epi64x(static_cast<long long>(kExponentMask));
  const __m256i raw = _mm256_castpd_si256(values);
  lanes.peaks = _mm256_max_pd(_mm256_castsi256_pd(_mm256_and_si256(raw, magnitude_bits)), lanes.peaks);
  lanes.missing = OrMissingLanes(lanes.missing, values, missing_bits);
  lanes.nonfinite = _mm256_or_si256(lanes.nonfinite,
                                    _mm256_cmpeq_epi64(_mm256_and_si256(raw, exponent_bits), exponent_bits));
}

// The positions of the nonzero values among four at `position`; false when
// they do not all fit (the listing is then full).
__attribute__((target("avx2"))) inline bool ListFourValues(NonzeroListing& listing, __m256d values,
                                                           std::size_t position) noexcept {
  auto bits = static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_cmp_pd(values, _mm256_setzero_pd(), _CMP_NEQ_UQ)));
  const auto added = static_cast<std::size_t>(std::popcount(bits));
  if (listing.found.count + added > listing.capacity) {
    listing.found.count = listing.capacity + 1;
    return false;
  }
  for (; bits != 0; bits &= bits - 1) {
    listing.positions[listing.found.count++] = static_cast<std::uint32_t>(
        position + static_cast<std::size_t>(std::countr_zero(bits)));
  }
  return true;
}

// Sixteen values at a time are passed over when all are zero: their bits
// or-ed together have none set outside the sign. Once the listing is full
// the rest of the row is only folded into the peak and flags.
__attribute__((target("avx2"))) RowNonzeros ListRowNonzerosAvx2(const double* x, std::size_t n,
                                                                std::uint32_t* positions,
                                                                std::size_t capacity) noexcept {
  NonzeroListing listing{positions, capacity, {}};
  NonzeroLanes lanes{_mm256_setzero_pd(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  const __m256i magnitude_bits = _mm256_set1_epi64x(static_cast<long long>(kMagnitudeMask));
  std::size_t k = 0;
  bool listing_on = true;
  for (; listing_on && k + 16 <= n; k += 16) {
    const __m256d a = _mm256_loadu_pd(x + k);
    const __m256d b = _mm256_loadu_pd(x + k + 4);
    const __m256d c = _mm256_loadu_pd(x + k + 8);
    const __m256d d = _mm256_loadu_pd(x + k + 12);
    const __m256i any = _mm256_castpd_si256(_mm256_or_pd(_mm256_or_pd(a, b), _mm256_or_pd(c, d)));
    if (_mm256_testz_si256(any, magnitude_bits) != 0) continue;
    FoldFourValues(lanes, a);
    FoldFourValues(lanes, b);
    FoldFourValues(lanes, c);
    FoldFourValues(lanes, d);
    listing_on = ListFourValues(listing, a, k) && ListFourValues(listing, b, k + 4) &&
                 ListFourValues(listing, c, k + 8) && ListFourValues(listing, d, k + 12);
  }
  for (; k + 4 <= n; k += 4) {
    const __m256d v = _mm256_loadu_pd(x + k);
    FoldFourValues(lanes, v);
    if (listing_on) listing_on = ListFourValues(listing, v, k);
  }
  for (; k < n; ++k) NoteRowValue(listing, x[k], k);
  alignas(32) double peaks[4];
  _mm256_store_pd(peaks, lanes.peaks);
  for (const double lane : peaks) listing.found.peak = std::max(listing.found.peak, lane);
  listing.found.missing |= _mm256_testz_si256(lanes.missing, lanes.missing) == 0;
  listing.found.nonfinite |= _mm256_testz_si256(lanes.nonfinite, lanes.nonfinite) == 0;
  return listing.found;
}

using ListRowNonzerosRoutine = RowNonzeros (*)(const double*, std::size_t, std::uint32_t*,
                                               std::size_t) noexcept;

ListRowNonzerosRoutine ChooseListRowNonzeros() noexcept {
  if (__builtin_cpu_supports("avx2")) return ListRowNonzerosAvx2;
  return ListRowNonzerosPlain;
}

// ---- the fitted value over the nonzero values -------------------------------

// Eight values x[k..k+7] (k even) against y: their four pair sums
// x_k y_k + x_{k+1} y_{k+1}, ... join the sum in order where they are not
// zero (a NaN is kept), as in FitDesignRow.
__attribute__((target("avx2"))) inline double AddNonzeroPairSums(double sum, __m256d x_low, __m256d x_high,
                                                                 const double* y) noexcept {
  const __m256d low = _mm256_mul_pd(x_low, _mm256_loadu_pd(y));
  const __m256d high = _mm256_mul_pd(x_high, _mm256_loadu_pd(y + 4));
  const __m256d pairs = _mm256_permute4x64_pd(_mm256_hadd_pd(low, high), 0xD8);
  auto kept = static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_cmp_pd(pairs, _mm256_setzero_pd(), _CMP_NEQ_UQ)));
  if (kept == 0) return sum;
  alignas(32) double sums[4];
  _mm256_store_pd(sums, pairs);
  for (; kept != 0; kept &= kept - 1) sum += sums[std::countr_zero(kept)];
  return sum;
}

// FitDesignRow for finite y: sixteen design values at a time are passed over
// when all are zero (no bit set outside the sign); they are not missing, and
// their pair sums, zeros, would not have joined the sum.
__attribute__((target("avx2"))) FittedRow FitSparseDesignRowAvx2(const double* __restrict xp,
                                                                 const double* __restrict yp,
                                                                 std::size_t n) noexcept {
  if (n == 0) return FittedRow{};
  const std::size_t terms = n - 1;
  const __m256i magnitude_bits = _mm256_set1_epi64x(static_cast<long long>(kMagnitudeMask));
  const __m256i missing_bits = _mm256_set1_epi64x(static_cast<long long>(kMissingValueMask));
  __m256i missing = _mm256_setzero_si256();
  double sum = 0.0;
  std::size_t k = 0;
  for (; k + 16 <= terms; k += 16) {
    const __m256d a = _mm256_loadu_pd(xp + k);
    const __m256d b = _mm256_loadu_pd(xp + k + 4);
    const __m256d c = _mm256_loadu_pd(xp + k + 8);
    const __m256d d = _mm256_loadu_pd(xp + k + 12);
    const __m256i low = _mm256_castpd_si256(_mm256_or_pd(a, b));
    const __m256i high = _mm256_castpd_si256(_mm256_or_pd(c, d));
    if (_mm256_testz_si256(_mm256_or_si256(low, high), magnitude_bits) != 0) continue;
    // Each half of eight that holds a nonzero value.
    if (_mm256_testz_si256(low, magnitude_bits) == 0) {
      missing = OrMissingLanes(OrMissingLanes(missing, a, missing_bits), b, missing_bits);
      sum = AddNonzeroPairSums(sum, a, b, yp + k);
    }
    if (_mm256_testz_si256(high, magnitude_bits) == 0) {
      missing = OrMissingLanes(OrMissingLanes(missing, c, missing_bits), d, missing_bits);
      sum = AddNonzeroPairSums(sum, c, d, yp + k + 8);
    }
  }
  for (; k + 8 <= terms; k += 8) {
    const __m256d a = _mm256_loadu_pd(xp + k);
    const __m256d b = _mm256_loadu_pd(xp + k + 4);
    missing = OrMissingLanes(OrMissingLanes(missing, a, missing_bits), b, missing_bits);
    sum = AddNonzeroPairSums(sum, a, b, yp + k);
  }
  return FinishFittedRow(xp, yp, n, k, sum, missing);
}

bool EveryCoefficientFinite(std::span<const double> values) noexcept {
  return std::none_of(values.begin(), values.end(), [](double v) { return IsNonFinite(v); });
}

}  // namespace

RowNonzeros ListRowNonzeros(std::span<const double> row, std::span<std::uint32_t> positions) noexcept {
  static const ListRowNonzerosRoutine routine = ChooseListRowNonzeros();
  return routine(row.data(), row.size(), positions.data(), positions.size());
}

DesignRowFit::DesignRowFit(std::span<const double> b) noexcept
    : b_(b), skips_zeros_(__builtin_cpu_supports("avx2") && EveryCoefficientFinite(b)) {}

FittedRow DesignRowFit::operator()(std::span<const double> row) const noexcept {
  KESTREL_ASSERT(row.empty() || b_.size() >= row.size() - 1);
  if (!skips_zeros_) return FitDesignRow(row, b_);
  return FitSparseDesignRowAvx2(row.data(), b_.data(), row.size());
}

}  // namespace kestrel
