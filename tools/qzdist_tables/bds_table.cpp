// Simulates the null distribution of the BDS statistic W(m) for short
// series and writes it as a C++ table for the host extension qzdist
// (host/extensions/qzdist/bds_table.inc).
//
// A replication draws n independent N(0, 1) values, sets the distance
// eps = D s (s the standard deviation with divisor n - 1) and computes, for
// m = 2 .. min(20, n - 1), the statistic exactly as the module's BDS test
// defines it (Brock, Dechert, Scheinkman and LeBaron 1996):
//   I(m) = H(m) / (N(N - 1)/2), I1(m) = P(m) / (N(N - 1)/2), N = n - m + 1,
//   I = I1(1), K = (sum c_i^2 - 6 P(1) - n) / (n (n - 1)(n - 2)),
//   V(m) = K^m + 2 sum_{j=1}^{m-1} K^{m-j} I^{2j} + (m - 1)^2 I^{2m} - m^2 K I^{2m-2},
//   W(m) = sqrt(N) (I(m) - I1(m)^m) / (2 sqrt(V(m))),
// H(m) the close pairs of m-histories, P(m) the close pairs among the last
// N values, c_i one plus the values close to x_i. The pair counts come from
// the run lengths of close pairs along each lag's diagonal, O(n^2) for all
// m at once. A replication whose W(m) cannot be formed (V(m) <= 0) does not
// count for that m.
//
// The table holds quantiles of W(m) at a fixed grid of probabilities for
// every n of a grid, D in {0.5, 1.0, 1.5, 2.0} and m, each with its Monte
// Carlo standard error (half the distance of the order statistics at
// u -/+ sqrt(u (1 - u) / R)).
//
// Usage: bds_table REPLICATIONS SEED THREADS > bds_table.inc
// Each (n, replication block) draws from its own generator seeded by
// (SEED, n, block), so the table does not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kSizes[] = {10, 15, 20, 30, 40, 50, 75, 100, 150, 200, 300, 400, 500};
constexpr double kFactors[] = {0.5, 1.0, 1.5, 2.0};
constexpr int kLargestDimension = 20;
constexpr long kBlock = 1000;

std::vector<double> ProbabilityGrid() {
  std::vector<double> grid{0.001, 0.0025, 0.005, 0.0075, 0.01, 0.015, 0.02, 0.025, 0.03, 0.04};
  for (int i = 0; i <= 36; ++i) grid.push_back(0.05 + 0.025 * i);
  for (int i = 9; i >= 0; --i) grid.push_back(1.0 - grid[static_cast<std::size_t>(i)]);
  return grid;
}

int Dimensions(int n) { return std::min(kLargestDimension, n - 1); }

// W(2) .. W(M) of x for distance eps into w[0 .. M-2] (NaN when undefined).
void BdsStatistics(const std::vector<double>& x, double eps, int largest, std::vector<double>& w,
                   std::vector<long>& forward, std::vector<long>& total, std::vector<long>& runs) {
  const int n = static_cast<int>(x.size());
  forward.assign(static_cast<std::size_t>(n), 0);
  total.assign(static_cast<std::size_t>(n), 1);
  runs.assign(static_cast<std::size_t>(largest) + 1, 0);  // runs[r]: pairs whose run length is r (capped)
  for (int d = 1; d < n; ++d) {
    int run = 0;
    for (int t = d; t < n; ++t) {
      const int s = t - d;
      if (std::abs(x[static_cast<std::size_t>(s)] - x[static_cast<std::size_t>(t)]) <= eps) {
        ++forward[static_cast<std::size_t>(s)];
        ++total[static_cast<std::size_t>(s)];
        ++total[static_cast<std::size_t>(t)];
        ++run;
      } else {
        run = 0;
      }
      ++runs[static_cast<std::size_t>(std::min(run, largest))];
    }
  }
  std::vector<long> h(static_cast<std::size_t>(largest) + 2, 0);  // h[m] = pairs with run >= m
  for (int m = largest; m >= 1; --m)
    h[static_cast<std::size_t>(m)] = h[static_cast<std::size_t>(m) + 1] + runs[static_cast<std::size_t>(m)];
  std::vector<long> p(static_cast<std::size_t>(largest) + 2, 0);
  long running = 0;
  for (int i = n - 2; i >= 0; --i) {
    running += forward[static_cast<std::size_t>(i)];
    if (i + 1 <= largest) p[static_cast<std::size_t>(i) + 1] = running;  // P(m) sums i >= m - 1
  }
  const double pairs_all = n * (n - 1.0) / 2.0;
  const double big_i = p[1] / pairs_all;
  double c2 = 0;
  for (long c : total) c2 += static_cast<double>(c) * static_cast<double>(c);
  const double k = (c2 - 6.0 * p[1] - n) / (n * (n - 1.0) * (n - 2.0));
  w.assign(static_cast<std::size_t>(largest) - 1, std::nan(""));
  for (int m = 2; m <= largest; ++m) {
    const double count = n - m + 1.0;
    const double pairs = count * (count - 1.0) / 2.0;
    if (pairs <= 0) continue;
    const double im = h[static_cast<std::size_t>(m)] / pairs;
    const double i1 = p[static_cast<std::size_t>(m)] / pairs;
    double v = std::pow(k, m) + (m - 1.0) * (m - 1.0) * std::pow(big_i, 2 * m) -
               m * m * k * std::pow(big_i, 2 * m - 2);
    for (int j = 1; j <= m - 1; ++j) v += 2.0 * std::pow(k, m - j) * std::pow(big_i, 2 * j);
    if (!(v > 0)) continue;
    w[static_cast<std::size_t>(m) - 2] = std::sqrt(count) * (im - std::pow(i1, m)) / (2.0 * std::sqrt(v));
  }
}

struct Quantiles {
  std::vector<double> value, error;
};

Quantiles QuantilesOf(std::vector<double> sample, const std::vector<double>& grid) {
  std::sort(sample.begin(), sample.end());
  const double n = static_cast<double>(sample.size());
  auto at = [&](double u) {
    const double position = std::clamp(u * n - 0.5, 0.0, n - 1.0);
    const auto low = static_cast<std::size_t>(std::floor(position));
    const std::size_t high = std::min(low + 1, sample.size() - 1);
    const double w = position - static_cast<double>(low);
    return (1.0 - w) * sample[low] + w * sample[high];
  };
  Quantiles q;
  for (double u : grid) {
    q.value.push_back(at(u));
    const double d = std::sqrt(u * (1.0 - u) / n);
    q.error.push_back(0.5 * (at(std::min(u + d, 1.0)) - at(std::max(u - d, 0.0))));
  }
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s REPLICATIONS SEED THREADS\n", argv[0]);
    return 2;
  }
  const long replications = std::atol(argv[1]);
  const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const int threads = std::clamp(std::atoi(argv[3]), 1, 64);
  constexpr int kFactorCount = static_cast<int>(std::size(kFactors));
  // draws[size][factor][m - 2][replication]
  std::vector<std::vector<std::vector<std::vector<double>>>> draws(std::size(kSizes));
  for (std::size_t s = 0; s < std::size(kSizes); ++s) {
    draws[s].assign(kFactorCount, std::vector<std::vector<double>>(
                                      static_cast<std::size_t>(Dimensions(kSizes[s])) - 1,
                                      std::vector<double>(static_cast<std::size_t>(replications))));
  }
  struct Task {
    std::size_t size;
    long block;
  };
  std::vector<Task> tasks;
  for (std::size_t s = 0; s < std::size(kSizes); ++s)
    for (long b = 0; b * kBlock < replications; ++b) tasks.push_back({s, b});
  {
    std::vector<std::jthread> pool;
    for (int worker = 0; worker < threads; ++worker)
      pool.emplace_back([&, worker] {
        std::vector<double> x, w;
        std::vector<long> forward, total, runs;
        for (std::size_t i = static_cast<std::size_t>(worker); i < tasks.size();
             i += static_cast<std::size_t>(threads)) {
          const Task task = tasks[i];
          const int n = kSizes[task.size];
          const int largest = Dimensions(n);
          std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                                 static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(task.block)};
          std::mt19937_64 engine(sequence);
          std::normal_distribution<double> normal(0.0, 1.0);
          const long last = std::min(replications, (task.block + 1) * kBlock);
          for (long r = task.block * kBlock; r < last; ++r) {
            x.resize(static_cast<std::size_t>(n));
            double mean = 0;
            for (double& v : x) mean += (v = normal(engine));
            mean /= n;
            double ss = 0;
            for (double v : x) ss += (v - mean) * (v - mean);
            const double sd = std::sqrt(ss / (n - 1));
            for (int f = 0; f < kFactorCount; ++f) {
              BdsStatistics(x, kFactors[f] * sd, largest, w, forward, total, runs);
              for (int m = 2; m <= largest; ++m)
                draws[task.size][static_cast<std::size_t>(f)][static_cast<std::size_t>(m) - 2]
                     [static_cast<std::size_t>(r)] = w[static_cast<std::size_t>(m) - 2];
            }
          }
        }
      });
  }
  const std::vector<double> grid = ProbabilityGrid();
  std::printf("// Generated by tools/qzdist_tables/bds_table; do not edit.\n");
  std::printf("// Command: bds_table %ld %llu %d > host/extensions/qzdist/bds_table.inc\n", replications,
              static_cast<unsigned long long>(seed), threads);
  std::printf(
      "// %ld i.i.d. N(0, 1) series for each n. Each entry: n, D, m, the replications whose W(m)\n"
      "// exists, the quantiles of W(m) at kBdsProbabilities and their Monte Carlo standard errors.\n",
      replications);
  std::printf("inline constexpr double kBdsProbabilities[] = {");
  for (std::size_t i = 0; i < grid.size(); ++i) std::printf("%s%.6g", i ? ", " : "", grid[i]);
  std::printf("};\n");
  std::printf("inline constexpr BdsEntry kBdsEntries[] = {\n");
  for (std::size_t s = 0; s < std::size(kSizes); ++s) {
    for (int f = 0; f < kFactorCount; ++f) {
      for (int m = 2; m <= Dimensions(kSizes[s]); ++m) {
        std::vector<double> finite;
        for (double v : draws[s][static_cast<std::size_t>(f)][static_cast<std::size_t>(m) - 2])
          if (std::isfinite(v)) finite.push_back(v);
        // Entries with fewer than 90 per cent usable replications are left out.
        if (finite.size() < static_cast<std::size_t>(0.9 * replications)) continue;
        const Quantiles q = QuantilesOf(finite, grid);
        std::printf("    {%d, %.2f, %d, %zu,\n     {", kSizes[s], kFactors[f], m, finite.size());
        for (std::size_t i = 0; i < q.value.size(); ++i) std::printf("%s%.5g", i ? ", " : "", q.value[i]);
        std::printf("},\n     {");
        for (std::size_t i = 0; i < q.error.size(); ++i) std::printf("%s%.2g", i ? ", " : "", q.error[i]);
        std::printf("}},\n");
      }
    }
  }
  std::printf("};\n");
  return 0;
}
