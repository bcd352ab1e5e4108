#pragma once
// The index of the MODEL statement being processed, kept in the run state
// and moved in step with the walks over the statements.
namespace kestrel {

struct RunState;

void ResetModelIndex(RunState& run);
// One further model, never beyond the last slot (KESTREL has one slot per
// MODEL statement; MERLIN counts its models alone).
void AdvanceModelIndex(RunState& run);
int GetModelIndex(const RunState& run);
void SetModelIndex(RunState& run, int index);

}  // namespace kestrel
