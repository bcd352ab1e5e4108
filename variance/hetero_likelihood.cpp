#include "variance/hetero_likelihood.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "distributions/safe_exp_pow.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "variance/likelihood_terms.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

namespace {

constexpr double kSmallestNormal = std::numeric_limits<double>::min();
constexpr double kLargestDouble = std::numeric_limits<double>::max();
constexpr double kQuotientFailed = std::numeric_limits<double>::quiet_NaN();
// |d| beyond which exp(d) or exp(-d) leaves the double range.
constexpr double kHeteroExpLimit = machine::kLogLargest;
// Floors of the variance: of sigma^2 under EXP, of h under SQUARE and LINEAR.
constexpr double kExpScaleFloor = 1e-8;
constexpr double kSquareVarianceFloor = 1e-8;
constexpr double kLinearVarianceFloor = 1e-7;

// a / b, 0 when the quotient underflows, NaN (a failed evaluation) when it
// has no double value: b = 0, or a quotient that would overflow.
double HeteroQuotient(double a, double b) {
  if (a == 0) return b != 0 ? 0.0 : kQuotientFailed;
  if (b == 0) return kQuotientFailed;
  const double abs_a = std::abs(a);
  const double abs_b = std::abs(b);
  if (abs_b >= 1 && abs_a < abs_b * kSmallestNormal) return 0;
  if (abs_b < 1 && abs_b * kLargestDouble < abs_a) return kQuotientFailed;
  return a / b;
}

// e^2 exp(-d) / v for v = sigma^2, in an order that keeps the intermediate
// values in range (NaN when one has no double value).
double ExpStandardizedSquare(double e2, double exp_minus_d, double v) {
  const double a = std::abs(e2);
  const double c = std::abs(exp_minus_d);
  if (v >= a || v >= c) {
    return c > a ? HeteroQuotient(e2, v) * exp_minus_d : HeteroQuotient(exp_minus_d, v) * e2;
  }
  return c > a ? HeteroQuotient(exp_minus_d, HeteroQuotient(v, e2))
               : HeteroQuotient(e2, HeteroQuotient(v, exp_minus_d));
}

bool ScaleInBlockRange(double sigma) {
  const double s = std::abs(sigma);
  return s < kSquareLimit && s >= kTinyPositive;
}

// What one row gives the passes before the link: the residual, x'b and the
// index d (with c added for SQUARE and LINEAR).
struct HeteroRowIndex {
  double y = 0;
  double e = 0;
  double mu = 0;
  double d = 0;
};

class HeteroRowReader {
 public:
  HeteroRowReader(const HeteroModelSettings& s, std::span<const double> theta)
      : s_(s),
        b_(theta.first(static_cast<std::size_t>(s.regression_count))),
        eta_(theta.subspan(static_cast<std::size_t>(s.regression_count) + 1)),
        c_(s.link != HeteroLink::kExp && !s.noconst ? 1.0 : 0.0) {}

  // False for a row with a missing value (not used; `out` then holds
  // nothing of use). The values are looked at without a branch each: a
  // missing value is rare.
  bool Read(std::span<const double> row, HeteroRowIndex& out) const {
    bool missing = false;
    for (const double v : row) missing |= std::isnan(v);
    if (missing) return false;
    Index(row.data(), out);
    return true;
  }

  // The row's index, its values known to be present.
  void Index(const double* row, HeteroRowIndex& out) const {
    const std::size_t k = b_.size();
    double mu = 0;
    for (std::size_t i = 0; i < k; ++i) mu += b_[i] * row[i];
    out.y = row[k] - s_.response_centre;
    out.mu = mu;
    out.e = out.y - mu;
    double d = 0;
    if (s_.xbeta) {
      d = mu * eta_[0];
    } else {
      const double* z = row + k + 1;
      for (std::size_t j = 0; j < eta_.size(); ++j) d += eta_[j] * z[j];
    }
    out.d = d + c_;
  }

  std::span<const double> b() const { return b_; }
  bool EtaAllZero() const {
    return std::all_of(eta_.begin(), eta_.end(), [](double v) { return v == 0.0; });
  }
  std::span<const double> eta() const { return eta_; }
  double centre() const { return s_.response_centre; }
  double c() const { return c_; }
  bool xbeta() const { return s_.xbeta; }

 private:
  const HeteroModelSettings& s_;
  std::span<const double> b_;
  std::span<const double> eta_;
  double c_;
};

// The rows a pass reads ahead at a time: their indices, and under EXP the
// exponentials of the block computed together (SafeExp's bits, in a loop
// the compiler vectorises), before the rows are taken one by one in order.
constexpr std::size_t kHeteroBlockRows = 256;
// The range of the operands that the block terms take as they are: a
// quotient of two doubles within it is neither 0 nor beyond a double.
constexpr double kSmallestBlockOperand = 0x1p-500;
constexpr double kLargestBlockOperand = 0x1p500;

// The rows' indices lie column by column (each value of a row at its place
// in its own array), so that the block's exponentials and terms load them
// four rows at a time.
struct HeteroBlock {
  std::array<double, kHeteroBlockRows> y;
  std::array<double, kHeteroBlockRows> e;
  std::array<double, kHeteroBlockRows> mu;
  std::array<double, kHeteroBlockRows> d;  // 0 for a row not used
  std::array<bool, kHeteroBlockRows> used;
  bool all_used = false;
  std::array<double, kHeteroBlockRows> argument;
  std::array<double, kHeteroBlockRows> exp_minus_d;       // with `exp_minus_d_ready`
  std::array<double, kHeteroBlockRows> exp_d;             // with `exp_d_ready`
  std::array<double, kHeteroBlockRows> exp_minus_half_d;  // with `exp_minus_half_d_ready`
  std::size_t count = 0;
  bool exp_minus_d_ready = false;
  bool exp_d_ready = false;
  bool exp_minus_half_d_ready = false;

  HeteroRowIndex Index(std::size_t i) const { return {y[i], e[i], mu[i], d[i]}; }
  void SetIndex(std::size_t i, const HeteroRowIndex& r) {
    y[i] = r.y;
    e[i] = r.e;
    mu[i] = r.mu;
    d[i] = r.d;
  }
};

// Which exponentials of d a pass takes from the block.
struct HeteroBlockExponentials {
  bool minus_d = false;       // exp(-d): the likelihood's
  bool plus_d = false;        // exp(d): the derivatives'
  bool minus_half_d = false;  // exp(-d/2): the final evaluation's standardized residuals
};

#if defined(__x86_64__)
// Whether one of `count` values is a NaN (a missing value), four at a time.
__attribute__((target("avx2"))) bool AnyMissingAvx2(const double* values, std::size_t count) {
  __m256d missing = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_loadu_pd(values + i);
    missing = _mm256_or_pd(missing, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
  }
  bool tail = false;
  for (; i < count; ++i) tail |= std::isnan(values[i]);
  return tail || _mm256_movemask_pd(missing) != 0;
}

// Whether this processor runs the four-row forms (AVX2) and the eight-row
// ones (AVX-512); asked once for every pass.
const bool kHeteroAvx2 = __builtin_cpu_supports("avx2");
const bool kHeteroAvx512 = __builtin_cpu_supports("avx512f");
#endif

// The vector forms a pass takes: the four-row forms (AVX2) of the usual
// shape's loops, and the eight-row forms (AVX-512) of the loops bound by
// their divisions (the block's exponentials and terms).
struct HeteroLanes {
  bool four = false;
  bool eight = false;
  ExpBlockForm exponentials = ExpBlockForm::kBaseline;
};

// The forms a pass takes: those asked for that this processor runs.
HeteroLanes LanesOf(HeteroRowForms forms) {
  HeteroLanes lanes;
#if defined(__x86_64__)
  lanes.four = forms != HeteroRowForms::kGeneral && kHeteroAvx2;
  lanes.eight = lanes.four && forms == HeteroRowForms::kFastest && kHeteroAvx512;
  lanes.exponentials = lanes.eight  ? ExpBlockForm::kAvx512
                       : lanes.four ? ExpBlockForm::kAvx2
                                    : ExpBlockForm::kBaseline;
#else
  static_cast<void>(forms);
#endif
  return lanes;
}

// Whether one of `count` values is a NaN.
bool AnyMissing(const double* values, std::size_t count) {
#if defined(__x86_64__)
  if (kHeteroAvx2) return AnyMissingAvx2(values, count);
#endif
  bool missing = false;
  for (std::size_t i = 0; i < count; ++i) missing |= std::isnan(values[i]);
  return missing;
}

// Whether the rows [first, first + count), lying one after another without
// a gap, hold no missing value: looked at as one run of values.
bool GapFreeRowsComplete(const VarianceRows& rows, std::int32_t length, std::int64_t first,
                         std::size_t count) {
  if (rows.stride != length) return false;
  return !AnyMissing(rows.values + first * rows.stride, count * static_cast<std::size_t>(length));
}

// The block's arguments of one exponential: `factor` d of each row (d is 0
// in a row not used, whose exponential no pass reads).
std::span<const double> BlockArguments(HeteroBlock& block, double factor) {
  for (std::size_t i = 0; i < block.count; ++i) block.argument[i] = factor * block.d[i];
  return {block.argument.data(), block.count};
}

// HeteroRowReader::Index of the block's rows, every value present, for K
// regression columns and M HETERO values known when compiled (not under
// XBETA): the same operations in the same order, without a loop's count to
// be looked at in each row.
// True when a residual or an index of the block is a NaN.
template <std::size_t K, std::size_t M>
bool IndexCompleteRows(const HeteroRowReader& reader, const double* values, std::size_t stride,
                       HeteroBlock& block) {
  std::array<double, K> b;
  std::array<double, M> eta;
  std::copy_n(reader.b().begin(), K, b.begin());
  std::copy_n(reader.eta().begin(), M, eta.begin());
  const double centre = reader.centre();
  const double c = reader.c();
  for (std::size_t i = 0; i < block.count; ++i) {
    const double* row = values + i * stride;
    double mu = 0;
    for (std::size_t j = 0; j < K; ++j) mu += b[j] * row[j];
    const double y = row[K] - centre;
    double d = 0;
    for (std::size_t j = 0; j < M; ++j) d += eta[j] * row[K + 1 + j];
    block.y[i] = y;
    block.mu[i] = mu;
    block.e[i] = y - mu;
    block.d[i] = d + c;
    block.used[i] = true;
  }
  return AnyMissing(block.e.data(), block.count) || AnyMissing(block.d.data(), block.count);
}

#if defined(__x86_64__)
// IndexCompleteRows<3, M> four rows at a time: each row's leading four
// values (x_1 x_2 x_3 y) and its M HETERO values loaded as vectors and
// turned into columns of the four rows, so that x'b, y, e and d of the
// four are formed at once by the same operations in the same order (0 +
// b_1 x_1 first, as the row loop starts its sum from 0; no multiply fused
// with its add): every value the same bits. The NaN test of the residuals
// and indices is made as they are formed.
template <std::size_t M>
__attribute__((target("avx2"))) bool IndexCompleteRowsByFour(const HeteroRowReader& reader,
                                                             const double* values, std::size_t stride,
                                                             HeteroBlock& block) {
  static_assert(M == 1 || M == 2);
  const std::span<const double> b = reader.b();
  const std::span<const double> eta = reader.eta();
  const __m256d b0 = _mm256_set1_pd(b[0]);
  const __m256d b1 = _mm256_set1_pd(b[1]);
  const __m256d b2 = _mm256_set1_pd(b[2]);
  const __m256d eta0 = _mm256_set1_pd(eta[0]);
  const __m256d eta1 = _mm256_set1_pd(M == 2 ? eta[1] : 0.0);
  const __m256d centre = _mm256_set1_pd(reader.centre());
  const __m256d c = _mm256_set1_pd(reader.c());
  const __m256d zero = _mm256_setzero_pd();
  __m256d not_a_number = zero;
  const std::size_t whole = block.count / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    const double* r0 = values + i * stride;
    const double* r1 = r0 + stride;
    const double* r2 = r1 + stride;
    const double* r3 = r2 + stride;
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_loadu_pd(r0), _mm256_loadu_pd(r1));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_loadu_pd(r0), _mm256_loadu_pd(r1));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_loadu_pd(r2), _mm256_loadu_pd(r3));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_loadu_pd(r2), _mm256_loadu_pd(r3));
    const __m256d x1 = _mm256_permute2f128_pd(t0, t2, 0x20);
    const __m256d x2 = _mm256_permute2f128_pd(t1, t3, 0x20);
    const __m256d x3 = _mm256_permute2f128_pd(t0, t2, 0x31);
    const __m256d response = _mm256_permute2f128_pd(t1, t3, 0x31);
    __m256d mu = _mm256_add_pd(zero, _mm256_mul_pd(b0, x1));
    mu = _mm256_add_pd(mu, _mm256_mul_pd(b1, x2));
    mu = _mm256_add_pd(mu, _mm256_mul_pd(b2, x3));
    const __m256d y = _mm256_sub_pd(response, centre);
    __m256d d;
    if constexpr (M == 2) {
      const __m128d z0 = _mm_loadu_pd(r0 + 4);
      const __m128d z1 = _mm_loadu_pd(r1 + 4);
      const __m128d z2 = _mm_loadu_pd(r2 + 4);
      const __m128d z3 = _mm_loadu_pd(r3 + 4);
      const __m256d first = _mm256_set_m128d(_mm_unpacklo_pd(z2, z3), _mm_unpacklo_pd(z0, z1));
      const __m256d second = _mm256_set_m128d(_mm_unpackhi_pd(z2, z3), _mm_unpackhi_pd(z0, z1));
      d = _mm256_add_pd(zero, _mm256_mul_pd(eta0, first));
      d = _mm256_add_pd(d, _mm256_mul_pd(eta1, second));
    } else {
      d = _mm256_add_pd(zero, _mm256_mul_pd(eta0, _mm256_set_pd(r3[4], r2[4], r1[4], r0[4])));
    }
    const __m256d index = _mm256_add_pd(d, c);
    const __m256d e = _mm256_sub_pd(y, mu);
    _mm256_storeu_pd(block.y.data() + i, y);
    _mm256_storeu_pd(block.mu.data() + i, mu);
    _mm256_storeu_pd(block.e.data() + i, e);
    _mm256_storeu_pd(block.d.data() + i, index);
    not_a_number = _mm256_or_pd(not_a_number, _mm256_or_pd(_mm256_cmp_pd(e, e, _CMP_UNORD_Q),
                                                           _mm256_cmp_pd(index, index, _CMP_UNORD_Q)));
  }
  std::fill_n(block.used.begin(), block.count, true);
  bool tail_not_a_number = false;
  for (std::size_t i = whole; i < block.count; ++i) {
    HeteroRowIndex r;
    reader.Index(values + i * stride, r);
    block.SetIndex(i, r);
    tail_not_a_number |= std::isnan(r.e) || std::isnan(r.d);
  }
  return tail_not_a_number || _mm256_movemask_pd(not_a_number) != 0;
}
#endif

using CompleteRowsIndexer = bool (*)(const HeteroRowReader&, const double*, std::size_t, HeteroBlock&);

// The usual small models, whose loops are compiled for their counts: up to
// four regression columns and three HETERO values.
constexpr std::size_t kFixedRegressors = 4;
constexpr std::size_t kFixedValues = 3;

template <std::size_t K, std::size_t... M>
constexpr std::array<CompleteRowsIndexer, sizeof...(M)> IndexersOfRegressors(std::index_sequence<M...>) {
  return {&IndexCompleteRows<K, M + 1>...};
}

template <std::size_t... K>
constexpr std::array<std::array<CompleteRowsIndexer, kFixedValues>, sizeof...(K)> FixedIndexers(
    std::index_sequence<K...>) {
  return {IndexersOfRegressors<K + 1>(std::make_index_sequence<kFixedValues>())...};
}

// The compiled indexer of the reader's counts, or null for the row loop.
CompleteRowsIndexer CompleteRowsIndexerOf(const HeteroRowReader& reader, bool four_rows) {
  static constexpr auto kIndexers = FixedIndexers(std::make_index_sequence<kFixedRegressors>());
  const std::size_t k = reader.b().size();
  const std::size_t m = reader.eta().size();
  if (reader.xbeta() || k < 1 || k > kFixedRegressors || m < 1 || m > kFixedValues) return nullptr;
#if defined(__x86_64__)
  if (four_rows && k == 3 && m == 1) return &IndexCompleteRowsByFour<1>;
  if (four_rows && k == 3 && m == 2) return &IndexCompleteRowsByFour<2>;
#endif
  return kIndexers[k - 1][m - 1];
}

// Reads the rows [first, first + count) of the block; a row with a missing
// value is marked unused. An exponential the block could not form at once
// (a d beyond the block range) is left not ready: the pass then takes
// SafeExp row by row, after its own range checks, as it always did.
void ReadHeteroBlock(const HeteroRowReader& reader, const VarianceRows& rows, std::int32_t length,
                     std::int64_t first, HeteroBlockExponentials wanted, HeteroLanes lanes,
                     HeteroBlock& block) {
  const std::int64_t remaining = rows.count - first;
  block.count = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kHeteroBlockRows));
  // The compiled indexer reads every value of a row (K regression columns,
  // y, M HETERO values) into its residual or its index, and a NaN (a
  // missing value) in any of them makes that residual or index a NaN. So a
  // block whose residuals and indices are all numbers has no missing value,
  // found without a second look at its rows in memory. A block with a NaN
  // there has a missing value or an overflow: the run test tells which.
  const CompleteRowsIndexer indexer = rows.stride == length ? CompleteRowsIndexerOf(reader, lanes.four)
                                                            : nullptr;
  if (indexer != nullptr) {
    const bool not_a_number = indexer(reader, rows.values + first * rows.stride,
                                      static_cast<std::size_t>(rows.stride), block);
    block.all_used = !not_a_number || GapFreeRowsComplete(rows, length, first, block.count);
  } else {
    block.all_used = GapFreeRowsComplete(rows, length, first, block.count);
  }
  const bool indexed = indexer != nullptr && block.all_used;
  HeteroRowIndex r;
  for (std::size_t i = indexed ? block.count : 0; i < block.count; ++i) {
    const std::span<const double> row = rows.Row(first + static_cast<std::int64_t>(i), length);
    if (block.all_used) {
      reader.Index(row.data(), r);
      block.used[i] = true;
    } else {
      block.used[i] = reader.Read(row, r);
      if (!block.used[i]) r = HeteroRowIndex{};
    }
    block.SetIndex(i, r);
  }
  // Every index 0 (each eta 0: the LM test's point, COEF=ZERO): each
  // exponential is SafeExp of 0 (or -0), which is 1 without a reduction.
  if (reader.EtaAllZero() &&
      std::all_of(block.d.begin(), block.d.begin() + static_cast<std::ptrdiff_t>(block.count),
                  [](double d) { return d == 0.0; })) {
    const auto Fill = [&block](std::array<double, kHeteroBlockRows>& values, bool wanted_here) {
      if (wanted_here) std::fill_n(values.begin(), block.count, 1.0);
      return wanted_here;
    };
    block.exp_minus_d_ready = Fill(block.exp_minus_d, wanted.minus_d);
    block.exp_d_ready = Fill(block.exp_d, wanted.plus_d);
    block.exp_minus_half_d_ready = Fill(block.exp_minus_half_d, wanted.minus_half_d);
    return;
  }
  const std::span<double> exponentials[] = {{block.exp_minus_d.data(), block.count},
                                            {block.exp_d.data(), block.count},
                                            {block.exp_minus_half_d.data(), block.count}};
  const std::span<const double> d(block.d.data(), block.count);
  if (wanted.minus_d && wanted.plus_d) {
    // Both of d (0 in a row not used) at once: the same bits as the two.
    block.exp_d_ready = SafeExpPairBlock(d, exponentials[1], exponentials[0], lanes.exponentials);
    block.exp_minus_d_ready = block.exp_d_ready;
  } else {
    block.exp_minus_d_ready = wanted.minus_d &&
                              SafeExpBlock(BlockArguments(block, -1.0), exponentials[0], lanes.exponentials);
    block.exp_d_ready = wanted.plus_d && SafeExpBlock(d, exponentials[1], lanes.exponentials);
  }
  block.exp_minus_half_d_ready = wanted.minus_half_d && SafeExpBlock(BlockArguments(block, -0.5),
                                                                     exponentials[2], lanes.exponentials);
}

// sigma and what the passes derive from it once.
struct HeteroSigmaTerms {
  double sigma = 0;
  double v = 0;  // sigma^2
  double abs_sigma = 0;
};

// The likelihood's running sums: of ln h (under EXP of d; N ln sigma^2 is
// added at the end) and of e^2 / h.
struct HeteroLikelihoodSums {
  double sum_log_h = 0;
  double q_sum = 0;
};

// Adds one used row's terms of log L to the sums and gives its h (not
// under EXP); false when the evaluation fails at this row. `exp_minus_d`
// is the block's exp(-d) for the row, or null to form it here.
bool AddLikelihoodRow(const HeteroModelSettings& s, const HeteroSigmaTerms& scale, const HeteroRowIndex& r,
                      const double* exp_minus_d_given, HeteroLikelihoodSums& sums, double& h) {
  if (!(std::abs(r.e) < kSquareLimit) || !(sums.q_sum < kSquareLimit)) return false;
  const double e2 = r.e * r.e;
  const double d = r.d;
  if (s.link != HeteroLink::kExp && !(std::abs(d) >= kSmallestNormal)) return false;
  double q = 0;
  switch (s.link) {
    case HeteroLink::kSquare: {
      if (scale.abs_sigma > 1 && std::abs(d) >= kSquareLimit / scale.abs_sigma) return false;
      const double scaled = d * scale.sigma;
      h = scaled * scaled;
      if (!(h >= kSquareVarianceFloor * s.variance_floor_scale)) return false;
      sums.sum_log_h += std::log(h);
      q = HeteroQuotient(e2, h);
      break;
    }
    case HeteroLink::kLinear: {
      if (scale.abs_sigma > 1 && std::abs(d) >= kSquareLimit / scale.abs_sigma / scale.abs_sigma)
        return false;
      h = scale.v * d;
      if (!(h >= kLinearVarianceFloor * s.variance_floor_scale)) return false;
      sums.sum_log_h += std::log(h);
      q = HeteroQuotient(e2, h);
      break;
    }
    case HeteroLink::kExp: {
      if (!(d > -kHeteroExpLimit)) return false;
      const double exp_minus_d = exp_minus_d_given != nullptr ? *exp_minus_d_given : SafeExp(-d);
      if (exp_minus_d > kSquareLimit && (std::abs(r.e) > 1 || sums.q_sum > kSquareLimit)) return false;
      if (!(scale.v >= kExpScaleFloor * s.variance_floor_scale)) return false;
      sums.sum_log_h += d;
      q = ExpStandardizedSquare(e2, exp_minus_d, scale.v);
      break;
    }
  }
  if (std::isnan(q)) return false;
  sums.q_sum += q;
  return true;
}

// log L from the sums over `used` rows (missing when not finite).
double HeteroLogLikelihood(const HeteroModelSettings& s, const HeteroSigmaTerms& scale, std::int64_t used,
                           HeteroLikelihoodSums sums) {
  if (s.link == HeteroLink::kExp) sums.sum_log_h += static_cast<double>(used) * std::log(scale.v);
  return -0.5 * (static_cast<double>(used) * kLogTwoPi + sums.sum_log_h + sums.q_sum);
}

HeteroLikelihoodResult FailedHetero() {
  HeteroLikelihoodResult r;
  r.log_likelihood = MissingValue();
  r.ok = false;
  return r;
}

// The running sums of the third and fourth powers of u = e / sqrt(h); a u
// whose fourth power would overflow leaves the moments missing.
class HeteroMoments {
 public:
  // The sums so far, for a pass that adds a block of rows in vector lanes.
  struct Sums {
    double s3 = 0;
    double s4 = 0;
  };
  bool Valid() const { return valid_; }
  Sums SumsSoFar() const { return {s3_, s4_}; }
  void SetSums(Sums sums) {
    s3_ = sums.s3;
    s4_ = sums.s4;
  }
  // Whether Add(u) keeps the moments (a u whose fourth power would
  // overflow leaves them missing).
  static bool Keeps(double u) {
    const double a = std::abs(u);
    return !(a > 1 && a >= kSquareLimit / a);
  }
  void Add(double u) {
    if (!valid_) return;
    if (!Keeps(u)) {
      valid_ = false;
      return;
    }
    const double u2 = u * u;
    s3_ += u2 * u;
    s4_ += u2 * u2;
  }
  void Finish(std::int64_t n, double q, FitStatistics& f) const {
    const double N = static_cast<double>(n);
    if (valid_ && n > 0 && q > kTinyPositive) {
      f.skewness = std::sqrt(N) * s3_ / (std::sqrt(q) * q);
      f.kurtosis = s4_ * N / (q * q);
    } else {
      f.skewness = f.kurtosis = MissingValue();
    }
  }

 private:
  double s3_ = 0;
  double s4_ = 0;
  bool valid_ = true;
};

// What the derivative pass reads of the model and its parameters, fixed
// for a pass.
struct HeteroPassTerms {
  HeteroSigmaTerms scale;
  double eta1 = 0;                 // the first eta: XBETA's coefficient
  std::size_t k = 0;               // regression columns
  std::size_t m = 0;               // eta coefficients
  std::size_t n = 0;               // parameters
  std::size_t score_capacity = 0;  // score rows of n + 1 the outputs hold
};

// The terms a derivative pass reads at theta, from sigma and the first eta;
// false where sigma lies outside the range a block's terms are formed in.
bool PassTermsAt(const HeteroModelSettings& s, std::span<const double> theta, HeteroPassTerms& terms) {
  const double sigma = theta[static_cast<std::size_t>(s.SigmaPosition())];
  if (!ScaleInBlockRange(sigma)) return false;
  terms.scale = {sigma, sigma * sigma, std::abs(sigma)};
  terms.eta1 = s.CoefficientCount() > 0 ? theta[static_cast<std::size_t>(s.regression_count) + 1] : 0.0;
  terms.k = static_cast<std::size_t>(s.regression_count);
  terms.m = static_cast<std::size_t>(s.CoefficientCount());
  terms.n = static_cast<std::size_t>(s.ParameterCount());
  return true;
}

// h and ln h of row i of the block, of index d (ln h of EXP is d: N ln
// sigma^2 is added at the end; exp(d) is the block's when it formed them);
// false where the pass fails.
bool HeteroRowVariance(const HeteroModelSettings& s, const HeteroSigmaTerms& scale, const HeteroBlock& block,
                       std::size_t i, double d, double& h, double& log_h) {
  if (s.link != HeteroLink::kExp && !(std::abs(d) >= kSmallestNormal)) return false;
  const double sigma = scale.sigma;
  const double v = scale.v;
  const double abs_sigma = scale.abs_sigma;
  switch (s.link) {
    case HeteroLink::kSquare:
      if (abs_sigma > 1 && std::abs(d) >= kSquareLimit / abs_sigma) return false;
      if (!(std::abs(d * sigma) >= kTinyPositive)) return false;
      h = (d * sigma) * (d * sigma);
      log_h = std::log(h);
      break;
    case HeteroLink::kLinear:
      if (!(d > 0)) return false;
      if (abs_sigma > 1 && std::abs(d) >= kSquareLimit / abs_sigma / abs_sigma) return false;
      h = v * d;
      log_h = std::log(v) + std::log(d);
      break;
    case HeteroLink::kExp: {
      if (!(std::abs(d) < kHeteroExpLimit)) return false;
      const double exp_d = block.exp_d_ready ? block.exp_d[i] : SafeExp(d);
      if (exp_d >= kSquareLimit && v >= kSquareLimit) return false;
      h = v * exp_d;
      log_h = d;
      break;
    }
  }
  return true;
}

// The factors of a used row's scores, with J = e / h and w = 1 - e J:
// dl/dsigma = -w / sigma, dl/dd (the index score), and the factor of x in
// dl/db (J, and the index's own term under XBETA).
struct HeteroScoreFactors {
  double J = 0;
  double sigma_score = 0;
  double index_score = 0;
  double beta_factor = 0;
};

// False when a factor has no double value.
bool FormHeteroScoreFactors(const HeteroModelSettings& s, const HeteroPassTerms& terms, double e, double d,
                            double h, HeteroScoreFactors& f) {
  const double J = HeteroQuotient(e, h);
  if (std::isnan(J)) return false;
  const double w = 1 - e * J;
  double K = 0;
  if (s.link != HeteroLink::kExp) {
    K = HeteroQuotient(w, d);
    if (std::isnan(K)) return false;
  }
  const double sigma_score = -HeteroQuotient(w, terms.scale.sigma);
  if (std::isnan(sigma_score)) return false;
  const double index_score = s.link == HeteroLink::kExp      ? -0.5 * w
                             : s.link == HeteroLink::kSquare ? -K
                                                             : -0.5 * K;
  double beta_factor = J;
  if (s.xbeta) {
    if (s.link == HeteroLink::kLinear) {
      beta_factor = HeteroQuotient(e - 0.5 * w * terms.eta1 * terms.scale.v, h);
      if (std::isnan(beta_factor)) return false;
    } else {
      beta_factor = J + index_score * terms.eta1;
    }
  }
  f = {J, sigma_score, index_score, beta_factor};
  return true;
}

// g = dl_t/dtheta: the factor times x, the sigma score, the index score
// times the index's variables (x'b under XBETA); false when one is not
// finite.
bool FillHeteroScoreRow(const HeteroModelSettings& s, const HeteroPassTerms& terms,
                        std::span<const double> row, double mu, const HeteroScoreFactors& f, double* g) {
  const std::size_t k = terms.k;
  for (std::size_t j = 0; j < k; ++j) g[j] = f.beta_factor * row[j];
  g[k] = f.sigma_score;
  if (s.xbeta) {
    if (terms.m > 0) g[k + 1] = f.index_score * mu;
  } else {
    const double* z = row.data() + k + 1;
    for (std::size_t j = 0; j < terms.m; ++j) g[k + 1 + j] = f.index_score * z[j];
  }
  for (std::size_t j = 0; j < terms.n; ++j) {
    if (!std::isfinite(g[j])) return false;
  }
  return true;
}

// The gradient += g and the outer products += g g', each when asked for.
void AddHeteroScoreRow(const double* g, std::size_t n, const DerivativeOutputs& outputs) {
  if (!outputs.gradient.empty()) {
    for (std::size_t j = 0; j < n; ++j) outputs.gradient[j] += g[j];
  }
  if (!outputs.outer_product.empty()) {
    double* p = outputs.outer_product.data();
    for (std::size_t a = 0; a < n; ++a) {
      const double ga = g[a];
      for (std::size_t b = 0; b <= a; ++b) *p++ += ga * g[b];
    }
  }
}

// Used row i of the block (`row` its values): its scores into the outputs
// (g_t in the score row being written, or in `own_row` when none is kept)
// and its terms of log L into `sums`, and into `likelihood` as
// EvaluateHeteroLikelihood forms them when that is not null; false when
// the row fails the pass.
bool HeteroDerivativeRow(const HeteroModelSettings& s, const HeteroPassTerms& terms, const HeteroBlock& block,
                         std::size_t i, std::span<const double> row, const DerivativeOutputs& outputs,
                         double* own_row, HeteroLikelihoodSums* likelihood, HeteroLikelihoodSums& sums,
                         DerivativeResult& result) {
  const HeteroRowIndex r = block.Index(i);
  if (likelihood != nullptr) {
    double unused_h = 0;
    const double* exp_minus_d = block.exp_minus_d_ready ? &block.exp_minus_d[i] : nullptr;
    if (!AddLikelihoodRow(s, terms.scale, r, exp_minus_d, *likelihood, unused_h)) return false;
  }
  if (!(std::abs(r.e) < kSquareLimit)) return false;
  double h = 0;
  double log_h = 0;
  if (!HeteroRowVariance(s, terms.scale, block, i, r.d, h, log_h)) return false;
  HeteroScoreFactors f;
  if (!FormHeteroScoreFactors(s, terms, r.e, r.d, h, f)) return false;
  const std::size_t score_stride = terms.n + 1;
  const bool keep_row = result.score_rows_written < static_cast<std::int64_t>(terms.score_capacity);
  double* g = keep_row ? outputs.score_rows.data() + result.score_rows_written * score_stride : own_row;
  if (!FillHeteroScoreRow(s, terms, row, r.mu, f, g)) return false;
  AddHeteroScoreRow(g, terms.n, outputs);
  if (keep_row) {
    g[terms.n] = 1.0;
    ++result.score_rows_written;
  }
  ++result.scored_rows;
  sums.sum_log_h += log_h;
  sums.q_sum += r.e * f.J;
  return true;
}

// The per-row values of a block that the common pass of the optimiser (EXP
// link without XBETA: log L and the gradient, no outer products or score
// rows) takes from a block whose rows are all ordinary: every row used,
// every quotient an ordinary one (neither operand 0, no underflow or
// overflow to be judged), no value near a limit. They are formed for the
// whole block in loops without branches that the compiler vectorises, with
// the same operations in the same order as the row-by-row pass, so that
// every value is the same to the bit; the sums are then added row by row,
// in the same order. A block with any other row is read row by row.
struct HeteroExpBlockTerms {
  std::array<double, kHeteroBlockRows> q;            // e^2 / h, as the likelihood forms it
  std::array<double, kHeteroBlockRows> J;            // e / h
  std::array<double, kHeteroBlockRows> sigma_score;  // -(1 - e J) / sigma
  std::array<double, kHeteroBlockRows> index_score;  // -0.5 (1 - e J)
};

// HeteroQuotient(a, b) is a / b.
inline bool OrdinaryQuotient(double a, double b) {
  const double abs_a = std::abs(a);
  const double abs_b = std::abs(b);
  const bool underflows = abs_b >= 1 && abs_a < abs_b * kSmallestNormal;
  const bool overflows = abs_b < 1 && abs_b * kLargestDouble < abs_a;
  return a != 0 && b != 0 && !underflows && !overflows;
}

// Row i's block terms; false when the row is not ordinary.
bool FormHeteroExpRowTerms(const HeteroSigmaTerms& scale, const HeteroBlock& block, std::size_t i,
                           HeteroExpBlockTerms& terms) {
  const double v = scale.v;
  const double e = block.e[i];
  const double d = block.d[i];
  const double exp_minus_d = block.exp_minus_d[i];
  const double exp_d = block.exp_d[i];
  // ExpStandardizedSquare(e^2, exp(-d), v), its branches as selections.
  const double e2 = e * e;
  const double a = std::abs(e2);
  const double c = std::abs(exp_minus_d);
  const bool over_v = v >= a || v >= c;
  const double larger = c > a ? exp_minus_d : e2;
  const double smaller = c > a ? e2 : exp_minus_d;
  const double numerator = over_v ? smaller : v;
  const double denominator = over_v ? v : smaller;
  const double t = numerator / denominator;
  const double q = over_v ? t * larger : larger / t;
  const double h = v * exp_d;
  const double J = e / h;
  const double w = 1 - e * J;
  const double sigma_score = -(w / scale.sigma);
  terms.q[i] = q;
  terms.J[i] = J;
  terms.sigma_score[i] = sigma_score;
  terms.index_score[i] = -0.5 * w;
  return block.used[i] && std::abs(e) < kSquareLimit && d > -kHeteroExpLimit &&
         std::abs(d) < kHeteroExpLimit && exp_minus_d <= kSquareLimit &&
         !(exp_d >= kSquareLimit && v >= kSquareLimit) && OrdinaryQuotient(numerator, denominator) &&
         (over_v || OrdinaryQuotient(larger, t)) && !std::isnan(q) && OrdinaryQuotient(e, h) &&
         OrdinaryQuotient(w, scale.sigma) && !std::isnan(J) && !std::isnan(sigma_score);
}

#if defined(__x86_64__)
// The lanes of x within [kSmallestBlockOperand, kLargestBlockOperand] (not
// a NaN).
__attribute__((target("avx2"))) inline __m256d InBlockRange(__m256d x) {
  const __m256d size = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  return _mm256_and_pd(_mm256_cmp_pd(size, _mm256_set1_pd(kSmallestBlockOperand), _CMP_GE_OQ),
                       _mm256_cmp_pd(size, _mm256_set1_pd(kLargestBlockOperand), _CMP_LE_OQ));
}

// FormHeteroExpRowTerms for the block's rows four at a time (the same
// operations on four lanes), up to the last whole four; the rows formed,
// or none when one of them is not ordinary.
__attribute__((target("avx2"))) std::size_t FormHeteroExpRowsByFour(const HeteroSigmaTerms& scale,
                                                                    const HeteroBlock& block,
                                                                    HeteroExpBlockTerms& terms) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d v = _mm256_set1_pd(scale.v);
  const __m256d sigma = _mm256_set1_pd(scale.sigma);
  const __m256d square_limit = _mm256_set1_pd(kSquareLimit);
  const __m256d exp_limit = _mm256_set1_pd(kHeteroExpLimit);
  // w / sigma as the rows' quotients: sigma within the same range.
  if (!(std::abs(scale.sigma) >= kSmallestBlockOperand && std::abs(scale.sigma) <= kLargestBlockOperand))
    return 0;
  const std::size_t whole = block.count / 4 * 4;
  __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (std::size_t i = 0; i < whole; i += 4) {
    const __m256d e = _mm256_loadu_pd(block.e.data() + i);
    const __m256d d = _mm256_loadu_pd(block.d.data() + i);
    const __m256d exp_minus_d = _mm256_loadu_pd(block.exp_minus_d.data() + i);
    const __m256d exp_d = _mm256_loadu_pd(block.exp_d.data() + i);
    const __m256d e2 = _mm256_mul_pd(e, e);
    const __m256d a = _mm256_andnot_pd(sign, e2);
    const __m256d c = _mm256_andnot_pd(sign, exp_minus_d);
    const __m256d over_v = _mm256_or_pd(_mm256_cmp_pd(v, a, _CMP_GE_OQ), _mm256_cmp_pd(v, c, _CMP_GE_OQ));
    const __m256d c_over_a = _mm256_cmp_pd(c, a, _CMP_GT_OQ);
    const __m256d larger = _mm256_blendv_pd(e2, exp_minus_d, c_over_a);
    const __m256d smaller = _mm256_blendv_pd(exp_minus_d, e2, c_over_a);
    const __m256d numerator = _mm256_blendv_pd(v, smaller, over_v);
    const __m256d denominator = _mm256_blendv_pd(smaller, v, over_v);
    const __m256d t = _mm256_div_pd(numerator, denominator);
    const __m256d q = _mm256_blendv_pd(_mm256_div_pd(larger, t), _mm256_mul_pd(t, larger), over_v);
    const __m256d h = _mm256_mul_pd(v, exp_d);
    const __m256d J = _mm256_div_pd(e, h);
    const __m256d w = _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(e, J));
    const __m256d sigma_score = _mm256_xor_pd(_mm256_div_pd(w, sigma), sign);
    _mm256_storeu_pd(terms.q.data() + i, q);
    _mm256_storeu_pd(terms.J.data() + i, J);
    _mm256_storeu_pd(terms.sigma_score.data() + i, sigma_score);
    _mm256_storeu_pd(terms.index_score.data() + i, _mm256_mul_pd(_mm256_set1_pd(-0.5), w));
    if (!block.all_used) {
      const auto Lane = [&block, i](std::size_t lane) -> long long { return block.used[i + lane] ? -1 : 0; };
      ok = _mm256_and_pd(ok, _mm256_castsi256_pd(_mm256_set_epi64x(Lane(3), Lane(2), Lane(1), Lane(0))));
    }
    // Every operand of a quotient (and the factor of q) within
    // [2^-500, 2^500] makes each quotient an ordinary one, and every value
    // formed finite: a sufficient test, cheaper than HeteroQuotient's own;
    // a row outside it sends its block row by row.
    ok = _mm256_and_pd(ok, _mm256_and_pd(InBlockRange(numerator), InBlockRange(denominator)));
    ok = _mm256_and_pd(ok, _mm256_and_pd(InBlockRange(larger), InBlockRange(t)));
    ok = _mm256_and_pd(ok, _mm256_and_pd(InBlockRange(e), InBlockRange(h)));
    ok = _mm256_and_pd(ok, InBlockRange(w));
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_andnot_pd(sign, d), exp_limit, _CMP_LT_OQ));
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(exp_minus_d, square_limit, _CMP_LE_OQ));
    if (scale.v >= kSquareLimit) ok = _mm256_and_pd(ok, _mm256_cmp_pd(exp_d, square_limit, _CMP_NGE_UQ));
  }
  return _mm256_movemask_pd(ok) == 0xF ? whole : 0;
}

// The tests of the eight-row form are made on the values' bits, each
// folded into a running maximum, so that no eight's tests wait on the last
// eight's (a running mask would join every test of the block in one chain).
// For a double x, |x| lies within [lo, hi] (and is not a NaN, whose
// magnitude's bits lie above infinity's) exactly when bits(|x|) - bits(lo),
// as an unsigned 64-bit difference, is at most bits(hi) - bits(lo): the
// bits of non-negative doubles are in their order.
constexpr std::uint64_t kMagnitudeBits = 0x7FFF'FFFF'FFFF'FFFFull;
constexpr std::uint64_t kSmallestBlockOperandBits = std::bit_cast<std::uint64_t>(kSmallestBlockOperand);
constexpr std::uint64_t kBlockOperandSpan = std::bit_cast<std::uint64_t>(kLargestBlockOperand) -
                                            kSmallestBlockOperandBits;

// bits(|x|) - bits(kSmallestBlockOperand) of each lane: at most
// kBlockOperandSpan for a lane within the block operands' range.
__attribute__((target("avx512f"))) inline __m512i BlockOperandOffset(__m512d x) {
  return _mm512_sub_epi64(_mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(kMagnitudeBits)),
                          _mm512_set1_epi64(kSmallestBlockOperandBits));
}

// The lane-by-lane maxima of a and b, unsigned and signed. (The forms with
// a mask of every lane: the plain intrinsics start from an undefined
// vector, which GCC 12 takes for an uninitialised one.)
__attribute__((target("avx512f"))) inline __m512i UnsignedMaximum(__m512i a, __m512i b) {
  return _mm512_maskz_max_epu64(0xFF, a, b);
}
__attribute__((target("avx512f"))) inline __m512i SignedMaximum(__m512i a, __m512i b) {
  return _mm512_maskz_max_epi64(0xFF, a, b);
}

// The lanes of the block's used rows i to i + 7.
inline unsigned UsedLanesOfEight(const HeteroBlock& block, std::size_t i) {
  unsigned used = 0;
  for (unsigned lane = 0; lane < 8; ++lane) used |= static_cast<unsigned>(block.used[i + lane]) << lane;
  return used;
}

// The running tests of FormHeteroExpRowsByEight, those of
// FormHeteroExpRowsByFour: every operand of a quotient (and the factor of
// q) within the block operands' range, |d| below the exponential's limit,
// exp(-d) at most the square limit. exp(-d) is judged in a signed integer's
// order, the doubles' for any value but a NaN with its sign bit set; such a
// NaN is one of the quotients' operands (the numerator, the denominator or
// the larger) and fails there.
struct EightRowTests {
  __m512i widest_operand;
  __m512i widest_index;
  __m512i largest_exp_minus_d;

  __attribute__((target("avx512f"))) EightRowTests()
      : widest_operand(_mm512_setzero_si512()),
        widest_index(_mm512_setzero_si512()),
        largest_exp_minus_d(_mm512_set1_epi64(std::numeric_limits<std::int64_t>::min())) {}

  __attribute__((target("avx512f"))) void Add(__m512d numerator, __m512d denominator, __m512d larger,
                                              __m512d t, __m512d e, __m512d h, __m512d w, __m512d d,
                                              __m512d exp_minus_d) {
    const __m512i operands = UnsignedMaximum(
        UnsignedMaximum(UnsignedMaximum(BlockOperandOffset(numerator), BlockOperandOffset(denominator)),
                        UnsignedMaximum(BlockOperandOffset(larger), BlockOperandOffset(t))),
        UnsignedMaximum(UnsignedMaximum(BlockOperandOffset(e), BlockOperandOffset(h)),
                        BlockOperandOffset(w)));
    widest_operand = UnsignedMaximum(widest_operand, operands);
    widest_index = UnsignedMaximum(
        widest_index, _mm512_and_si512(_mm512_castpd_si512(d), _mm512_set1_epi64(kMagnitudeBits)));
    largest_exp_minus_d = SignedMaximum(largest_exp_minus_d, _mm512_castpd_si512(exp_minus_d));
  }

  // Whether every lane of every eight added passed.
  __attribute__((target("avx512f"))) bool Passed() const {
    const __mmask8 operands = _mm512_cmple_epu64_mask(widest_operand, _mm512_set1_epi64(kBlockOperandSpan));
    const __mmask8 indices = _mm512_cmplt_epu64_mask(
        widest_index, _mm512_set1_epi64(std::bit_cast<std::int64_t>(kHeteroExpLimit)));
    const __mmask8 exp_minus_d = _mm512_cmple_epi64_mask(
        largest_exp_minus_d, _mm512_set1_epi64(std::bit_cast<std::int64_t>(kSquareLimit)));
    return (operands & indices & exp_minus_d) == 0xFF;
  }
};

// FormHeteroExpRowsByFour eight rows at a time, for the processors whose
// eight-lane divisions take about the time of four-lane ones: the same
// operations on eight lanes (each selection a masked blend), so every value
// the same bits. The rows formed (up to the last whole eight), or none when
// one of them is not ordinary.
__attribute__((target("avx512f"))) std::size_t FormHeteroExpRowsByEight(const HeteroSigmaTerms& scale,
                                                                        const HeteroBlock& block,
                                                                        HeteroExpBlockTerms& terms) {
  // w / sigma as the rows' quotients: sigma within the same range.
  if (!(std::abs(scale.sigma) >= kSmallestBlockOperand && std::abs(scale.sigma) <= kLargestBlockOperand))
    return 0;
  const __m512i sign = _mm512_set1_epi64(std::bit_cast<std::int64_t>(-0.0));
  const __m512d v = _mm512_set1_pd(scale.v);
  const __m512d sigma = _mm512_set1_pd(scale.sigma);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d minus_half = _mm512_set1_pd(-0.5);
  const __m512d square_limit = _mm512_set1_pd(kSquareLimit);
  const bool huge_v = scale.v >= kSquareLimit;
  constexpr unsigned kEveryLane = 0xFF;
  unsigned failed = 0;  // the lanes of rows not used, and of exp(d) failing under a huge v
  EightRowTests tests;
  const std::size_t whole = block.count / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const __m512d e = _mm512_loadu_pd(block.e.data() + i);
    const __m512d d = _mm512_loadu_pd(block.d.data() + i);
    const __m512d exp_minus_d = _mm512_loadu_pd(block.exp_minus_d.data() + i);
    const __m512d exp_d = _mm512_loadu_pd(block.exp_d.data() + i);
    const __m512d e2 = _mm512_mul_pd(e, e);
    const __m512d a = _mm512_abs_pd(e2);
    const __m512d c = _mm512_abs_pd(exp_minus_d);
    const __mmask8 over_v = _mm512_cmp_pd_mask(v, a, _CMP_GE_OQ) | _mm512_cmp_pd_mask(v, c, _CMP_GE_OQ);
    const __mmask8 c_over_a = _mm512_cmp_pd_mask(c, a, _CMP_GT_OQ);
    const __m512d larger = _mm512_mask_blend_pd(c_over_a, e2, exp_minus_d);
    const __m512d smaller = _mm512_mask_blend_pd(c_over_a, exp_minus_d, e2);
    const __m512d numerator = _mm512_mask_blend_pd(over_v, v, smaller);
    const __m512d denominator = _mm512_mask_blend_pd(over_v, smaller, v);
    const __m512d t = _mm512_div_pd(numerator, denominator);
    const __m512d q = _mm512_mask_blend_pd(over_v, _mm512_div_pd(larger, t), _mm512_mul_pd(t, larger));
    const __m512d h = _mm512_mul_pd(v, exp_d);
    const __m512d J = _mm512_div_pd(e, h);
    const __m512d w = _mm512_sub_pd(one, _mm512_mul_pd(e, J));
    const __m512d sigma_score = _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(_mm512_div_pd(w, sigma)), sign));
    _mm512_storeu_pd(terms.q.data() + i, q);
    _mm512_storeu_pd(terms.J.data() + i, J);
    _mm512_storeu_pd(terms.sigma_score.data() + i, sigma_score);
    _mm512_storeu_pd(terms.index_score.data() + i, _mm512_mul_pd(minus_half, w));
    if (!block.all_used) failed |= ~UsedLanesOfEight(block, i) & kEveryLane;
    tests.Add(numerator, denominator, larger, t, e, h, w, d, exp_minus_d);
    if (huge_v) failed |= ~_mm512_cmp_pd_mask(exp_d, square_limit, _CMP_NGE_UQ) & kEveryLane;
  }
  return failed == 0 && tests.Passed() ? whole : 0;
}

#endif

// True when every row of the block is ordinary; `terms` then holds its
// values.
bool FormHeteroExpBlockTerms(const HeteroSigmaTerms& scale, const HeteroBlock& block, HeteroLanes lanes,
                             HeteroExpBlockTerms& terms) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (lanes.eight) {
    i = FormHeteroExpRowsByEight(scale, block, terms);
    if (i == 0 && block.count >= 8) return false;
  } else if (lanes.four) {
    i = FormHeteroExpRowsByFour(scale, block, terms);
    if (i == 0 && block.count >= 4) return false;
  }
#else
  static_cast<void>(lanes);
#endif
  for (; i < block.count; ++i) {
    if (!FormHeteroExpRowTerms(scale, block, i, terms)) return false;
  }
  return true;
}

// The running sums of the optimiser's block: log L's, the derivative
// pass's own and the gradient's.
struct HeteroExpBlockSums {
  HeteroLikelihoodSums& likelihood;
  HeteroLikelihoodSums& sums;
  double* gradient;
};

// Adds the block's ordinary rows to the sums row by row, as
// HeteroDerivativeRow does, for K regression columns and M HETERO values
// (0 for any count: the pass's own); false where log L's sum leaves its
// range. With the counts known when compiled the sums stay in registers
// through the block; each is added to in the same order either way.
template <std::size_t K, std::size_t M>
bool AddHeteroExpBlockRows(const HeteroPassTerms& pass, const HeteroBlock& block,
                           const HeteroExpBlockTerms& terms, const double* values, std::size_t stride,
                           const HeteroExpBlockSums& out) {
  constexpr bool kFixed = K > 0;
  const std::size_t k = kFixed ? K : pass.k;
  const std::size_t m = kFixed ? M : pass.m;
  std::array<double, kFixed ? K + 1 + M : 1> fixed{};
  double* const g = kFixed ? fixed.data() : out.gradient;
  if constexpr (kFixed) std::copy_n(out.gradient, K + 1 + M, fixed.begin());
  HeteroLikelihoodSums likelihood = out.likelihood;
  HeteroLikelihoodSums sums = out.sums;
  for (std::size_t i = 0; i < block.count; ++i) {
    if (!(likelihood.q_sum < kSquareLimit)) return false;
    const double d = block.d[i];
    likelihood.sum_log_h += d;
    likelihood.q_sum += terms.q[i];
    const double* row = values + i * stride;
    const double J = terms.J[i];
    for (std::size_t j = 0; j < k; ++j) g[j] += J * row[j];
    g[k] += terms.sigma_score[i];
    for (std::size_t j = 0; j < m; ++j) g[k + 1 + j] += terms.index_score[i] * row[k + 1 + j];
    sums.sum_log_h += d;
    sums.q_sum += block.e[i] * J;
  }
  if constexpr (kFixed) std::copy_n(fixed.begin(), K + 1 + M, out.gradient);
  out.likelihood = likelihood;
  out.sums = sums;
  return true;
}

using HeteroExpBlockRowsAdder = bool (*)(const HeteroPassTerms&, const HeteroBlock&,
                                         const HeteroExpBlockTerms&, const double*, std::size_t,
                                         const HeteroExpBlockSums&);

#if defined(__x86_64__)
// The rows of four lanes of each of four vectors: row j is (a_j, b_j, c_j,
// d_j). Plain members: a std::array of vectors drops their alignment
// attribute.
struct RowsOfFourLanes {
  __m256d row0, row1, row2, row3;
};

__attribute__((target("avx2"))) inline RowsOfFourLanes RowsOfFour(__m256d a, __m256d b, __m256d c,
                                                                  __m256d d) {
  const __m256d ab_even = _mm256_unpacklo_pd(a, b);
  const __m256d ab_odd = _mm256_unpackhi_pd(a, b);
  const __m256d cd_even = _mm256_unpacklo_pd(c, d);
  const __m256d cd_odd = _mm256_unpackhi_pd(c, d);
  return {_mm256_permute2f128_pd(ab_even, cd_even, 0x20), _mm256_permute2f128_pd(ab_odd, cd_odd, 0x20),
          _mm256_permute2f128_pd(ab_even, cd_even, 0x31), _mm256_permute2f128_pd(ab_odd, cd_odd, 0x31)};
}

// Row i's scores into the lanes of the gradient of b and sigma (J times the
// row's three regression values, the sigma score times 1) and of eta (the
// index score times the HETERO values); `values` holds the block's rows.
template <std::size_t M>
__attribute__((target("avx2"), always_inline)) inline void AddRowScoresByLanes(
    const HeteroExpBlockTerms& terms, const double* values, std::size_t stride, std::size_t i,
    __m256d& beta_sigma, __m128d& eta) {
  constexpr int kSigmaLane = 0b1000;
  const double* row = values + i * stride;
  const __m256d factors = _mm256_blend_pd(_mm256_set1_pd(terms.J[i]), _mm256_set1_pd(terms.sigma_score[i]),
                                          kSigmaLane);
  const __m256d x = _mm256_blend_pd(_mm256_loadu_pd(row), _mm256_set1_pd(1.0), kSigmaLane);
  beta_sigma = _mm256_add_pd(beta_sigma, _mm256_mul_pd(factors, x));
  const __m128d z = M == 2 ? _mm_loadu_pd(row + 4) : _mm_load_sd(row + 4);
  eta = _mm_add_pd(eta, _mm_mul_pd(_mm_set1_pd(terms.index_score[i]), z));
}

// AddHeteroExpBlockRows<3, M> (three regression columns, one or two HETERO
// values) with its sums in vector lanes: the gradient of b and sigma in
// one vector, that of eta in another, and the four running sums of log L
// and the pass in a third. Each lane is one sum, added to row by row in the
// same order with the same operations as the scalar loop (the sigma score
// as s * 1.0, which is s; no multiply is fused with its add), so every sum
// keeps its bits; the rows' products are formed a vector at a time instead
// of one by one, and the four rows' vectors of the running sums
// (d, e^2/h, d, e J) by turning four rows' columns into rows.
// The sum of e^2/h is judged before the block's last rows only: its terms
// are never negative, so it never falls, and it is below its limit before
// every row exactly when it is before the last (a NaN stays a NaN).
template <std::size_t M>
__attribute__((target("avx2"))) bool AddHeteroExpBlockRowsByLanes(const HeteroPassTerms& /*pass*/,
                                                                  const HeteroBlock& block,
                                                                  const HeteroExpBlockTerms& terms,
                                                                  const double* values, std::size_t stride,
                                                                  const HeteroExpBlockSums& out) {
  static_assert(M == 1 || M == 2);
  const auto LoadValues = [](const double* z) { return M == 2 ? _mm_loadu_pd(z) : _mm_load_sd(z); };
  double* const g = out.gradient;
  __m256d beta_sigma = _mm256_loadu_pd(g);
  __m128d eta = LoadValues(g + 4);
  // (log L's sum of ln h, its sum of e^2/h, the pass's sum of ln h, its sum of e J)
  __m256d sums = _mm256_set_pd(out.sums.q_sum, out.sums.sum_log_h, out.likelihood.q_sum,
                               out.likelihood.sum_log_h);
  // Whole fours up to the last four rows or fewer, which are taken one by
  // one with the judgement of the sum before each.
  const std::size_t fours_end = block.count == 0 ? 0 : (block.count - 1) / 4 * 4;
  for (std::size_t i = 0; i < fours_end; i += 4) {
    const __m256d d = _mm256_loadu_pd(block.d.data() + i);
    const __m256d e_J = _mm256_mul_pd(_mm256_loadu_pd(block.e.data() + i),
                                      _mm256_loadu_pd(terms.J.data() + i));
    const RowsOfFourLanes rows = RowsOfFour(d, _mm256_loadu_pd(terms.q.data() + i), d, e_J);
    AddRowScoresByLanes<M>(terms, values, stride, i, beta_sigma, eta);
    sums = _mm256_add_pd(sums, rows.row0);
    AddRowScoresByLanes<M>(terms, values, stride, i + 1, beta_sigma, eta);
    sums = _mm256_add_pd(sums, rows.row1);
    AddRowScoresByLanes<M>(terms, values, stride, i + 2, beta_sigma, eta);
    sums = _mm256_add_pd(sums, rows.row2);
    AddRowScoresByLanes<M>(terms, values, stride, i + 3, beta_sigma, eta);
    sums = _mm256_add_pd(sums, rows.row3);
  }
  for (std::size_t i = fours_end; i < block.count; ++i) {
    const __m128d low = _mm256_castpd256_pd128(sums);
    if (!(_mm_cvtsd_f64(_mm_unpackhi_pd(low, low)) < kSquareLimit)) return false;
    AddRowScoresByLanes<M>(terms, values, stride, i, beta_sigma, eta);
    const double d = block.d[i];
    sums = _mm256_add_pd(sums, _mm256_set_pd(block.e[i] * terms.J[i], d, terms.q[i], d));
  }
  _mm256_storeu_pd(g, beta_sigma);
  if constexpr (M == 2) {
    _mm_storeu_pd(g + 4, eta);
  } else {
    _mm_store_sd(g + 4, eta);
  }
  alignas(32) std::array<double, 4> lanes;
  _mm256_store_pd(lanes.data(), sums);
  out.likelihood = {lanes[0], lanes[1]};
  out.sums = {lanes[2], lanes[3]};
  return true;
}
#endif

// The adder for the model's counts: the usual small ones compiled each on
// its own (up to kFixedRegressors regression columns and kFixedValues
// HETERO values), any other by the loop of any count.

template <std::size_t K, std::size_t... M>
constexpr std::array<HeteroExpBlockRowsAdder, sizeof...(M)> AddersOfRegressors(std::index_sequence<M...>) {
  return {&AddHeteroExpBlockRows<K, M + 1>...};
}

template <std::size_t... K>
constexpr std::array<std::array<HeteroExpBlockRowsAdder, kFixedValues>, sizeof...(K)> FixedAdders(
    std::index_sequence<K...>) {
  return {AddersOfRegressors<K + 1>(std::make_index_sequence<kFixedValues>())...};
}

HeteroExpBlockRowsAdder HeteroExpBlockAdder(std::size_t k, std::size_t m, bool four_rows) {
  static constexpr auto kAdders = FixedAdders(std::make_index_sequence<kFixedRegressors>());
#if defined(__x86_64__)
  if (four_rows && k == 3 && m == 1) return &AddHeteroExpBlockRowsByLanes<1>;
  if (four_rows && k == 3 && m == 2) return &AddHeteroExpBlockRowsByLanes<2>;
#else
  static_cast<void>(four_rows);
#endif
  if (k >= 1 && k <= kFixedRegressors && m >= 1 && m <= kFixedValues) return kAdders[k - 1][m - 1];
  return &AddHeteroExpBlockRows<0, 0>;
}

// Adds the block's ordinary rows (`terms`) to the sums and the gradient,
// row by row, as HeteroDerivativeRow does; false where a row fails.
bool AddHeteroExpBlock(const HeteroPassTerms& pass, HeteroExpBlockRowsAdder add_rows,
                       const HeteroBlock& block, const HeteroExpBlockTerms& terms, const VarianceRows& rows,
                       std::int64_t first, const DerivativeOutputs& outputs, HeteroLikelihoodSums& likelihood,
                       HeteroLikelihoodSums& sums, DerivativeResult& result) {
  const std::size_t k = pass.k;
  const std::size_t m = pass.m;
  const std::size_t n = pass.n;
  const auto Row = [&rows, first](std::size_t i) {
    return rows.values + (first + static_cast<std::int64_t>(i)) * rows.stride;
  };
  double* const gradient = outputs.gradient.data();
  if (!add_rows(pass, block, terms, Row(0), static_cast<std::size_t>(rows.stride),
                {likelihood, sums, gradient}))
    return false;
  result.scored_rows += static_cast<std::int64_t>(block.count);
  // A score that is not finite leaves its sum not finite to the end (an
  // infinity or a NaN never becomes finite again), so the scores are looked
  // at one by one only then: the pass fails at the first that is not finite,
  // as the row-by-row pass does; a sum that merely overflowed does not fail.
  if (std::all_of(gradient, gradient + n, [](double v) { return std::isfinite(v); })) return true;
  for (std::size_t i = 0; i < block.count; ++i) {
    const double* row = Row(i);
    for (std::size_t j = 0; j < k; ++j) {
      if (!std::isfinite(terms.J[i] * row[j])) return false;
    }
    for (std::size_t j = 0; j < m; ++j) {
      if (!std::isfinite(terms.index_score[i] * row[k + 1 + j])) return false;
    }
  }
  return true;
}

// Adds the block's ordinary rows (`terms`) to the outputs as
// HeteroDerivativeRow does in the pass without log L (each row's scores
// formed in `g`, looked at and added in turn: the outer products need each
// row's scores anyway); false where a row fails.
bool AddHeteroExpScoreBlock(const HeteroModelSettings& s, const HeteroPassTerms& pass,
                            const HeteroBlock& block, const HeteroExpBlockTerms& terms,
                            const VarianceRows& rows, std::int64_t first, const DerivativeOutputs& outputs,
                            double* g, HeteroLikelihoodSums& sums, DerivativeResult& result) {
  const std::int32_t length = s.RowLength();
  for (std::size_t i = 0; i < block.count; ++i) {
    const HeteroRowIndex r = block.Index(i);
    const HeteroScoreFactors f{terms.J[i], terms.sigma_score[i], terms.index_score[i], terms.J[i]};
    if (!FillHeteroScoreRow(s, pass, rows.Row(first + static_cast<std::int64_t>(i), length), r.mu, f, g)) {
      return false;
    }
    AddHeteroScoreRow(g, pass.n, outputs);
    ++result.scored_rows;
    sums.sum_log_h += r.d;
    sums.q_sum += r.e * f.J;
  }
  return true;
}

// AddHeteroExpScoreBlock for K regression columns and M HETERO values known
// when compiled: each row's scores, the gradient and the outer products
// stay in registers and on the stack through the block (no store of one
// can be taken for a row's value), each sum added to in the same order.
template <std::size_t K, std::size_t M>
bool AddHeteroExpScoreRows(const HeteroBlock& block, const HeteroExpBlockTerms& terms, const double* values,
                           std::size_t stride, const DerivativeOutputs& outputs, HeteroLikelihoodSums& sums,
                           DerivativeResult& result) {
  constexpr std::size_t kN = K + 1 + M;
  constexpr std::size_t kPacked = kN * (kN + 1) / 2;
  const bool with_gradient = !outputs.gradient.empty();
  std::array<double, kN> gradient{};
  std::array<double, kPacked> outer{};
  if (with_gradient) std::copy_n(outputs.gradient.begin(), kN, gradient.begin());
  std::copy_n(outputs.outer_product.begin(), kPacked, outer.begin());
  HeteroLikelihoodSums local = sums;
  std::size_t scored = 0;
  bool ok = true;
  for (std::size_t i = 0; i < block.count; ++i) {
    const double* row = values + i * stride;
    std::array<double, kN> g;
    for (std::size_t j = 0; j < K; ++j) g[j] = terms.J[i] * row[j];
    g[K] = terms.sigma_score[i];
    for (std::size_t j = 0; j < M; ++j) g[K + 1 + j] = terms.index_score[i] * row[K + 1 + j];
    bool finite = true;
    for (std::size_t j = 0; j < kN; ++j) finite &= std::isfinite(g[j]);
    if (!finite) {
      ok = false;
      break;
    }
    if (with_gradient) {
      for (std::size_t j = 0; j < kN; ++j) gradient[j] += g[j];
    }
    std::size_t p = 0;
    for (std::size_t a = 0; a < kN; ++a) {
      for (std::size_t b = 0; b <= a; ++b) outer[p++] += g[a] * g[b];
    }
    ++scored;
    local.sum_log_h += block.d[i];
    local.q_sum += block.e[i] * terms.J[i];
  }
  result.scored_rows += static_cast<std::int64_t>(scored);
  if (!ok) return false;
  if (with_gradient) std::copy_n(gradient.begin(), kN, outputs.gradient.begin());
  std::copy_n(outer.begin(), kPacked, outputs.outer_product.begin());
  sums = local;
  return true;
}

using HeteroExpScoreRowsAdder = bool (*)(const HeteroBlock&, const HeteroExpBlockTerms&, const double*,
                                         std::size_t, const DerivativeOutputs&, HeteroLikelihoodSums&,
                                         DerivativeResult&);

#if defined(__x86_64__)
// The block's rows before the first whose scores (K regression columns,
// sigma, M HETERO values) are not all finite: the rows a score pass adds.
template <std::size_t K, std::size_t M>
std::size_t RowsBeforeScoreNotFinite(const HeteroBlock& block, const HeteroExpBlockTerms& terms,
                                     const double* values, std::size_t stride) {
  for (std::size_t i = 0; i < block.count; ++i) {
    const double* row = values + i * stride;
    bool finite = std::isfinite(terms.sigma_score[i]);
    for (std::size_t j = 0; j < K; ++j) finite &= std::isfinite(terms.J[i] * row[j]);
    for (std::size_t j = 0; j < M; ++j) finite &= std::isfinite(terms.index_score[i] * row[K + 1 + j]);
    if (!finite) return i;
  }
  return block.count;
}

// AddHeteroExpScoreRows<3, 2> (six parameters, 21 outer products) with the
// outer products in vector lanes, each vector a stretch of the packed order:
//   (g_0 g_0, g_1 g_0, g_1 g_1, -)      products 0-2
//   g_2 times (g_0, g_1, g_2, -)        products 3-5
//   g_3 times (g_0 .. g_3)              products 6-9
//   g_4 times (g_0 .. g_3)              products 10-13
//   g_5 times (g_0 .. g_3)              products 15-18
//   (g_4 g_4, -, g_5 g_4, g_5 g_5)      products 14, 19, 20
// where g_3, the sigma score, enters as s (the scalar loop's s * 1.0 is s)
// and g_4, g_5 spread over a vector are formed by the multiply that forms
// them. Each product is the scalar loop's multiply (g_a g_b is g_b g_a to
// the bit), added to in the same order, so every sum keeps its bits; a lane
// marked - is formed and left unread. The sums stay in registers through
// the block, and a row's scores are found finite by x - x, which is 0 for a
// finite x and NaN for any other.
__attribute__((target("avx2"))) bool AddHeteroExpScoreRowsByLanes(
    const HeteroBlock& block, const HeteroExpBlockTerms& terms, const double* values, std::size_t stride,
    const DerivativeOutputs& outputs, HeteroLikelihoodSums& sums, DerivativeResult& result) {
  constexpr int kSigmaLane = 0b1000;
  constexpr std::size_t kPacked = 21;
  constexpr std::size_t kLastTwo = 4;
  KESTREL_ASSERT(outputs.outer_product.size() == kPacked);
  const bool with_gradient = !outputs.gradient.empty();
  double* const outer = outputs.outer_product.data();
  // The packed products each lane holds (kPacked for a lane left unread).
  constexpr std::array<std::array<std::size_t, 4>, 6> kLanes{{{0, 1, 2, kPacked},
                                                              {3, 4, 5, kPacked},
                                                              {6, 7, 8, 9},
                                                              {10, 11, 12, 13},
                                                              {15, 16, 17, 18},
                                                              {14, kPacked, 19, 20}}};
  alignas(32) std::array<std::array<double, 4>, kLanes.size()> start{};
  for (std::size_t v = 0; v < kLanes.size(); ++v) {
    for (std::size_t l = 0; l < 4; ++l) start[v][l] = kLanes[v][l] < kPacked ? outer[kLanes[v][l]] : 0.0;
  }
  __m256d first_two = _mm256_load_pd(start[0].data());
  __m256d third = _mm256_load_pd(start[1].data());
  __m256d fourth = _mm256_load_pd(start[2].data());
  __m256d fifth = _mm256_load_pd(start[3].data());
  __m256d sixth = _mm256_load_pd(start[4].data());
  __m256d last_two = _mm256_load_pd(start[5].data());
  __m256d gradient_low = with_gradient ? _mm256_loadu_pd(outputs.gradient.data()) : _mm256_setzero_pd();
  __m128d gradient_high = with_gradient ? _mm_loadu_pd(outputs.gradient.data() + 4) : _mm_setzero_pd();
  HeteroLikelihoodSums local = sums;
  // NaN in a lane once a score was not finite (x - x is NaN for it).
  __m256d not_finite = _mm256_setzero_pd();
  for (std::size_t i = 0; i < block.count; ++i) {
    const double* row = values + i * stride;
    const __m256d sigma_score = _mm256_set1_pd(terms.sigma_score[i]);
    const __m256d index_score = _mm256_set1_pd(terms.index_score[i]);
    const __m256d g = _mm256_blend_pd(_mm256_mul_pd(_mm256_set1_pd(terms.J[i]), _mm256_loadu_pd(row)),
                                      sigma_score, kSigmaLane);
    const __m128d h = _mm_mul_pd(_mm256_castpd256_pd128(index_score), _mm_loadu_pd(row + kLastTwo));
    const __m256d h_twice = _mm256_set_m128d(h, h);  // (g_4, g_5, g_4, g_5)
    not_finite = _mm256_or_pd(not_finite, _mm256_or_pd(_mm256_sub_pd(g, g), _mm256_sub_pd(h_twice, h_twice)));
    // Added whether asked for or not: a branch here would take the sums
    // out of registers.
    gradient_low = _mm256_add_pd(gradient_low, g);
    gradient_high = _mm_add_pd(gradient_high, h);
    const __m256d g4 = _mm256_mul_pd(index_score, _mm256_set1_pd(row[kLastTwo]));
    const __m256d g5 = _mm256_mul_pd(index_score, _mm256_set1_pd(row[kLastTwo + 1]));
    first_two = _mm256_add_pd(first_two, _mm256_mul_pd(_mm256_permute4x64_pd(g, 0b11'01'01'00),
                                                       _mm256_permute4x64_pd(g, 0b11'01'00'00)));
    third = _mm256_add_pd(third, _mm256_mul_pd(_mm256_permute4x64_pd(g, 0b10'10'10'10), g));
    fourth = _mm256_add_pd(fourth, _mm256_mul_pd(sigma_score, g));
    fifth = _mm256_add_pd(fifth, _mm256_mul_pd(g4, g));
    sixth = _mm256_add_pd(sixth, _mm256_mul_pd(g5, g));
    last_two = _mm256_add_pd(last_two, _mm256_mul_pd(_mm256_blend_pd(g4, g5, 0b1100), h_twice));
    local.sum_log_h += block.d[i];
    local.q_sum += block.e[i] * terms.J[i];
  }
  // A score that is not finite ends the pass at its row, as the row loop
  // does (the sums, holding it, are not kept): rare, so the block's rows
  // are looked at again only then.
  if (_mm256_movemask_pd(_mm256_cmp_pd(not_finite, not_finite, _CMP_UNORD_Q)) != 0) {
    result.scored_rows += static_cast<std::int64_t>(
        RowsBeforeScoreNotFinite<3, 2>(block, terms, values, stride));
    return false;
  }
  result.scored_rows += static_cast<std::int64_t>(block.count);
  if (with_gradient) {
    _mm256_storeu_pd(outputs.gradient.data(), gradient_low);
    _mm_storeu_pd(outputs.gradient.data() + 4, gradient_high);
  }
  const __m256d stretches[] = {first_two, third, fourth, fifth, sixth, last_two};  // NOLINT(*-avoid-c-arrays)
  for (std::size_t v = 0; v < kLanes.size(); ++v) {
    alignas(32) std::array<double, 4> lanes;
    _mm256_store_pd(lanes.data(), stretches[v]);
    for (std::size_t l = 0; l < 4; ++l) {
      if (kLanes[v][l] < kPacked) outer[kLanes[v][l]] = lanes[l];
    }
  }
  sums = local;
  return true;
}
#endif

template <std::size_t K, std::size_t... M>
constexpr std::array<HeteroExpScoreRowsAdder, sizeof...(M)> ScoreAddersOfRegressors(
    std::index_sequence<M...>) {
  return {&AddHeteroExpScoreRows<K, M + 1>...};
}

template <std::size_t... K>
constexpr std::array<std::array<HeteroExpScoreRowsAdder, kFixedValues>, sizeof...(K)> FixedScoreAdders(
    std::index_sequence<K...>) {
  return {ScoreAddersOfRegressors<K + 1>(std::make_index_sequence<kFixedValues>())...};
}

// The compiled adder of the model's counts, or null for the loop of any
// count (AddHeteroExpScoreBlock).
HeteroExpScoreRowsAdder HeteroExpScoreAdder(std::size_t k, std::size_t m, bool four_rows) {
  static constexpr auto kAdders = FixedScoreAdders(std::make_index_sequence<kFixedRegressors>());
#if defined(__x86_64__)
  if (four_rows && k == 3 && m == 2) return &AddHeteroExpScoreRowsByLanes;
#else
  static_cast<void>(four_rows);
#endif
  if (k >= 1 && k <= kFixedRegressors && m >= 1 && m <= kFixedValues) return kAdders[k - 1][m - 1];
  return nullptr;
}

// The derivative pass; with `likelihood` it also adds each row's terms of
// log L exactly as EvaluateHeteroLikelihood forms them (so that log L is
// the same to the bit), and fails where that evaluation would.
DerivativeResult HeteroDerivativePass(const HeteroModelSettings& s, std::span<const double> theta,
                                      const VarianceRows& rows, HeteroWorkspace& work,
                                      const DerivativeOutputs& outputs, HeteroLikelihoodSums* likelihood,
                                      HeteroRowForms forms) {
  const auto n = static_cast<std::size_t>(s.ParameterCount());
  KESTREL_ASSERT(theta.size() == n);
  KESTREL_ASSERT(outputs.gradient.empty() || outputs.gradient.size() == n);
  KESTREL_ASSERT(outputs.outer_product.empty() || outputs.outer_product.size() == n * (n + 1) / 2);
  KESTREL_ASSERT(rows.count == 0 || rows.stride >= s.RowLength());
  DerivativeResult result;
  result.log_likelihood = MissingValue();
  std::fill(outputs.gradient.begin(), outputs.gradient.end(), 0.0);
  std::fill(outputs.outer_product.begin(), outputs.outer_product.end(), 0.0);
  HeteroPassTerms terms;
  if (!PassTermsAt(s, theta, terms)) return result;
  terms.score_capacity = outputs.score_rows.size() / (n + 1);
  KESTREL_ASSERT(work.score_row.size() >= n + 1);
  const HeteroRowReader reader(s, theta);
  const std::int32_t length = s.RowLength();
  HeteroLikelihoodSums sums;
  const bool exp_link = s.link == HeteroLink::kExp;
  // Two passes of an EXP model without XBETA take the values of whole
  // blocks of ordinary rows at once: the optimiser's (log L and the
  // gradient), and the one of the outer products without log L (the LM
  // test's and the covariance's). The block's terms judge a row by the
  // likelihood's limits too (it forms e^2 / h): a row within the
  // derivatives' limits only is read row by row, as any unusual row is.
  const bool common_block = terms.scale.v >= kExpScaleFloor * s.variance_floor_scale && exp_link &&
                            !s.xbeta && terms.score_capacity == 0;
  const bool block_terms = common_block && likelihood != nullptr && !outputs.gradient.empty() &&
                           outputs.outer_product.empty();
  const bool score_block_terms = common_block && likelihood == nullptr && !outputs.outer_product.empty();
  const HeteroBlockExponentials wanted{.minus_d = exp_link && (likelihood != nullptr || score_block_terms),
                                       .plus_d = exp_link};
  HeteroBlock block;
  HeteroExpBlockTerms block_values;
  const HeteroLanes lanes = LanesOf(forms);
  const bool four_rows = lanes.four;
  const HeteroExpBlockRowsAdder add_rows = HeteroExpBlockAdder(terms.k, terms.m, four_rows);
  const HeteroExpScoreRowsAdder add_scores = HeteroExpScoreAdder(terms.k, terms.m, four_rows);
  for (std::int64_t first = 0; first < rows.count; first += static_cast<std::int64_t>(kHeteroBlockRows)) {
    ReadHeteroBlock(reader, rows, length, first, wanted, lanes, block);
    if ((block_terms || score_block_terms) && block.exp_minus_d_ready && block.exp_d_ready &&
        FormHeteroExpBlockTerms(terms.scale, block, lanes, block_values)) {
      const bool added = block_terms ? AddHeteroExpBlock(terms, add_rows, block, block_values, rows, first,
                                                         outputs, *likelihood, sums, result)
                         : add_scores != nullptr
                             ? add_scores(block, block_values, rows.values + first * rows.stride,
                                          static_cast<std::size_t>(rows.stride), outputs, sums, result)
                             : AddHeteroExpScoreBlock(s, terms, block, block_values, rows, first, outputs,
                                                      work.score_row.data(), sums, result);
      if (!added) return result;
      continue;
    }
    for (std::size_t i = 0; i < block.count; ++i) {
      if (!block.used[i]) continue;
      if (!HeteroDerivativeRow(s, terms, block, i, rows.Row(first + static_cast<std::int64_t>(i), length),
                               outputs, work.score_row.data(), likelihood, sums, result)) {
        return result;
      }
    }
  }
  result.log_likelihood = HeteroLogLikelihood(s, terms.scale, result.scored_rows, sums);
  result.ok = std::isfinite(result.log_likelihood);
  if (!result.ok) result.log_likelihood = MissingValue();
  return result;
}

// The running sums of a likelihood evaluation with its fit statistics.
struct HeteroFinalSums {
  FitStatisticsAccumulator fit;
  HeteroMoments moments;
  double sse = 0;
  HeteroLikelihoodSums sums;
  std::int64_t used = 0;
};

#if defined(__x86_64__)
// The final evaluation's sums of a block of ordinary rows (AddHeteroFinalExpBlock
// with the final statistics) up to the last whole four, four rows at a time:
// each row's terms (|e|, its MAPE term, d, e^2/h; e^2, u^3, u^4) formed for
// four rows at once by the same operations, then turned into one vector a
// row, whose lanes are the seven sums, added row by row in order. A MAPE
// term a row leaves out is added as +0, which leaves its sum (never -0) as
// it was. The rows taken, or 0 with every sum as it was when a row would
// leave the moments missing or the sum of e^2/h reaches its limit (the row
// loop then judges each row).
__attribute__((target("avx2"))) std::size_t AddHeteroFinalExpRowsByFour(const HeteroSigmaTerms& scale,
                                                                        const HeteroBlock& block,
                                                                        const HeteroExpBlockTerms& terms,
                                                                        HeteroFinalSums& out) {
  if (!block.exp_minus_half_d_ready || !out.moments.Valid()) return 0;
  const FitStatisticsAccumulator::ResidualSums residual = out.fit.ResidualSumsSoFar();
  const HeteroMoments::Sums moments = out.moments.SumsSoFar();
  // (MAE's sum, MAPE's sum, the sum of d, the sum of e^2/h), (SSE, u^3, u^4, -)
  __m256d first = _mm256_set_pd(out.sums.q_sum, out.sums.sum_log_h, residual.mape_sum, residual.mae_sum);
  __m256d second = _mm256_set_pd(0.0, moments.s4, moments.s3, out.sse);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d square_limit = _mm256_set1_pd(kSquareLimit);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d abs_sigma = _mm256_set1_pd(scale.abs_sigma);
  __m256d loses_moments = _mm256_setzero_pd();
  std::int64_t mape_rows = 0;
  const std::size_t whole = block.count / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    const __m256d e = _mm256_loadu_pd(block.e.data() + i);
    const __m256d a = _mm256_andnot_pd(sign, e);
    const __m256d response = _mm256_andnot_pd(sign, _mm256_loadu_pd(block.y.data() + i));
    const __m256d in_mape = _mm256_cmp_pd(a, _mm256_mul_pd(square_limit, response), _CMP_LT_OQ);
    mape_rows += std::popcount(static_cast<unsigned>(_mm256_movemask_pd(in_mape)));
    const __m256d mape = _mm256_and_pd(_mm256_div_pd(a, response), in_mape);
    const __m256d u = _mm256_div_pd(_mm256_mul_pd(e, _mm256_loadu_pd(block.exp_minus_half_d.data() + i)),
                                    abs_sigma);
    const __m256d size = _mm256_andnot_pd(sign, u);
    loses_moments = _mm256_or_pd(
        loses_moments, _mm256_and_pd(_mm256_cmp_pd(size, one, _CMP_GT_OQ),
                                     _mm256_cmp_pd(size, _mm256_div_pd(square_limit, size), _CMP_GE_OQ)));
    const __m256d u2 = _mm256_mul_pd(u, u);
    const RowsOfFourLanes rows = RowsOfFour(a, mape, _mm256_loadu_pd(block.d.data() + i),
                                            _mm256_loadu_pd(terms.q.data() + i));
    const RowsOfFourLanes powers = RowsOfFour(_mm256_mul_pd(e, e), _mm256_mul_pd(u2, u),
                                              _mm256_mul_pd(u2, u2), _mm256_setzero_pd());
    first = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(first, rows.row0), rows.row1), rows.row2),
                          rows.row3);
    second = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(second, powers.row0), powers.row1), powers.row2),
        powers.row3);
  }
  alignas(32) std::array<double, 4> sums;
  alignas(32) std::array<double, 4> more;
  _mm256_store_pd(sums.data(), first);
  _mm256_store_pd(more.data(), second);
  // The sum of e^2/h only grows: below its limit at the end, it was below
  // it before each row.
  if (whole == 0 || _mm256_movemask_pd(loses_moments) != 0 || !(sums[3] < kSquareLimit)) return 0;
  out.fit.SetResidualSums({sums[0], residual.mae_count + static_cast<std::int64_t>(whole), sums[1],
                           residual.mape_count + mape_rows});
  out.sums = {sums[2], sums[3]};
  out.sse = more[0];
  out.moments.SetSums({more[1], more[2]});
  out.used += static_cast<std::int64_t>(whole);
  return whole;
}
#endif

// Adds the block's ordinary rows (`terms`) to the evaluation's sums row by
// row, as AddHeteroFinalRows does (an ordinary row passes each of
// AddLikelihoodRow's checks but that of the running sum, and its e^2 / h is
// that row's), four rows at a time where the processor and the rows allow;
// false where the evaluation fails.
bool AddHeteroFinalExpBlock(const HeteroSigmaTerms& scale, const HeteroBlock& block,
                            const HeteroExpBlockTerms& terms, bool final_statistics, bool four_rows,
                            HeteroFinalSums& out) {
  std::size_t first = 0;
#if defined(__x86_64__)
  if (four_rows && final_statistics) first = AddHeteroFinalExpRowsByFour(scale, block, terms, out);
#else
  static_cast<void>(four_rows);
#endif
  for (std::size_t i = first; i < block.count; ++i) {
    const double e = block.e[i];
    ++out.used;
    out.fit.AddTransformedResidual(e, block.y[i]);
    if (!(out.sums.q_sum < kSquareLimit)) return false;
    out.sums.sum_log_h += block.d[i];
    out.sums.q_sum += terms.q[i];
    if (final_statistics) {
      out.sse += e * e;
      const double exp_minus_half_d = block.exp_minus_half_d_ready ? block.exp_minus_half_d[i]
                                                                   : SafeExp(-0.5 * block.d[i]);
      out.moments.Add(e * exp_minus_half_d / scale.abs_sigma);
    }
  }
  return true;
}

// Adds the block's used rows to the evaluation's sums one by one, any link
// and any row; false where the evaluation fails.
bool AddHeteroFinalRows(const HeteroModelSettings& s, const HeteroSigmaTerms& scale, const HeteroBlock& block,
                        bool final_statistics, HeteroFinalSums& out) {
  const bool exp_link = s.link == HeteroLink::kExp;
  for (std::size_t i = 0; i < block.count; ++i) {
    if (!block.used[i]) continue;
    const HeteroRowIndex r = block.Index(i);
    ++out.used;
    out.fit.AddTransformedResidual(r.e, r.y);
    double h = 0;
    const double* exp_minus_d = block.exp_minus_d_ready ? &block.exp_minus_d[i] : nullptr;
    if (!AddLikelihoodRow(s, scale, r, exp_minus_d, out.sums, h)) return false;
    if (final_statistics) {
      out.sse += r.e * r.e;
      // u = e / sqrt(h), whatever the signs of sigma and d.
      if (exp_link) {
        const double exp_minus_half_d = block.exp_minus_half_d_ready ? block.exp_minus_half_d[i]
                                                                     : SafeExp(-0.5 * r.d);
        out.moments.Add(r.e * exp_minus_half_d / scale.abs_sigma);
      } else {
        out.moments.Add(r.e / std::sqrt(h));
      }
    }
  }
  return true;
}

// log L and the statistics from the evaluation's sums over every row.
HeteroLikelihoodResult FinishHeteroEvaluation(const HeteroModelSettings& s, const HeteroSigmaTerms& scale,
                                              bool final_statistics, const HeteroFinalSums& in) {
  HeteroLikelihoodResult result;
  const double log_likelihood = HeteroLogLikelihood(s, scale, in.used, in.sums);
  if (!std::isfinite(log_likelihood)) return FailedHetero();
  result.log_likelihood = log_likelihood;
  result.ok = true;
  result.statistics = in.fit.Finish(in.used, in.sums.q_sum, false);
  if (final_statistics) {
    FitStatistics& f = result.statistics;
    f.sse = in.sse;
    f.mse = in.used > 0 ? in.sse / static_cast<double>(in.used) : 0.0;
    in.moments.Finish(in.used, in.sums.q_sum, f);
  }
  return result;
}

// Whether an evaluation of log L takes a block's terms (when its rows are
// all ordinary): EXP without XBETA, sigma^2 above its floor.
bool HeteroEvaluationTakesBlockTerms(const HeteroModelSettings& s, const HeteroSigmaTerms& scale) {
  return s.link == HeteroLink::kExp && !s.xbeta && scale.v >= kExpScaleFloor * s.variance_floor_scale;
}

// The block's used rows one by one into the outputs of a derivative pass
// without log L, as HeteroDerivativePass takes them; false where a row
// fails the pass.
bool AddHeteroDerivativeRows(const HeteroModelSettings& s, const HeteroPassTerms& terms,
                             const HeteroBlock& block, const VarianceRows& rows, std::int64_t first,
                             const DerivativeOutputs& outputs, double* own_row, HeteroLikelihoodSums& sums,
                             DerivativeResult& result) {
  for (std::size_t i = 0; i < block.count; ++i) {
    if (!block.used[i]) continue;
    if (!HeteroDerivativeRow(s, terms, block, i,
                             rows.Row(first + static_cast<std::int64_t>(i), s.RowLength()), outputs, own_row,
                             nullptr, sums, result)) {
      return false;
    }
  }
  return true;
}

}  // namespace

HeteroLikelihoodResult EvaluateHeteroLikelihood(const HeteroModelSettings& s, std::span<const double> theta,
                                                const VarianceRows& rows, bool final_statistics,
                                                HeteroRowForms forms) {
  KESTREL_ASSERT(theta.size() == static_cast<std::size_t>(s.ParameterCount()));
  KESTREL_ASSERT(rows.count == 0 || rows.stride >= s.RowLength());
  const double sigma = theta[static_cast<std::size_t>(s.SigmaPosition())];
  if (!ScaleInBlockRange(sigma)) return FailedHetero();
  const HeteroSigmaTerms scale{sigma, sigma * sigma, std::abs(sigma)};
  const HeteroRowReader reader(s, theta);
  HeteroFinalSums final_sums;
  const std::int32_t length = s.RowLength();
  const bool exp_link = s.link == HeteroLink::kExp;
  // A block of ordinary rows (every row used, every quotient an ordinary
  // one) takes its e^2 / h from the block's terms, as the optimiser's pass
  // does; any other block is read row by row.
  const bool block_terms = HeteroEvaluationTakesBlockTerms(s, scale);
  const HeteroBlockExponentials wanted{
      .minus_d = exp_link, .plus_d = block_terms, .minus_half_d = exp_link && final_statistics};
  HeteroBlock block;
  HeteroExpBlockTerms block_values;
  const HeteroLanes lanes = LanesOf(forms);
  const bool four_rows = lanes.four;
  for (std::int64_t first = 0; first < rows.count; first += static_cast<std::int64_t>(kHeteroBlockRows)) {
    ReadHeteroBlock(reader, rows, length, first, wanted, lanes, block);
    const bool ordinary = block_terms && block.exp_minus_d_ready && block.exp_d_ready &&
                          FormHeteroExpBlockTerms(scale, block, lanes, block_values);
    const bool added = ordinary ? AddHeteroFinalExpBlock(scale, block, block_values, final_statistics,
                                                         four_rows, final_sums)
                                : AddHeteroFinalRows(s, scale, block, final_statistics, final_sums);
    if (!added) return FailedHetero();
  }
  return FinishHeteroEvaluation(s, scale, final_statistics, final_sums);
}

HeteroEstimatesPass EvaluateHeteroAtEstimates(const HeteroModelSettings& s, std::span<const double> theta,
                                              const VarianceRows& rows, HeteroWorkspace& work,
                                              const DerivativeOutputs& outputs, HeteroRowForms forms) {
  const auto n = static_cast<std::size_t>(s.ParameterCount());
  KESTREL_ASSERT(theta.size() == n);
  KESTREL_ASSERT(outputs.gradient.size() == n && outputs.outer_product.size() == n * (n + 1) / 2 &&
                 outputs.score_rows.empty());
  KESTREL_ASSERT(rows.count == 0 || rows.stride >= s.RowLength());
  KESTREL_ASSERT(work.score_row.size() >= n + 1);
  HeteroEstimatesPass both;
  both.evaluation = FailedHetero();
  both.derivatives.log_likelihood = MissingValue();
  std::fill(outputs.gradient.begin(), outputs.gradient.end(), 0.0);
  std::fill(outputs.outer_product.begin(), outputs.outer_product.end(), 0.0);
  HeteroPassTerms terms;
  if (!PassTermsAt(s, theta, terms)) return both;
  const HeteroRowReader reader(s, theta);
  const std::int32_t length = s.RowLength();
  const bool exp_link = s.link == HeteroLink::kExp;
  // The two passes take a block's terms under the same condition (the
  // derivative pass keeps no score rows here), and each exponential either
  // pass reads is formed once: a block's values are the same bits whichever
  // other exponentials it forms.
  const bool block_terms = HeteroEvaluationTakesBlockTerms(s, terms.scale);
  const HeteroBlockExponentials wanted{.minus_d = exp_link, .plus_d = exp_link, .minus_half_d = exp_link};
  HeteroBlock block;
  HeteroExpBlockTerms block_values;
  HeteroFinalSums final_sums;
  HeteroLikelihoodSums sums;
  DerivativeResult& result = both.derivatives;
  bool evaluation_ok = true;
  bool derivatives_ok = true;
  const HeteroLanes lanes = LanesOf(forms);
  const bool four_rows = lanes.four;
  const HeteroExpScoreRowsAdder add_scores = HeteroExpScoreAdder(terms.k, terms.m, four_rows);
  for (std::int64_t first = 0; first < rows.count; first += static_cast<std::int64_t>(kHeteroBlockRows)) {
    ReadHeteroBlock(reader, rows, length, first, wanted, lanes, block);
    const bool ordinary = block_terms && block.exp_minus_d_ready && block.exp_d_ready &&
                          FormHeteroExpBlockTerms(terms.scale, block, lanes, block_values);
    if (evaluation_ok) {
      evaluation_ok = ordinary ? AddHeteroFinalExpBlock(terms.scale, block, block_values, true, four_rows,
                                                        final_sums)
                               : AddHeteroFinalRows(s, terms.scale, block, true, final_sums);
    }
    if (derivatives_ok) {
      const double* values = rows.values + first * rows.stride;
      derivatives_ok = !ordinary ? AddHeteroDerivativeRows(s, terms, block, rows, first, outputs,
                                                           work.score_row.data(), sums, result)
                       : add_scores != nullptr
                           ? add_scores(block, block_values, values, static_cast<std::size_t>(rows.stride),
                                        outputs, sums, result)
                           : AddHeteroExpScoreBlock(s, terms, block, block_values, rows, first, outputs,
                                                    work.score_row.data(), sums, result);
    }
    if (!evaluation_ok && !derivatives_ok) return both;
  }
  if (evaluation_ok) both.evaluation = FinishHeteroEvaluation(s, terms.scale, true, final_sums);
  if (derivatives_ok) {
    result.log_likelihood = HeteroLogLikelihood(s, terms.scale, result.scored_rows, sums);
    result.ok = std::isfinite(result.log_likelihood);
    if (!result.ok) result.log_likelihood = MissingValue();
  }
  return both;
}

DerivativeResult ComputeHeteroDerivatives(const HeteroModelSettings& s, std::span<const double> theta,
                                          const VarianceRows& rows, HeteroWorkspace& work,
                                          const DerivativeOutputs& outputs, HeteroRowForms forms) {
  return HeteroDerivativePass(s, theta, rows, work, outputs, nullptr, forms);
}

HeteroLikelihoodAndGradient ComputeHeteroLikelihoodAndGradient(
    const HeteroModelSettings& s, std::span<const double> theta, const VarianceRows& rows,
    HeteroWorkspace& work, std::span<double> gradient, HeteroRowForms forms) {
  HeteroLikelihoodAndGradient both;
  HeteroLikelihoodSums sums;
  const DerivativeResult pass = HeteroDerivativePass(s, theta, rows, work, {gradient, {}, {}}, &sums, forms);
  if (!pass.ok) return both;
  const double sigma = theta[static_cast<std::size_t>(s.SigmaPosition())];
  const HeteroSigmaTerms scale{sigma, sigma * sigma, std::abs(sigma)};
  const double log_likelihood = HeteroLogLikelihood(s, scale, pass.scored_rows, sums);
  if (!std::isfinite(log_likelihood)) return both;
  both.log_likelihood = log_likelihood;
  both.ok = true;
  return both;
}

bool HeteroFourRowFormsRun() { return LanesOf(HeteroRowForms::kFastest).four; }

bool HeteroEightRowFormsRun() { return LanesOf(HeteroRowForms::kFastest).eight; }

}  // namespace kestrel::variance
