#pragma once
// The variables of the data set an OUTPUT statement writes: how many there
// are, how wide the statement's output row is, and their definitions with
// the host's data-set services.
#include <cstdint>

#include "interface/data_set.h"
#include "interface/statements.h"

namespace kestrel {

struct StepRunState;

struct RunState;

// One OUTPUT statement's entry of the run state's per-OUTPUT array: the
// host's definitions handle, which also serves as the writer, and the read
// layout that fetches the TRANSFORM= variables.
struct OutputDefinitionEntry {
  nuv::Handle definitions;
  nuv::Handle transform_layout;
};
static_assert(sizeof(OutputDefinitionEntry) == 16);

// Byte offset of the first TRANSFORM= value in the buffer the layout fills.
inline constexpr int kTransformLayoutFirstOffset = 16;

// The statement's entry in the run state's per-OUTPUT array (null when the
// array is not made).
OutputDefinitionEntry* OutputEntryAt(StepRunState& run, int index);

// The variable count (name options given, PARMS= names and the input
// variables) and the row width (22 + PARMS= names + TRANSFORM= variables;
// the statement pass adds the two conditional-variance elements); raises
// the run state's extra-computation flags the statement asks for.
void CountOutputVariables(StepRunState& run, nuv::ParsedStatement* output, std::int32_t* count,
                          std::int32_t* width);

// Defines the variables of the statement's OUT= data set in the order the
// writer fills them, each computed variable bound to its element of the
// run state's output row, then copies of the input variables. The entry of
// the run state's current OUTPUT index receives the definitions handle and
// the TRANSFORM= layout. A failed host call ends the definitions there: the
// entry keeps no definitions handle and the step status becomes 1020.
void DefineOutputVariables(RunState& run, nuv::ParsedStatement* output);

}  // namespace kestrel
