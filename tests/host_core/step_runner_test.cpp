// The host's step runner: completion codes, and the release of whatever a
// step still holds when it ends through HostErrorExit or a fault.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/core/host_instance.h"
#include "host/core/memory_services.h"
#include "interface/service_slots.h"

namespace {

nuv::HostObject* g_host = nullptr;
int g_behaviour = 0;
bool g_cleanup_ran = false;

template <typename Slot, typename... A>
auto Call(A... args) {
  auto fn = reinterpret_cast<typename Slot::Fn>(g_host->service_root[Slot::kTable][Slot::kEntry]);
  return fn(args...);
}

// A stand-in procedure handler: makes a pool and a clean-up, then ends as
// the test says.
int FakeHandler() {
  nuv::HostPool* pool = Call<nuv::svc::PoolCreate>(std::int64_t{0}, std::int64_t{1024}, 0);
  pool->allocate(pool, 100, 0);
  nuvhost::Session::Current().AtStepEnd([] { g_cleanup_ran = true; });
  switch (g_behaviour) {
    case 0:
      return Call<nuv::svc::ErrorExit>(0, 0);
    case 1:
      Call<nuv::svc::ErrorExit>(1016, 0);
      return -1;  // does not return
    default:
      throw std::overflow_error("floating-point overflow");
  }
}

const nuv::ExtensionDescriptor kDescriptor{
    0, 0xFFFF, 1024, 1024, {'n', 'u', 'v', 'k', 'e', 's', 't', 'r'}, 0, &FakeHandler};
nuv::ImageInformation g_image{};

extern "C" const nuv::ImageInformation* FakeMain(nuv::HostObject* host, void*) {
  g_host = host;
  g_image.extension_list[0] = &kDescriptor;
  g_image.extensions = g_image.extension_list;
  return &g_image;
}
extern "C" std::int64_t FakeVersion(void*) { return 0; }

class StepRunner : public ::testing::Test {
 protected:
  StepRunner() {
    nuvhost::Session::SetCurrent(&session_);
    nuvhost::ModuleEntryPoints entry;
    entry.mcn_main = &FakeMain;
    entry.version_hook = &FakeVersion;
    host_ = std::make_unique<nuvhost::HostInstance>(session_, entry);
    g_cleanup_ran = false;
  }
  nuvhost::Session session_;
  std::unique_ptr<nuvhost::HostInstance> host_;
};

TEST_F(StepRunner, CleanUpRunsWhateverWayTheStepEnds) {
  struct Case {
    int behaviour;
    int completion;
  } cases[] = {{0, 0}, {1, 1016}, {2, nuv::completion::kInternalCheck}};
  for (const Case& c : cases) {
    g_behaviour = c.behaviour;
    g_cleanup_ran = false;
    EXPECT_EQ(host_->RunStep("kestrel"), c.completion) << "behaviour " << c.behaviour;
    EXPECT_TRUE(g_cleanup_ran);
    EXPECT_EQ(nuvhost::StepPools().size(), 0u);
  }
  ASSERT_EQ(session_.steps().size(), 3u);
  EXPECT_EQ(session_.steps()[1]->completion, 1016);
  EXPECT_EQ(session_.steps()[1]->procedure, "KESTREL");
  // The fault is named in the log of its step.
  bool named = false;
  for (const auto& entry : session_.steps()[2]->log) {
    named = named || entry.text.find("floating-point overflow") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

}  // namespace
