#pragma once
// The probabilities at which every simulated null distribution is tabulated,
// and the empirical quantiles with their Monte Carlo standard errors.
#include <span>
#include <vector>

namespace unitroot {

// Normal scores -3.8, -3.7, ..., 3.8: dense in the tails that tests use,
// probabilities from about 7e-5 to 1 - 7e-5.
inline constexpr int kGridPoints = 77;
inline constexpr double kGridFirstScore = -3.8;
inline constexpr double kGridScoreStep = 0.1;

double GridScore(int i);
double GridProbability(int i);
double NormalCdf(double z);

struct SimulatedQuantiles {
  std::vector<double> quantiles;        // kGridPoints, at GridProbability(i)
  std::vector<double> standard_errors;  // Monte Carlo standard error of each
};

// Sorts `draws` (non-finite draws last and not counted) and returns the
// quantiles at the grid probabilities (linear interpolation between order
// statistics) with standard errors sqrt(p(1-p)/R) / f, the density f taken
// from the order statistics a small probability window either side.
SimulatedQuantiles QuantilesOf(std::span<double> draws);

}  // namespace unitroot
