#pragma once
// What the simulator tabulates: three families of null distributions, each
// with its sample sizes and the names of its statistics.
//   df:   Dickey-Fuller rho and tau, zero mean / single mean / trend, by the
//         number of differences n of the regression (the response surfaces).
//   gls:  ERS and Ng-Perron statistics by case and series length T ("iers",
//         qzdist's Ng-Perron routines).
//   kpss: KPSS eta by case and number of stochastic regressors ("ikpss").
#include <cstdint>
#include <string>
#include <vector>

#include "tools/unit_root/monte_carlo.h"

namespace unitroot {

struct NullFamily {
  std::string name;
  std::uint64_t id = 0;
  std::vector<int> sample_sizes;
  std::vector<std::string> statistic_names;
  // Replications at a sample size (fewer at the largest sizes).
  std::int64_t (*replications)(int sample_size, double scale) = nullptr;
  std::function<Replication()> (*make_replication)(int sample_size) = nullptr;
};

inline constexpr int kLargestKpssRegressors = 5;

NullFamily DickeyFullerFamily();
NullFamily GlsFamily();
NullFamily KpssFamily();

}  // namespace unitroot
