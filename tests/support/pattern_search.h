#pragma once
// The fit batches' own maximiser, independent of the module's optimisers:
// a pattern search from x over the axes and fixed random directions, with
// steps relative to each parameter's size (1e-3 for a parameter at 0), from
// 1e-2 down to 1e-8, every improving step extended by doubling while it
// still improves. `log_likelihood` answers -HUGE_VAL outside the feasible
// set or where the likelihood cannot be evaluated. Returns the best log L
// found.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace testing_support {

template <typename LogLikelihood>
double PatternSearchMaximum(const LogLikelihood& log_likelihood, std::vector<double> x) {
  const std::size_t n = x.size();
  double best = log_likelihood(x);
  std::vector<double> unit(n);
  for (std::size_t i = 0; i < n; ++i) unit[i] = x[i] != 0 ? std::fabs(x[i]) : 1e-3;
  std::vector<std::vector<double>> directions;
  for (std::size_t i = 0; i < n; ++i) {
    for (const double sign : {1.0, -1.0}) {
      std::vector<double> e(n, 0.0);
      e[i] = sign;
      directions.push_back(e);
    }
  }
  std::mt19937 gen(77);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int r = 0; r < 24; ++r) {
    std::vector<double> v(n);
    double norm = 0;
    for (double& e : v) {
      e = normal(gen);
      norm += e * e;
    }
    for (double& e : v) e /= std::sqrt(norm);
    directions.push_back(v);
  }
  for (double level = 1e-2; level >= 1e-8; level /= 10) {
    for (int sweep = 0; sweep < 20; ++sweep) {
      bool improved = false;
      for (const std::vector<double>& dir : directions) {
        double step = level;
        for (;;) {
          std::vector<double> y = x;
          for (std::size_t i = 0; i < n; ++i) y[i] += step * dir[i] * unit[i];
          const double v = log_likelihood(y);
          if (!(v > best)) break;
          best = v;
          x = y;
          improved = true;
          step *= 2;
        }
      }
      if (!improved) break;
    }
  }
  return best;
}

}  // namespace testing_support
