#pragma once
// What MERLIN keeps per MODEL statement beyond the statement pass's lists:
// the distributed-lag terms with their bases and lag windows, and the
// buffers the estimation reuses from model to model and from BY group to
// BY group. Owned by the run state; released with it at the end of the step.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "estimation/model_estimation.h"
#include "estimation/pdl_terms.h"
#include "module/host/findings.h"
#include "procedure/run_state/model_lists.h"

namespace kestrel {

struct StepRunState;

struct RunState;

struct MerlinModelStore {
  // One per MODEL statement, by model position; stable addresses because
  // the statement pass's PdlSpec nodes point into the term arrays.
  std::vector<std::unique_ptr<PdlModel>> pdl_models;
  std::vector<std::unique_ptr<std::vector<PdlTerm>>> pdl_term_arrays;

  // The current BY group's rows of the current model (raw rows).
  std::vector<double> rows;
  std::vector<double> fetch_row;
  // Estimation work and results of the current model.
  OlsWork ols_work;
  ResidualPassWork residual_work;
  ModelEstimation estimation;
  // What the current model's estimation found to say, until the procedure
  // issues it (EstimateAndKeepModel).
  Findings estimation_findings;
};

// The run state's store, made on first use.
MerlinModelStore& MerlinStore(StepRunState& run);

// The PDL terms of MODEL statement `position` (0-based), or null when the
// statement has none.
PdlModel* MerlinPdlModel(StepRunState& run, int position);

// The name of input variable `number` (at most 32 characters); empty when
// the data set does not know it.
std::string InputVariableName(const StepRunState& run, std::int32_t number);

}  // namespace kestrel
