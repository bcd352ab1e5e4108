/*
 * Sorts the raw result of a run into one ConvergenceReport, reading nothing but the
 * LikelihoodRunEnd it is given. The cases form a chain of early returns in which the first match
 * wins, so their order is part of the rule: preparation, success, the terminations with a meaning
 * of their own, a failure the bridge reported, then the other negative results. A report starts
 * out with its estimates standing, and the branches that refuse them go through one helper.
 */
#include "variance/likelihood_convergence.h"

#include "optimizer/context/termination.h"
#include "variance/bridge_status.h"

namespace kestrel::variance {

namespace {
namespace s = convergence_status;
using optimizer::Termination;
using optimizer::TerminationOf;

ConvergenceReport Failed(RunEndReason reason, int status) {
  ConvergenceReport report;
  report.status_text = OutestStatus::kFailed;
  report.reason = reason;
  report.status_code = s::kFailed;
  report.estimates_stand = false;
  report.driver_status = status;
  return report;
}
}  // namespace

ConvergenceReport ReportLikelihoodRunEnd(const LikelihoodRunEnd& end) {
  const int u = end.result;
  const bool calls_used_up = end.calls >= end.call_limit;
  if (end.preparation) {
    // The default report has reason kNone and lets the estimates stand, so a preparation that
    // succeeds writes no row or message and the driver goes on.
    if (u >= 0) return {};
    return TerminationOf(u) == Termination::kDerivativesFailedAtStart
               ? Failed(RunEndReason::kStartDerivativesFailed, u)
               : Failed(RunEndReason::kPreparationFailed, u);
  }
  ConvergenceReport report;
  // Tested before the limits: a run that converges on its last allowed iteration, say 50 of 50,
  // counts as converged.
  if (u >= 0) {
    report.reason = RunEndReason::kConverged;
    return report;
  }
  if (TerminationOf(u) == Termination::kNoProgress) {
    report.status_text = OutestStatus::kWarning;
    report.reason = RunEndReason::kQuestionable;
    report.status_code = s::kQuestionable;
    report.log_also_when_printing = true;
    report.ended_short = true;
    return report;
  }
  if (TerminationOf(u) == Termination::kTimeLimit) {
    // A limit the user set, as MAXITER= is, with the same refusal of a
    // point whose likelihood cannot be formed.
    if (!end.likelihood_at_point) {
      ConvergenceReport failed = Failed(RunEndReason::kLimitAtUnevaluablePoint, u);
      failed.log_also_when_printing = true;
      return failed;
    }
    report.status_text = OutestStatus::kIterationLimit;
    report.reason = RunEndReason::kTimeLimit;
    report.status_code = s::kIterationLimit;
    report.limit_reached = true;
    report.ended_short = true;
    report.time_limit = end.time_limit;
    return report;
  }
  const bool iterations_used_up = end.iterations >= end.iteration_limit;
  // The code alone is not enough: with neither count at its limit, the result falls through to the
  // failures below.
  if (TerminationOf(u) == Termination::kIterationOrCallLimit && (iterations_used_up || calls_used_up)) {
    if (!end.likelihood_at_point) {
      ConvergenceReport failed = Failed(RunEndReason::kLimitAtUnevaluablePoint, u);
      failed.log_also_when_printing = true;
      return failed;
    }
    report.status_text = OutestStatus::kIterationLimit;
    report.limit_reached = true;
    report.ended_short = true;
    // With both limits reached, the iteration limit is the one named.
    if (iterations_used_up) {
      report.reason = RunEndReason::kIterationLimit;
      report.status_code = s::kIterationLimit;
    } else {
      report.reason = RunEndReason::kCallLimit;
      report.status_code = s::kFailed;
    }
    return report;
  }
  // Comes before the usable point is considered, so a failure the bridge reported never keeps its
  // estimates.
  if (BridgeReportedItsFailure(end.bridge_status)) {
    return Failed(RunEndReason::kNone, u);
  }
  if (end.point_usable) {
    // The run failed after it had moved to a point with a finite
    // likelihood: that point is kept, and the step ends with its warning.
    report.ended_short = true;
    report.status_code = s::kFailed;
    // Here the call count decides, whatever the termination code was.
    if (calls_used_up) {
      report.status_text = OutestStatus::kIterationLimit;
      report.reason = RunEndReason::kCallLimit;
      report.limit_reached = true;
      return report;
    }
    report.status_text = OutestStatus::kFailed;
    report.reason = RunEndReason::kFailedAtKeptPoint;
    report.log_also_when_printing = true;
    return report;
  }
  return calls_used_up ? Failed(RunEndReason::kCallLimit, u) : Failed(RunEndReason::kFailed, u);
}

}  // namespace kestrel::variance
