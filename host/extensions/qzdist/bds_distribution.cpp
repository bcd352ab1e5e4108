/*
 * Turns a BDS statistic into a cumulative probability from a table of simulated quantiles.
 * BdsDistribution brackets the series length and distance factor on their grids, reads the
 * distribution at the four surrounding corners through Find and EntryCdf, and blends the four
 * values. BdsTabulatedDistribution reads a single entry without blending.
 */
#include "host/extensions/qzdist/bds_distribution.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nuvhost::qzdist {

namespace {

constexpr int kBdsProbabilityCount = 57;

struct BdsEntry {
  int n;
  double factor;
  int m;
  long replications;
  std::array<double, kBdsProbabilityCount> quantile;
  std::array<double, kBdsProbabilityCount> error;  // Monte Carlo standard error
};

#include "host/extensions/qzdist/bds_table.inc"

static_assert(std::size(kBdsProbabilities) == kBdsProbabilityCount);

// Find compares n exactly, so a size listed here without table entries makes the lookups next to
// it fail as not tabulated.
constexpr int kSizes[] = {10, 15, 20, 30, 40, 50, 75, 100, 150, 200, 300, 400, 500};
constexpr double kFactors[] = {0.5, 1.0, 1.5, 2.0};
constexpr double kMatch = 1e-9;

const BdsEntry* Find(int n, double factor, int m) {
  for (const BdsEntry& e : kBdsEntries)
    if (e.n == n && e.m == m && std::abs(e.factor - factor) < kMatch) return &e;
  return nullptr;
}

// Exponential continuation of a tail through two quantiles (u_a, v_a),
// (u_b, v_b) of the tail probabilities t_a, t_b: log t linear in v.
double Tail(double v, double va, double ta, double vb, double tb) {
  // Equal quantiles give no slope and would divide by zero, so the tail stays flat at t_a.
  if (vb == va) return ta;
  const double slope = (std::log(tb) - std::log(ta)) / (vb - va);
  // With t_a = 0.01, t_b = 0.02 and v_b - v_a = 0.5, a v lying 0.5 below v_a gives 0.005.
  return ta * std::exp(slope * (v - va));
}

double EntryCdf(const BdsEntry& e, double w) {
  const auto& v = e.quantile;
  const double* u = kBdsProbabilities;
  constexpr int last = kBdsProbabilityCount - 1;
  if (w <= v[0]) return Tail(w, v[0], u[0], v[1], u[1]);
  // The upper tail is continued in 1 - u, so the result approaches 1 without passing it.
  if (w >= v[last]) return 1.0 - Tail(w, v[last], 1.0 - u[last], v[last - 1], 1.0 - u[last - 1]);
  // The first quantile above w; the returns above keep i between 1 and last for any ordered w, so
  // i - 1 is valid.
  const int i = static_cast<int>(std::upper_bound(v.begin(), v.end(), w) - v.begin());
  const double span = v[i] - v[i - 1];
  const double t = span > 0 ? (w - v[i - 1]) / span : 0.0;
  return u[i - 1] + t * (u[i] - u[i - 1]);
}

// The grid points around x (equal when x is one), or false outside.
template <typename T, std::size_t N>
bool Bracket(const T (&grid)[N], double x, int& low, int& high) {
  // A NaN x passes this test but fails every comparison in the loop, and so ends at the final
  // false.
  if (x < grid[0] - kMatch || x > grid[N - 1] + kMatch) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (std::abs(x - grid[i]) < kMatch) {
      low = high = static_cast<int>(i);
      return true;
    }
    if (x < grid[i]) {
      low = static_cast<int>(i) - 1;
      high = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// Leaves *out unwritten when it fails, where BdsDistribution sets a NaN first.
int BdsTabulatedDistribution(double statistic, double distance_factor, int dimension, int n, double* out) {
  const BdsEntry* e = Find(n, distance_factor, dimension);
  if (e == nullptr || out == nullptr) return kBdsNotTabulated;
  *out = std::clamp(EntryCdf(*e, statistic), 0.0, 1.0);
  return kBdsOk;
}

int BdsDistribution(double statistic, double distance_factor, std::int64_t dimension, std::int64_t n,
                    double* out) {
  if (out == nullptr) return kBdsBadArgument;
  *out = std::nan("");
  // EntryCdf orders the statistic against the quantiles, which a NaN does not allow.
  if (std::isnan(statistic) || dimension < 2) return kBdsBadArgument;
  int n_low = 0, n_high = 0, d_low = 0, d_high = 0;
  if (!Bracket(kSizes, static_cast<double>(n), n_low, n_high) ||
      !Bracket(kFactors, distance_factor, d_low, d_high))
    return kBdsNotTabulated;
  const int m = static_cast<int>(dimension);
  double corner[2][2];
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      // On a grid point low and high coincide and the same entry is read again; one absent corner
      // refuses the whole request.
      const BdsEntry* e = Find(kSizes[a == 0 ? n_low : n_high], kFactors[b == 0 ? d_low : d_high], m);
      if (e == nullptr) return kBdsNotTabulated;
      corner[a][b] = EntryCdf(*e, statistic);
    }
  }
  // Weights: 1 / sqrt(n) between the two sizes, D between the two factors.
  const double root = 1.0 / std::sqrt(static_cast<double>(n));
  const double root_low = 1.0 / std::sqrt(static_cast<double>(kSizes[n_low]));
  const double root_high = 1.0 / std::sqrt(static_cast<double>(kSizes[n_high]));
  // For n = 25 between 20 and 30 this is (0.2236 - 0.2) / (0.2236 - 0.1826), about 0.575 towards
  // the larger size, where weighting by n itself would give 0.5.
  const double wn = n_low == n_high ? 0.0 : (root_low - root) / (root_low - root_high);
  const double wd = d_low == d_high
                        ? 0.0
                        : (distance_factor - kFactors[d_low]) / (kFactors[d_high] - kFactors[d_low]);
  const double low = (1 - wd) * corner[0][0] + wd * corner[0][1];
  const double high = (1 - wd) * corner[1][0] + wd * corner[1][1];
  *out = std::clamp((1 - wn) * low + wn * high, 0.0, 1.0);
  return kBdsOk;
}

}  // namespace nuvhost::qzdist
