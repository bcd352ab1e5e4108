#pragma once
// What every result table of a model shares besides the values it prints:
// the step's output manager, the model's report options (the tables write
// back the two switches they own) and the step status that a failed matrix
// call raises, and the receiver of such a failure. The procedure fills it
// from its run state for each call.
#include <cstdint>

#include "interface/output_delivery.h"
#include "module/host/findings.h"
#include "tables/report_options.h"

namespace kestrel {

struct ModelTableContext {
  nuv::OutputManager* manager = nullptr;
  ModelReportOptions* report = nullptr;
  // Raised to at least 1012 by a failed matrix call; the procedure ends the
  // step with it.
  std::int32_t* step_status = nullptr;
  // Takes a failed matrix call the moment it fails, so the host's text of
  // its status stands right after whatever the call wrote (empty: not
  // wanted).
  FindingsReceiver found_while_writing;
};

}  // namespace kestrel
