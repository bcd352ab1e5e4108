#include "variance/likelihood_convergence_table.h"

#include "module/host/catalogue_messages.h"
#include "module/host/output.h"
#include "tables/iteration_history.h"

namespace kestrel::variance {

std::int32_t WriteLikelihoodConvergenceStatus(nuv::OutputManager* manager, const ConvergenceReport& report,
                                              std::int32_t max_iterations, bool new_table) {
  void* reason = nullptr;
  switch (report.reason) {
    case RunEndReason::kNone:
      return 0;
    case RunEndReason::kConverged:
      reason = CatalogueOutputText(messages::kConvergedReason);
      break;
    case RunEndReason::kQuestionable:
      reason = CatalogueOutputText(messages::kQuestionableReason);
      break;
    case RunEndReason::kIterationLimit:
      reason = CatalogueOutputText(messages::kIterationLimitAtMaxiter, max_iterations);
      break;
    case RunEndReason::kCallLimit:
      reason = CatalogueOutputText(messages::kCallLimitReason);
      break;
    case RunEndReason::kTimeLimit:
      reason = CatalogueOutputText(messages::kTimeLimitAtMaxtime, report.time_limit);
      break;
    case RunEndReason::kFailed:
    case RunEndReason::kFailedAtKeptPoint:
      reason = CatalogueOutputText(messages::kOptimizationFailedReason);
      break;
    case RunEndReason::kPreparationFailed:
      reason = CatalogueOutputText(messages::kStartNotEvaluableReason);
      break;
    case RunEndReason::kStartDerivativesFailed:
      reason = CatalogueOutputText(messages::kStartDerivativesReason);
      break;
  }
  return WriteConvergenceStatus(manager, reason, report.status_code, new_table);
}

void ReportRunEndToLog(const MessageSink& sink, const ConvergenceReport& report, std::int32_t max_iterations,
                       bool printing) {
  if (printing && !report.log_also_when_printing) return;
  switch (report.reason) {
    case RunEndReason::kNone:
    case RunEndReason::kConverged:
      return;
    case RunEndReason::kQuestionable:
      ReportMessage(sink, messages::kQuestionableLog);
      return;
    case RunEndReason::kIterationLimit:
      ReportMessage(sink, messages::kIterationLimitLog, max_iterations);
      return;
    case RunEndReason::kCallLimit:
      ReportMessage(sink, messages::kCallLimitLog);
      return;
    case RunEndReason::kTimeLimit:
      ReportMessage(sink, messages::kTimeLimitLog, report.time_limit);
      return;
    case RunEndReason::kFailed:
      ReportMessage(sink, messages::kLikelihoodNotMaximized);
      return;
    case RunEndReason::kFailedAtKeptPoint:
      ReportMessage(sink, messages::kFailedRunPointKept);
      return;
    case RunEndReason::kPreparationFailed:
      ReportMessage(sink, messages::kStartNotEvaluable);
      return;
    case RunEndReason::kStartDerivativesFailed:
      ReportMessage(sink, messages::kStartDerivativesNotEvaluable);
      return;
  }
}

}  // namespace kestrel::variance
