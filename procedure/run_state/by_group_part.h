#pragma once
// The part of the run state that lives for one BY group: the group's pool
// and number, the design built for its rows, the statement positions
// reached in it, and the fit of the current model kept for the passes over
// the group after the fit (its record: procedure/fit/record/fit_record.h).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "interface/host_object.h"
#include "procedure/fit/record/fit_record.h"

namespace kestrel {

struct ByGroupRunState;
struct ModelFlags;

// The record of kind `Record` the current model's fit kept in the group,
// also while the model is still being fitted (before its fit is complete);
// null when its fit kept none of that kind.
bool FitBelongsToCurrentModel(const ByGroupRunState& run);
// The fitted model of the run's current MODEL statement in its current BY
// group; null when that model has not been fitted there.
const FittedModel* CurrentFittedModel(const ByGroupRunState& run);
template <typename Record>
const Record* CurrentFitRecord(const ByGroupRunState& run);
// A GARCH or HETERO model whose fit kept no likelihood estimates here (it
// has said why where its fit ended); false for other models.
bool LikelihoodFitMissing(const ModelFlags& flags, const FittedModel& fitted);

struct ByGroupRunState {
  // the group's number from 0, and its pool
  std::int32_t by_group_number = -1;
  nuv::HostPool* per_group_pool = nullptr;
  // the rows of the current BY group, counted at its start (0 before)
  std::int64_t group_rows = 0;
  // the design of the group's rows (released, but for its levelized parts,
  // at the end of the group)
  DesignContext design;
  // the MODEL and OUTPUT statements reached in the group
  std::int32_t current_model_index = -1;
  std::int32_t current_model_position = -1;
  std::int32_t current_output_position = -1;
  // the current model's fit, for the passes after it
  FittedModel fitted_model;
};

template <typename Record>
const Record* CurrentFitRecord(const ByGroupRunState& run) {
  return FitBelongsToCurrentModel(run) ? FitRecordOf<Record>(run.fitted_model) : nullptr;
}

}  // namespace kestrel
