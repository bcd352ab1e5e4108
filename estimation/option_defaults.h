#pragma once
// The documented defaults of the estimation options, in one place: the
// statement pass writes them into the statements a step runs, and the fits
// (the AR errors here, the GARCH and HETERO likelihoods in variance/) fall
// back on them where a statement's value cannot be used.
#include <cstdint>

namespace kestrel::option_default {

inline constexpr std::int32_t kMaxIterations = 50;  // MAXITER=
inline constexpr double kConverge = 0.001;          // CONVERGE=
inline constexpr std::int32_t kSimulations = 5000;  // NSIMUL=
inline constexpr std::int32_t kSeed = 100;          // SEED=
inline constexpr double kSingular = 1e-12;          // SINGULAR=

}  // namespace kestrel::option_default
