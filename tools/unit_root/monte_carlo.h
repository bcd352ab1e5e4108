#pragma once
// The threaded replication driver: R replications of a statistic-producing
// routine at one sample size, split into fixed blocks, each block with its
// own seed (BlockSeed), so the draws are the same whatever the thread count.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tools/unit_root/random_source.h"

namespace unitroot {

inline constexpr int kReplicationsPerBlock = 4096;

// One replication: draws from `random`, writes `statistic_count` values
// into `out` (one slot per statistic).
using Replication = std::function<void(RandomSource& random, std::span<double> out)>;

struct ReplicationPlan {
  std::uint64_t seed = 0;
  std::uint64_t family = 0;
  int sample_size = 0;
  std::int64_t replications = 0;
  int statistic_count = 0;
  int threads = 1;
};

// draws[s][r]: statistic s of replication r.
std::vector<std::vector<double>> RunReplications(const ReplicationPlan& plan,
                                                 const std::function<Replication()>& make_replication);

}  // namespace unitroot
