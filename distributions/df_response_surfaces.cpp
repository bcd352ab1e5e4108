/*
 * Clamps a Dickey-Fuller statistic, picks a coefficient block by sample size and by the piece of
 * the range it falls in, and evaluates a normal score that Covered turns into a probability. Small
 * samples read a row fitted for that one n, while larger ones share a block whose extra
 * coefficient groups are weighted by a factor that shrinks as n grows. Such a block is one flat
 * array, so an offset like c + 8 must equal the number of coefficients read before it, and a
 * change of degree moves every later offset. Nothing is kept between calls.
 */
#include "distributions/df_response_surfaces.h"

#include <algorithm>
#include <cmath>

#include "distributions/df_surface_coefficients.h"
#include "distributions/df_surface_large_sample.h"
#include "distributions/probabilities.h"

namespace kestrel {

namespace {

namespace dfc = df_surface_coefficients;

constexpr int kCoveredPeriod = 1;
// Lies outside [0, 1], so it cannot be mistaken for a value of Phi.
constexpr double kNotAProbability = -1.0;

// 1 + d_0 u^2 + d_1 u^4 + ... (count even powers from u^2).
double EvenDenominator(const double* d, int count, double u) {
  // With count 3 and u = 2, w is 4 and the result is 1 + 4 d_0 + 16 d_1 + 64 d_2.
  const double w = u * u;
  return 1.0 + w * EvalPolynomial(d, count - 1, w);
}

// The per-n row of a small-sample block.
template <std::size_t Rows, std::size_t Columns>
const double* RowFor(const double (&block)[Rows][Columns], int first_n, int n) {
  // The callers use the pointer without a null check, so a table must hold a row for every n that
  // its branch lets through.
  const int row = n - first_n;
  return (row >= 0 && row < static_cast<int>(Rows)) ? block[row] : nullptr;
}

int Covered(double z, double* out) {
  *out = NormalCdf(z);
  return kDfSurfaceCovered;
}

// Refusing n below 5 here also keeps the later divisions by n and sqrt(n) away from zero.
bool NotCovered(int n, int period) { return period != kCoveredPeriod || n < kDfSurfaceSmallestN; }

}  // namespace

// Reads degree + 1 coefficients, lowest power first. For {1, 2, 3}, degree 2 and x = 2 the value
// runs 3, 8, 17.
double EvalPolynomial(const double* coefficients, int degree, double x) {
  double value = 0.0;
  for (int k = degree; k >= 0; --k) value = value * x + coefficients[k];
  return value;
}

int DfRhoPValueZeroMean(double statistic, int n, int period, double* out) {
  *out = kNotAProbability;
  if (NotCovered(n, period)) return kDfSurfaceNotCovered;
  // The floor of -28 serves every branch; the cap of 70 is always tightened further down, to 7.5,
  // 6.5 or 6.
  const double x0 = std::min(std::max(statistic, -28.0), 70.0);
  const double dn = n;
  // Outside [-8, 2] these n fall through to the rational rows, so that table must cover n from 5
  // as well.
  if (n <= 9 && x0 >= -8.0 && x0 <= 2.0) {
    const double* a = RowFor(dfc::kRhoZeroMeanSmallPolynomialCentre,
                             dfc::kRhoZeroMeanSmallPolynomialCentreFirstN, n);
    return Covered(EvalPolynomial(a, 9, x0), out);
  }
  if (n <= 29) {
    const double x = std::min(x0, n <= 10 ? 7.5 : 6.5);
    // A row holds eight numerator coefficients followed by three for the denominator.
    const double* r = RowFor(dfc::kRhoZeroMeanSmallRationalAll, dfc::kRhoZeroMeanSmallRationalAllFirstN, n);
    return Covered(EvalPolynomial(r, 7, x) / EvenDenominator(r + 8, 3, x), out);
  }
  const double x = std::min(x0, 6.0);
  const double* c = dfc::kRhoZeroMeanLargeAll;
  // The second group of twelve is weighted by 50 / n: fully at n = 50, by half at n = 100.
  const double numerator = EvalPolynomial(c, 11, x) + 50.0 * EvalPolynomial(c + 12, 11, x) / dn;
  return Covered(numerator / EvenDenominator(c + 24, 5, x), out);
}

int DfRhoPValueSingleMean(double statistic, int n, int period, double* out) {
  *out = kNotAProbability;
  if (NotCovered(n, period)) return kDfSurfaceNotCovered;
  const double x0 = std::max(statistic, -28.0);
  const double dn = n;
  if (n <= 10) {
    const double x = std::min(x0, 20.0);
    if (x >= -7.0 && x <= 0.0) {
      const double* a = RowFor(dfc::kRhoSingleMeanSmallPolynomialCentre,
                               dfc::kRhoSingleMeanSmallPolynomialCentreFirstN, n);
      return Covered(EvalPolynomial(a, 8, x), out);
    }
    // Numerator and denominator are both polynomials in x + 3, so the shift must stay the same in
    // both.
    const double u = x + 3.0;
    const double* r = RowFor(dfc::kRhoSingleMeanSmallRationalOther,
                             dfc::kRhoSingleMeanSmallRationalOtherFirstN, n);
    return Covered(EvalPolynomial(r, 11, u) / EvenDenominator(r + 12, 5, u), out);
  }
  if (n <= 29) {
    const double x = std::min(x0, 10.0);
    // The score is quadratic in s, which falls from about 0.95 at n = 11 to 0.59 at n = 29.
    const double s = std::sqrt(10.0 / dn);
    const double* c = dfc::kRhoSingleMeanMiddleAll;
    const double numerator = EvalPolynomial(c, 7, x) +
                             s * (EvalPolynomial(c + 8, 7, x) + s * EvalPolynomial(c + 16, 7, x));
    return Covered(numerator / EvenDenominator(c + 24, 3, x), out);
  }
  const double x = std::min(x0, 6.0);
  const double* c = dfc::kRhoSingleMeanLargeAll;
  const double numerator = EvalPolynomial(c, 7, x) + EvalPolynomial(c + 8, 7, x) / dn;
  return Covered(numerator / EvenDenominator(c + 16, 3, x), out);
}

int DfRhoPValueTrend(double statistic, int n, int period, double* out) {
  if (NotCovered(n, period)) return kDfSurfaceNotCovered;
  if (n <= 9) {
    double x = statistic;
    // Only n = 8 is clamped, so it passes the next check: -50 is evaluated at -30 here, while n =
    // 7 returns status 1.
    if (n == 8) x = std::min(std::max(x, -30.0), 15.0);
    if (x < -40.0) return kDfSurfaceNotCovered;
    // A straight line from 10 upwards, where ab[0] is the score at 10 and ab[1] the slope.
    if (x >= 10.0) {
      const double* ab = RowFor(dfc::kRhoTrendSmallUpper, dfc::kRhoTrendSmallUpperFirstN, n);
      return Covered((x - 10.0) * ab[1] + ab[0], out);
    }
    // Each piece has its own shift, tied to its coefficients: here x + 6 runs from 1 to below 16,
    // in the next piece x + 16 from 1 to below 11.
    if (x >= -5.0) {
      return Covered(
          EvalPolynomial(RowFor(dfc::kRhoTrendSmallCentre, dfc::kRhoTrendSmallCentreFirstN, n), 7, x + 6.0),
          out);
    }
    if (x >= -15.0) {
      return Covered(
          EvalPolynomial(RowFor(dfc::kRhoTrendSmallLower, dfc::kRhoTrendSmallLowerFirstN, n), 7, x + 16.0),
          out);
    }
    return Covered(
        EvalPolynomial(RowFor(dfc::kRhoTrendSmallTail, dfc::kRhoTrendSmallTailFirstN, n), 7, x + 14.0), out);
  }
  const double x = std::min(std::max(statistic, -40.0), 40.0);
  // Every polynomial in v below has its origin at x = -10, which is also where the lower pieces
  // take over.
  const double v = x + 10.0;
  const double d = 1.0 / n;
  if (n <= 19) {
    if (x >= 5.0) {
      const double* a = dfc::kRhoTrendMiddleUpper;
      const double root_d = std::sqrt(d);
      // Linear in x, with intercept and slope each quadratic in 1 / sqrt(n).
      return Covered((a[0] + a[1] * x) + root_d * (a[2] + a[3] * x + root_d * (a[4] + a[5] * x)), out);
    }
    if (x > -10.0) {
      const double* c = dfc::kRhoTrendMiddleCentre;
      const double numerator = EvalPolynomial(c, 7, v) + d * EvalPolynomial(c + 8, 6, v);
      return Covered(numerator / EvenDenominator(c + 15, 3, v), out);
    }
    const double* c = dfc::kRhoTrendMiddleLower;
    return Covered(
        EvalPolynomial(c, 6, v) + d * (EvalPolynomial(c + 7, 6, v) + d * EvalPolynomial(c + 14, 5, v)), out);
  }
  if (x > -10.0) {
    const double* c = dfc::kRhoTrendLargeUpper;
    const double v2 = v * v;
    const double numerator = EvalPolynomial(c, 6, v) + d * EvalPolynomial(c + 7, 6, v);
    // The denominator has v^2 and v^6 but no v^4 term, so EvenDenominator does not fit.
    return Covered(numerator / (1.0 + c[14] * v2 + c[15] * v2 * v2 * v2), out);
  }
  const double* c = dfc::kRhoTrendLargeLower;
  // The 1 / n^2 part starts at v^2, so at x = -10 only c[0] + c[8] / n is left.
  return Covered(
      EvalPolynomial(c, 7, v) + d * (EvalPolynomial(c + 8, 5, v) + d * v * v * EvalPolynomial(c + 14, 2, v)),
      out);
}

int DfTauPValueZeroMean(double statistic, int n, int period, double* out) {
  *out = kNotAProbability;
  if (NotCovered(n, period)) return kDfSurfaceNotCovered;
  if (n <= 9) {
    const double x = std::min(std::max(statistic, -6.0), 7.0);
    if (x >= 1.0) {
      return Covered(
          EvalPolynomial(RowFor(dfc::kTauZeroMeanSmallUpper, dfc::kTauZeroMeanSmallUpperFirstN, n), 5, x),
          out);
    }
    // Exactly -1 belongs to the lower piece here, but to the upper one for n of 10 and more.
    if (x > -1.0) {
      return Covered(
          EvalPolynomial(RowFor(dfc::kTauZeroMeanSmallCentre, dfc::kTauZeroMeanSmallCentreFirstN, n), 5,
                         x + 2.0),
          out);
    }
    return Covered(
        EvalPolynomial(RowFor(dfc::kTauZeroMeanSmallLower, dfc::kTauZeroMeanSmallLowerFirstN, n), 5, x), out);
  }
  if (n <= 19) {
    const double x = std::min(std::max(statistic, -6.0), 7.0);
    const bool upper = x >= -1.0;
    // The upper fit is in x + 2, the lower in x itself: -1 gives u = 1, while -1.5 stays -1.5.
    // Both blocks share one layout, so a single expression serves either.
    const double u = upper ? x + 2.0 : x;
    const double* c = upper ? dfc::kTauZeroMeanMiddleUpper : dfc::kTauZeroMeanMiddleLower;
    return Covered(EvalPolynomial(c, 8, u) + EvalPolynomial(c + 9, 7, u) / std::sqrt(static_cast<double>(n)),
                   out);
  }
  const double x = std::min(std::max(statistic, -5.0), 5.0);
  const bool upper = x >= -1.0;
  const double u = upper ? x + 2.0 : x;
  const double* c = upper ? dfc::kTauZeroMeanLargeUpper : dfc::kTauZeroMeanLargeLower;
  // From n = 20 the correction goes with 1 / n instead of 1 / sqrt(n), and the leading group has
  // ten coefficients instead of nine.
  return Covered(EvalPolynomial(c, 9, u) + EvalPolynomial(c + 10, 7, u) / n, out);
}

int DfTauPValueSingleMean(double statistic, int n, int period, double* out) {
  *out = kNotAProbability;
  if (NotCovered(n, period)) return kDfSurfaceNotCovered;
  if (n <= 9) {
    const double x = std::min(std::max(statistic, -10.0), 10.0);
    if (x >= -0.5) {
      return Covered(
          EvalPolynomial(RowFor(dfc::kTauSingleMeanSmallUpper, dfc::kTauSingleMeanSmallUpperFirstN, n), 6,
                         x + 2.0),
          out);
    }
    // The centre and lower pieces take x unshifted; only the upper one uses x + 2.
    if (x >= -2.5) {
      return Covered(
          EvalPolynomial(RowFor(dfc::kTauSingleMeanSmallCentre, dfc::kTauSingleMeanSmallCentreFirstN, n), 6,
                         x),
          out);
    }
    return Covered(
        EvalPolynomial(RowFor(dfc::kTauSingleMeanSmallLower, dfc::kTauSingleMeanSmallLowerFirstN, n), 6, x),
        out);
  }
  if (n <= 19) {
    const double x = std::min(std::max(statistic, -10.0), 10.0);
    const bool upper = x >= -1.0;
    const double u = upper ? x + 2.0 : x;
    const double* c = upper ? dfc::kTauSingleMeanMiddleUpper : dfc::kTauSingleMeanMiddleLower;
    return Covered(EvalPolynomial(c, 7, u) + EvalPolynomial(c + 8, 6, u) / std::sqrt(static_cast<double>(n)),
                   out);
  }
  const double x = std::min(std::max(statistic, -5.5), 3.0);
  const bool upper = x >= -1.0;
  const double u = upper ? x + 2.0 : x;
  const double* c = upper ? dfc::kTauSingleMeanLargeUpper : dfc::kTauSingleMeanLargeLower;
  // The weight 15 / n is 0.75 at n = 20 and 0.25 at n = 60.
  return Covered(EvalPolynomial(c, 7, u) + (15.0 / n) * EvalPolynomial(c + 8, 6, u), out);
}

int DfTauPValueTrend(double statistic, int n, int period, double* out) {
  *out = kNotAProbability;
  if (NotCovered(n, period)) return kDfSurfaceNotCovered;
  if (n <= 9) {
    // n = 5 has its own one-row blocks and a wider clamp, so the other tables are read only for n
    // from 6 to 9.
    const bool five = n == 5;
    const double x = five ? std::min(std::max(statistic, -40.0), 8.0)
                          : std::min(std::max(statistic, -18.0), 2.75);
    const double u = x + 2.0;
    const double* c = nullptr;
    if (x >= -1.0) {
      c = five ? dfc::kTauTrendFiveUpper[0]
               : RowFor(dfc::kTauTrendSmallUpper, dfc::kTauTrendSmallUpperFirstN, n);
    } else if (x >= -3.0) {
      c = five ? dfc::kTauTrendFiveCentre[0]
               : RowFor(dfc::kTauTrendSmallCentre, dfc::kTauTrendSmallCentreFirstN, n);
    } else {
      c = five ? dfc::kTauTrendFiveLower[0]
               : RowFor(dfc::kTauTrendSmallLower, dfc::kTauTrendSmallLowerFirstN, n);
    }
    return Covered(EvalPolynomial(c, 8, u), out);
  }
  const bool middle = n <= 15;
  const double x = middle ? std::min(std::max(statistic, -8.0), 2.8)
                          : std::min(std::max(statistic, -6.4), 1.0);
  // The pieces meet at -2.5 with different origins: -2.5 itself gives u = 0.5, and values just
  // below it give u just under -0.5.
  const bool upper = x >= -2.5;
  const double u = upper ? x + 3.0 : x + 2.0;
  if (middle) {
    const double* c = upper ? dfc::kTauTrendMiddleUpper : dfc::kTauTrendMiddleLower;
    const double s = 1.0 / std::sqrt(static_cast<double>(n));
    return Covered(
        EvalPolynomial(c, 9, u) + s * (EvalPolynomial(c + 10, 6, u) + s * EvalPolynomial(c + 17, 4, u)), out);
  }
  const double* c = upper ? dfc::kTauTrendLargeUpper : dfc::kTauTrendLargeLower;
  // Unlike the middle block, which expands in 1 / sqrt(n), this one is quadratic in 15 / n, so the
  // two sets of coefficients cannot be swapped.
  const double s = 15.0 / n;
  return Covered(
      EvalPolynomial(c, 8, u) + s * (EvalPolynomial(c + 9, 6, u) + s * EvalPolynomial(c + 16, 4, u)), out);
}

}  // namespace kestrel
