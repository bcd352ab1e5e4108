#pragma once
// A host with the module linked in, for the common routines that call host
// services; tests may replace single host routines and read the step's log.
#include <string>
#include <vector>

#include "host/core/session.h"
#include "tests/support/test_host.h"

namespace kestrel::test {

class KernelHost {
 public:
  KernelHost() = default;

  // Replaces host routine (table, entry) for this host.
  template <typename Fn>
  void Replace(int table, int entry, Fn* routine) {
    host_.host->registry().Set(table, entry, reinterpret_cast<nuv::ServiceRoutine>(routine));
    host_.host->host_object()->service_root = host_.host->registry().Root();
  }

  nuvhost::Session& session() { return host_.session; }
  nuv::HostObject* object() { return host_.host->host_object(); }

  // Texts logged in the current step so far.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    const nuvhost::StepRecord* step = const_cast<nuvhost::Session&>(host_.session).current_step();
    if (step != nullptr) {
      for (const auto& entry : step->log) texts.push_back(entry.text);
    }
    return texts;
  }
  bool LogContains(const std::string& fragment) const {
    for (const std::string& text : LogTexts()) {
      if (text.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

 private:
  testing_support::TestHost host_;
};

}  // namespace kestrel::test
