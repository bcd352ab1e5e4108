// kestrel_unit_root_sim: simulates the null distributions of the unit-root
// and stationarity statistics and turns them into the committed tables.
//
//   kestrel_unit_root_sim simulate [--threads N] [--scale S] [--seed K] [--families df,gls,kpss] OUT.tsv
//   kestrel_unit_root_sim fit QUANTILES.tsv SURFACE_HEADER REFIT_HEADER
//   kestrel_unit_root_sim host-tables QUANTILES.tsv OUT_DIR
//
// The defaults (3 threads, scale 1, seed 20261214) make the committed
// tables; see tools/unit_root/README.md for the whole command sequence.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tools/unit_root/host_tables.h"
#include "tools/unit_root/null_families.h"
#include "tools/unit_root/quantile_file.h"
#include "tools/unit_root/quantile_grid.h"
#include "tools/unit_root/surface_fit.h"

namespace {

constexpr int kDefaultThreads = 3;  // the machine is shared: leave cores to others
constexpr std::uint64_t kDefaultSeed = 20261214;

// Starts from the defaults and is overwritten by the command-line flags. Only the output path has
// no default, and an empty path means that none was given yet.
struct SimulateOptions {
  int threads = kDefaultThreads;
  double scale = 1.0;
  std::uint64_t seed = kDefaultSeed;
  std::string families = "df,gls,kpss";
  std::string output;
};

int Usage() {
  std::fprintf(stderr,
               "usage: kestrel_unit_root_sim simulate [--threads N] [--scale S] [--seed K] "
               "[--families df,gls,kpss] OUT.tsv\n"
               "       kestrel_unit_root_sim fit QUANTILES.tsv SURFACE_HEADER REFIT_HEADER\n"
               "       kestrel_unit_root_sim host-tables QUANTILES.tsv OUT_DIR\n");
  return 2;
}

// Runs each selected family at each of its sample sizes and gathers one record per statistic. The
// raw draws live for one sample size only, since they are large: six Dickey-Fuller statistics with
// about four million doubles each take some 192 MB.
int Simulate(const SimulateOptions& options) {
  std::vector<unitroot::QuantileRecord> records;
  for (const unitroot::NullFamily& family :
       {unitroot::DickeyFullerFamily(), unitroot::GlsFamily(), unitroot::KpssFamily()}) {
    // A substring test, so the separator and the order of the names in the option do not matter;
    // families run in the order of the list above.
    if (options.families.find(family.name) == std::string::npos) continue;
    for (int n : family.sample_sizes) {
      const auto start = std::chrono::steady_clock::now();
      unitroot::ReplicationPlan plan;
      plan.seed = options.seed;
      // The family id and the sample size both enter the block seeds, so each combination has its
      // own random stream and leaving out a family does not change the draws of the others.
      plan.family = family.id;
      plan.sample_size = n;
      plan.replications = family.replications(n, options.scale);
      plan.statistic_count = static_cast<int>(family.statistic_names.size());
      plan.threads = options.threads;
      std::vector<std::vector<double>> draws = unitroot::RunReplications(plan, family.make_replication(n));
      for (std::size_t s = 0; s < draws.size(); ++s) {
        // Slot s of the draws and entry s of statistic_names must mean the same statistic; nothing
        // here checks their order.
        unitroot::SimulatedQuantiles q = unitroot::QuantilesOf(draws[s]);
        records.push_back({family.name, family.statistic_names[s], n, plan.replications,
                           std::move(q.quantiles), std::move(q.standard_errors)});
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Progress goes to stderr, one line per sample size.
      std::fprintf(stderr, "%s n=%d R=%lld %.1fs\n", family.name.c_str(), n,
                   static_cast<long long>(plan.replications), seconds);
    }
  }
  // Written once, after the last family, so an exception during the simulation leaves before this
  // call.
  unitroot::WriteQuantileFile(options.output, records);
  return 0;
}

}  // namespace

// Exit status is 2 for a bad command line and 1 for an exception from a command; otherwise it is
// what the command returns.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  try {
    if (command == "simulate") {
      SimulateOptions options;
      for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // A flag is recognised only when a value follows it, and ++i consumes that value.
        if (arg == "--threads" && i + 1 < argc) {
          options.threads = std::atoi(argv[++i]);
        } else if (arg == "--scale" && i + 1 < argc) {
          options.scale = std::atof(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
          options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--families" && i + 1 < argc) {
          options.families = argv[++i];
        } else if (options.output.empty()) {
          options.output = arg;
        } else {
          return Usage();
        }
      }
      // atoi and atof give 0 for text that is not a number, which these tests reject. Writing
      // !(scale > 0) instead of scale <= 0 also rejects NaN.
      if (options.output.empty() || options.threads < 1 || !(options.scale > 0.0)) return Usage();
      return Simulate(options);
    }
    if (command == "fit" && argc == 5) {
      return unitroot::FitSurfacesCommand(argv[2], argv[3], argv[4]);
    }
    if (command == "host-tables" && argc == 4) {
      return unitroot::WriteHostTablesCommand(argv[2], argv[3]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrel_unit_root_sim: %s\n", error.what());
    return 1;
  }
  return Usage();
}
