#pragma once
// Completion codes, the host's step status and the step's observer.
#include "interface/completion_code.h"
#include "module/host/call_layer.h"

namespace kestrel {

// The completion codes (interface/completion_code.h), by their short name.
namespace completion = ::nuv::completion;

// Code 0 returns; any other code ends the step and does not come back.
inline int HostErrorExit(int code, int second = 0) { return CallHost<nuv::svc::ErrorExit>(code, second); }
[[noreturn]] void EndStep(int code, int second = 0);
inline int HostStatusMessage(int status) { return CallHost<nuv::svc::StatusMessage>(nullptr, status); }
inline int HostGetStepStatus() { return CallHost<nuv::svc::GetStepStatus>(); }
inline int HostSetStepStatus(int status) { return CallHost<nuv::svc::SetStepStatus>(status); }
// The observer the host's session hands to this step, or null.
inline nuv::StepObserver* HostStepObserver(nuv::Handle session) {
  return CallHost<nuv::svc::StepObserverOf>(session);
}

}  // namespace kestrel
