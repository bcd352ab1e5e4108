#pragma once
// The MODEL and HETERO statements of a step counted, and the index of the
// MODEL statement being processed, kept in the run state and moved in step
// with the walks over the statements.
namespace nuv {
struct ParsedStatement;
}

namespace kestrel {

struct ByGroupRunState;

struct StepRunState;

struct StepStatementCounts {
  int models = 0;   // statements whose name begins with M
  int heteros = 0;  // statements whose name begins with H
};

// The MODEL and HETERO statements that follow the PROC statement.
StepStatementCounts CountStepStatements(const nuv::ParsedStatement* proc);

// Stores the step's MODEL statement count in the run state; returns 0. The
// HETERO statement count is kept with the model slots
// (CountHeteroStatements), which the run state points at.
int CountModelStatements(StepRunState& run);

void ResetModelIndex(ByGroupRunState& run);
// One further model, never beyond the last slot (KESTREL has one slot per
// MODEL statement; MERLIN counts its models alone).
void AdvanceModelIndex(StepRunState& step_run, ByGroupRunState& group_run);
int GetModelIndex(const ByGroupRunState& run);
void SetModelIndex(ByGroupRunState& run, int index);

}  // namespace kestrel
