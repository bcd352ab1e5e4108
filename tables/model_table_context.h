#pragma once
// What every result table of a model shares besides the values it prints:
// the step's output manager, the model's report options (the tables write
// back the two switches they own) and the step status that a failed matrix
// call raises. The procedure fills it from its run state for each call.
#include <cstdint>

#include "interface/output_delivery.h"
#include "tables/report_options.h"

namespace kestrel {

struct ModelTableContext {
  nuv::OutputManager* manager = nullptr;
  ModelReportOptions* report = nullptr;
  // Raised to at least 1012 by a failed matrix call; the procedure ends the
  // step with it.
  std::int32_t* step_status = nullptr;
};

}  // namespace kestrel
