#pragma once
// How a maximum-likelihood run ended, in the terms the procedure reports:
// the status text of the OUTEST rows, the reason and status code of the
// ConvergenceStatus table (printing on), the log message (printing off),
// and what the estimation driver goes on with.
//
// | run result                       | text | reason (status)            | log     | goes on |
// |----------------------------------|------|----------------------------|---------|---------|
// | >= 0                             | 420  | 100 (0)                    | none    | yes     |
// | -5                               | 421  | 7142 (1)                   | 142 (*) | yes     |
// | -8, iterations >= limit          | 422  | 7101 with MAXITER= (2)     | 101     | yes (limit reached) |
// | -8, calls >= limit               | 422  | 7141 (3)                   | 141     | yes (limit reached) |
// | -8 at a limit, no likelihood at  | 423  | 7147 (3)                   | 147 (*) | no      |
// |   the last point                 |      |                            |         |         |
// | -9 (MAXTIME= reached)            | 422  | 7103 with MAXTIME= (2)     | 103     | yes (limit reached) |
// | other negative, point usable,    | 422  | 7141 (3)                   | 141     | yes (limit reached) |
// |   calls >= limit                 |      |                            |         |         |
// | other negative, point usable     | 423  | 7102 (3)                   | 143 (*) | yes     |
// | other negative, calls >= limit   | 423  | 7141 (3)                   | 141     | no      |
// | other negative                   | 423  | 7102 (3)                   | 102     | no      |
// | bridge status -1004 .. -1001     | 423  | none                       | none    | no      |
// | preparation failed (-2)          | 423  | 7129 (3)                   | 129     | no      |
// | preparation failed (other)       | 423  | 7128 (3)                   | 128     | no      |
// All numbers are of catalogue group 328 (the messages are chosen in
// likelihood_convergence_table.cpp). (*) 142 and 143 are written to the
// log with printing on too.
//
// A run stopped by a limit at a point where the final evaluation cannot
// form the likelihood has no estimates: its statistics there would be
// those of no row (log L 0, R-square 1, 0 observations).
//
// A failed run whose last point is usable (the run moved from the start to
// a point where the likelihood is finite, and nothing says that point is
// infeasible) keeps that point as its estimates: they are shown, with the
// warning that the run failed there, rather than lost.
//
// A run stopped by MAXTIME= stopped where the user asked, as at MAXITER=:
// its point stands as the estimates, wherever it was (the start, when the
// limit is reached before the first iteration, and the start values are
// then what the procedure can show).
#include <cstdint>
#include <limits>

#include "estimation/outest_status.h"
#include "tables/iteration_history.h"

namespace kestrel::variance {

// Why the run ended: the ConvergenceStatus row's reason and the log message
// that go with it.
enum class RunEndReason : std::uint8_t {
  kNone,  // no row and no log message (a failure the engine bridge has reported)
  kConverged,
  kQuestionable,
  kIterationLimit,  // both texts name MAXITER=
  kCallLimit,
  kTimeLimit,  // both texts name MAXTIME=
  kFailed,
  // The run failed, but its last point is kept as the estimates.
  kFailedAtKeptPoint,
  // A limit stopped the run at a point where the likelihood cannot be
  // formed: nothing there can stand as estimates.
  kLimitAtUnevaluablePoint,
  kPreparationFailed,
  kStartDerivativesFailed,
};

// ConvergenceStatus codes: convergence_status in tables/iteration_history.h.

struct LikelihoodRunEnd {
  int result = 0;  // the run's (or the engine bridge's) result
  double iterations = 0;
  double iteration_limit = 0;
  double calls = 0;
  double call_limit = 0;
  int bridge_status = 0;     // 0 without the engine bridge
  bool preparation = false;  // the result is the preparation's
  // The time limit the run went by (MAXTIME=, seconds); infinite: none.
  double time_limit = std::numeric_limits<double>::infinity();
  // The run's last point can stand as the estimates should the run have
  // failed (RunLeftUsablePoint, likelihood_run_end.h).
  bool point_usable = false;
  // The final evaluation formed the likelihood at the run's last point (a
  // run end read before that evaluation leaves it true).
  bool likelihood_at_point = true;
};

struct ConvergenceReport {
  OutestStatus status_text = OutestStatus::kConverged;
  RunEndReason reason = RunEndReason::kNone;
  std::int32_t status_code = convergence_status::kConverged;
  // The reason's log message is written with printing off, and with this
  // also with printing on; kConverged has none.
  bool log_also_when_printing = false;
  bool limit_reached = false;
  // With kTimeLimit: the limit the texts name, in seconds.
  double time_limit = std::numeric_limits<double>::infinity();
  // The estimates stand but the run did not show they are the maximum
  // (questionable convergence, or a limit reached): the step ends with the
  // warning status, whichever optimiser ran.
  bool ended_short = false;
  // True when the estimates stand (converged, questionable, stopped at a
  // limit, or a failed run's usable last point); false ends the model with
  // `driver_status`.
  bool estimates_stand = true;
  int driver_status = 0;
};

ConvergenceReport ReportLikelihoodRunEnd(const LikelihoodRunEnd& end);

// The run ended by a convergence criterion: the estimates are a maximum as
// far as the run can tell (not questionable, not stopped at a limit).
inline bool ConvergedRunEnd(const ConvergenceReport& report) {
  return report.reason == RunEndReason::kConverged;
}

}  // namespace kestrel::variance
