#pragma once
// Writes the ConvergenceStatus table of a maximum-likelihood run from its
// ConvergenceReport: the reason text from the catalogue (group 328; 7101
// takes the MAXITER= value) and the status code. Nothing is written when
// the report has no reason.
#include <cstdint>

#include "variance/likelihood_convergence.h"

namespace kestrel::variance {

// Returns the status of the publishing call (0 when nothing was written).
[[nodiscard]] std::int32_t WriteLikelihoodConvergenceStatus(void* manager, const ConvergenceReport& report,
                                                            std::int32_t max_iterations, bool new_table);

}  // namespace kestrel::variance
