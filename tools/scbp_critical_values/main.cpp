// Simulates the asymptotic null distributions of the Bai-Perron (1998,
// 2003) break-point tests and writes them as a C++ table for the host
// extension qzescbp (host/extensions/qzescbp/critical_value_table.inc).
//
// Under the null of no break, with q changing regressors and trimming eps,
//   supF(k) => sup over partitions 0 < l_1 < .. < l_k < 1 with every
//              l_{i+1} - l_i >= eps of
//              (1 / (k q)) sum_{i=1}^{k+1} |W(l_i) - W(l_{i-1})|^2 / (l_i - l_{i-1}) - |W(1)|^2
// (W a q-vector of independent Wiener processes), the scaled reduction of
// the residual sum of squares when k mean shifts are fitted to white noise
// with unit variance. W is approximated on a grid of G steps by partial
// sums of independent N(0, 1) draws, and the supremum is found exactly on
// that grid by dynamic programming over all partitions whose segments hold
// at least floor(eps G) steps. UDmax(M) = max_{k<=M} supF(k); WDmax(M) at
// level a = max_{k<=M} c(q, a, 1) / c(q, a, k) supF(k) with c(q, a, k) the
// simulated 1 - a quantile of supF(k). The draws of one replication serve
// every q (the first q columns of ten) and every eps.
//
// Output: quantiles at a fixed grid of probabilities for every (eps, q, k),
// each with its Monte Carlo standard error, estimated from the order
// statistics at u -/+ sqrt(u (1 - u) / N) (half their distance).
//
// Usage: scbp_critical_values REPLICATIONS GRID SEED THREADS > critical_value_table.inc
// Each replication draws from its own generator seeded by (SEED, index), so
// the table does not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kLargestQ = 10;
constexpr double kTrims[] = {0.05, 0.10, 0.15, 0.20, 0.25};
constexpr int kTrimCount = 5;
constexpr int kLargestK = 10;
constexpr double kLevels[] = {0.10, 0.05, 0.025, 0.01};
constexpr int kLevelCount = 4;

int BreakLimit(double trim) {
  return std::min(kLargestK, static_cast<int>(std::floor(1.0 / trim + 1e-9)) - 1);
}

std::vector<double> ProbabilityGrid() {
  std::vector<double> grid;
  for (int i = 1; i <= 45; ++i) grid.push_back(0.02 * i);
  for (int i = 91; i <= 99; ++i) grid.push_back(0.01 * i);
  for (double u : {0.975, 0.9925, 0.995, 0.9975, 0.999}) grid.push_back(u);
  std::sort(grid.begin(), grid.end());
  return grid;
}

// supF(k) of one replication for every trim, q and k: index [trim][q-1][k-1].
using Draw = std::vector<double>;

int DrawIndex(int trim, int q, int k) { return (trim * kLargestQ + (q - 1)) * kLargestK + (k - 1); }
constexpr int kDrawSize = kTrimCount * kLargestQ * kLargestK;

void Replicate(std::uint64_t seed, std::uint64_t index, int grid, Draw& out, std::vector<double>& cost,
               std::vector<double>& best, std::vector<double>& sums) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
  std::mt19937_64 engine(sequence);
  std::normal_distribution<double> normal(0.0, 1.0);
  const int g = grid;
  // Partial sums S[t][c], t = 0 .. g.
  sums.assign(static_cast<std::size_t>(g + 1) * kLargestQ, 0.0);
  for (int t = 1; t <= g; ++t)
    for (int c = 0; c < kLargestQ; ++c)
      sums[static_cast<std::size_t>(t) * kLargestQ + c] =
          sums[static_cast<std::size_t>(t - 1) * kLargestQ + c] + normal(engine);
  const std::size_t stride = static_cast<std::size_t>(g + 1);
  cost.assign(stride * stride, 0.0);
  best.assign(static_cast<std::size_t>(kLargestK + 1) * stride, 0.0);
  out.assign(kDrawSize, 0.0);
  for (int q = 1; q <= kLargestQ; ++q) {
    const int c = q - 1;
    // cost(i, j) = |S_j - S_i|^2 / (j - i) over the first q columns, stored
    // as cost[j][i] so that the search over i reads consecutive values.
    for (int j = 1; j <= g; ++j) {
      const double sj = sums[static_cast<std::size_t>(j) * kLargestQ + c];
      double* row = cost.data() + static_cast<std::size_t>(j) * stride;
      for (int i = 0; i < j; ++i) {
        const double d = sj - sums[static_cast<std::size_t>(i) * kLargestQ + c];
        row[i] += d * d / (j - i);
      }
    }
    const double whole = cost[static_cast<std::size_t>(g) * stride];  // cost(0, g)
    for (int e = 0; e < kTrimCount; ++e) {
      const int h = static_cast<int>(std::floor(kTrims[e] * g + 1e-9));
      const int limit = BreakLimit(kTrims[e]);
      for (int j = h; j <= g; ++j)
        best[static_cast<std::size_t>(j)] = cost[static_cast<std::size_t>(j) * stride];
      for (int m = 1; m <= limit; ++m) {
        const double* previous = best.data() + static_cast<std::size_t>(m - 1) * stride;
        double* current = best.data() + static_cast<std::size_t>(m) * stride;
        const int first_end = (m + 1) * h;
        for (int j = first_end; j <= g; ++j) {
          double top = -1.0;
          const double* row = cost.data() + static_cast<std::size_t>(j) * stride;
          for (int i = m * h; i <= j - h; ++i) {
            const double v = previous[i] + row[i];
            top = std::max(top, v);
          }
          current[j] = top;
        }
        out[static_cast<std::size_t>(DrawIndex(e, q, m))] = (current[g] - whole) / (m * q);
      }
    }
  }
}

struct Quantiles {
  std::vector<double> value;
  std::vector<double> error;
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
    q.error.push_back(0.5 * (at(u + d) - at(u - d)));
  }
  return q;
}

void Print(const char* kind, int trim, int q, int k, int level, const Quantiles& values) {
  std::printf("    {%s, %d, %d, %d, %d,\n     {", kind, trim, q, k, level);
  for (std::size_t i = 0; i < values.value.size(); ++i) std::printf("%s%.5g", i ? ", " : "", values.value[i]);
  std::printf("},\n     {");
  for (std::size_t i = 0; i < values.error.size(); ++i) std::printf("%s%.2g", i ? ", " : "", values.error[i]);
  std::printf("}},\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s REPLICATIONS GRID SEED THREADS\n", argv[0]);
    return 2;
  }
  const long replications = std::atol(argv[1]);
  const int grid = std::atoi(argv[2]);
  const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const int threads = std::clamp(std::atoi(argv[4]), 1, 64);
  std::vector<Draw> draws(static_cast<std::size_t>(replications));
  {
    std::vector<std::jthread> pool;
    for (int w = 0; w < threads; ++w) {
      pool.emplace_back([&, w] {
        std::vector<double> cost, best, sums;
        for (long r = w; r < replications; r += threads)
          Replicate(seed, static_cast<std::uint64_t>(r), grid, draws[static_cast<std::size_t>(r)], cost, best,
                    sums);
      });
    }
  }
  const std::vector<double> probabilities = ProbabilityGrid();
  std::printf("// Generated by tools/scbp_critical_values; do not edit.\n");
  std::printf(
      "// Command: scbp_critical_values %ld %d %llu %d > host/extensions/qzescbp/critical_value_table.inc\n",
      replications, grid, static_cast<unsigned long long>(seed), threads);
  std::printf(
      "// %ld replications, Wiener processes on a grid of %d steps. Each entry: kind, trim index\n"
      "// (eps 0.05, 0.10, 0.15, 0.20, 0.25), q, k (breaks, or M for the maxima), level index\n"
      "// (WDmax: 0.10, 0.05, 0.025, 0.01), the quantiles at kTableProbabilities and their\n"
      "// Monte Carlo standard errors.\n",
      replications, grid);
  std::printf("inline constexpr double kTableProbabilities[] = {");
  for (std::size_t i = 0; i < probabilities.size(); ++i)
    std::printf("%s%.4g", i ? ", " : "", probabilities[i]);
  std::printf("};\n");
  std::printf("inline constexpr TableEntry kTableEntries[] = {\n");
  std::vector<double> sample(static_cast<std::size_t>(replications));
  for (int e = 0; e < kTrimCount; ++e) {
    const int limit = BreakLimit(kTrims[e]);
    for (int q = 1; q <= kLargestQ; ++q) {
      std::vector<double> level_cv1(kLevelCount),
          weights(static_cast<std::size_t>(kLevelCount * kLargestK), 1.0);
      std::vector<Quantiles> supf(static_cast<std::size_t>(limit + 1));
      for (int k = 1; k <= limit; ++k) {
        for (long r = 0; r < replications; ++r)
          sample[static_cast<std::size_t>(r)] =
              draws[static_cast<std::size_t>(r)][static_cast<std::size_t>(DrawIndex(e, q, k))];
        supf[static_cast<std::size_t>(k)] = QuantilesOf(sample, probabilities);
        Print("kSupF", e, q, k, 0, supf[static_cast<std::size_t>(k)]);
      }
      // Weights of WDmax from the simulated critical values.
      for (int a = 0; a < kLevelCount; ++a) {
        const std::vector<double> u{1.0 - kLevels[a]};
        double cv1 = 0.0;
        for (int k = 1; k <= limit; ++k) {
          for (long r = 0; r < replications; ++r)
            sample[static_cast<std::size_t>(r)] =
                draws[static_cast<std::size_t>(r)][static_cast<std::size_t>(DrawIndex(e, q, k))];
          const double cv = QuantilesOf(sample, u).value[0];
          if (k == 1) cv1 = cv;
          weights[static_cast<std::size_t>(a * kLargestK + k - 1)] = cv1 / cv;
        }
      }
      for (int m = 1; m <= limit; ++m) {
        for (long r = 0; r < replications; ++r) {
          double top = 0.0;
          for (int k = 1; k <= m; ++k)
            top = std::max(top,
                           draws[static_cast<std::size_t>(r)][static_cast<std::size_t>(DrawIndex(e, q, k))]);
          sample[static_cast<std::size_t>(r)] = top;
        }
        Print("kUDmax", e, q, m, 0, QuantilesOf(sample, probabilities));
        for (int a = 0; a < kLevelCount; ++a) {
          for (long r = 0; r < replications; ++r) {
            double top = 0.0;
            for (int k = 1; k <= m; ++k)
              top = std::max(
                  top, weights[static_cast<std::size_t>(a * kLargestK + k - 1)] *
                           draws[static_cast<std::size_t>(r)][static_cast<std::size_t>(DrawIndex(e, q, k))]);
            sample[static_cast<std::size_t>(r)] = top;
          }
          Print("kWDmax", e, q, m, a, QuantilesOf(sample, probabilities));
        }
      }
    }
  }
  std::printf("};\n");
  return 0;
}
