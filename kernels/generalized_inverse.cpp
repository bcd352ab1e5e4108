#include "kernels/generalized_inverse.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "kernels/kernel_reporting.h"
#include "kernels/packed_storage.h"
#include "kernels/singular_value.h"
#include "kernels/sweep_select_pivots.h"
#include "kernels/sweep_step.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_message.h"

namespace kestrel {
namespace {

inline std::size_t GinvRowStart(std::size_t i) noexcept { return i * (i + 1) / 2; }
inline std::size_t GinvDiagonal(std::size_t i) noexcept { return GinvRowStart(i) + i; }

// e^x for the determinant: exponents below this give 0, tiny ones give 1.
constexpr double kSmallestExponent = -708.3964185;
constexpr double kNegligibleExponent = 2.710505e-20;

double DeterminantFromExponent(double exponent) noexcept {
  if (exponent > kLargestDeterminantExponent) return DBL_MAX;
  if (exponent < kSmallestExponent) return 0.0;
  if (std::fabs(exponent) < kNegligibleExponent) return 1.0;
  return std::exp(exponent);
}

// Print option: list the matrix, then bring it to correlation form. Scale
// factors are taken for every row, the trailing ones included, so that all
// rows are scaled consistently. An index whose scale is too small to keep
// drops out whole, its column as well as its row: a zero diagonal with
// nonzero cross products (the intercept a caller keeps out of the sweep)
// would otherwise be divided by 0 into the overflow guard's range, and the
// whole inversion refused.
void PrintAndScaleToCorrelation(std::span<double> a, int n, const InverseLabelSource& labels, double* scale) {
  const auto order = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < order; ++i) scale[i] = std::sqrt(std::max(0.0, a[GinvDiagonal(i)]));
  PrintKernelMatrix(a, n, labels.labels, labels.column_width, labels.decimals,
                    CatalogueTextView(labels.title));
  const auto kept = [scale](std::size_t i) { return scale[i] > kInverseSmallestKept; };
  for (std::size_t i = 0; i < order; ++i) {
    double* row = a.data() + GinvRowStart(i);
    for (std::size_t j = 0; j <= i; ++j) {
      row[j] = kept(i) && kept(j) ? GuardedDivide(row[j], scale[i] * scale[j]) : 0.0;
    }
  }
}

// Sweep path: returns the rank; *log_pivots receives the sum of the
// logarithms of the pivots when asked for.
int InvertBySweep(std::span<double> a, std::span<const char> candidates, int m, int n,
                  PackedInverseWorkspace& ws, double* log_pivots) {
  const auto leading = static_cast<std::size_t>(m);
  const auto order = static_cast<std::size_t>(n);
  std::span<char> status(ws.status, order);
  if (!candidates.empty()) {
    for (std::size_t i = 0; i < leading; ++i) {
      if (candidates[i] != kSweepSwept) status[i] = kSweepExcluded;
    }
  }
  const std::size_t letter_count = static_cast<std::size_t>(
      std::find(ws.option_letters, ws.option_letters + 3, '\0') - ws.option_letters);
  const std::string_view letters(ws.option_letters, letter_count);
  SweepSelectPivots(a, 0, m - 1, n, status, {ws.work + 2 * order, order}, {ws.work, order}, ws.tolerance,
                    log_pivots, SweepOptions::FromLetters(letters));
  const auto unswept = std::count_if(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(leading),
                                     [](char c) { return c != kSweepSwept; });
  return m - static_cast<int>(unswept);
}

// Undoes the scaling by d according to what each element has become.
void UnscaleSweptMatrix(std::span<double> a, int m, int n, const char* status, double d) {
  const auto leading = static_cast<std::size_t>(m);
  const auto order = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < leading; ++i) {
    double* row = a.data() + GinvRowStart(i);
    const bool row_swept = status[i] == kSweepSwept;
    for (std::size_t j = 0; j <= i; ++j) {
      const bool column_swept = status[j] == kSweepSwept;
      if (row_swept && column_swept) {
        row[j] = GuardedDivide(row[j], d);  // inverse elements
      } else if (!row_swept && !column_swept) {
        row[j] = d * row[j];  // residual cross products
      }                       // mixed pairs are coefficients and carry no scale
    }
  }
  for (std::size_t t = leading; t < order; ++t) {
    double* row = a.data() + GinvRowStart(t);
    for (std::size_t j = 0; j < leading; ++j) {
      if (status[j] != kSweepSwept) row[j] = d * row[j];
    }
    for (std::size_t j = leading; j <= t; ++j) row[j] = d * row[j];
  }
}

// SVD path: Moore-Penrose inverse of the leading block, trailing rows carried.
// Returns the rank (0 when the decomposition fails).
int InvertBySingularValues(std::span<double> a, int m, int n, PackedInverseWorkspace& ws) {
  const auto leading = static_cast<std::size_t>(m);
  const auto order = static_cast<std::size_t>(n);
  const std::span<double> u(ws.svd_area, leading * leading);
  const std::span<double> v(ws.svd_area + leading * leading, leading * leading);
  const std::span<double> s(ws.work, leading);
  const std::span<double> scratch(ws.work + leading, leading);
  char* status = ws.status;

  for (std::size_t i = 0; i < leading; ++i) {
    for (std::size_t j = 0; j < leading; ++j) {
      u[i * leading + j] = a[static_cast<std::size_t>(PackedIndex(static_cast<int>(i), static_cast<int>(j)))];
    }
  }
  if (SingularValueDecomposition(m, m, u, v, s, scratch) != 0) {
    // No usable decomposition: nothing is inverted and nothing counts.
    std::fill_n(status, leading, kSweepNotSwept);
    return 0;
  }

  const double threshold = m > 0 ? std::max(kInverseSmallestKept,
                                            static_cast<double>(m) * kSvdRelativeThreshold * s[0])
                                 : kInverseSmallestKept;
  int rank = m;
  for (std::size_t k = 0; k < leading; ++k) {
    if (s[k] <= threshold) {
      s[k] = 0.0;
      status[k] = kSweepNotSwept;
      --rank;
    } else {
      s[k] = 1.0 / s[k];
      status[k] = kSweepSwept;
    }
  }
  for (std::size_t i = 0; i < leading; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      a[GinvRowStart(i) + j] = WeightedDotProduct(u.subspan(i * leading, leading), s,
                                                  v.subspan(j * leading, leading));
    }
  }

  if (m < n) {
    // Save the trailing rows' cross products with the leading block (the
    // decomposition's U is no longer needed).
    const std::span<const double> g = a.first(PackedSize(m));
    double* saved = ws.svd_area;
    for (std::size_t t = leading; t < order; ++t) {
      std::copy_n(a.data() + GinvRowStart(t), leading, saved + (t - leading) * leading);
    }
    // Coefficients: G b_t.
    for (std::size_t t = leading; t < order; ++t) {
      const std::span<const double> b_t(saved + (t - leading) * leading, leading);
      for (std::size_t j = 0; j < leading; ++j) ws.work[j] = PackedRowDot(g, static_cast<int>(j), b_t);
      std::copy_n(ws.work, leading, a.data() + GinvRowStart(t));
    }
    // Residual cross products: A(t,t') - b_t . (G b_t').
    for (std::size_t t = leading; t < order; ++t) {
      const std::span<const double> b_t(saved + (t - leading) * leading, leading);
      for (std::size_t t2 = leading; t2 <= t; ++t2) {
        a[GinvRowStart(t) + t2] -= DotProductChecked(b_t, {a.data() + GinvRowStart(t2), leading});
      }
    }
  }
  return rank;
}

}  // namespace

double GuardedDivide(double x, double y) noexcept {
  if (y >= 1.0 || std::fabs(x) < y * kGuardedQuotientBound) return x / y;
  if (x > 0.0) return kGuardedQuotientBound;
  if (x < 0.0) return -kGuardedQuotientBound;
  return 0.0;
}

int PackedGeneralInverse(std::span<double> packed, std::span<const char> candidates, int m, int n,
                         PackedInverseWorkspace& ws) {
  if (n > ws.capacity) return 1;
  if (ws.svd_flag != 0 && ws.svd_area == nullptr) {
    ws.rank = 0;  // a singular value workspace without its area cannot serve
    return 1;
  }
  const auto order = static_cast<std::size_t>(std::max(n, 0));
  const std::span<double> a = packed.first(PackedSize(n));
  const bool svd_path = ws.svd_flag != 0;
  double* reference = ws.work + 2 * order;

  if (ws.print_flag != 0 && ws.scale_flag != 0 && ws.labels != nullptr) {
    PrintAndScaleToCorrelation(a, n, *ws.labels, reference);
  }

  double d = 0.0;
  for (std::size_t i = 0; i < order; ++i) d += std::fabs(a[GinvDiagonal(i)]);

  if (!svd_path) {
    if (d != 0.0) {
      for (double& element : a) element = GuardedDivide(element, d);
    }
    for (std::size_t i = 0; i < order; ++i) {
      const double diagonal = a[GinvDiagonal(i)];
      reference[i] = std::fabs(diagonal) < kInverseSmallestKept ? 0.0 : diagonal;
    }
  }

  if (n >= 1 && std::fabs(a[static_cast<std::size_t>(MaxAbsIndex(a))]) > kInverseOverflowGuard) {
    // Too large to invert: report no rank rather than leave a stale one.
    ws.rank = 0;
    return 1;
  }

  int rank = 0;
  double log_pivots = 0.0;
  if (!svd_path) {
    rank = InvertBySweep(a, candidates, m, n, ws, ws.determinant_flag != 0 ? &log_pivots : nullptr);
  } else {
    rank = InvertBySingularValues(a, m, n, ws);
  }

  if (ws.determinant_flag != 0) {
    if (!svd_path) {
      const double exponent = d != 0.0 ? static_cast<double>(m) * std::log(d) + log_pivots : 0.0;
      ws.determinant = DeterminantFromExponent(exponent);
    } else {
      ws.determinant = d != 0.0 ? MissingValue() : 1.0;
    }
  }

  if (!svd_path) UnscaleSweptMatrix(a, m, n, ws.status, d);
  ws.rank = rank;
  return 0;
}

}  // namespace kestrel
