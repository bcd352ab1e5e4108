// The optimisation-engine bridge module as the host's module loader hands it
// to KESTREL: found by name, its entry fills the options record and the
// operations table the procedure relies on, the engine operations refuse
// without a described problem (never a result), and release gives back
// what the entry made.
#include "host/extensions/nuvnlobr/engine_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/core/session.h"
#include "host/extensions/registry.h"
#include "interface/engine_bridge.h"

namespace {

class EngineBridgeModule : public ::testing::Test {
 protected:
  EngineBridgeModule() {
    nuvhost::Session::SetCurrent(&session_);
    session_.BeginStep("KESTREL");
  }
  ~EngineBridgeModule() override {
    if (bridge_.operations != nullptr) bridge_.operations->release(&bridge_);
    nuvhost::Session::SetCurrent(nullptr);
  }

  // Loads the module by name and calls its entry, as the statement pass does.
  int Load(const char* name) {
    std::memset(&bridge_, 0, sizeof bridge_);
    bridge_.module = nuvhost::LoadHostModule(name);
    if (bridge_.module == nullptr) return -1;
    auto entry = reinterpret_cast<nuv::BridgeEntryFn>(nuvhost::HostModuleEntry(bridge_.module));
    if (entry == nullptr) return -2;
    std::int64_t word = 0;
    return entry(&bridge_, &word);
  }

  bool LoggedNotAvailable() {
    for (const nuvhost::LogEntry& entry : session_.current_step()->log) {
      if (entry.level == nuvhost::LogLevel::Error &&
          entry.text.find("not available yet") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  nuvhost::Session session_;
  nuv::EngineBridgeRecord bridge_{};
};

TEST_F(EngineBridgeModule, IsFoundByNameWhateverTheCaseAndUnknownModulesAreNot) {
  EXPECT_NE(nuvhost::LoadHostModule("nuvnlobr"), nullptr);
  EXPECT_EQ(nuvhost::LoadHostModule("NUVNLOBR"), nuvhost::LoadHostModule("nuvnlobr"));
  EXPECT_EQ(nuvhost::LoadHostModule("nuvnlob"), nullptr);
  EXPECT_EQ(nuvhost::HostModuleEntry(nullptr), nullptr);
}

TEST_F(EngineBridgeModule, EntryFillsTheOptionsRecordAndOperationsTable) {
  ASSERT_EQ(Load("nuvnlobr"), 0);
  ASSERT_NE(bridge_.options, nullptr);
  ASSERT_NE(bridge_.operations, nullptr);
  const nuv::BridgeOptionsRecord& options = *bridge_.options;
  // The statement pass clears the direction after loading: the bridge sets it.
  EXPECT_EQ(options.objective_limit_direction, 1);
  EXPECT_EQ(options.print_request, 19840926);
  // Option doubles the procedure fills in later read as "not set": all
  // exponent bits one.
  for (double value :
       {options.iteration_limit, options.call_limit, options.root_roundoff_tolerance, options.objective_limit,
        options.coarse_tolerance, options.convergence, options.fine_tolerance}) {
    EXPECT_FALSE(std::isfinite(value)) << value;
  }
  // The record starts zero-filled after the last field the statement sets
  // (the engine count at byte 684 and the pointers after it included).
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&options);
  for (std::size_t at = offsetof(nuv::BridgeOptionsRecord, engine_count); at < sizeof options; ++at)
    EXPECT_EQ(bytes[at], 0) << at;
  const nuv::EngineBridgeOperations& operations = *bridge_.operations;
  EXPECT_NE(operations.release, nullptr);
  EXPECT_EQ(operations.reset(&bridge_), 0);
  EXPECT_EQ(operations.apply_options(&bridge_, bridge_.options, nullptr), 0);
  EXPECT_EQ(operations.set_up(&bridge_, 3), 0);
  EXPECT_FALSE(LoggedNotAvailable());
}

// Without a described problem there is nothing to solve or evaluate: both
// operations refuse without a result.
TEST_F(EngineBridgeModule, EngineRunAndEvaluationRefuseWithoutAProblem) {
  ASSERT_EQ(Load("nuvnlobr"), 0);
  EXPECT_LT(bridge_.operations->run(&bridge_), 0);
  EXPECT_NE(bridge_.operations->evaluate(&bridge_), 0);
  // Reset and set-up of an empty problem do not make a solution appear.
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  EXPECT_NE(bridge_.operations->evaluate(&bridge_), 0);
}

TEST_F(EngineBridgeModule, ReleaseGivesBackTheOptionsRecord) {
  const std::size_t before = nuvhost::nuvnlobr::OpenOptionRecords();
  ASSERT_EQ(Load("nuvnlobr"), 0);
  EXPECT_EQ(nuvhost::nuvnlobr::OpenOptionRecords(), before + 1);
  bridge_.operations->release(&bridge_);
  EXPECT_EQ(bridge_.options, nullptr);
  EXPECT_EQ(bridge_.operations, nullptr);
  EXPECT_EQ(nuvhost::nuvnlobr::OpenOptionRecords(), before);
  // The step's end finds nothing left to give back.
  session_.RunStepCleanup();
  EXPECT_EQ(nuvhost::nuvnlobr::OpenOptionRecords(), before);
}

// A step that ends through the error exit after loading the bridge never
// releases it; the end of the step gives the options record back.
TEST_F(EngineBridgeModule, ProblemRecordsGoBackOnReleaseAndAtTheEndOfTheStep) {
  const std::size_t before = nuvhost::nuvnlobr::OpenProblemRecords();
  ASSERT_EQ(Load("nuvnlobr"), 0);
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  ASSERT_NE(bridge_.problem, nullptr);
  // A second problem in the same step reuses the records.
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  EXPECT_EQ(nuvhost::nuvnlobr::OpenProblemRecords(), before + 1);
  bridge_.operations->release(&bridge_);
  EXPECT_EQ(bridge_.problem, nullptr);
  EXPECT_EQ(nuvhost::nuvnlobr::OpenProblemRecords(), before);
  ASSERT_EQ(Load("nuvnlobr"), 0);
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  EXPECT_EQ(nuvhost::nuvnlobr::OpenProblemRecords(), before + 1);
  session_.RunStepCleanup();
  EXPECT_EQ(nuvhost::nuvnlobr::OpenProblemRecords(), before);
}

TEST_F(EngineBridgeModule, TheEndOfTheStepGivesBackWhatWasNotReleased) {
  const std::size_t before = nuvhost::nuvnlobr::OpenOptionRecords();
  ASSERT_EQ(Load("nuvnlobr"), 0);
  EXPECT_EQ(nuvhost::nuvnlobr::OpenOptionRecords(), before + 1);
  session_.RunStepCleanup();
  EXPECT_EQ(nuvhost::nuvnlobr::OpenOptionRecords(), before);
  // A release after the step's end (there is none in the procedure) frees
  // nothing twice.
  bridge_.operations->release(&bridge_);
  EXPECT_EQ(nuvhost::nuvnlobr::OpenOptionRecords(), before);
}

TEST_F(EngineBridgeModule, EntryRefusesANullRecord) {
  auto entry = reinterpret_cast<nuv::BridgeEntryFn>(
      nuvhost::HostModuleEntry(nuvhost::LoadHostModule("nuvnlobr")));
  ASSERT_NE(entry, nullptr);
  std::int64_t word = 0;
  EXPECT_NE(entry(nullptr, &word), 0);
}

}  // namespace
