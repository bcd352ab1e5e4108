#include "distributions/durbin_watson/dw_inversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "distributions/durbin_watson/dw_row_reader.h"
#include "distributions/durbin_watson/dw_step.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

constexpr double kSmallestSquaredPivot = machine::kRootSmallestNormalTenDigits;
// The tail sum: the aliasing margin (log of the relative error aimed at),
// the golden-section search for the saddle point, and the end of the sum.
constexpr double kTailAliasingMargin = 28.0;
constexpr std::int32_t kSaddleSearchSteps = 60;
constexpr double kSaddleSearchEdge = 1e-9;
// The search stays this fraction of the way from 0 to the domain's edge,
// so that the strip of analyticity keeps a width on both sides of c.
constexpr double kSaddleSearchReach = 0.75;
constexpr double kTailNegligibleTerm = 1e-15;
constexpr std::int32_t kTailNegligibleRun = 3;
constexpr std::int32_t kMostTailTerms = 100000;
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

// The chains of G = I - w (A_c - dI) for a complex w (w = 2it for the
// characteristic function at t, w = 2z for the moment-generating function
// at a complex z): diagonal 1 + w(d - 1) at the ends of a chain, 1 + w(d - 2)
// inside it, off-diagonal w.
NumericStatus FactorChains(Complex w, double d, std::int32_t short_length, std::span<Complex> middle,
                           ChainPivots& out) {
  const Complex end{1 + w.re * (d - 1), w.im * (d - 1)};
  const Complex mid{1 + w.re * (d - 2), w.im * (d - 2)};
  out.off = w;
  out.middle = middle;
  const auto inverse_of_root = [](Complex square, Complex& inverse) {
    const Complex s = ComplexSqrt(square);
    if (SquaredModulus(s) < kSmallestSquaredPivot) return false;
    inverse = Reciprocal(s);
    return true;
  };
  const auto coupled = [&](Complex diagonal, Complex previous_inverse) {
    const Complex wrho = w * previous_inverse;
    return diagonal - wrho * wrho;
  };
  if (!inverse_of_root(end, middle[0])) return NumericStatus::kSingular;
  for (std::size_t q = 1; q < middle.size(); ++q) {
    if (!inverse_of_root(coupled(mid, middle[q - 1]), middle[q])) return NumericStatus::kSingular;
  }
  // Chains have short_length (>= 2) or short_length + 1 elements.
  if (!inverse_of_root(coupled(end, middle[sizes::Index(short_length - 2)]), out.last_at_short)) {
    return NumericStatus::kSingular;
  }
  if (!inverse_of_root(coupled(end, middle[sizes::Index(short_length - 1)]), out.last_at_long)) {
    return NumericStatus::kSingular;
  }
  return NumericStatus::kSuccess;
}

// What every evaluation point shares: the chain layout of the n rows and
// det(X'X)^(1/2) = w0 * 2^beta0.
struct TransformSetup {
  std::int32_t n = 0, c = 1, p = 0;
  std::int32_t short_length = 0;  // every chain has this many elements or one more
  std::int32_t long_chains = 0;
  double w0 = 1;
  std::int32_t beta0 = 0;
};

NumericStatus PrepareTransform(const DwPValueRequest& request, const DwOrderProblem& problem,
                               DwInversionWork& work, TransformSetup& setup) {
  setup.n = problem.n;
  setup.c = problem.order;
  setup.p = problem.moved + problem.intercept;
  const std::int32_t p = setup.p;
  work.cross_products.assign(sizes::Index(p) * sizes::Index(p + 1) / 2, Complex{});
  if (p > 0) {
    for (std::size_t k = 0; k < work.cross_products.size(); ++k)
      work.cross_products[k] = {problem.cross_products[k], 0};
    Complex d{};
    std::int32_t x0 = 0;
    if (const NumericStatus status = ComplexSymmetricCholesky(work.cross_products, p, d, x0,
                                                              kDwCrossProductCancellation);
        status != NumericStatus::kSuccess)
      return status;
    if (std::fabs(d.re) < kSmallestSquaredPivot) return NumericStatus::kSingular;
    setup.w0 = 1 / d.re;
    setup.beta0 = -x0;
  }
  setup.short_length = setup.n / setup.c;
  setup.long_chains = setup.n - setup.c * setup.short_length;
  const std::int32_t positions = setup.short_length + (setup.long_chains > 0 ? 1 : 0);
  work.inverse_pivots.resize(sizes::Index(positions));
  work.z_ring.assign(sizes::Index(setup.c) * sizes::Index(p > 0 ? p : 1), Complex{});
  work.row.resize(sizes::Index(request.RowLength()));
  return NumericStatus::kSuccess;
}

// phi at w: det(X'X)^(1/2) det(G)^(-1/2) det(X'G^-1 X)^(-1/2) with
// G = I - w (A_c - dI), one pass over the rows.
NumericStatus EvaluateTransform(const DwPValueRequest& request, const DwOrderProblem& problem,
                                const TransformSetup& setup, DwInversionWork& work, DwRowReader& reader,
                                Complex w, ScaledComplex& phi) {
  const std::int32_t n = setup.n, c = setup.c, p = setup.p;
  const std::int32_t k_count = request.column_count;
  const bool transformed = !problem.column_shift.empty();
  ChainPivots pivots;
  if (const NumericStatus status = FactorChains(w, problem.statistic, setup.short_length, work.inverse_pivots,
                                                pivots);
      status != NumericStatus::kSuccess) {
    return status;
  }
  std::fill(work.cross_products.begin(), work.cross_products.end(), Complex{});
  phi = ScaledComplex{};
  if (!reader.Rewind()) return NumericStatus::kReadFailed;
  std::int32_t r = 0;
  for (std::span<const double> row = reader.NextUsable(); !row.empty() && r < n; row = reader.NextUsable()) {
    const std::int32_t chain = r % c;
    const std::int32_t q = r / c;
    const bool last = r >= n - c;
    ++r;
    Complex inverse = pivots.middle[sizes::Index(q)];
    if (last) inverse = chain < setup.long_chains ? pivots.last_at_long : pivots.last_at_short;
    phi.Multiply(inverse);
    if (p == 0) continue;
    // x: regressor columns 1 .. k-1, then the intercept column 0.
    Complex* z = &work.z_ring[sizes::Index(chain) * sizes::Index(p)];
    const Complex coupling = q > 0 ? pivots.off * pivots.middle[sizes::Index(q - 1)] : Complex{};
    for (std::int32_t j = 0; j < p; ++j) {
      const std::int32_t column = j < k_count - 1 ? j + 1 : 0;
      double value = row[sizes::Index(column)];
      if (transformed)
        value = (value - problem.column_shift[sizes::Index(j)]) * problem.column_scale[sizes::Index(j)];
      const Complex x{value, 0};
      z[j] = (q > 0 ? x - coupling * z[j] : x) * inverse;
    }
    for (std::int32_t i = 0; i < p; ++i) {
      Complex* w_row = &work.cross_products[Packed(i, 0)];
      const Complex zi = z[i];
      for (std::int32_t j = 0; j <= i; ++j) w_row[j] = w_row[j] + zi * z[j];
    }
  }
  if (reader.failed()) return NumericStatus::kReadFailed;
  if (r < n) return NumericStatus::kSingular;
  if (p > 0) {
    Complex e{};
    std::int32_t j_exp = 0;
    if (const NumericStatus status = ComplexSymmetricCholesky(work.cross_products, p, e, j_exp,
                                                              kDwWeightedCancellation);
        status != NumericStatus::kSuccess) {
      return status;
    }
    phi.Multiply(setup.w0 * e);
    phi.exponent += j_exp + setup.beta0;
  }
  return NumericStatus::kSuccess;
}

}  // namespace

NumericStatus ComplexSymmetricCholesky(std::span<Complex> packed, std::int32_t p, Complex& mantissa,
                                       std::int32_t& exponent, double cancellation) {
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
      if (cancellation * ComplexModulus(packed[Packed(i, i)]) > ComplexModulus(g)) {
        return NumericStatus::kNegligiblePivot;
      }
      const Complex s = ComplexSqrt(g);
      if (SquaredModulus(s) < kSmallestSquaredPivot) return NumericStatus::kSingular;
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
  return NumericStatus::kSuccess;
}

NumericStatus DwImhofProbability(const DwPValueRequest& request, const DwOrderProblem& problem,
                                 DwInversionWork& work, double& probability) {
  const std::int32_t n = problem.n, c = problem.order;
  const std::int32_t p = problem.moved + problem.intercept;
  if (n < p) return NumericStatus::kSingular;
  if (n < 2 * c) return NumericStatus::kTooFewRows;

  // Accuracy budget: a for the step, b for the truncation, eps for the
  // early stop of the sum.
  const double accuracy = kDwPValueAccuracy;
  const double a = 0.1 * accuracy;
  const double eps = 0.1 * (accuracy - a);
  const double b = accuracy - eps - a;
  work.eigen_work.resize(2 * sizes::Index(n));
  DwStepResult step;
  const DwStepProblem step_problem{n, problem.moved, problem.intercept, c, problem.statistic};
  if (const NumericStatus status = DwDifferenceEigenvalues(step_problem, a, b, work.eigen_work, step);
      status != NumericStatus::kSuccess) {
    return status;
  }
  if (step.decision == DwDecision::kProbabilityOne) {
    probability = 1;
    return NumericStatus::kSuccess;
  }
  if (step.decision == DwDecision::kProbabilityZero) {
    probability = 0;
    return NumericStatus::kSuccess;
  }

  TransformSetup setup;
  if (const NumericStatus status = PrepareTransform(request, problem, work, setup);
      status != NumericStatus::kSuccess)
    return status;
  DwRowReader reader(request);
  double sum = 0;
  double stop = 1;
  const double stop_level = std::numbers::pi * eps;
  for (std::int32_t k = 0; k <= step.terms && stop > stop_level; ++k) {
    const double half_k = k + 0.5;
    const double f = 2 * half_k * step.step;
    ScaledComplex phi;
    if (const NumericStatus status = EvaluateTransform(request, problem, setup, work, reader, Complex{0, f},
                                                       phi);
        status != NumericStatus::kSuccess) {
      return status;
    }
    const Complex value = phi.Value();
    sum += value.im / half_k;
    stop = ComplexModulus(value) * std::log((step.terms + 0.5) / half_k);
  }
  probability = 0.5 - sum / std::numbers::pi;
  return NumericStatus::kSuccess;
}

NumericStatus DwTailProbability(const DwPValueRequest& request, const DwOrderProblem& problem,
                                DwInversionWork& work, bool upper, double& tail) {
  const std::int32_t n = problem.n, c = problem.order;
  const std::int32_t p = problem.moved + problem.intercept;
  if (n <= p) return NumericStatus::kSingular;
  if (n < 2 * c) return NumericStatus::kTooFewRows;
  work.eigen_work.resize(2 * sizes::Index(n));
  const std::span<double> spectrum = std::span<double>(work.eigen_work).first(sizes::Index(n));
  DwDifferenceSpectrum(n, c, problem.statistic, spectrum);
  // The residual form's eigenvalues lie in [lambda(f), lambda(n - 1)] (with
  // an intercept the first, that of the constant vector, is left out): a
  // tail beyond them is empty.
  const double lowest = spectrum[sizes::Index(problem.intercept)];
  const double highest = spectrum.back();
  if ((!upper && lowest >= 0) || (upper && highest <= 0)) {
    tail = 0;
    return NumericStatus::kSuccess;
  }
  // I - 2z(A_c - dI) is positive definite for z between 1/(2 lambda_min)
  // and 1/(2 lambda_max); its chain pivots then have positive real parts.
  const double edge = upper ? 0.5 / highest : 0.5 / spectrum.front();
  TransformSetup setup;
  if (const NumericStatus status = PrepareTransform(request, problem, work, setup);
      status != NumericStatus::kSuccess)
    return status;
  DwRowReader reader(request);

  // log(M(z)/|z|) on the real line, z = edge * u.
  NumericStatus failure = NumericStatus::kSuccess;
  const auto log_ratio = [&](double u) {
    ScaledComplex phi;
    const double z = edge * u;
    const NumericStatus status = EvaluateTransform(request, problem, setup, work, reader, Complex{2 * z, 0},
                                                   phi);
    if (status == NumericStatus::kReadFailed) failure = status;
    // A point where the transform cannot be had (G nearly singular at the
    // domain's edge) counts as no minimum there.
    if (status != NumericStatus::kSuccess || !(phi.value.re > 0))
      return std::numeric_limits<double>::infinity();
    return std::log(phi.value.re) + phi.exponent * std::numbers::ln2 - std::log(std::fabs(z));
  };
  const double golden = 0.5 * (std::sqrt(5.0) - 1);
  double a = kSaddleSearchEdge, b = kSaddleSearchReach;
  double u1 = b - golden * (b - a), u2 = a + golden * (b - a);
  double f1 = log_ratio(u1), f2 = log_ratio(u2);
  for (std::int32_t k = 0; k < kSaddleSearchSteps && failure == NumericStatus::kSuccess; ++k) {
    if (f1 <= f2) {
      b = u2;
      u2 = u1;
      f2 = f1;
      u1 = b - golden * (b - a);
      f1 = log_ratio(u1);
    } else {
      a = u1;
      u1 = u2;
      f1 = f2;
      u2 = a + golden * (b - a);
      f2 = log_ratio(u2);
    }
  }
  if (failure != NumericStatus::kSuccess) return failure;
  const double saddle = edge * (f1 <= f2 ? u1 : u2);

  // M(saddle) fixes the scale: every term is kept relative to it.
  ScaledComplex at_saddle;
  if (const NumericStatus status = EvaluateTransform(request, problem, setup, work, reader,
                                                     Complex{2 * saddle, 0}, at_saddle);
      status != NumericStatus::kSuccess) {
    return status;
  }
  if (!(at_saddle.value.re > 0)) return NumericStatus::kNoTail;
  const std::int32_t scale_exponent = at_saddle.exponent;
  const double log_m = std::log(at_saddle.value.re) + scale_exponent * std::numbers::ln2;
  // The integrand is analytic in the strip between the pole of 1/z at 0
  // and the edge of M's domain; the aliasing error falls with the distance
  // to the nearer of the two.
  const double width = std::min(std::fabs(saddle), std::fabs(edge - saddle));
  const double h = 2 * std::numbers::pi * width / (std::max(0.0, -log_m) + kTailAliasingMargin);
  // Re[M(z)/z] at z = saddle + it, times 2^-scale_exponent.
  const auto term_at = [&](const ScaledComplex& phi, double t, double& magnitude) {
    const Complex m{std::ldexp(phi.value.re, phi.exponent - scale_exponent),
                    std::ldexp(phi.value.im, phi.exponent - scale_exponent)};
    const double denominator = saddle * saddle + t * t;
    magnitude = ComplexModulus(m) / std::sqrt(denominator);
    return (m.re * saddle + m.im * t) / denominator;
  };
  double magnitude = 0;
  double sum = 0.5 * term_at(at_saddle, 0, magnitude);
  std::int32_t negligible = 0;
  for (std::int32_t k = 1; k <= kMostTailTerms && negligible < kTailNegligibleRun; ++k) {
    const double t = k * h;
    ScaledComplex phi;
    if (const NumericStatus status = EvaluateTransform(request, problem, setup, work, reader,
                                                       Complex{2 * saddle, 2 * t}, phi);
        status != NumericStatus::kSuccess) {
      return status;
    }
    sum += term_at(phi, t, magnitude);
    negligible = magnitude < kTailNegligibleTerm * std::fabs(sum) ? negligible + 1 : 0;
  }
  if (negligible < kTailNegligibleRun) return NumericStatus::kNoTail;
  const double integral = std::ldexp(h * sum, scale_exponent) / std::numbers::pi;
  tail = upper ? integral : -integral;
  if (!(tail > 0 && tail < 1)) return NumericStatus::kNoTail;
  return NumericStatus::kSuccess;
}

}  // namespace kestrel
