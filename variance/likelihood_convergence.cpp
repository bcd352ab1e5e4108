#include "variance/likelihood_convergence.h"

namespace kestrel::variance {

namespace {
namespace m = convergence_message;
namespace s = convergence_status;

ConvergenceReport Failed(int reason, int log_message, int status) {
  ConvergenceReport report;
  report.status_text = m::kTextFailed;
  report.reason = reason;
  report.status_code = s::kFailed;
  report.log_message = log_message;
  report.estimates_stand = false;
  report.driver_status = status;
  return report;
}
}  // namespace

ConvergenceReport ReportLikelihoodRunEnd(const LikelihoodRunEnd& end) {
  const int u = end.result;
  const bool calls_used_up = end.calls >= end.call_limit;
  if (end.preparation) {
    if (u >= 0) return {};
    return u == kPreparationDerivativesFailed
               ? Failed(m::kReasonStartDerivativesFailed, m::kLogStartDerivativesFailed, u)
               : Failed(m::kReasonPreparationFailed, m::kLogPreparationFailed, u);
  }
  ConvergenceReport report;
  if (u >= 0) {
    report.reason = m::kReasonConverged;
    return report;
  }
  if (u == kRunQuestionable) {
    report.status_text = m::kTextWarning;
    report.reason = m::kReasonQuestionable;
    report.status_code = s::kQuestionable;
    report.log_message = m::kLogQuestionable;
    report.log_also_when_printing = true;
    return report;
  }
  const bool iterations_used_up = end.iterations >= end.iteration_limit;
  if (u == kRunStoppedAtLimit && (iterations_used_up || calls_used_up)) {
    report.status_text = m::kTextIterationLimit;
    report.limit_reached = true;
    if (iterations_used_up) {
      report.reason = m::kReasonIterationLimit;
      report.reason_takes_maxiter = true;
      report.status_code = s::kIterationLimit;
      report.log_message = m::kLogIterationLimit;
      report.log_message_takes_maxiter = true;
    } else {
      report.reason = m::kReasonCallLimit;
      report.status_code = s::kFailed;
      report.log_message = m::kLogCallLimit;
    }
    return report;
  }
  if (end.bridge_status >= kFirstSilentBridgeStatus && end.bridge_status <= kLastSilentBridgeStatus) {
    return Failed(0, 0, u);
  }
  return calls_used_up ? Failed(m::kReasonCallLimit, m::kLogCallLimit, u)
                       : Failed(m::kReasonFailed, m::kLogFailed, u);
}

}  // namespace kestrel::variance
