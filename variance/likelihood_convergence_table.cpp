#include "variance/likelihood_convergence_table.h"

#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/iteration_history.h"

namespace kestrel::variance {

namespace {
// The one reason that names MAXITER=.
constexpr int kIterationLimitReason = 7101;
static_assert(kIterationLimitReason == convergence_message::kReasonIterationLimit);
}  // namespace

std::int32_t WriteLikelihoodConvergenceStatus(void* manager, const ConvergenceReport& report,
                                              std::int32_t max_iterations, bool new_table) {
  if (report.reason == 0) return 0;
  void* reason = report.reason_takes_maxiter
                     ? CatalogueOutputText(messages::kIterationLimitAtMaxiter, max_iterations)
                     : HostOutputTextFromMessage(msg::kProcedure, report.reason);
  return WriteConvergenceStatus(manager, reason, report.status_code, new_table);
}

}  // namespace kestrel::variance
