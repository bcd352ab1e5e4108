#pragma once
// Completion codes, the host's step status and the step's observer, and how
// a step ends.
//
// How a step ends
// ---------------
// A step ends once, with one completion code (interface/completion_code.h),
// in one of these ways:
//
//  1. Its end. The procedure handler (procedure/handler.cpp) keeps the worst
//     status of its models and BY groups and hands it to HostErrorExit at
//     the end of the step (raised to kWarning when not 0). This is the way
//     for everything a model or a group can survive: the routines below the
//     procedure (variance/, optimizer/, estimation/, diagnostics/, design/,
//     outputs/, tables/) return a status and their findings
//     (module/host/findings.h); the procedure issues the findings, keeps the
//     status and goes on to the next model or group.
//
//  2. EndStep(code): the step cannot go on at all. It does not return. It
//     may be called by procedure/ and by the host-service wrappers of this
//     folder, and by nothing else: a routine below the procedure that meets
//     such a failure returns a status or a step-end code
//     (DesignContext::step_end_code, zlev_result::kStepEnds) and the
//     procedure ends the step. The wrappers end it themselves where a host
//     service failed: an allocation that must not fail (AllocateZeroedOrExit,
//     after ERROR 328/2006: kOutOfMemory) and an output object the host
//     could not deliver (ReportOutputError, after the host's status
//     message: kOutputDelivery). Write the message that says why before the
//     call, and issue any findings still pending: nothing after the call
//     runs.
//     What the host does: HostErrorExit with a code other than 0 goes
//     through the host's ErrorExit service, which does not return: the
//     stand-in host throws its own exception (host/core/step_exit.h) across
//     the C service slot, and its step runner (HostInstance::RunStep)
//     catches it and takes the code. The module's frames are unwound on the
//     way, so module code holds what it owns in RAII objects (a raw resource
//     held across a host call leaks when the step ends). The runner then
//     discards the output data sets of a step that ended with a code above
//     kWarning or below 0 (completes them otherwise), releases the step's pools and
//     writes the last log line, "PROCEDURE ... ended with completion code
//     N.", as a NOTE (0), a WARNING (1 to 4) or an ERROR.
//     The codes EndStep is given: kOutOfMemory (a pool or block the host
//     refused), kOutputDelivery, kHostOperation (a host service refused an
//     operation), kStringStore, kUnresolvedVariable, kRejectedStatement and
//     kNotProcStatement (the statement pass), kFailed, kByGroupOverflow or
//     kOutOfMemory (cross products of a model too large to be made, with or
//     without two or more BY variables), the design's step-end code, and
//     a negative host status where opening the output session failed (the
//     host's own status is then the completion code, which nuv's exit
//     status counts as a failure).
//
//  3. A FloatingPointException (module/floating_point_error.h), thrown by
//     the guard around the library calls (kernels/floating_point_guard.h),
//     the guarded exponential and power (distributions/safe_exp_pow.h) and
//     the sparse structure's overflow check. No routine catches it: it
//     reaches RunStepTurningFaultsIntoCompletion (procedure/handler.cpp),
//     which writes ERROR 328/8168 "The step was stopped by a <fault>." and
//     ends the step with kInternalCheck (9999). It never crosses into the
//     host. Any other exception that escapes the handler (a std::bad_alloc
//     of a container the module did not catch) is caught by the host's step
//     runner: ERROR "The step was stopped by a ..." and kInternalCheck.
//
//  4. An ERROR line that ends the step failed: the host counts a step whose
//     log holds a free-text ERROR line (the host's status message,
//     HostStatusMessage, is one) or a FAULT-level catalogue message (a fault
//     of the module's own code, written as an ERROR line) as failed,
//     kFailed, whatever code the handler returned; the step runs to its
//     end. The procedure's own ERROR messages leave the code to the
//     procedure (way 1).
#include "interface/completion_code.h"
#include "module/host/call_layer.h"

namespace kestrel {

// The completion codes (interface/completion_code.h), by their short name.
namespace completion = ::nuv::completion;

// Code 0 returns; any other code ends the step and does not come back (way
// 1 at the step's end, way 2 through EndStep).
inline int HostErrorExit(int code, int second = 0) { return CallHost<nuv::svc::ErrorExit>(code, second); }
// Way 2 above: ends the step with the code (not 0) and never returns.
[[noreturn]] void EndStep(int code, int second = 0);
inline int HostStatusMessage(int status) { return CallHost<nuv::svc::StatusMessage>(nullptr, status); }
inline int HostGetStepStatus() { return CallHost<nuv::svc::GetStepStatus>(); }
inline int HostSetStepStatus(int status) { return CallHost<nuv::svc::SetStepStatus>(status); }
// The observer the host's session hands to this step, or null.
inline nuv::StepObserver* HostStepObserver(nuv::Handle session) {
  return CallHost<nuv::svc::StepObserverOf>(session);
}

}  // namespace kestrel
