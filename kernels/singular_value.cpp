/*
 * Factors a dense matrix in place through three stages that share the arrays a, v, s and e. The
 * first reduces the matrix to a bidiagonal one, with its diagonal in s and its superdiagonal in e,
 * and builds the two orthogonal factors in a and v. The second drives e to negligible size by
 * plane rotations and applies each rotation to the columns of a or v as well; its tolerance comes
 * from the norm the first stage returns. The last fixes signs and order, and runs only when the
 * second reports success.
 */
#include "kernels/singular_value.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

// Components of a singular vector at or below n times this are set to 0.
constexpr double kVectorZeroPerOrder = machine::kUnitRoundoffTimes1e2Decimal;
// Sign decisions and sort ties use the square root of 2^-53 as margin.
constexpr double kSignMargin = machine::kRootUnitRoundoffDecimal;

// Row-major view of an m x n (or n x n) matrix.
struct DenseView {
  double* data;
  int cols;
  // The row index is widened before the multiplication, so a large matrix does not overflow int.
  double& operator()(int r, int c) const noexcept { return data[static_cast<std::ptrdiff_t>(r) * cols + c]; }
  // Stepping the result by cols runs down the column, stepping it by 1 runs along the row; both
  // uses occur below.
  double* column(int r, int c) const noexcept { return &(*this)(r, c); }
};

// g by the sign rule of the Householder step: the opposite sign of f.
inline double HouseholderRoot(double f, double q) noexcept { return f >= 0.0 ? -std::sqrt(q) : std::sqrt(q); }

// sqrt(a^2 + b^2) without overflow; 0 when both are negligible.
inline double Hypotenuse(double a, double b) noexcept {
  const double abs_a = std::fabs(a);
  const double abs_b = std::fabs(b);
  if (abs_a > abs_b) {
    // Dividing the smaller by the larger keeps the ratio at most 1, so its square cannot overflow:
    // for 3 and 4 the ratio is 0.75 and the result 4 * sqrt(1.5625) = 5.
    const double ratio = b / a;
    return abs_a * std::sqrt(1.0 + ratio * ratio);
  }
  if (abs_b > kSvdTiny) {
    const double ratio = a / b;
    return abs_b * std::sqrt(1.0 + ratio * ratio);
  }
  return 0.0;
}

// A rotation (c, s) = (f/z, h/z), or the identity when z is negligible.
inline void RotationFrom(double f, double h, double z, double& c, double& s) noexcept {
  if (z > kSvdTiny) {
    c = f / z;
    s = h / z;
  } else {
    c = 1.0;
    s = 0.0;
  }
}

}  // namespace

double Bidiagonalize(int m, int n, std::span<double> a_data, std::span<double> v_data, std::span<double> s,
                     std::span<double> e) {
  const DenseView a{a_data.data(), n};
  const DenseView v{v_data.data(), n};
  double g = 0.0;
  double scale = 0.0;
  double norm = 0.0;

  for (int i = 0; i < n; ++i) {
    // scale and g still hold the row step of the previous pass, so e[i] couples columns i - 1 and
    // i. Both start at 0, which makes e[0] zero.
    e[i] = scale * g;

    // Column step: annihilate column i below the diagonal.
    const int column_length = m - i;
    scale = column_length > 0 ? AbsSumChecked(a.column(i, i), n, column_length) : 0.0;
    if (scale <= kSvdTiny) {
      scale = 0.0;
      g = 0.0;
    } else {
      double q = 0.0;
      for (int r = i; r < m; ++r) {
        // Dividing by the sum of magnitudes keeps the squares in q from overflowing. A column (3,
        // 4) has scale 7 and q = 25/49, so g = -5/7 and s[i] becomes -5.
        a(r, i) /= scale;
        q += a(r, i) * a(r, i);
      }
      const double f = a(i, i);
      g = HouseholderRoot(f, q);
      // With g opposite in sign to f, f - g cannot cancel. As q equals g * g, h is g * (f - g), a
      // form the accumulation loops rely on to rebuild it from stored values.
      const double h = f * g - q;
      a(i, i) = f - g;
      if (std::fabs(h) > kSvdTiny) {
        for (int j = i + 1; j < n; ++j) {
          const double t = StridedDotProductChecked(a.column(i, i), n, a.column(i, j), n, column_length) / h;
          StridedAxpyChecked(a.column(i, j), n, a.column(i, i), n, column_length, t);
        }
      }
    }
    // Puts the stored reflector back in the units of A; with scale 0 it clears the negligible
    // column instead.
    for (int r = i; r < m; ++r) a(r, i) *= scale;
    s[i] = scale * g;

    // Row step: annihilate row i right of the superdiagonal.
    if (i < m && i + 1 < n) {
      scale = 0.0;
      for (int k = i + 1; k < n; ++k) scale += std::fabs(a(i, k));
      if (scale <= kSvdTiny) {
        scale = 0.0;
        g = 0.0;
      } else {
        double q = 0.0;
        for (int k = i + 1; k < n; ++k) {
          a(i, k) /= scale;
          q += a(i, k) * a(i, k);
        }
        const double f = a(i, i + 1);
        g = HouseholderRoot(f, q);
        const double h = f * g - q;
        a(i, i + 1) = f - g;
        const auto tail = static_cast<std::size_t>(n - i - 1);
        if (std::fabs(h) > kSvdTiny) {
          // The unused tail of e serves as scratch for the reflector divided by h; later passes
          // overwrite these entries with the real superdiagonal.
          for (int k = i + 1; k < n; ++k) e[k] = a(i, k) / h;
          const std::span<const double> row_i(a.column(i, i + 1), tail);
          const std::span<const double> e_tail(e.data() + i + 1, tail);
          for (int j = i + 1; j < m; ++j) {
            const std::span<double> row_j(a.column(j, i + 1), tail);
            AxpyInPlaceChecked(row_j, e_tail, DotProduct(row_j, row_i));
          }
        }
        for (int k = i + 1; k < n; ++k) a(i, k) *= scale;
      }
    } else {
      // No row step was made, so the next e must be 0; after the last column this also gives the
      // loop over V its starting g of 0.
      scale = 0.0;
      g = 0.0;
    }
    // Column i of the bidiagonal matrix holds just s[i] and e[i], so this is its largest absolute
    // column sum.
    norm = std::max(norm, std::fabs(s[i]) + std::fabs(e[i]));
  }

  // Accumulate the right transformations into V.
  const int min_mn = std::min(m, n);
  // Running backwards means that only the block below and right of i is filled when reflector i is
  // applied. Column i briefly holds the reflector divided by h = t * g, then is reset to a unit
  // vector.
  for (int i = n - 1; i >= 0; --i) {
    const int tail = n - i - 1;
    if (i < min_mn && std::fabs(g) > kSvdTiny) {
      const double t = i + 1 < n ? a(i, i + 1) : 0.0;
      for (int j = i + 1; j < n; ++j) {
        // Double division avoids an underflowing product t g.
        if (std::fabs(t) > kSvdTiny) {
          v(j, i) = (a(i, j) / t) / g;
        } else if (std::fabs(g * t) > kSvdTiny) {
          v(j, i) = a(i, j) / (g * t);
        } else {
          v(j, i) = 0.0;
        }
      }
      const std::span<const double> row_i(a.column(i, i + 1), static_cast<std::size_t>(tail));
      for (int j = i + 1; j < n; ++j) {
        const double q = StridedDotProduct(v.column(i + 1, j), n, row_i);
        StridedAxpyChecked(v.column(i + 1, j), n, v.column(i + 1, i), n, tail, q);
      }
    }
    for (int j = i + 1; j < n; ++j) {
      v(i, j) = 0.0;
      v(j, i) = 0.0;
    }
    v(i, i) = 1.0;
    // Row step i - 1 produced e[i], so this is the g that the next pass needs.
    g = e[i];
  }

  // Accumulate the left transformations into A, which becomes U.
  for (int i = min_mn - 1; i >= 0; --i) {
    g = s[i];
    // Overwrites the row reflectors, which is why V has to be accumulated first. When m < n it
    // also leaves columns m and up at zero.
    for (int j = i + 1; j < n; ++j) a(i, j) = 0.0;
    if (std::fabs(g) > kSvdTiny) {
      const double pivot = a(i, i);
      for (int j = i + 1; j < min_mn; ++j) {
        const double q = StridedDotProductChecked(a.column(i + 1, i), n, a.column(i + 1, j), n, m - i - 1);
        double f = 0.0;
        if (std::fabs(pivot) > kSvdTiny) {
          f = (q / pivot) / g;
        } else if (std::fabs(pivot) < 1.0 && std::fabs(g * pivot) > kSvdTiny) {
          f = q / (g * pivot);
        }
        StridedAxpyChecked(a.column(i, j), n, a.column(i, i), n, m - i, f);
      }
      // Adding 1 on the diagonal afterwards completes the column. For (3, 4) the reflector is (8,
      // 4) and g is -5, giving (-1.6 + 1, -0.8) = (-0.6, -0.8), and -5 times that is (3, 4) again.
      for (int r = i; r < m; ++r) a(r, i) /= g;
    } else {
      for (int r = i; r < m; ++r) a(r, i) = 0.0;
    }
    a(i, i) += 1.0;
  }
  return norm;
}

int DiagonalizeBidiagonal(int m, int n, std::span<double> a_data, std::span<double> v_data,
                          std::span<double> s, std::span<double> e, double norm) {
  const DenseView u{a_data.data(), n};
  const DenseView v{v_data.data(), n};
  const double tol = static_cast<double>(std::max(m, n)) * kSvdEpsilon * norm;

  for (int k = n - 1; k >= 0; --k) {
    int iterations = 0;
    while (true) {
      // Split test: find l such that e_l is negligible, or s_(l-1) is and
      // e_l must be cancelled first. e_0 is always 0.
      int l = k;
      bool cancel = false;
      for (; l >= 0; --l) {
        if (l == 0 || std::fabs(e[l]) <= tol) break;
        if (std::fabs(s[l - 1]) <= tol) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        // Starting from c = 0 and sn = 1 removes e[l] at once and carries it as f along row l - 1,
        // where each rotation against row i shrinks it until it is negligible or k is passed.
        double c = 0.0;
        double sn = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = sn * e[i];
          e[i] = c * e[i];
          if (std::fabs(f) <= tol) break;
          const double g = s[i];
          // ~k equals -(k + 1), so k = 2 gives -3 and even k = 0 gives -1, distinct from success.
          if (std::fabs(f) <= std::fabs(g) && std::fabs(g) <= kSvdTiny) return ~k;
          const double h = Hypotenuse(f, g);
          if (h == 0.0) return ~k;
          s[i] = h;
          c = g / h;
          sn = -f / h;
          PlaneRotation(u.column(0, l - 1), n, u.column(0, i), n, m, c, sn);
        }
      }

      double z = s[k];
      if (l == k) {
        // Negating s[k] together with column k of V leaves the product U diag(s) V' unchanged.
        if (z < 0.0) {
          s[k] = -z;
          for (int r = 0; r < n; ++r) v(r, k) = -v(r, k);
        }
        break;
      }
      if (iterations >= kSvdMaxIterations) return ~k;
      ++iterations;

      // Shift from the trailing 2 x 2 block.
      double x = s[l];
      // l < k here, so k - 1 is a valid index. The split loop moved past s[l] and s[k - 1] only
      // after testing them against tol, and both serve as divisors below.
      double y = s[k - 1];
      double g = e[k - 1];
      double h = e[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      double w;
      if (std::fabs(f) <= 1.0) {
        // Adding the root with the sign of f avoids cancellation: f = 0.75 gives 2 and f = -0.75
        // gives -2. The other branch computes the same value without squaring a large f.
        w = f >= 0.0 ? f + std::sqrt(f * f + 1.0) : f - std::sqrt(f * f + 1.0);
      } else {
        const double inverse = 1.0 / f;
        w = f + f * std::sqrt(1.0 + inverse * inverse);
      }
      f = ((x - z) * (x + z) + h * (y / w - h)) / x;

      // Implicit QR sweep chasing the bulge from l to k.
      double c = 1.0;
      double sn = 1.0;
      // Each pass rotates columns j and i of V to absorb the bulge h into e[j], then the same
      // columns of U to absorb the new bulge into s[j]. With c = sn = 1 the first pass takes e[l +
      // 1] unaltered into both g and h.
      for (int j = l; j < k; ++j) {
        const int i = j + 1;
        g = e[i];
        y = s[i];
        h = sn * g;
        g = c * g;
        z = Hypotenuse(f, h);
        e[j] = z;
        RotationFrom(f, h, z, c, sn);
        f = x * c + g * sn;
        g = g * c - x * sn;
        h = y * sn;
        y = y * c;
        PlaneRotation(v.column(0, j), n, v.column(0, i), n, n, c, sn);
        z = Hypotenuse(f, h);
        s[j] = z;
        RotationFrom(f, h, z, c, sn);
        f = c * g + sn * y;
        x = c * y - sn * g;
        PlaneRotation(u.column(0, j), n, u.column(0, i), n, m, c, sn);
      }
      // The first pass stored its z in e[l], which lies outside the active block, so it is cleared
      // here.
      e[l] = 0.0;
      e[k] = f;
      s[k] = x;
    }
  }
  const double residual = MaxAbsValue(e.first(static_cast<std::size_t>(n)));
  return residual > std::sqrt(tol) ? 1 : 0;
}

void NormalizeSingularVectors(int m, int n, std::span<double> u_data, std::span<double> v_data,
                              std::span<double> s) {
  const DenseView u{u_data.data(), n};
  const DenseView v{v_data.data(), n};
  const double zero_limit = static_cast<double>(n) * kVectorZeroPerOrder;

  for (int k = 0; k < n; ++k) {
    double sum = 0.0;
    for (int r = 0; r < m; ++r) {
      if (std::fabs(u(r, k)) <= zero_limit) u(r, k) = 0.0;
      sum += u(r, k);
    }
    for (int r = 0; r < n; ++r) {
      if (std::fabs(v(r, k)) <= zero_limit) v(r, k) = 0.0;
      sum += v(r, k);
    }
    if (std::fabs(sum) < kSignMargin) {
      // The components cancel: the first clearly largest one decides.
      double chosen = 0.0;
      double bar = kSignMargin;
      auto consider = [&](double value) {
        // A later component must beat the chosen one by the margin, so of 0.5 and -0.5 the first
        // decides and rounding noise cannot flip the sign.
        if (std::fabs(value) > bar) {
          chosen = value;
          bar = std::fabs(value) + kSignMargin;
        }
      };
      for (int r = 0; r < m; ++r) consider(u(r, k));
      for (int r = 0; r < n; ++r) consider(v(r, k));
      sum = chosen;
    }
    if (sum < 0.0) {
      for (int r = 0; r < m; ++r) u(r, k) = -u(r, k);
      for (int r = 0; r < n; ++r) v(r, k) = -v(r, k);
    }
  }

  // Selection sort into descending order; equal values keep their order.
  for (int j = 0; j + 1 < n; ++j) {
    int largest = j + 1;
    for (int t = j + 2; t < n; ++t) {
      if (s[t] > s[largest]) largest = t;
    }
    if (!(s[largest] > s[j])) continue;
    std::swap(s[j], s[largest]);
    // Both vectors move with their value. Values (1, 3, 2) become (3, 1, 2), then (3, 2, 1).
    for (int r = 0; r < m; ++r) std::swap(u(r, j), u(r, largest));
    for (int r = 0; r < n; ++r) std::swap(v(r, j), v(r, largest));
  }
}

int SingularValueDecomposition(int m, int n, std::span<double> a, std::span<double> v, std::span<double> s,
                               std::span<double> e) {
  const double norm = Bidiagonalize(m, n, a, v, s, e);
  const int result = DiagonalizeBidiagonal(m, n, a, v, s, e, norm);
  if (result != 0) return result;
  NormalizeSingularVectors(m, n, a, v, s);
  return 0;
}

}  // namespace kestrel
