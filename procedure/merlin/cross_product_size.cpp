/*
 * Stops a model whose cross-products matrix would be too large before it is built: an order that
 * fits returns at once with no effect, otherwise the order is reported, a status is chosen from
 * the BY variable count, and the step ends with it.
 */
#include "procedure/merlin/cross_product_size.h"

#include <string>

#include "design/cross_product_request.h"
#include "interface/completion_code.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "procedure/run_state.h"

namespace kestrel {

std::int32_t OversizedModelStatus(std::int32_t by_variable_count) {
  return by_variable_count >= 2 ? nuv::completion::kByGroupOverflow : completion::kOutOfMemory;
}

void RefuseOversizedCrossProducts(StepRunState& run, std::int64_t order) {
  if (CrossProductOrderFits(order)) return;
  const std::string order_text = std::to_string(order);
  IssueMessage(messages::kCrossProductsTooLarge, TextArgument(order_text.c_str()));
  run.step_status = OversizedModelStatus(run.by_variable_count);
  EndStep(run.step_status);
}

}  // namespace kestrel
