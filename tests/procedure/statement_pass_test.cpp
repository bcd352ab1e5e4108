// The statement pass: option completion, lag normalisation, the memory
// limit, and whole steps run through the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "interface/kestrel_options.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/statement_pass/pass_neighbours.h"
#include "procedure/statement_pass/statement_pass.h"
#include "support/statement_builder.h"
#include "support/test_host.h"

namespace {

using kestrel::kestrel_options::ModelBit;
using kestrel::kestrel_options::ModelSlot;
using kestrel::kestrel_options::ProcBit;
using kestrel::kestrel_options::ProcSlot;
using testing_support::StatementBuilder;

// Copies the slot's values, held as a pointer and a count, into a vector so a whole list can be
// compared at once. A count of zero gives an empty vector.
std::vector<double> ListOf(const nuv::ParsedStatement& s, ModelSlot slot) {
  const double* v = kestrel::ListValues(s, slot);
  return std::vector<double>(v, v + kestrel::ListCount(s, slot));
}

// Each unit step multiplies by 1024: 3 with unit 1 is 3072, and 2 with unit 2 is 2 * 1024 * 1024 =
// 2097152. A value of 0 gives the default of 64 * 1024 * 1024 = 67108864. 1e30 with unit 3 must
// stop at INT64_MAX, since converting a double beyond the integer's range is undefined.
TEST(StatementPass, InMemoryLimit) {
  struct Case {
    double value;
    int unit;
    std::int64_t limit;
  } cases[] = {{2, 2, 2097152}, {0, 0, 67108864}, {3, 1, 3072}, {1e30, 3, INT64_MAX}, {100, 0, 100}};
  for (const Case& c : cases) {
    StatementBuilder proc("PROC");
    proc.Value(ProcSlot::kInmemcut, c.value).Value(ProcSlot::kInmemcutUnit, c.unit);
    EXPECT_EQ(kestrel::InMemoryLimit(*proc.get()), c.limit) << c.value << " unit " << c.unit;
  }
  // A statement that never gave the option gets the same default as an explicit 0.
  StatementBuilder absent("PROC");
  EXPECT_EQ(kestrel::InMemoryLimit(*absent.get()), 67108864);
}

// MODEL starts from its own values, then takes what it lacks from PROC, then built-in values such
// as 5000 for kNsimul. Zeros given on MODEL count as given: they are raised to a small positive
// limit and not replaced by PROC's 0.001 or 1e-12.
TEST(StatementPass, ModelOptionsCompletedFromProc) {
  StatementBuilder proc("PROC");
  proc.Bit(ProcBit::kNoprint)
      .DefaultValue(ProcSlot::kMaxiter, 50)
      .DefaultValue(ProcSlot::kConverge, 0.001)
      .DefaultValue(ProcSlot::kSingular, 1e-12)
      .DefaultValue(ProcSlot::kDw, 0);
  // Goes into the slot that already holds the default of 50, and the model must then see 80.
  proc.Value(ProcSlot::kMaxiter, 80);  // MAXITER on PROC
  StatementBuilder model("MODEL");
  model.Value(ModelSlot::kSlstay, 0)
      .Value(ModelSlot::kConverge, 0)
      .Value(ModelSlot::kSingular, 0)
      .Bit(ModelBit::kNoint);
  kestrel::FillModelOptionDefaults(*model.get(), *proc.get(), 0);
  const nuv::ParsedStatement& m = *model.get();
  EXPECT_TRUE(kestrel::HasBit(m, ModelBit::kNoprint));  // PROC bits are added
  EXPECT_TRUE(kestrel::HasBit(m, ModelBit::kNoint));
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kMaxiter), 80);
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kSlstay), 1e-5);                      // SLSTAY=0
  // EXPECT_EQ compares doubles exactly, so the digits must round to the very value the code
  // stores. A shortened literal would fail.
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kConverge), 1.7763568394002513e-15);  // CONVERGE=0
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kSingular), 1.7763568394002513e-15);  // SINGULAR=0
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kGarchType), 6);                      // NELSONCAO
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kNsimul), 5000);
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kSeed), 100);
  EXPECT_EQ(kestrel::Slot(m, ModelSlot::kGarchType).present, 0);  // defaults leave the present byte alone

  StatementBuilder high("MODEL");
  // The other end of the SLSTAY range: 1 is pulled down to 0.99999 as 0 was raised to 1e-5, so the
  // level stays strictly between 0 and 1.
  high.Value(ModelSlot::kSlstay, 1).Value(ModelSlot::kMaxiter, 10);
  kestrel::FillModelOptionDefaults(*high.get(), *proc.get(), 0);
  EXPECT_EQ(kestrel::SlotNumber(*high.get(), ModelSlot::kSlstay), 0.99999);
  EXPECT_EQ(kestrel::SlotNumber(*high.get(), ModelSlot::kMaxiter), 10);  // the MODEL value wins
}

// The first three models share one state on purpose, because it gathers ARCH lags across calls.
// The first case gives P without Q and comes back with ARCH lag 1 and a true result.
TEST(StatementPass, LagOptionsNormalised) {
  kestrel::StatementPassState state;
  StatementBuilder garch_only("MODEL");
  garch_only.Value(ModelSlot::kGarchPSingle, 1);  // GARCH=(P=1)
  EXPECT_TRUE(kestrel::NormalizeModelLagOptions(*garch_only.get(), state));
  EXPECT_EQ(ListOf(*garch_only.get(), ModelSlot::kArchQ), (std::vector<double>{1}));
  EXPECT_EQ(kestrel::ListCount(*garch_only.get(), ModelSlot::kGarchP), 0);

  // A single Q stands for all lags up to it, so 3 becomes 1, 2, 3.
  StatementBuilder q3("MODEL");
  q3.Value(ModelSlot::kArchQSingle, 3);
  EXPECT_FALSE(kestrel::NormalizeModelLagOptions(*q3.get(), state));
  EXPECT_EQ(ListOf(*q3.get(), ModelSlot::kArchQ), (std::vector<double>{1, 2, 3}));

  // A list is taken as the lags themselves: it is sorted and its duplicates dropped, so 3, 1, 3
  // becomes 1, 3 with no 2 filled in.
  StatementBuilder listed("MODEL");
  listed.List(ModelSlot::kArchQ, {3, 1, 3});
  kestrel::NormalizeModelLagOptions(*listed.get(), state);
  EXPECT_EQ(ListOf(*listed.get(), ModelSlot::kArchQ), (std::vector<double>{1, 3}));
  // The union over the three calls so far, not this model's own lags: 2 is here only because the
  // Q=3 model came before. Reordering or removing the cases above changes this result.
  EXPECT_EQ(state.arch_lags.values, (std::vector<std::int32_t>{1, 2, 3}));

  // Options named without a value get one: PHILLIPS and ADF a list holding 0, ERS and NP the
  // number 8. A single CHOW value becomes a list of one and is not expanded as Q is.
  StatementBuilder tests("MODEL");
  tests.Value(ModelSlot::kChowSingle, 20)
      .Bit(ModelBit::kPhillips)
      .Bit(ModelBit::kAdf)
      .Bit(ModelBit::kErs)
      .Bit(ModelBit::kNp);
  kestrel::NormalizeModelLagOptions(*tests.get(), state);
  EXPECT_EQ(ListOf(*tests.get(), ModelSlot::kChow), (std::vector<double>{20}));  // CHOW=20
  EXPECT_EQ(ListOf(*tests.get(), ModelSlot::kPhillips), (std::vector<double>{0}));
  EXPECT_EQ(ListOf(*tests.get(), ModelSlot::kAdf), (std::vector<double>{0}));
  EXPECT_EQ(kestrel::SlotNumber(*tests.get(), ModelSlot::kErs), 8);
  EXPECT_EQ(kestrel::SlotNumber(*tests.get(), ModelSlot::kNp), 8);
}

// Every MODEL statement of either procedure records whether it gave
// GARCH=(STARTUP=); the byte of a model without it stays 0.
TEST(StatementPass, StartupFlagIsRecordedForEveryProcedure) {
  constexpr int kStartupSlot = 40;
  for (const auto mode : {kestrel::ProcedureMode::Kestrel, kestrel::ProcedureMode::Merlin}) {
    SCOPED_TRACE(mode == kestrel::ProcedureMode::Kestrel ? "KESTREL" : "MERLIN");
    kestrel::RunState run{};
    run.mode = mode;
    // Filled with 7 so that a skipped write shows: the second model must have 0 written, and a
    // buffer that began at 0 would pass without it.
    std::uint8_t flags[2] = {7, 7};
    run.startup_flags = flags;
    run.model_statement_count = 2;
    StatementBuilder with("MODEL");
    with.Value(kStartupSlot, 2);
    StatementBuilder without("MODEL");
    without.DefaultValue(kStartupSlot, 1);  // completed default, not given
    // The index chooses which byte is written, so it must be set before each call.
    run.current_model_index = 0;
    kestrel::RecordStartupFlag(run, run, *with.get());
    run.current_model_index = 1;
    kestrel::RecordStartupFlag(run, run, *without.get());
    // The byte records that the option was given, not its value: the model gave 2 and the flag is
    // 1.
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
  }
}

// Runs whole programs against a small data set on disk. The process id in the directory name keeps
// test processes running at the same time apart, and the destructor removes the directory so the
// next test starts fresh.
class StepThroughHost : public ::testing::Test {
 protected:
  StepThroughHost() {
    directory_ = std::filesystem::temp_directory_path() / ("nuv_pass_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // program reads it.
    std::ofstream(directory_ / "a.csv") << "y,x\n1,2\n2,3\n3,5\n";
    host_.session.SetLibrary("WORK", directory_.string());
  }
  ~StepThroughHost() override { std::filesystem::remove_all(directory_); }

  // Returns the record of the last step run, so a program should end with the step under test. The
  // record is reached through the session, so the reference must not outlive the fixture.
  const nuvhost::StepRecord& Run(const std::string& program) {
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    return *host_.session.steps().back();
  }
  // Group and number must both match within one entry. The message text is not looked at.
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

// MODEL comes last so that both OUTPUT and TEST precede it. The two messages are checked
// separately, so losing either one fails.
TEST_F(StepThroughHost, StatementsBeforeTheFirstModelAreDroppedWithMessages) {
  const auto& step = Run("proc merlin data=a; output out=o p=p; test x = 0; model y = x; run;");
  EXPECT_TRUE(Logged(step, 328, 4));
  EXPECT_TRUE(Logged(step, 328, 330));
}

}  // namespace
