#pragma once
// A step with the host's optimisation-engine bridge loaded as the
// statement pass loads it (the entry fills the options record and the
// operations; the statement pass clears the direction switch), for the
// tests and benchmarks that run the engine; the bridge goes back, and the
// step's clean-up runs, when it ends.
#include <cstdint>

#include "host/core/session.h"
#include "host/extensions/registry.h"
#include "interface/engine_bridge.h"

namespace testing_support {

class BridgeStep {
 public:
  BridgeStep() {
    nuvhost::Session::SetCurrent(&session_);
    session_.BeginStep("KESTREL");
    bridge_.module = nuvhost::LoadHostModule("nuvnlobr");
    auto entry = reinterpret_cast<nuv::BridgeEntryFn>(nuvhost::HostModuleEntry(bridge_.module));
    std::int64_t word = 0;
    loaded_ = entry != nullptr && entry(&bridge_, &word) == 0;
    if (loaded_) bridge_.options->objective_limit_direction = 0;
  }
  ~BridgeStep() {
    if (bridge_.operations != nullptr) bridge_.operations->release(&bridge_);
    session_.RunStepCleanup();
    nuvhost::Session::SetCurrent(nullptr);
  }
  BridgeStep(const BridgeStep&) = delete;
  BridgeStep& operator=(const BridgeStep&) = delete;

  bool loaded() const { return loaded_; }
  nuv::EngineBridgeRecord* bridge() { return &bridge_; }

 private:
  nuvhost::Session session_;
  nuv::EngineBridgeRecord bridge_{};
  bool loaded_ = false;
};

}  // namespace testing_support
