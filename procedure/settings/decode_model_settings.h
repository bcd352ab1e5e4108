#pragma once
// Decoding one MODEL statement into the run state's settings, option bytes
// and AR lag count, and raising the step's work-array maxima from them.
#include <cstdint>

#include "interface/statements.h"

namespace kestrel {

struct RunState;

// Moves the current MODEL position and the four per-MODEL list cursors to
// the next MODEL statement (the first when the position is negative).
void AdvanceModelCursors(RunState& run);

// The host's CPU count ("host.cpucount"), 1 when the host does not say.
std::int32_t ReadHostCpuCount();

// Method codes of the run state.
inline constexpr int kMethodYuleWalker = 1;
inline constexpr int kMethodUls = 2;
inline constexpr int kMethodMl = 3;

}  // namespace kestrel
