#pragma once
// The tests' check that an estimate is a maximum of a likelihood written in
// the test: no feasible point within 1e-3 (relative to each parameter's
// size) along the axes and 50 fixed random directions, both ways, is higher
// by more than 1e-9 of the likelihood's scale. `log_likelihood(p, feasible)`
// sets `feasible` false outside the model's constraints; such points are
// not compared. `on_constraint` bends a direction into an equality the model
// holds (for example an integrated model's coefficients moving together).
// And the two steps along an axis a gradient check reads.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

// log L one central-difference step up and one down parameter j of
// `theta` (the step 1e-6 max(1e-2, |theta_j|)), and whether each point is
// feasible: what a test's first-order conditions are read from.
struct AxisSteps {
  double step = 0, up = 0, down = 0;
  bool up_feasible = false, down_feasible = false;
};

template <typename LogLikelihood>
AxisSteps StepsAlongAxis(const LogLikelihood& log_likelihood, const std::vector<double>& theta,
                         std::size_t j) {
  AxisSteps out;
  out.step = 1e-6 * std::max(1e-2, std::fabs(theta[j]));
  std::vector<double> up = theta, down = theta;
  up[j] += out.step;
  down[j] -= out.step;
  out.up = log_likelihood(up, out.up_feasible);
  out.down = log_likelihood(down, out.down_feasible);
  return out;
}

template <typename LogLikelihood, typename OnConstraint>
void ExpectNoBetterPointNearby(const LogLikelihood& log_likelihood, const std::vector<double>& theta,
                               double best, double scale, std::uint64_t seed,
                               const OnConstraint& on_constraint) {
  const auto no_better = [&](const std::vector<double>& direction, const char* what) {
    for (const double sign : {1.0, -1.0}) {
      std::vector<double> p = theta;
      for (std::size_t j = 0; j < p.size(); ++j) p[j] += sign * direction[j];
      bool feasible = false;
      const double f = log_likelihood(p, feasible);
      if (feasible) {
        EXPECT_LE(f, best + 1e-9 * scale) << what;
      }
    }
  };
  const std::size_t n = theta.size();
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> d(n, 0.0);
    d[j] = 1e-3 * std::max(1.0, std::fabs(theta[j]));
    on_constraint(d);
    no_better(d, "along an axis");
  }
  std::mt19937_64 directions(seed);
  std::normal_distribution<double> draw(0.0, 1.0);
  for (int k = 0; k < 50; ++k) {
    std::vector<double> d(n);
    for (std::size_t j = 0; j < n; ++j) d[j] = 1e-3 * draw(directions) * std::max(1.0, std::fabs(theta[j]));
    on_constraint(d);
    no_better(d, "along a random direction");
  }
}

template <typename LogLikelihood>
void ExpectNoBetterPointNearby(const LogLikelihood& log_likelihood, const std::vector<double>& theta,
                               double best, double scale, std::uint64_t seed) {
  ExpectNoBetterPointNearby(log_likelihood, theta, best, scale, seed, [](std::vector<double>&) {});
}

}  // namespace testing_support
