/*
 * Turns the drift and scale on each side of a break into a range of row numbers. BreakDateInterval
 * asks ArgmaxUpperQuantile for one distance per side, exchanging the sides for the second, and
 * that search evaluates the integral in ArgmaxUpperTail at each trial point. SymmetricArgmaxCdf is
 * a closed form that the others do not call.
 */
#include "host/extensions/qzescbp/break_date_interval.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/core/normal_cdf.h"

namespace nuvhost::qzescbp {

namespace {

// Must stay even: Simpson's weights 1, 4, 2, .., 4, 1 take the panels in pairs.
constexpr int kIntegrationSteps = 1000;  // Simpson panels over w (step 0.04)
constexpr double kIntegrationReach = 40.0;
constexpr int kBisectionSteps = 200;
// The interval uses the integer part of the quantile: a thousandth of a row
// is ample.
constexpr double kQuantileResolution = 1e-3;

bool Informative(const BreakSide& side) {
  return std::isfinite(side.mu) && std::isfinite(side.sigma) && side.mu > 0 && side.sigma > 0;
}

}  // namespace

double ArgmaxUpperTail(const BreakSide& right, const BreakSide& left, double x) {
  const double theta_r = 2.0 * right.mu / (right.sigma * right.sigma);
  const double theta_l = 2.0 * left.mu / (left.sigma * left.sigma);
  const double c = theta_r / (theta_l + theta_r);
  const double root = std::sqrt(std::max(x, 0.0));
  const double g = -(right.mu / right.sigma) * root;
  const double b = theta_l * right.sigma * root;
  const double upper = std::max(0.0, g) + kIntegrationReach;
  const double step = upper / kIntegrationSteps;
  auto integrand = [&](double w) {
    // At x = 0, b is 0 and the exact form would be 0 / 0, so small b w takes the series of (1 -
    // exp(-b w)) / b.
    const double saturation = b * w < 1e-8 ? w * (1.0 - 0.5 * b * w) : -std::expm1(-b * w) / b;
    return w * std::exp(-0.5 * (w - g) * (w - g)) * (w - c * saturation);
  };
  double sum = integrand(0.0) + integrand(upper);
  for (int i = 1; i < kIntegrationSteps; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * integrand(i * step);
  return std::sqrt(2.0 / std::numbers::pi) * sum * step / 3.0;
}

double ArgmaxUpperQuantile(const BreakSide& right, const BreakSide& left, double tail) {
  double low = 0.0;
  // Doubling brackets the root before halving. A root at 11.3 stops high at 16, and 14 halvings of
  // [0, 16] reach the resolution.
  double high = 1.0;
  while (ArgmaxUpperTail(right, left, high) > tail && high < 1e12) high *= 2.0;
  for (int i = 0; i < kBisectionSteps && high - low > kQuantileResolution; ++i) {
    const double middle = 0.5 * (low + high);
    if (ArgmaxUpperTail(right, left, middle) > tail)
      low = middle;
    else
      high = middle;
  }
  return 0.5 * (low + high);
}

double SymmetricArgmaxCdf(double x) {
  if (x < 0) return 1.0 - SymmetricArgmaxCdf(-x);
  return 1.0 + std::sqrt(x / (2.0 * std::numbers::pi)) * std::exp(-x / 8.0) +
         1.5 * std::exp(x) * NormalCdf(-1.5 * std::sqrt(x)) -
         0.5 * (x + 5.0) * NormalCdf(-0.5 * std::sqrt(x));
}

DateInterval BreakDateInterval(int date, int n, const BreakSide& left, const BreakSide& right, double level) {
  DateInterval interval{0, std::max(0, n - 1)};
  if (!Informative(left) || !Informative(right) || !(level > 0 && level < 1)) return interval;
  const double x_right = ArgmaxUpperQuantile(right, left, 0.5 * level);
  const double x_left = ArgmaxUpperQuantile(left, right, 0.5 * level);
  // An estimate too far right means an earlier true date, so the right-hand distance sets the
  // lower end. Date 50 with distances 7.3 and 4.8 gives 42 to 55.
  const double lower = date - std::floor(x_right) - 1.0;
  const double upper = date + std::floor(x_left) + 1.0;
  // Clamping before the cast keeps a huge distance from overflowing int.
  interval.lower = static_cast<int>(std::clamp(lower, 0.0, static_cast<double>(n - 1)));
  interval.upper = static_cast<int>(std::clamp(upper, 0.0, static_cast<double>(n - 1)));
  return interval;
}

}  // namespace nuvhost::qzescbp
