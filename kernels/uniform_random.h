#pragma once
// Reproducible uniform random numbers for the optimiser's derivative checks,
// post-convergence probes and subproblem perturbations. Every user keeps its
// own seed, so runs repeat exactly.
#include <cstdint>

namespace kestrel {

// Lehmer generator: seed := seed * 397204094 mod (2^31 - 1). The seed is read
// as an unsigned 32-bit value and replaced; the result is seed / (2^31 - 1),
// in [0, 1). Seed 0 is a fixed point.
double UniformRandom(std::int32_t& seed) noexcept;

}  // namespace kestrel
