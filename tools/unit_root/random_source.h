#pragma once
// Reproducible random numbers for the unit-root simulations: xoshiro256++
// seeded through splitmix64, and standard normal deviates by Marsaglia's
// polar method. Both are fixed algorithms (unlike the standard library's
// distributions), so a seed gives the same draws with any compiler.
#include <cmath>
#include <cstdint>

namespace unitroot {

// splitmix64: turns any 64-bit key into a well-mixed one (seeding only).
constexpr std::uint64_t MixSeed(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The seed of one block of replications: the run's seed, what is simulated
// (family), the sample size and the block's index. Blocks are independent of
// the thread that runs them, so results do not depend on the thread count.
constexpr std::uint64_t BlockSeed(std::uint64_t run_seed, std::uint64_t family, std::uint64_t sample_size,
                                  std::uint64_t block) {
  return MixSeed(MixSeed(MixSeed(MixSeed(run_seed) ^ family) ^ sample_size) ^ block);
}

class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed) {
    std::uint64_t x = seed;
    for (std::uint64_t& word : state_) {
      x = MixSeed(x);
      word = x;
    }
  }

  std::uint64_t NextBits() {
    const std::uint64_t result = Rotate(state_[0] + state_[3], 23) + state_[0];
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotate(state_[3], 45);
    return result;
  }

  // Uniform on (-1, 1), 53 random bits.
  double SignedUniform() {
    return static_cast<double>(static_cast<std::int64_t>(NextBits()) >> 11) * 0x1.0p-52;
  }

  double Normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u = 0.0, v = 0.0, s = 0.0;
    do {
      u = SignedUniform();
      v = SignedUniform();
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double scale = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * scale;
    has_spare_ = true;
    return u * scale;
  }

 private:
  static constexpr std::uint64_t Rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t state_[4] = {};
  double spare_ = 0.0;
  bool has_spare_ = false;
};

}  // namespace unitroot
