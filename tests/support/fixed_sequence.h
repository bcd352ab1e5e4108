#pragma once
// A fixed linear congruential sequence for test data: the same values on
// every machine and standard library (the distributions of <random> are
// not), spread evenly over [-0.5, 0.5).
#include <cstdint>

namespace testing_support {

class FixedSequence {
 public:
  explicit FixedSequence(std::uint32_t seed) : state_(seed) {}

  double Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<double>((state_ >> 8) % 10000) / 10000.0 - 0.5;
  }

 private:
  std::uint32_t state_;
};

}  // namespace testing_support
