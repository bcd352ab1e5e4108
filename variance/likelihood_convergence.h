#pragma once
// How a maximum-likelihood run ended, in the terms the procedure reports:
// the status text of the OUTEST rows, the reason and status code of the
// ConvergenceStatus table (printing on), the log message (printing off),
// and what the estimation driver goes on with.
//
// | run result                               | text | reason (status)        | log     | goes on |
// |------------------------------------------|------|------------------------|---------|---------|
// | >= 0                                     | 420  | 100 (0)                | none    | yes     |
// | -5                                       | 421  | 7142 (1)               | 142 (*) | yes     |
// | -8, iterations >= limit                  | 422  | 7101 with MAXITER= (2) | 101     | yes (limit reached)
// | | -8, calls >= limit                       | 422  | 7141 (3)               | 141     | yes (limit
// reached) | | other negative, calls >= limit           | 423  | 7141 (3)               | 141     | no      |
// | other negative                           | 423  | 7102 (3)               | 102     | no      |
// | bridge status -1004 .. -1001             | 423  | none                   | none    | no      |
// | preparation failed (-2)                  | 423  | 7129 (3)               | 129     | no      |
// | preparation failed (other)               | 423  | 7128 (3)               | 128     | no      |
// All numbers are of catalogue group 328. (*) 142 is written to the log
// with printing on too.
#include <cstdint>

#include "tables/iteration_history.h"

namespace kestrel::variance {

namespace convergence_message {
inline constexpr int kTextConverged = 420;
inline constexpr int kTextWarning = 421;
inline constexpr int kTextIterationLimit = 422;
inline constexpr int kTextFailed = 423;
inline constexpr int kReasonConverged = 100;
inline constexpr int kReasonIterationLimit = 7101;
inline constexpr int kReasonFailed = 7102;
inline constexpr int kReasonCallLimit = 7141;
inline constexpr int kReasonQuestionable = 7142;
inline constexpr int kReasonPreparationFailed = 7128;
inline constexpr int kReasonStartDerivativesFailed = 7129;
inline constexpr int kLogIterationLimit = 101;
inline constexpr int kLogFailed = 102;
inline constexpr int kLogPreparationFailed = 128;
inline constexpr int kLogStartDerivativesFailed = 129;
inline constexpr int kLogCallLimit = 141;
inline constexpr int kLogQuestionable = 142;
}  // namespace convergence_message

// ConvergenceStatus codes: convergence_status in tables/iteration_history.h.

// Results of the optimiser the mapping tells apart.
inline constexpr int kRunStoppedAtLimit = -8;
inline constexpr int kRunQuestionable = -5;
inline constexpr int kPreparationDerivativesFailed = -2;
inline constexpr int kFirstSilentBridgeStatus = -1004;
inline constexpr int kLastSilentBridgeStatus = -1001;

struct LikelihoodRunEnd {
  int result = 0;  // the run's (or the engine bridge's) result
  double iterations = 0;
  double iteration_limit = 0;
  double calls = 0;
  double call_limit = 0;
  int bridge_status = 0;     // 0 without the engine bridge
  bool preparation = false;  // the result is the preparation's
};

struct ConvergenceReport {
  int status_text = convergence_message::kTextConverged;
  int reason = 0;                     // 0: no ConvergenceStatus row
  bool reason_takes_maxiter = false;  // reason 7101 is formatted with MAXITER=
  std::int32_t status_code = convergence_status::kConverged;
  int log_message = 0;  // with printing off (0 none)
  bool log_message_takes_maxiter = false;
  bool log_also_when_printing = false;
  bool limit_reached = false;
  // True when the estimates stand (converged, questionable or stopped at a
  // limit); false ends the model with `driver_status`.
  bool estimates_stand = true;
  int driver_status = 0;
};

ConvergenceReport ReportLikelihoodRunEnd(const LikelihoodRunEnd& end);

}  // namespace kestrel::variance
