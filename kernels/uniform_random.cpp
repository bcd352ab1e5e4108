#include "kernels/uniform_random.h"

namespace kestrel {
namespace {
constexpr std::uint64_t kMultiplier = 397204094u;
constexpr std::uint32_t kModulus = 2147483647u;  // 2^31 - 1, a Mersenne prime
constexpr double kModulusAsDouble = 2147483647.0;
}  // namespace

double UniformRandom(std::int32_t& seed) noexcept {
  const std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed)) * kMultiplier;
  // Because 2^31 == 1 modulo 2^31 - 1, the high and low 31-bit halves of the
  // product add up to the residue, up to one subtraction: no division needed.
  std::uint32_t residue = static_cast<std::uint32_t>(product >> 31) +
                          static_cast<std::uint32_t>(product & 0x7FFFFFFFu);
  if (residue >= kModulus) residue -= kModulus;
  seed = static_cast<std::int32_t>(residue);
  return static_cast<double>(residue) / kModulusAsDouble;
}

}  // namespace kestrel
