#pragma once
// The procedure handler: runs one PROC KESTREL or PROC MERLIN step from the
// PROC statement to the step's worst status.
#include <cstdint>

namespace kestrel {

struct RunState;

// Reached by the host only through the extension descriptor; takes nothing,
// reads everything through the module-wide host object, and returns what
// the final HostErrorExit returns.
int RunProcedure();

// Runs a step and returns what it returns; a floating-point fault that no
// routine turned into a status ends the step here, with an ERROR line that
// names the fault and completion code 9999, so that no module exception
// reaches the host's step runner.
[[nodiscard]] int RunStepTurningFaultsIntoCompletion(int (*step)());

// Observation capacity after a group of `needed` observations: grows by the
// whole part of 1.2 times the shortfall, never shrinks.
std::int32_t GrowObservationCapacity(std::int32_t capacity, std::int64_t needed);

// Whether a BY group's failures make the step's worst status at least 112:
// every MODEL (or every OUTPUT) statement reached in the group failed.
bool GroupFailedEntirely(std::int32_t failed_models, std::int32_t last_model_position,
                         std::int32_t failed_outputs, std::int32_t last_output_position);

// The completion code handed to the host at the end of a step: a nonzero
// worst status is raised to at least 4.
[[nodiscard]] std::int32_t FinalCompletionCode(std::int32_t worst_status);

}  // namespace kestrel
