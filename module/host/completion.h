#pragma once
// Completion codes and the host's step status.
#include "module/host/call_layer.h"

namespace kestrel {

// Completion codes the module hands to HostErrorExit.
namespace completion {
inline constexpr int kSuccess = 0;
inline constexpr int kWarning = 4;
inline constexpr int kAllStatementsFailed = 112;
inline constexpr int kOutputDelivery = 120;
inline constexpr int kUnresolvedVariable = 108;
inline constexpr int kStringStore = 2000;
inline constexpr int kRejectedStatement = 3000;
inline constexpr int kNotProcStatement = 4000;
inline constexpr int kExtensionFailed = 1012;
inline constexpr int kOutOfMemory = 1016;
inline constexpr int kHostOperation = 1020;
inline constexpr int kInternalCheck = 9999;
}  // namespace completion

// Code 0 returns; any other code ends the step and does not come back.
inline int HostErrorExit(int code, int second = 0) {
  return CallHost<nuv::svc::ErrorExit>(code, second);
}
[[noreturn]] void EndStep(int code, int second = 0);
inline int HostStatusMessage(int status) {
  return CallHost<nuv::svc::StatusMessage>(nullptr, status);
}
inline int HostGetStepStatus() { return CallHost<nuv::svc::GetStepStatus>(); }
inline int HostSetStepStatus(int status) { return CallHost<nuv::svc::SetStepStatus>(status); }

}  // namespace kestrel
