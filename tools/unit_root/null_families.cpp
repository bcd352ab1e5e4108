/*
 * Describes each family of statistics as data plus two callbacks: how many replications a sample
 * size deserves, and a factory for the routine that simulates one sample. The factory runs once
 * per worker, and the routine it returns owns its buffers and reuses them between replications.
 * Each routine fills its output slots in the order in which the family lists its statistic names,
 * so the two must be changed together.
 */
#include "tools/unit_root/null_families.h"

#include <algorithm>
#include <array>
#include <span>

#include "tools/unit_root/null_statistics.h"

namespace unitroot {

namespace {

// These ids are part of the random seeds; changing one changes all simulated draws of that family.
constexpr std::uint64_t kDickeyFullerId = 1;
constexpr std::uint64_t kGlsId = 2;
constexpr std::uint64_t kKpssId = 3;

// Cost grows with the sample size: fewer replications for long series.
std::int64_t ScaledReplications(double base, int sample_size, double scale) {
  // The reduction stops at a quarter of the base, reached at size 400. Rounding to the nearest
  // whole block follows: base 4,000,000 at size 200 and scale 1 gives 2,000,000, or 488.28 blocks,
  // hence 488 blocks and 1,998,848 replications.
  const double by_size = sample_size <= 100 ? base : base * std::max(0.25, 100.0 / sample_size);
  return static_cast<std::int64_t>(by_size * scale / kReplicationsPerBlock + 0.5) * kReplicationsPerBlock;
}

// The random walk starts at 0 and has n steps, hence n + 1 levels. The same walk serves each
// deterministic case.
std::function<Replication()> DickeyFullerReplication(int n) {
  return [n] {
    return Replication([n, levels = std::vector<double>(static_cast<std::size_t>(n) + 1)](
                           RandomSource& random, std::span<double> out) mutable {
      levels[0] = 0.0;
      for (int t = 1; t <= n; ++t) levels[static_cast<std::size_t>(t)] = levels[t - 1] + random.Normal();
      for (int c = 0; c < kDfCaseCount; ++c) {
        // The cast relies on the DfCase values running from 0 in the order of the case names in
        // DickeyFullerFamily. Case c fills slots 2c (rho) and 2c + 1 (tau).
        const DfStatistics s = DickeyFuller(levels, static_cast<DfCase>(c));
        out[static_cast<std::size_t>(2 * c)] = s.rho;
        out[static_cast<std::size_t>(2 * c + 1)] = s.tau;
      }
    });
  };
}

std::function<Replication()> GlsReplication(int big_t) {
  return [big_t] {
    const auto size = static_cast<std::size_t>(big_t);
    return Replication([size, series = std::vector<double>(size), work = std::vector<double>(size)](
                           RandomSource& random, std::span<double> out) mutable {
      double level = 0.0;
      // The assignment groups from the right: level grows by one draw, then y takes the new level.
      for (double& y : series) y = level += random.Normal();
      std::size_t k = 0;
      for (GlsCase c : {GlsCase::kSingleMean, GlsCase::kTrend}) {
        const GlsStatistics s = GlsDetrendedStatistics(series, c, work);
        // Seven values per case, so the trend value of mza lands in slot 7 + 3 = 10.
        for (double v : {s.df_gls, s.pt_ers, s.pt_ng_perron, s.mza, s.msb, s.mzt, s.mpt}) out[k++] = v;
      }
    });
  };
}

std::function<Replication()> KpssReplication(int n) {
  return [n] {
    const auto size = static_cast<std::size_t>(n);
    struct Buffers {
      std::vector<double> errors;
      std::vector<std::vector<double>> walks;
      std::vector<double> work;
    };
    Buffers b{std::vector<double>(size),
              std::vector<std::vector<double>>(kLargestKpssRegressors, std::vector<double>(size)),
              std::vector<double>((kLargestKpssRegressors + 3) * size)};
    return Replication([b = std::move(b)](RandomSource& random, std::span<double> out) mutable {
      // Errors are drawn before the walks, and all walks are drawn whatever k is used later.
      // Reordering these draws would change the tables for a given seed.
      for (double& e : b.errors) e = random.Normal();
      for (std::vector<double>& walk : b.walks) {
        double level = 0.0;
        for (double& x : walk) x = level += random.Normal();
      }
      std::array<std::span<const double>, kLargestKpssRegressors> regressors;
      // The spans are rebuilt on each call because they point into this closure's own buffers;
      // stored spans would still refer to the old buffers after a copy.
      for (std::size_t j = 0; j < regressors.size(); ++j) regressors[j] = b.walks[j];
      std::size_t slot = 0;
      for (KpssCase c : {KpssCase::kZeroMean, KpssCase::kLevel, KpssCase::kTrend}) {
        for (std::size_t k = 0; k <= kLargestKpssRegressors; ++k) {
          // Count k uses the first k walks, so the regressor sets are nested and k = 0 passes
          // none.
          out[slot++] = KpssEta(b.errors, std::span(regressors).first(k), c, b.work);
        }
      }
    });
  };
}

}  // namespace

NullFamily DickeyFullerFamily() {
  NullFamily f;
  f.name = "df";
  f.id = kDickeyFullerId;
  // Small samples get every length from 5 to 29; the list below continues from 30 with widening
  // steps.
  for (int n = 5; n <= 29; ++n) f.sample_sizes.push_back(n);
  for (int n : {30, 35, 40, 50, 60, 75, 100, 150, 200, 300, 500, 1000}) f.sample_sizes.push_back(n);
  for (const char* c : {"zero_mean", "single_mean", "trend"}) {
    f.statistic_names.push_back(std::string("rho.") + c);
    f.statistic_names.push_back(std::string("tau.") + c);
  }
  f.replications = [](int n, double scale) { return ScaledReplications(4'000'000.0, n, scale); };
  f.make_replication = &DickeyFullerReplication;
  return f;
}

NullFamily GlsFamily() {
  NullFamily f;
  f.name = "gls";
  f.id = kGlsId;
  // Every length up to 30, where the distributions change fastest with T.
  for (int t = 5; t <= 30; ++t) f.sample_sizes.push_back(t);
  for (int t : {35, 40, 50, 75, 100, 150, 200, 300, 500, 1000}) f.sample_sizes.push_back(t);
  for (const char* c : {"mean", "trend"}) {
    for (const char* s : {"dfgls", "pt_ers", "pt_ng_perron", "mza", "msb", "mzt", "mpt"}) {
      f.statistic_names.push_back(std::string(s) + "." + c);
    }
  }
  f.replications = [](int n, double scale) { return ScaledReplications(2'000'000.0, n, scale); };
  f.make_replication = &GlsReplication;
  return f;
}

NullFamily KpssFamily() {
  NullFamily f;
  f.name = "kpss";
  f.id = kKpssId;
  f.sample_sizes = {10, 15, 20, 30, 50, 75, 100, 200, 500, 1000};
  for (const char* c : {"zero_mean", "level", "trend"}) {
    for (int k = 0; k <= kLargestKpssRegressors; ++k) {
      f.statistic_names.push_back(std::string("eta.") + c + ".k" + std::to_string(k));
    }
  }
  f.replications = [](int n, double scale) { return ScaledReplications(800'000.0, n, scale); };
  f.make_replication = &KpssReplication;
  return f;
}

}  // namespace unitroot
