// The statement pass: option completion, lag normalisation, the memory
// limit, and whole steps run through the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "procedure/settings/option_access.h"
#include "procedure/run_state.h"
#include "procedure/statement_pass/pass_neighbours.h"
#include "procedure/statement_pass/statement_pass.h"
#include "support/statement_builder.h"
#include "support/test_host.h"

namespace {

using testing_support::StatementBuilder;

std::vector<double> ListOf(const nuv::ParsedStatement& s, int slot) {
  const double* v = kestrel::ListValues(s, slot);
  return std::vector<double>(v, v + kestrel::ListCount(s, slot));
}

TEST(StatementPass, InMemoryLimit) {
  struct Case {
    double value;
    int unit;
    std::int64_t limit;
  } cases[] = {{2, 2, 2097152}, {0, 0, 67108864}, {3, 1, 3072}, {1e30, 3, INT64_MAX}, {100, 0, 100}};
  for (const Case& c : cases) {
    StatementBuilder proc("PROC");
    proc.Value(29, c.value).Value(30, c.unit);
    EXPECT_EQ(kestrel::InMemoryLimit(*proc.get()), c.limit) << c.value << " unit " << c.unit;
  }
  StatementBuilder absent("PROC");
  EXPECT_EQ(kestrel::InMemoryLimit(*absent.get()), 67108864);
}

TEST(StatementPass, ModelOptionsCompletedFromProc) {
  StatementBuilder proc("PROC");
  proc.Bit(5).DefaultValue(7, 50).DefaultValue(9, 0.001).DefaultValue(11, 1e-12).DefaultValue(12, 0);
  proc.Value(7, 80);  // MAXITER on PROC
  StatementBuilder model("MODEL");
  model.Value(10, 0).Value(9, 0).Value(11, 0).Bit(2);
  kestrel::CompleteModelOptions(*model.get(), *proc.get(), 0);
  const nuv::ParsedStatement& m = *model.get();
  EXPECT_TRUE(kestrel::HasBit(m, 5));  // PROC bits are added
  EXPECT_TRUE(kestrel::HasBit(m, 2));
  EXPECT_EQ(kestrel::SlotNumber(m, 7), 80);
  EXPECT_EQ(kestrel::SlotNumber(m, 10), 1e-5);                    // SLSTAY=0
  EXPECT_EQ(kestrel::SlotNumber(m, 9), 1.7763568394002513e-15);  // CONVERGE=0
  EXPECT_EQ(kestrel::SlotNumber(m, 11), 1.7763568394002513e-15); // SINGULAR=0
  EXPECT_EQ(kestrel::SlotNumber(m, 22), 6);                       // GARCH TYPE default
  EXPECT_EQ(kestrel::SlotNumber(m, 31), 5000);
  EXPECT_EQ(kestrel::SlotNumber(m, 32), 100);
  EXPECT_EQ(m.slots[22].present, 0);  // defaults leave the present byte alone

  StatementBuilder high("MODEL");
  high.Value(10, 1).Value(7, 10);
  kestrel::CompleteModelOptions(*high.get(), *proc.get(), 0);
  EXPECT_EQ(kestrel::SlotNumber(*high.get(), 10), 0.99999);
  EXPECT_EQ(kestrel::SlotNumber(*high.get(), 7), 10);  // the MODEL value wins
}

TEST(StatementPass, LagOptionsNormalised) {
  kestrel::StatementPassState state;
  StatementBuilder garch_only("MODEL");
  garch_only.Value(20, 1);  // GARCH=(P=1)
  EXPECT_TRUE(kestrel::NormalizeModelLagOptions(*garch_only.get(), state));
  EXPECT_EQ(ListOf(*garch_only.get(), 19), (std::vector<double>{1}));
  EXPECT_EQ(kestrel::ListCount(*garch_only.get(), 21), 0);

  StatementBuilder q3("MODEL");
  q3.Value(18, 3);
  EXPECT_FALSE(kestrel::NormalizeModelLagOptions(*q3.get(), state));
  EXPECT_EQ(ListOf(*q3.get(), 19), (std::vector<double>{1, 2, 3}));

  StatementBuilder listed("MODEL");
  listed.List(19, {3, 1, 3});
  kestrel::NormalizeModelLagOptions(*listed.get(), state);
  EXPECT_EQ(ListOf(*listed.get(), 19), (std::vector<double>{1, 3}));
  EXPECT_EQ(state.arch_lags.values, (std::vector<std::int32_t>{1, 2, 3}));

  StatementBuilder tests("MODEL");
  tests.Value(35, 20).Bit(32).Bit(41).Bit(42).Bit(43);
  kestrel::NormalizeModelLagOptions(*tests.get(), state);
  EXPECT_EQ(ListOf(*tests.get(), 28), (std::vector<double>{20}));  // CHOW=20
  EXPECT_EQ(ListOf(*tests.get(), 29), (std::vector<double>{0}));   // PHILLIPS
  EXPECT_EQ(ListOf(*tests.get(), 44), (std::vector<double>{0}));   // ADF
  EXPECT_EQ(kestrel::SlotNumber(*tests.get(), 66), 8);            // ERS
  EXPECT_EQ(kestrel::SlotNumber(*tests.get(), 67), 8);            // NP
}

// Every MODEL statement of either procedure records whether it gave
// GARCH=(STARTUP=); the byte of a model without it stays 0.
TEST(StatementPass, StartupFlagIsRecordedForEveryProcedure) {
  constexpr int kStartupSlot = 40;
  for (const auto mode : {kestrel::ProcedureMode::Kestrel, kestrel::ProcedureMode::Merlin}) {
    SCOPED_TRACE(mode == kestrel::ProcedureMode::Kestrel ? "KESTREL" : "MERLIN");
    kestrel::RunState run{};
    run.mode = mode;
    std::uint8_t flags[2] = {7, 7};
    run.startup_flags = flags;
    run.model_statement_count = 2;
    StatementBuilder with("MODEL");
    with.Value(kStartupSlot, 2);
    StatementBuilder without("MODEL");
    without.DefaultValue(kStartupSlot, 1);  // completed default, not given
    run.current_model_index = 0;
    kestrel::RecordStartupFlag(run, *with.get());
    run.current_model_index = 1;
    kestrel::RecordStartupFlag(run, *without.get());
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
  }
}

class StepThroughHost : public ::testing::Test {
 protected:
  StepThroughHost() {
    directory_ = std::filesystem::temp_directory_path() / ("nuv_pass_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    std::ofstream(directory_ / "a.csv") << "y,x\n1,2\n2,3\n3,5\n";
    host_.session.SetLibrary("WORK", directory_.string());
  }
  ~StepThroughHost() override { std::filesystem::remove_all(directory_); }

  const nuvhost::StepRecord& Run(const std::string& program) {
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    return *host_.session.steps().back();
  }
  static bool Logged(const nuvhost::StepRecord& step, int group, int number) {
    for (const auto& entry : step.log) {
      if (entry.group == group && entry.number == number) return true;
    }
    return false;
  }

  testing_support::TestHost host_;
  std::filesystem::path directory_;
};

TEST_F(StepThroughHost, NoModelStatementEndsWith3000) {
  const auto& step = Run("proc merlin data=a; run;");
  EXPECT_EQ(step.completion, 3000);
  EXPECT_TRUE(Logged(step, 328, 3));
}

TEST_F(StepThroughHost, StatementsBeforeTheFirstModelAreDroppedWithMessages) {
  const auto& step = Run("proc merlin data=a; output out=o p=p; test x = 0; model y = x; run;");
  EXPECT_TRUE(Logged(step, 328, 4));
  EXPECT_TRUE(Logged(step, 328, 330));
}

}  // namespace
