#pragma once
// Decoding one MODEL statement into the run state's settings, option bytes
// and AR lag count.
#include <cstdint>

#include "estimation/ar_errors_estimation.h"
#include "interface/statements.h"

namespace kestrel {

struct RunState;

// Moves the current MODEL position and the four per-MODEL list cursors to
// the next MODEL statement (the first when the position is negative).
void AdvanceModelCursors(RunState& run);

// The host's CPU count ("host.cpucount"), 1 when the host does not say.
std::int32_t ReadHostCpuCount();

// ULS and ML estimate the AR parameters jointly with the regression
// (Gauss-Newton); the Yule-Walker methods estimate them apart.
inline bool EstimatesArJointly(ArMethod method) {
  return method == ArMethod::kUnconditionalLeastSquares || method == ArMethod::kMaximumLikelihood;
}

}  // namespace kestrel
