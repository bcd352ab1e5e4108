/*
 * Workers claim block numbers from a shared atomic counter and store each result at its
 * replication index, so no two threads write the same element and no lock is needed. Each worker
 * builds its own replication routine, which keeps scratch buffers private.
 */
#include "tools/unit_root/monte_carlo.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace unitroot {

std::vector<std::vector<double>> RunReplications(const ReplicationPlan& plan,
                                                 const std::function<Replication()>& make_replication) {
  const auto total = static_cast<std::size_t>(plan.replications);
  std::vector<std::vector<double>> draws(static_cast<std::size_t>(plan.statistic_count),
                                         std::vector<double>(total));
  // Rounds up: 5000 replications make two blocks, 0 to 4095 and 4096 to 4999.
  const std::int64_t blocks = (plan.replications + kReplicationsPerBlock - 1) / kReplicationsPerBlock;
  std::atomic<std::int64_t> next_block{0};
  auto worker = [&] {
    Replication replicate = make_replication();
    std::vector<double> one(static_cast<std::size_t>(plan.statistic_count));
    for (std::int64_t block = next_block++; block < blocks; block = next_block++) {
      RandomSource random(BlockSeed(plan.seed, plan.family, static_cast<std::uint64_t>(plan.sample_size),
                                    static_cast<std::uint64_t>(block)));
      const std::int64_t first = block * kReplicationsPerBlock;
      const std::int64_t last = std::min(first + kReplicationsPerBlock, plan.replications);
      for (std::int64_t r = first; r < last; ++r) {
        replicate(random, one);
        for (std::size_t s = 0; s < one.size(); ++s) draws[s][static_cast<std::size_t>(r)] = one[s];
      }
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works too, so threads = 3 starts two helpers.
  const int helpers = std::max(1, plan.threads) - 1;
  for (int i = 0; i < helpers; ++i) pool.emplace_back(worker);
  worker();
  // The workers hold references to locals here, so they must finish before the return.
  for (std::thread& t : pool) t.join();
  return draws;
}

}  // namespace unitroot
