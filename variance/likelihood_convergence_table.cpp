#include "variance/likelihood_convergence_table.h"

#include <cmath>
#include <optional>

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
      // An engine may stop on a limit of its own, which it does not name.
      reason = std::isfinite(report.time_limit)
                   ? CatalogueOutputText(messages::kTimeLimitAtMaxtime, report.time_limit)
                   : CatalogueOutputText(messages::kTimeLimitReason);
      break;
    case RunEndReason::kFailed:
    case RunEndReason::kFailedAtKeptPoint:
      reason = CatalogueOutputText(messages::kOptimizationFailedReason);
      break;
    case RunEndReason::kLimitAtUnevaluablePoint:
      reason = CatalogueOutputText(messages::kLimitAtUnevaluablePointReason);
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

namespace {

// The log message of a reason whose text takes no value; none for the
// reasons without a log message and for the limits that name theirs.
std::optional<CatalogueMessage<>> PlainLogMessage(const ConvergenceReport& report) {
  switch (report.reason) {
    case RunEndReason::kQuestionable:
      return messages::kQuestionableLog;
    case RunEndReason::kCallLimit:
      return messages::kCallLimitLog;
    case RunEndReason::kFailed:
      return messages::kLikelihoodNotMaximized;
    case RunEndReason::kFailedAtKeptPoint:
      return messages::kFailedRunPointKept;
    case RunEndReason::kLimitAtUnevaluablePoint:
      return messages::kLimitAtUnevaluablePoint;
    case RunEndReason::kPreparationFailed:
      return messages::kStartNotEvaluable;
    case RunEndReason::kStartDerivativesFailed:
      return messages::kStartDerivativesNotEvaluable;
    case RunEndReason::kTimeLimit:
      if (!std::isfinite(report.time_limit)) return messages::kTimeLimitLogUnnamed;
      break;
    case RunEndReason::kNone:
    case RunEndReason::kConverged:
    case RunEndReason::kIterationLimit:
      break;
  }
  return std::nullopt;
}

}  // namespace

void AddRunEndFinding(Findings& findings, const ConvergenceReport& report, std::int32_t max_iterations,
                      bool printing) {
  if (printing && !report.log_also_when_printing) return;
  if (report.reason == RunEndReason::kIterationLimit) {
    findings.Add(messages::kIterationLimitLog, max_iterations);
  } else if (report.reason == RunEndReason::kTimeLimit && std::isfinite(report.time_limit)) {
    findings.Add(messages::kTimeLimitLog, report.time_limit);
  } else if (const std::optional<CatalogueMessage<>> message = PlainLogMessage(report)) {
    findings.Add(*message);
  }
}

}  // namespace kestrel::variance
