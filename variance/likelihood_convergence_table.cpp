#include "variance/likelihood_convergence_table.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "module/host/catalogue_messages.h"
#include "module/host/output.h"
#include "tables/iteration_history.h"

namespace kestrel::variance {

namespace {

// Calls `use` with the reason's catalogue text and the values it names
// (MAXITER=, MAXTIME=); `none` when the report has no reason. One choice of
// text serves the ConvergenceStatus row and the messages that quote it.
template <typename Result, typename Use>
Result WithReasonText(const ConvergenceReport& report, std::int32_t max_iterations, Result none, Use use) {
  switch (report.reason) {
    case RunEndReason::kNone:
      return none;
    case RunEndReason::kConverged:
      return use(messages::kConvergedReason);
    case RunEndReason::kQuestionable:
      return use(messages::kQuestionableReason);
    case RunEndReason::kIterationLimit:
      return use(messages::kIterationLimitAtMaxiter, max_iterations);
    case RunEndReason::kCallLimit:
      return use(messages::kCallLimitReason);
    case RunEndReason::kTimeLimit:
      // An engine may stop on a limit of its own, which it does not name.
      return std::isfinite(report.time_limit) ? use(messages::kTimeLimitAtMaxtime, report.time_limit)
                                              : use(messages::kTimeLimitReason);
    case RunEndReason::kFailed:
    case RunEndReason::kFailedAtKeptPoint:
      return use(messages::kOptimizationFailedReason);
    case RunEndReason::kLimitAtUnevaluablePoint:
      return use(messages::kLimitAtUnevaluablePointReason);
    case RunEndReason::kPreparationFailed:
      return use(messages::kStartNotEvaluableReason);
    case RunEndReason::kStartDerivativesFailed:
      return use(messages::kStartDerivativesReason);
  }
  return none;
}

}  // namespace

std::int32_t WriteLikelihoodConvergenceStatus(nuv::OutputManager* manager, const ConvergenceReport& report,
                                              std::int32_t max_iterations, bool new_table) {
  if (report.reason == RunEndReason::kNone) return 0;
  void* reason = WithReasonText(
      report, max_iterations, static_cast<void*>(nullptr),
      [](auto message, auto... values) { return CatalogueOutputText(message, values...); });
  return WriteConvergenceStatus(manager, reason, report.status_code, new_table);
}

std::string RunEndReasonText(const ConvergenceReport& report, std::int32_t max_iterations) {
  // The longest reason with its value is well under this.
  constexpr int kReasonTextSize = 512;
  std::string text(kReasonTextSize, '\0');
  const int length = WithReasonText(report, max_iterations, 0, [&text](auto message, auto... values) {
    return FormatCatalogueMessage(text.data(), kReasonTextSize, message, values...);
  });
  text.resize(static_cast<std::size_t>(std::clamp(length, 0, kReasonTextSize)));
  return text;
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
