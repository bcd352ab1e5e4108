#pragma once
// Two nonparametric tests of the randomness of one series, each giving a
// standardized statistic with a two-sided normal p-value.
//
// Turning points: T = the number of positions 1 <= i <= n-2 where x(i) is a
// strict local extreme (a value equal to a neighbour is none);
//   z = (T - 2(n - 2)/3) / sqrt((16n - 29)/90).
// Needs n >= 3.
//
// Runs above and below a centre c (the series' mean): a value is "above"
// when x(t) - c >= 0; R = 1 + the number of class changes; with a above and
// b below, mu = 2ab/n + 1, v = (mu - 1)(mu - 2)/(n - 1), z = (R - mu)/sqrt(v)
// when v > 0. Needs n >= 2.
//
// Results too short a series or a zero variance cannot give are the
// ordinary missing value, statistic and p-value alike.
#include <cstdint>
#include <span>

namespace kestrel {

struct NormalTestResult {
  double statistic = 0.0;
  double pvalue = 0.0;
};

// The number of strict turning points of the series.
std::int64_t CountTurningPoints(std::span<const double> series);

NormalTestResult TurningPointTest(std::span<const double> series);

// `mean` is the centre the values are classed against.
NormalTestResult RunsTest(std::span<const double> series, double mean);

}  // namespace kestrel
