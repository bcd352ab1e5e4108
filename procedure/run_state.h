#pragma once
// The state of one procedure step: made and zeroed by the handler in its own
// frame, dropped when the handler returns. Nothing in it outlives the step.
//
// It is made of three parts by lifetime (procedure/run_state/): the step's
// (pools, data sets, statement lists, model slots), the BY group's (design,
// statement positions, the kept fit) and the current model's (settings,
// options, cursors, what its fit leaves for the tables). A routine takes
// the part or parts it reads, one parameter each, in the order step, BY
// group, model (a caller holding the whole run state passes it once for
// each: `AdvanceModelIndex(run, run)`); the whole run state is for the
// routines that read all three parts or walk from one lifetime to another
// (the handler, the statement pass, the estimation roads). A routine that
// reads a model's slot takes the slot, which its caller finds in the step's
// table: `ModelSlotAt(run, run.current_model_index)`; one that writes a
// table takes the step's output manager rather than the step.
#include <cstdint>
#include <span>
#include <vector>

#include "procedure/run_state/by_group_part.h"
#include "procedure/run_state/model_part.h"
#include "procedure/run_state/step_part.h"

namespace kestrel {

struct OlsFit;
struct ModelEstimation;

struct RunState : StepRunState, ByGroupRunState, ModelRunState {};

inline std::int32_t& ObservationCapacity(StepRunState& step) { return step.observation_capacity; }

}  // namespace kestrel
