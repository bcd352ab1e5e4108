#pragma once
// The engine bridge's own status of a solve that never ran, or whose result
// cannot be read: the failures the bridge solver records instead of a result
// of the bridge's run operation (which are 0 or small negative numbers,
// interface/engine_bridge.h).
#include <cstdint>

namespace kestrel::variance {

enum class BridgeSetUpFailure : std::int32_t {
  kNotLoaded = -1000,        // no bridge, or one without operations: a failed run
  kOptionsRejected = -1002,  // the NLOPTIONS statement was refused (the bridge named the option)
  kSetUpFailed = -1003,      // the bridge could not reset or set up the problem
  // The run operation answered a code the bridge does not define: the run
  // failed (the code is named in a message), never a convergence.
  kUnknownRunResult = -1004,
};

constexpr int Code(BridgeSetUpFailure failure) { return static_cast<int>(failure); }

// A status in the bridge's band of set-up failures it has reported itself
// (-1004 to -1001, which holds kOptionsRejected, kSetUpFailed and
// kUnknownRunResult but not kNotLoaded): the model ends without a message of the driver.
constexpr bool BridgeReportedItsFailure(int bridge_status) {
  return bridge_status >= -1004 && bridge_status <= -1001;
}

}  // namespace kestrel::variance
