#include "procedure/merlin/cross_product_size.h"

#include "design/cross_product_request.h"
#include "interface/completion_code.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "procedure/run_state.h"

namespace kestrel {

std::int32_t OversizedModelStatus(std::int32_t by_variable_count) {
  return by_variable_count >= 2 ? nuv::completion::kByGroupOverflow : completion::kOutOfMemory;
}

void RefuseOversizedCrossProducts(StepRunState& run, std::int64_t order) {
  if (CrossProductOrderFits(order)) return;
  HostLogPrintf("ERROR: The cross-products matrix of this model (order %lld) is too large to allocate.",
                static_cast<long long>(order));
  run.step_status = OversizedModelStatus(run.by_variable_count);
  EndStep(run.step_status);
}

}  // namespace kestrel
