#include "distributions/durbin_watson/dw_inversion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "distributions/durbin_watson/dw_row_reader.h"
#include "distributions/durbin_watson/dw_step.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

constexpr double kSmallestSquaredPivot = machine::kRootSmallestNormalTenDigits;
// A pivot below this fraction of its diagonal entry's modulus has lost all
// its digits to cancellation.
constexpr double kPivotCancellation = 1e-6;
// The running product of inverse pivots is rescaled by powers of two to
// stay far from underflow and overflow.
constexpr int kRescaleBits = 256;
const double kRescaleHigh = std::ldexp(1.0, kRescaleBits);
const double kRescaleLow = std::ldexp(1.0, -kRescaleBits);

std::size_t Packed(std::int32_t i, std::int32_t j) {
  return sizes::Index(i) * sizes::Index(i + 1) / 2 + sizes::Index(j);
}

// A complex value times 2^exponent, kept normalised.
struct ScaledComplex {
  Complex value{1, 0};
  std::int32_t exponent = 0;

  void Multiply(Complex factor) {
    value = value * factor;
    const double size = std::fabs(value.re) + std::fabs(value.im);
    if (size < kRescaleLow && size > 0) {
      value = kRescaleHigh * value;
      exponent -= kRescaleBits;
    } else if (size > kRescaleHigh) {
      value = kRescaleLow * value;
      exponent += kRescaleBits;
    }
  }
  Complex Value() const { return {std::ldexp(value.re, exponent), std::ldexp(value.im, exponent)}; }
};

// The inverse pivots of the chain factorisation at one evaluation point.
// All chains share the diagonal, so the pivots depend only on the position
// in the chain and on whether the element is its last.
struct ChainPivots {
  std::span<Complex> middle;   // position q, not last
  Complex last_at_short = {};  // last element of a chain with `short_length` elements
  Complex last_at_long = {};   // last element of a chain with short_length + 1 elements
  Complex off = {};            // off-diagonal of G
};

std::int32_t FactorChains(double f, double d, std::int32_t short_length, std::span<Complex> middle,
                          ChainPivots& out) {
  const Complex end{1, f * (d - 1)};
  const Complex mid{1, f * (d - 2)};
  out.off = {0, f};
  out.middle = middle;
  const auto inverse_of_root = [](Complex square, Complex& inverse) {
    const Complex s = ComplexSqrt(square);
    if (SquaredModulus(s) < kSmallestSquaredPivot) return false;
    inverse = Reciprocal(s);
    return true;
  };
  const auto coupled = [&](Complex diagonal, Complex previous_inverse) {
    const Complex frho = f * previous_inverse;
    return diagonal + frho * frho;
  };
  if (!inverse_of_root(end, middle[0])) return dw_inversion_status::kSingular;
  for (std::size_t q = 1; q < middle.size(); ++q) {
    if (!inverse_of_root(coupled(mid, middle[q - 1]), middle[q])) return dw_inversion_status::kSingular;
  }
  // Chains have short_length (>= 2) or short_length + 1 elements.
  if (!inverse_of_root(coupled(end, middle[sizes::Index(short_length - 2)]), out.last_at_short)) {
    return dw_inversion_status::kSingular;
  }
  if (!inverse_of_root(coupled(end, middle[sizes::Index(short_length - 1)]), out.last_at_long)) {
    return dw_inversion_status::kSingular;
  }
  return dw_inversion_status::kSuccess;
}

}  // namespace

std::int32_t ComplexSymmetricCholesky(std::span<Complex> packed, std::int32_t p, Complex& mantissa,
                                      std::int32_t& exponent) {
  mantissa = {1, 0};
  exponent = 0;
  for (std::int32_t i = 0; i < p; ++i) {
    for (std::int32_t j = 0; j <= i; ++j) {
      Complex g = packed[Packed(i, j)];
      for (std::int32_t l = 0; l < j; ++l) g = g - packed[Packed(i, l)] * packed[Packed(j, l)];
      if (j < i) {
        packed[Packed(i, j)] = g * packed[Packed(j, j)];
        continue;
      }
      if (kPivotCancellation * ComplexModulus(packed[Packed(i, i)]) > ComplexModulus(g)) {
        return dw_inversion_status::kNegligiblePivot;
      }
      const Complex s = ComplexSqrt(g);
      if (SquaredModulus(s) < kSmallestSquaredPivot) return dw_inversion_status::kSingular;
      const Complex inverse = Reciprocal(s);
      packed[Packed(i, i)] = inverse;
      mantissa = mantissa * inverse;
      while (ComplexModulus(mantissa) > 1) {
        mantissa = 0.0625 * mantissa;
        exponent += 4;
      }
      while (ComplexModulus(mantissa) <= 0.0625) {
        mantissa = 16.0 * mantissa;
        exponent -= 4;
      }
    }
  }
  return dw_inversion_status::kSuccess;
}

std::int32_t DwImhofProbability(const DwPValueRequest& request, const DwOrderProblem& problem,
                                DwInversionWork& work, double& probability) {
  const std::int32_t n = problem.n, c = problem.order;
  const std::int32_t p = problem.moved + problem.intercept;
  if (n < p) return dw_inversion_status::kSingular;
  if (n < 2 * c) return dw_inversion_status::kTooFewRows;

  // Accuracy budget: a for the step, b for the truncation, eps for the
  // early stop of the sum.
  const double accuracy = kDwPValueAccuracy;
  const double a = 0.1 * accuracy;
  const double eps = 0.1 * (accuracy - a);
  const double b = accuracy - eps - a;
  work.eigen_work.resize(2 * sizes::Index(n));
  DwStepResult step;
  const DwStepProblem step_problem{n, problem.moved, problem.intercept, c, problem.statistic};
  if (const std::int32_t status = DwDifferenceEigenvalues(step_problem, a, b, work.eigen_work, step);
      status != 0) {
    return status;
  }
  if (step.decision == DwDecision::kProbabilityOne) {
    probability = 1;
    return dw_inversion_status::kSuccess;
  }
  if (step.decision == DwDecision::kProbabilityZero) {
    probability = 0;
    return dw_inversion_status::kSuccess;
  }

  // det(X'X)^(1/2) as w0 * 2^beta0.
  double w0 = 1;
  std::int32_t beta0 = 0;
  work.cross_products.assign(sizes::Index(p) * sizes::Index(p + 1) / 2, Complex{});
  if (p > 0) {
    for (std::size_t k = 0; k < work.cross_products.size(); ++k)
      work.cross_products[k] = {problem.cross_products[k], 0};
    Complex d{};
    std::int32_t x0 = 0;
    if (const std::int32_t status = ComplexSymmetricCholesky(work.cross_products, p, d, x0); status != 0)
      return status;
    if (std::fabs(d.re) < kSmallestSquaredPivot) return dw_inversion_status::kSingular;
    w0 = 1 / d.re;
    beta0 = -x0;
  }

  const std::int32_t short_length = n / c;  // every chain has this many elements or one more
  const std::int32_t long_chains = n - c * short_length;
  const std::int32_t positions = short_length + (long_chains > 0 ? 1 : 0);
  work.inverse_pivots.resize(sizes::Index(positions));
  work.z_ring.assign(sizes::Index(c) * sizes::Index(p > 0 ? p : 1), Complex{});
  work.row.resize(sizes::Index(request.RowLength()));
  const std::int32_t k_count = request.column_count;

  DwRowReader reader(request);
  double sum = 0;
  double stop = 1;
  const double stop_level = std::numbers::pi * eps;
  for (std::int32_t k = 0; k <= step.terms && stop > stop_level; ++k) {
    const double half_k = k + 0.5;
    const double f = 2 * half_k * step.step;
    ChainPivots pivots;
    if (const std::int32_t status = FactorChains(f, problem.statistic, short_length, work.inverse_pivots,
                                                 pivots);
        status != 0) {
      return status;
    }
    std::fill(work.cross_products.begin(), work.cross_products.end(), Complex{});
    ScaledComplex phi;
    if (!reader.Rewind()) return dw_inversion_status::kReadFailed;
    std::int32_t r = 0;
    for (std::span<const double> row = reader.NextUsable(); !row.empty() && r < n;
         row = reader.NextUsable()) {
      const std::int32_t chain = r % c;
      const std::int32_t q = r / c;
      const bool last = r >= n - c;
      ++r;
      Complex inverse = pivots.middle[sizes::Index(q)];
      if (last) inverse = chain < long_chains ? pivots.last_at_long : pivots.last_at_short;
      phi.Multiply(inverse);
      if (p == 0) continue;
      // x: regressor columns 1 .. k-1, then the intercept column 0.
      Complex* z = &work.z_ring[sizes::Index(chain) * sizes::Index(p)];
      const Complex coupling = q > 0 ? pivots.off * pivots.middle[sizes::Index(q - 1)] : Complex{};
      for (std::int32_t j = 0; j < p; ++j) {
        const std::int32_t column = j < k_count - 1 ? j + 1 : 0;
        const Complex x{row[sizes::Index(column)], 0};
        z[j] = (q > 0 ? x - coupling * z[j] : x) * inverse;
      }
      for (std::int32_t i = 0; i < p; ++i) {
        Complex* w_row = &work.cross_products[Packed(i, 0)];
        const Complex zi = z[i];
        for (std::int32_t j = 0; j <= i; ++j) w_row[j] = w_row[j] + zi * z[j];
      }
    }
    if (reader.failed()) return dw_inversion_status::kReadFailed;
    if (r < n) return dw_inversion_status::kSingular;
    if (p > 0) {
      Complex e{};
      std::int32_t j_exp = 0;
      if (const std::int32_t status = ComplexSymmetricCholesky(work.cross_products, p, e, j_exp);
          status != 0) {
        return status;
      }
      phi.Multiply(w0 * e);
      phi.exponent += j_exp + beta0;
    }
    const Complex value = phi.Value();
    sum += value.im / half_k;
    stop = ComplexModulus(value) * std::log((step.terms + 0.5) / half_k);
  }
  probability = 0.5 - sum / std::numbers::pi;
  return dw_inversion_status::kSuccess;
}

}  // namespace kestrel
