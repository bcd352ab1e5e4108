#include "kernels/packed_storage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/floating_point_guard.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/host/module_globals.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

// Offset of row i of a packed matrix, in a width that cannot overflow.
inline std::size_t RowStart(std::size_t i) noexcept { return i * (i + 1) / 2; }

// Householder steps with a smaller |h| carry no usable reflection.
constexpr double kNegligibleReflection = machine::kRootSmallestNormalTenDigits;

// Row i of a full matrix times x: the contiguous packed row, then the column
// below the diagonal, whose elements lie i+1, i+2, ... positions apart.
template <int Width>
double RowDot(const double* packed, std::size_t i, const double* x, std::size_t n) noexcept {
  const double* row = packed + RowStart(i);
  double acc[Width] = {};
  std::size_t j = 0;
  for (; j + Width <= i + 1; j += Width) {
    for (int lane = 0; lane < Width; ++lane) acc[lane] += row[j + lane] * x[j + lane];
  }
  for (; j <= i; ++j) acc[0] += row[j] * x[j];

  // Column part: element (j, i) for j > i.
  std::size_t pos = RowStart(i + 1) + i;
  j = i + 1;
  for (; j + Width <= n; j += Width) {
    for (int lane = 0; lane < Width; ++lane) {
      acc[lane] += packed[pos] * x[j + lane];
      pos += j + lane + 1;
    }
  }
  for (; j < n; ++j) {
    acc[0] += packed[pos] * x[j];
    pos += j + 1;
  }
  double sum = 0.0;
  for (int lane = 0; lane < Width; ++lane) sum += acc[lane];
  return sum;
}

// row[0..len-1] += a x[0..len-1]: the inner loop of the rank-one and cross
// product updates, run under one guard for the whole update.
inline void AddScaled(double* __restrict row, const double* __restrict x, std::size_t len,
                      double a) noexcept {
  for (std::size_t j = 0; j < len; ++j) row[j] = x[j] * a + row[j];
}

}  // namespace

double PackedRowDotWithWidth(std::span<const double> packed, int i, std::span<const double> x,
                             int width) noexcept {
  if (x.empty()) return 0.0;
  const auto row = static_cast<std::size_t>(i);
  return width >= 4 ? RowDot<4>(packed.data(), row, x.data(), x.size())
                    : RowDot<2>(packed.data(), row, x.data(), x.size());
}

double PackedRowDot(std::span<const double> packed, int i, std::span<const double> x) noexcept {
  const int width = (HostCpuFeatures() & kCpuFeatureWideVectors) != 0 ? 4 : 2;
  return PackedRowDotWithWidth(packed, i, x, width);
}

double PackedRowRowDot(std::span<const double> a_packed, int a, std::span<const double> b_packed, int b,
                       int n) noexcept {
  if (n <= 0) return 0.0;
  const auto ra = static_cast<std::size_t>(a);
  const auto rb = static_cast<std::size_t>(b);
  std::size_t pa = RowStart(ra);
  std::size_t pb = RowStart(rb);
  double sum = 0.0;
  for (std::size_t m = 0; m < static_cast<std::size_t>(n); ++m) {
    sum += a_packed[pa] * b_packed[pb];
    // Along the packed row the step is 1; past the diagonal, down the
    // column, it is m+1 from row m to row m+1.
    pa += m < ra ? 1 : m + 1;
    pb += m < rb ? 1 : m + 1;
  }
  return sum;
}

namespace {

// The update loop of PackedRankOneUpdate: row i of P gets (a x_i) x_0..x_i.
// Rows are short (one element more each), so the loop is written for them:
// whole vectors of four, then single elements. Both builds multiply, then
// add, element by element, so they give identical results.
void RankOneRowsBaseline(double* __restrict p, const double* __restrict x, std::size_t n, double a) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    // A NaN that is not a missing value compares unequal to 0 and is added.
    if (x[i] != 0.0) AddScaled(p + RowStart(i), x, i + 1, a * x[i]);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void RankOneRowsAvx2(double* __restrict p, const double* __restrict x,
                                                     std::size_t n, double a) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == 0.0) continue;
    const double scale = a * x[i];
    const __m256d scale4 = _mm256_set1_pd(scale);
    double* row = p + RowStart(i);
    const std::size_t length = i + 1;
    std::size_t j = 0;
    for (; j + 4 <= length; j += 4) {
      const __m256d product = _mm256_mul_pd(_mm256_loadu_pd(x + j), scale4);
      _mm256_storeu_pd(row + j, _mm256_add_pd(product, _mm256_loadu_pd(row + j)));
    }
    for (; j < length; ++j) row[j] = x[j] * scale + row[j];
  }
}
#endif

// Rows with at most this many nonzero values list them on the stack; a
// row with more takes the same updates through a test of every value.
constexpr std::size_t kListedNonzeros = 256;

// P(i, j) += x_j x_i for the pairs j <= i of the `count` listed nonzero
// positions of the row x (ascending), row by row of P.
inline void AddListedPairs(double* __restrict p, const double* __restrict x, const std::uint32_t* listed,
                           std::size_t count) noexcept {
  for (std::size_t a = 0; a < count; ++a) {
    const std::size_t i = listed[a];
    const double xi = x[i];
    double* row = p + RowStart(i);
    for (std::size_t b = 0; b <= a; ++b) {
      const std::size_t j = listed[b];
      row[j] = x[j] * xi + row[j];
    }
  }
}

// One row of a sparse block: P(i, j) += x_j x_i for the pairs j <= i where
// both values are nonzero. The pairs with x_j == 0 that the full loops also
// visit add a zero product, which leaves every element as it is (P's sums
// start from +0 and never become -0), so the result is bit for bit theirs
// while the work is the square of the row's nonzero count, not of its
// length. The values are finite (the caller checks), so no skipped product
// could have raised a flag.
void RankRowScattered(double* __restrict p, const double* __restrict x, std::size_t n) noexcept {
  std::uint32_t listed[kListedNonzeros];
  std::size_t count = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (x[j] == 0.0) continue;
    if (count == kListedNonzeros) {
      count = kListedNonzeros + 1;
      break;
    }
    listed[count++] = static_cast<std::uint32_t>(j);
  }
  if (count > kListedNonzeros) {
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] == 0.0) continue;
      double* row = p + RowStart(i);
      for (std::size_t j = 0; j <= i; ++j) {
        if (x[j] != 0.0) row[j] = x[j] * x[i] + row[j];
      }
    }
    return;
  }
  AddListedPairs(p, x, listed, count);
}

// What the block's values say about the way to add it: whether one is 0,
// whether one is not finite, and how many are nonzero.
struct BlockValues {
  bool any_zero = false;
  bool any_nonfinite = false;
  std::size_t nonzero = 0;
};

BlockValues ScanBlockValues(const double* values, std::size_t size) noexcept {
  BlockValues scan;
  for (std::size_t k = 0; k < size; ++k) {
    scan.nonzero += values[k] != 0.0 ? 1 : 0;
    scan.any_nonfinite |= IsNonFinite(values[k]);
  }
  scan.any_zero = scan.nonzero < size;
  return scan;
}

// A block whose rows are at most this dense (nonzero values per value) is
// added row by row at its nonzero pairs: CLASS rows, with one nonzero per
// effect, are the case it serves. Denser blocks keep the loops over every
// pair, whose vector code is faster there. Either way gives the same bits.
constexpr std::size_t kScatteredDensityDivisor = 4;

bool AddsScattered(const BlockValues& scan, std::size_t n, std::size_t count) noexcept {
  return !scan.any_nonfinite && scan.nonzero * kScatteredDensityDivisor <= n * count;
}

void RankRowsScattered(double* __restrict p, const double* __restrict rows, std::size_t n,
                       std::size_t count) noexcept {
  for (std::size_t r = 0; r < count; ++r) RankRowScattered(p, rows + r * n, n);
}

// The update loop of PackedRankRowsUpdate. Each piece of row i of P (four
// elements, then the single ones left) is held while the block's rows are
// added to it one after another, in the rows' order; a row whose x_i is 0
// adds nothing to row i, as in the one-row form.
void RankRowsBlockBaseline(double* __restrict p, const double* __restrict rows, std::size_t n,
                           std::size_t count) noexcept {
  if (n > 1 && AddsScattered(ScanBlockValues(rows, n * count), n, count)) {
    RankRowsScattered(p, rows, n, count);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    double* row = p + RowStart(i);
    for (std::size_t j = 0; j <= i; ++j) {
      double acc = row[j];
      for (std::size_t r = 0; r < count; ++r) {
        const double* x = rows + r * n;
        if (x[i] != 0.0) acc = x[j] * x[i] + acc;
      }
      row[j] = acc;
    }
  }
}

#if defined(__x86_64__)
// True when no value of the block is 0 or non-finite: then every row adds
// to every element, and no multiplier is infinite or NaN.
__attribute__((target("avx2"))) bool AllNonzeroFinite(const double* values, std::size_t size) noexcept {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(kExponentMask)));
  std::size_t k = 0;
  for (; k + 4 <= size; k += 4) {
    const __m256d v = _mm256_loadu_pd(values + k);
    const __m256d bad = _mm256_or_pd(_mm256_cmp_pd(v, zero, _CMP_EQ_OQ),
                                     _mm256_cmp_pd(_mm256_and_pd(v, exponent), exponent, _CMP_EQ_OQ));
    // A block with a zero is seldom dense: CLASS rows show one at once.
    if (_mm256_movemask_pd(bad) != 0) return false;
  }
  for (; k < size; ++k) {
    if (values[k] == 0.0 || IsNonFinite(values[k])) return false;
  }
  return true;
}

// Lanes 0 .. used-1 of a four-lane mask (used from 1 to 4).
__attribute__((target("avx2"))) __m256i LeadingLanes(std::size_t used) noexcept {
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(used)), lane);
}

// Elements j0 .. j0 + 4 Chunks - 1 of row i (the last chunk cut to `last`
// lanes) held in registers while every row of the block is added. Masked
// lanes load 0 and are never stored; with finite multipliers they raise no
// flag.
template <int Chunks>
__attribute__((target("avx2"))) void RankRowsPieceAvx2(double* __restrict row, const double* __restrict rows,
                                                       std::size_t n, std::size_t count, std::size_t i,
                                                       __m256i last) noexcept {
  __m256d acc[Chunks];
  for (int c = 0; c < Chunks - 1; ++c) acc[c] = _mm256_loadu_pd(row + 4 * c);
  acc[Chunks - 1] = _mm256_maskload_pd(row + 4 * (Chunks - 1), last);
  for (std::size_t r = 0; r < count; ++r) {
    const double* x = rows + r * n;
    const __m256d scale = _mm256_broadcast_sd(x + i);
    for (int c = 0; c < Chunks - 1; ++c) {
      acc[c] = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(x + 4 * c), scale), acc[c]);
    }
    const __m256d tail = _mm256_maskload_pd(x + 4 * (Chunks - 1), last);
    acc[Chunks - 1] = _mm256_add_pd(_mm256_mul_pd(tail, scale), acc[Chunks - 1]);
  }
  for (int c = 0; c < Chunks - 1; ++c) _mm256_storeu_pd(row + 4 * c, acc[c]);
  _mm256_maskstore_pd(row + 4 * (Chunks - 1), last, acc[Chunks - 1]);
}

// The block of nonzero finite rows: each row of P in pieces of up to four
// vectors, every piece taking all the block's rows in their order.
__attribute__((target("avx2"))) void RankRowsDenseAvx2(double* __restrict p, const double* __restrict rows,
                                                       std::size_t n, std::size_t count) noexcept {
  constexpr std::size_t kPieceElements = 16;
  for (std::size_t i = 0; i < n; ++i) {
    double* row = p + RowStart(i);
    const std::size_t length = i + 1;
    for (std::size_t j0 = 0; j0 < length; j0 += kPieceElements) {
      const std::size_t piece = std::min(kPieceElements, length - j0);
      const std::size_t chunks = (piece + 3) / 4;
      const __m256i last = LeadingLanes(piece - 4 * (chunks - 1));
      const double* shifted = rows + j0;
      switch (chunks) {
        case 1:
          RankRowsPieceAvx2<1>(row + j0, shifted, n, count, i - j0, last);
          break;
        case 2:
          RankRowsPieceAvx2<2>(row + j0, shifted, n, count, i - j0, last);
          break;
        case 3:
          RankRowsPieceAvx2<3>(row + j0, shifted, n, count, i - j0, last);
          break;
        default:
          RankRowsPieceAvx2<4>(row + j0, shifted, n, count, i - j0, last);
          break;
      }
    }
  }
}

// The nonzero positions of a sparse block, row after row: row r's lie at
// positions[ends[r - 1] .. ends[r] - 1] (ends[-1] taken as 0).
constexpr std::size_t kBlockListedNonzeros = 4096;
constexpr std::size_t kBlockListedRows = 64;
struct BlockNonzeroList {
  std::uint32_t positions[kBlockListedNonzeros];
  std::uint32_t ends[kBlockListedRows];
};

// Lists the block's nonzero positions with one look at each value. False
// when the block is not for the scattered update (a value that is not
// finite, more nonzero values than AddsScattered allows) or does not fit
// the list; the caller then takes the loops over every pair.
__attribute__((target("avx2"))) bool ListBlockNonzerosAvx2(const double* __restrict rows, std::size_t n,
                                                           std::size_t count,
                                                           BlockNonzeroList& list) noexcept {
  if (n < 2 || count > kBlockListedRows) return false;
  const std::size_t allowed = std::min(kBlockListedNonzeros, n * count / kScatteredDensityDivisor);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(kExponentMask)));
  std::size_t listed = 0;
  for (std::size_t r = 0; r < count; ++r) {
    const double* x = rows + r * n;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const __m256d v = _mm256_loadu_pd(x + j);
      const __m256d nonfinite = _mm256_cmp_pd(_mm256_and_pd(v, exponent), exponent, _CMP_EQ_OQ);
      if (_mm256_movemask_pd(nonfinite) != 0) return false;
      auto nonzero = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, zero, _CMP_NEQ_UQ)));
      if (nonzero == 0) continue;
      if (listed + 4 > allowed) return false;
      while (nonzero != 0) {
        list.positions[listed++] = static_cast<std::uint32_t>(
            j + static_cast<std::size_t>(__builtin_ctz(nonzero)));
        nonzero &= nonzero - 1;
      }
    }
    for (; j < n; ++j) {
      if (IsNonFinite(x[j])) return false;
      if (x[j] == 0.0) continue;
      if (listed == allowed) return false;
      list.positions[listed++] = static_cast<std::uint32_t>(j);
    }
    list.ends[r] = static_cast<std::uint32_t>(listed);
  }
  return true;
}

// AddListedPairs four columns at a time: the listed positions are covered by
// aligned windows of four columns, and row i of P takes each window before
// its own as one vector, then its own window up to the diagonal under a
// mask. A window's columns that are not listed hold zeros, whose products
// change no element (P never holds -0); every listed pair gets the same
// single product and addition as in AddListedPairs, so the result is the
// same to the bit, for a few vectors a row where a CLASS row's dense columns
// lie side by side. A window before row i's own ends before column i, so
// neither x nor P is read past its end, and masked lanes are not touched.
__attribute__((target("avx2"))) void AddListedPairsAvx2(double* __restrict p, const double* __restrict x,
                                                        const std::uint32_t* listed,
                                                        std::size_t count) noexcept {
  if (count > kListedNonzeros) {
    AddListedPairs(p, x, listed, count);
    return;
  }
  constexpr std::uint32_t kWindowMask = ~std::uint32_t{3};
  std::uint32_t windows[kListedNonzeros];
  std::size_t window_count = 0;
  for (std::size_t a = 0; a < count; ++a) {
    const std::uint32_t window = listed[a] & kWindowMask;
    if (window_count == 0 || windows[window_count - 1] != window) windows[window_count++] = window;
  }
  std::size_t own = 0;
  for (std::size_t a = 0; a < count; ++a) {
    const std::size_t i = listed[a];
    const std::uint32_t window = listed[a] & kWindowMask;
    while (windows[own] != window) ++own;
    const __m256d xi = _mm256_broadcast_sd(x + i);
    double* row = p + RowStart(i);
    for (std::size_t k = 0; k < own; ++k) {
      const std::size_t q = windows[k];
      const __m256d product = _mm256_mul_pd(_mm256_loadu_pd(x + q), xi);
      _mm256_storeu_pd(row + q, _mm256_add_pd(product, _mm256_loadu_pd(row + q)));
    }
    const __m256i lanes = LeadingLanes(i - window + 1);
    const __m256d product = _mm256_mul_pd(_mm256_maskload_pd(x + window, lanes), xi);
    _mm256_maskstore_pd(row + window, lanes, _mm256_add_pd(product, _mm256_maskload_pd(row + window, lanes)));
  }
}

// The scattered update of RankRowScattered over the listed positions.
__attribute__((target("avx2"))) void RankListedRows(double* __restrict p, const double* __restrict rows,
                                                    std::size_t n, std::size_t count,
                                                    const BlockNonzeroList& list) noexcept {
  std::size_t begin = 0;
  for (std::size_t r = 0; r < count; ++r) {
    AddListedPairsAvx2(p, rows + r * n, list.positions + begin, list.ends[r] - begin);
    begin = list.ends[r];
  }
}

__attribute__((target("avx2"))) void RankRowsBlockAvx2(double* __restrict p, const double* __restrict rows,
                                                       std::size_t n, std::size_t count) noexcept {
  if (AllNonzeroFinite(rows, n * count)) {
    RankRowsDenseAvx2(p, rows, n, count);
    return;
  }
  BlockNonzeroList list;
  if (ListBlockNonzerosAvx2(rows, n, count, list)) {
    RankListedRows(p, rows, n, count, list);
    return;
  }
  if (n > 1 && AddsScattered(ScanBlockValues(rows, n * count), n, count)) {
    RankRowsScattered(p, rows, n, count);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    double* row = p + RowStart(i);
    const std::size_t length = i + 1;
    std::size_t j = 0;
    for (; j + 4 <= length; j += 4) {
      __m256d acc = _mm256_loadu_pd(row + j);
      for (std::size_t r = 0; r < count; ++r) {
        const double* x = rows + r * n;
        if (x[i] == 0.0) continue;
        acc = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(x + j), _mm256_set1_pd(x[i])), acc);
      }
      _mm256_storeu_pd(row + j, acc);
    }
    // The last one to three elements one by one: a masked vector would also
    // multiply the unused lanes, and 0 x an infinite x_i raises a flag the
    // one-row form never raises.
    for (; j < length; ++j) {
      double acc = row[j];
      for (std::size_t r = 0; r < count; ++r) {
        const double* x = rows + r * n;
        if (x[i] != 0.0) acc = x[j] * x[i] + acc;
      }
      row[j] = acc;
    }
  }
}
#endif

using RankRowsBlockKernel = void (*)(double*, const double*, std::size_t, std::size_t) noexcept;

RankRowsBlockKernel SelectRankRowsBlock() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return RankRowsBlockAvx2;
#endif
  return RankRowsBlockBaseline;
}

using ListedPairsKernel = void (*)(double*, const double*, const std::uint32_t*, std::size_t) noexcept;

ListedPairsKernel SelectListedPairs() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return AddListedPairsAvx2;
#endif
  return AddListedPairs;
}

using RankOneRowsKernel = void (*)(double*, const double*, std::size_t, double) noexcept;

RankOneRowsKernel SelectRankOneRows() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return RankOneRowsAvx2;
#endif
  return RankOneRowsBaseline;
}

}  // namespace

bool PackedRankOneUpdate(std::span<const double> x, double a, std::span<double> packed) {
  if (AnyMissingValue(x) || IsMissingValue(a) || a == 0.0) return false;
  static const RankOneRowsKernel rank_one_rows = SelectRankOneRows();
  RunGuarded([&] { rank_one_rows(packed.data(), x.data(), x.size(), a); });
  return true;
}

void PackedRankRowsUpdate(std::span<const double> rows, std::size_t n, std::size_t count,
                          std::span<double> packed) {
  if (n == 0 || count == 0) return;
  static const RankRowsBlockKernel rank_rows_block = SelectRankRowsBlock();
  RunGuarded([&] { rank_rows_block(packed.data(), rows.data(), n, count); });
}

void PackedRankListedUpdate(std::span<const double> x, std::span<const std::uint32_t> positions,
                            std::span<double> packed) {
  if (positions.empty()) return;
  KESTREL_ASSERT(positions.back() < x.size() && PackedSize(static_cast<int>(x.size())) <= packed.size());
  static const ListedPairsKernel listed_pairs = SelectListedPairs();
  RunGuarded([&] { listed_pairs(packed.data(), x.data(), positions.data(), positions.size()); });
}

void PackedQuadraticForm(std::span<const double> a_packed, int n, std::span<const double> vectors, int k,
                         std::span<double> out, std::span<double> work, bool accumulate) {
  if (k <= 0) return;
  const std::size_t order = sizes::Count(n);
  if (k == 1) {
    // One pass over the triangle: each off-diagonal element counts twice.
    double sum = 0.0;
    for (std::size_t i = 0; i < order; ++i) {
      const double* row = a_packed.data() + RowStart(i);
      const double off = DotProduct({row, i}, {vectors.data(), i});
      const double xi = vectors[i];
      sum += xi * ((row[i] * xi + off) + off);
    }
    out[0] = accumulate ? out[0] + sum : sum;
    return;
  }
  const std::span<double> ax = work.first(order);
  std::size_t pos = 0;
  for (int c = 0; c < k; ++c) {
    const auto xc = vectors.subspan(static_cast<std::size_t>(c) * order, order);
    for (std::size_t r = 0; r < order; ++r) ax[r] = PackedRowDot(a_packed, static_cast<int>(r), xc);
    for (int d = 0; d <= c; ++d, ++pos) {
      const auto xd = vectors.subspan(static_cast<std::size_t>(d) * order, order);
      const double value = DotProduct(ax, xd);
      out[pos] = accumulate ? out[pos] + value : value;
    }
  }
}

void MultiplyPackedTriple(int n, std::span<const double> a_packed, std::span<const double> b_packed,
                          std::span<double> t_packed, std::span<double> work) noexcept {
  if (n <= 0) return;
  const auto order = static_cast<std::size_t>(n);
  const std::span<double> b_ai = work.first(order);
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    for (int m = 0; m < n; ++m)
      b_ai[static_cast<std::size_t>(m)] = PackedRowRowDot(b_packed, m, a_packed, i, n);
    for (int k = 0; k <= i; ++k, ++pos) t_packed[pos] = PackedRowDot(a_packed, k, b_ai);
  }
}

void PackedCrossProductRows(std::span<double> packed, std::span<const double> u, std::span<const double> v,
                            int p, int m) {
  FillDoubles(packed.first(PackedSize(p)), 0.0);
  if (p <= 0 || m <= 0) return;
  const auto cols = static_cast<std::size_t>(p);
  double* out = packed.data();
  RunGuarded([&] {
    for (std::size_t r = 0; r < static_cast<std::size_t>(m); ++r) {
      const double* u_row = u.data() + r * cols;
      const double* v_row = v.data() + r * cols;
      for (std::size_t j = 0; j < cols; ++j) {
        if (u_row[j] != 0.0) AddScaled(out + RowStart(j), v_row, j + 1, u_row[j]);
      }
    }
  });
}

double CholeskyAppendRow(int k, std::span<double> factor, double tol) noexcept {
  if (k < 0) return 0.0;
  const auto row_k = static_cast<std::size_t>(k);
  double* lk = factor.data() + RowStart(row_k);
  double s = 0.0;
  for (std::size_t i = 0; i <= row_k; ++i) {
    const double* li = factor.data() + RowStart(i);
    s = lk[i] - DotProduct({li, i}, {lk, i});
    if (i < row_k) {
      // A zero pivot leaves its column empty; a NaN pivot still divides.
      lk[i] = li[i] == 0.0 ? 0.0 : s / li[i];
    } else {
      lk[i] = s > tol ? std::sqrt(s) : (s <= tol ? 0.0 : s);
    }
  }
  return s;
}

void BackTransformVectors(int n, int m, std::span<const double> householder, std::span<double> vectors) {
  if (n <= 1 || m <= 0) return;
  const auto order = static_cast<std::size_t>(n);
  for (std::size_t i = 1; i < order; ++i) {
    const double* u = householder.data() + RowStart(i);
    const double h = u[i];
    if (!(std::fabs(h) > kNegligibleReflection)) continue;
    for (std::size_t j = 0; j < static_cast<std::size_t>(m); ++j) {
      double* vj = vectors.data() + j * order;
      const double g = DotProduct({u, i}, {vj, i}) / (-h) / h;
      AxpyInPlaceChecked({vj, i}, {u, i}, g);
    }
  }
}

void MatrixProduct(std::span<double> y, std::span<const double> a, std::span<const double> b, int m, int n,
                   int p) noexcept {
  if (m <= 0 || p <= 0) return;
  const auto rows = static_cast<std::size_t>(m);
  const auto cols = static_cast<std::size_t>(p);
  const std::size_t inner = sizes::Count(n);
  for (std::size_t r = 0; r < rows; ++r) {
    double* __restrict y_row = y.data() + r * cols;
    std::fill_n(y_row, cols, 0.0);
    const double* a_row = a.data() + r * inner;
    // Accumulating whole rows of B keeps the sum of every element in the
    // order of the inner index, as a dot product per element would.
    for (std::size_t t = 0; t < inner; ++t) {
      const double factor = a_row[t];
      const double* __restrict b_row = b.data() + t * cols;
      for (std::size_t c = 0; c < cols; ++c) y_row[c] += factor * b_row[c];
    }
  }
}

void MatrixProductTransposed(double* y, bool accumulate, const MatrixOperand& a, const MatrixOperand& b) {
  const int r = a.transposed ? a.cols : a.rows;
  const int e = a.transposed ? a.rows : a.cols;
  const int f = b.transposed ? b.cols : b.rows;
  const int c = b.transposed ? b.rows : b.cols;
  auto store = [&](std::size_t pos, double value) { y[pos] = accumulate ? y[pos] + value : value; };
  if (e == f) {
    // Row i of op(A) and column j of op(B), each as a strided vector.
    const int a_step = a.transposed ? a.cols : 1;
    const int b_step = b.transposed ? 1 : b.cols;
    for (int i = 0; i < r; ++i) {
      const double* a_row = a.transposed ? a.data + i : a.data + static_cast<std::ptrdiff_t>(i) * a.cols;
      for (int j = 0; j < c; ++j) {
        const double* b_col = b.transposed ? b.data + static_cast<std::ptrdiff_t>(j) * b.cols : b.data + j;
        store(static_cast<std::size_t>(i) * static_cast<std::size_t>(c) + static_cast<std::size_t>(j),
              StridedDotProductChecked(a_row, a_step, b_col, b_step, e));
      }
    }
    return;
  }
  // Element (row, col) of op(X), for X stored row-major.
  auto element = [](const MatrixOperand& x, int row, int col) {
    return x.transposed ? x.data[static_cast<std::ptrdiff_t>(col) * x.cols + row]
                        : x.data[static_cast<std::ptrdiff_t>(row) * x.cols + col];
  };
  if (r == 1 && e == 1) {
    const double scale = a.data[0];
    std::size_t pos = 0;
    for (int row = 0; row < f; ++row) {
      for (int col = 0; col < c; ++col, ++pos) store(pos, scale * element(b, row, col));
    }
    return;
  }
  if (f == 1 && c == 1) {
    const double scale = b.data[0];
    std::size_t pos = 0;
    for (int row = 0; row < r; ++row) {
      for (int col = 0; col < e; ++col, ++pos) store(pos, element(a, row, col) * scale);
    }
  }
}

}  // namespace kestrel
