#pragma once
// A host instance with the module linked in directly, for tests that call
// module routines through the real host services.
#include <memory>

#include "host/core/host_instance.h"
#include "host/core/session.h"
#include "interface/image_information.h"

extern "C" {
const nuv::ImageInformation* mcn_main(nuv::HostObject* host, void* host_data);
std::int64_t qzvercn1(void* buffer);
}

namespace testing_support {

struct TestHost {
  TestHost() {
    nuvhost::Session::SetCurrent(&session);
    nuvhost::ModuleEntryPoints entry;
    entry.mcn_main = &mcn_main;
    entry.version_hook = &qzvercn1;
    host = std::make_unique<nuvhost::HostInstance>(session, entry);
    session.BeginStep("KESTREL");
  }
  // What the step still holds (the host's events among it) is released as
  // the host does when a step ends.
  ~TestHost() {
    session.RunStepCleanup();
    nuvhost::Session::SetCurrent(nullptr);
  }

  nuvhost::Session session;
  std::unique_ptr<nuvhost::HostInstance> host;
};

}  // namespace testing_support
