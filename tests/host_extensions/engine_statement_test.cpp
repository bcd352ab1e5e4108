// The NLOPTIONS statement on the bridge's engine: the apply-options
// operation fills the options record fields the procedure completes with
// its defaults, rejects values the engine cannot work with (the procedure
// then reports -1002) with an error naming the option and the value,
// names every option the engine does not use, and the engine honours what
// it reads. Each run is judged by the problem's own optimality conditions
// or by the stopping rule it was given, never by what the engine printed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "interface/engine_bridge.h"
#include "interface/kestrel_options.h"
#include "interface/statements.h"
#include "tests/host_extensions/engine_solve_fixture.h"

namespace {

using namespace engine_solve_test;
using kestrel::kestrel_options::NloptionsBit;
using kestrel::kestrel_options::NloptionsSlot;
using kestrel::kestrel_options::NloptionsTechnique;
using kestrel::kestrel_options::NloptionsUpdate;

// A NLOPTIONS statement record as the host's parser leaves it: option
// slots by number, option bits by number (most significant bit first).
struct NloptionsRecord {
  nuv::ParsedStatement record{};
  std::vector<nuv::OptionSlot> slots = std::vector<nuv::OptionSlot>(96);

  NloptionsRecord() {
    std::strcpy(record.name, "NLOPTIONS");
    record.slots = slots.data();
  }
  NloptionsRecord& Set(NloptionsSlot slot, double value) {
    nuv::OptionSlot& s = slots[static_cast<std::size_t>(slot)];
    s.present = 1;
    s.number = value;
    return *this;
  }
  NloptionsRecord& Set(NloptionsBit bit) {
    const int n = static_cast<int>(bit);
    record.option_bits[n / 8] = static_cast<std::uint8_t>(record.option_bits[n / 8] | (0x80 >> (n % 8)));
    return *this;
  }
};

class EngineStatement : public EngineSolve {
 protected:
  // Describes `p` with `statement` applied after the reset, as the
  // procedure does; the apply-options result lands in `applied_`.
  int DescribeWith(SolveTestProblem& p, NloptionsRecord& statement,
                   std::int32_t technique = nuv::kBridgeTechniqueQuasiNewton) {
    return Describe(p, technique, [&](nuv::BridgeOptionsRecord* options) {
      applied_ = bridge_.operations->apply_options(&bridge_, options, &statement.record);
    });
  }

  std::vector<std::string> Logged(nuvhost::LogLevel level) {
    std::vector<std::string> texts;
    for (const nuvhost::LogEntry& entry : session_.current_step()->log) {
      if (entry.level == level) texts.push_back(entry.text);
    }
    return texts;
  }
  bool LoggedContaining(nuvhost::LogLevel level, const std::string& part) {
    for (const std::string& text : Logged(level)) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  int applied_ = -1;
};

TEST_F(EngineStatement, AcceptedOptionsFillTheFieldsTheProcedureCompletes) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kTechnique, static_cast<double>(NloptionsTechnique::kQuanew))
      .Set(NloptionsSlot::kMaxiter, 30)
      .Set(NloptionsSlot::kMaxfunc, 400)
      .Set(NloptionsSlot::kGconv, 1e-7)
      .Set(NloptionsSlot::kAbsconv, -5)
      .Set(NloptionsBit::kPall)
      .Set(NloptionsBit::kPhistparms);
  SolveTestProblem p = HockSchittkowski35();
  ASSERT_EQ(DescribeWith(p, statement), 0);
  ASSERT_EQ(applied_, 0);
  const nuv::BridgeOptionsRecord& options = *bridge_.options;
  EXPECT_EQ(options.iteration_limit, 30);
  EXPECT_EQ(options.call_limit, 400);
  EXPECT_EQ(options.convergence, 1e-7);
  EXPECT_EQ(options.objective_limit, -5);
  EXPECT_EQ(options.print_request, nuv::kBridgePrintAll);
  EXPECT_EQ(options.print_detail, 1);
  // The technique code as the statement gave it: the procedure maps it.
  // (Describe then wrote the procedure's own choice over it.)
  EXPECT_EQ(problem().limits->iteration_limit, 30);
  EXPECT_EQ(problem().limits->call_limit, 400);
  // What the statement leaves out stays unset for the procedure's defaults.
  EXPECT_FALSE(std::isfinite(options.root_roundoff_tolerance));
  EXPECT_FALSE(std::isfinite(options.fine_tolerance));
  EXPECT_TRUE(Logged(nuvhost::LogLevel::Error).empty());
}

TEST_F(EngineStatement, TheTechniqueCodeIsWrittenForTheProcedureToMap) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kTechnique, static_cast<double>(NloptionsTechnique::kNewrap));
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  ASSERT_EQ(bridge_.operations->apply_options(&bridge_, bridge_.options, &statement.record), 0);
  EXPECT_EQ(bridge_.options->technique, 3);
}

// A value the engine cannot work with: the statement is rejected as a
// whole (nothing of it reaches the record) and the error names the option
// and the value.
struct RejectedCase {
  std::string name;
  NloptionsSlot slot;
  double value;
  std::string named;  // what the error must contain
  NloptionsSlot count_slot = NloptionsSlot::kVersion;
  double count = 0;  // > 0: also a count of successive iterations
};
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class EngineStatementRejects : public EngineStatement, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(EngineStatementRejects, WithAnErrorNamingOptionAndValue) {
  ASSERT_TRUE(entered_);
  const RejectedCase& c = GetParam();
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kMaxfunc, 300).Set(c.slot, c.value);
  if (c.count != 0) statement.Set(c.count_slot, c.count);
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  EXPECT_NE(bridge_.operations->apply_options(&bridge_, bridge_.options, &statement.record), 0);
  EXPECT_TRUE(LoggedContaining(nuvhost::LogLevel::Error, "NLOPTIONS " + c.named)) << c.named;
  // MAXFUNC=300 was fine, but the rejected statement leaves nothing behind.
  EXPECT_FALSE(std::isfinite(bridge_.options->call_limit));
}

INSTANTIATE_TEST_SUITE_P(
    BadValues, EngineStatementRejects,
    ::testing::Values(RejectedCase{"NegativeMaxiter", NloptionsSlot::kMaxiter, -3, "MAXITER=-3"},
                      RejectedCase{"FractionalMaxiter", NloptionsSlot::kMaxiter, 2.5, "MAXITER=2.5"},
                      RejectedCase{"MaxiterBeyondAnInt", NloptionsSlot::kMaxiter, 1e12, "MAXITER=1e+12"},
                      RejectedCase{"NoFunctionCall", NloptionsSlot::kMaxfunc, 0, "MAXFUNC=0"},
                      RejectedCase{"NoTime", NloptionsSlot::kMaxtime, 0, "MAXTIME=0"},
                      RejectedCase{"GconvZero", NloptionsSlot::kGconv, 0, "GCONV=0"},
                      RejectedCase{"NegativeFconv", NloptionsSlot::kFconv, -1, "FCONV=-1"},
                      RejectedCase{"ZeroSuccessiveIterations", NloptionsSlot::kAbsfconv, 0.1,
                                   "ABSFCONV=0.1 -2", NloptionsSlot::kAbsfconvN, -2},
                      RejectedCase{"InfiniteAbsconv", NloptionsSlot::kAbsconv,
                                   std::numeric_limits<double>::infinity(), "ABSCONV=inf"}),
    [](const ::testing::TestParamInfo<RejectedCase>& case_info) { return case_info.param.name; });

TEST_F(EngineStatement, OptionsTheEngineDoesNotUseAreNamedInNotes) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kUpdate, static_cast<double>(NloptionsUpdate::kDfp))
      .Set(NloptionsSlot::kInstep, 2)
      .Set(NloptionsSlot::kMiniter, 4)
      .Set(NloptionsSlot::kSocket, 0)
      .Set(NloptionsBit::kDiahes);
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  EXPECT_EQ(bridge_.operations->apply_options(&bridge_, bridge_.options, &statement.record), 0);
  for (const char* named : {"UPDATE=7", "INSTEP=2", "MINITER=4", "SOCKET", "DIAHES"}) {
    EXPECT_TRUE(LoggedContaining(nuvhost::LogLevel::Note, std::string("NLOPTIONS ") + named)) << named;
  }
  // UPDATE=BFGS is the engine's own update: no note.
  NloptionsRecord bfgs;
  bfgs.Set(NloptionsSlot::kUpdate, static_cast<double>(NloptionsUpdate::kBfgs));
  const std::size_t notes = Logged(nuvhost::LogLevel::Note).size();
  EXPECT_EQ(bridge_.operations->apply_options(&bridge_, bridge_.options, &bfgs.record), 0);
  EXPECT_EQ(Logged(nuvhost::LogLevel::Note).size(), notes);
}

// The iteration counts after FCONV2= and GCONV2= are named as well as the
// criteria: a count the engine drops is never dropped in silence.
TEST_F(EngineStatement, CountsAfterUnusedCriteriaAreNamedInNotes) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kFconv2, 0.4)
      .Set(NloptionsSlot::kFconv2N, 5)
      .Set(NloptionsSlot::kGconv2, 0.6)
      .Set(NloptionsSlot::kGconv2N, 7);
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  EXPECT_EQ(bridge_.operations->apply_options(&bridge_, bridge_.options, &statement.record), 0);
  for (const char* named :
       {"FCONV2=0.4", "FCONV2 (count of iterations)=5", "GCONV2=0.6", "GCONV2 (count of iterations)=7"}) {
    EXPECT_TRUE(LoggedContaining(nuvhost::LogLevel::Note, std::string("NLOPTIONS ") + named)) << named;
  }
}

TEST_F(EngineStatement, ResetUnsetsWhatTheLastStatementSet) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kMaxiter, 12).Set(NloptionsBit::kPshort);
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  ASSERT_EQ(bridge_.operations->apply_options(&bridge_, bridge_.options, &statement.record), 0);
  EXPECT_EQ(bridge_.options->iteration_limit, 12);
  ASSERT_EQ(bridge_.operations->reset(&bridge_), 0);
  EXPECT_FALSE(std::isfinite(bridge_.options->iteration_limit));
  EXPECT_EQ(bridge_.options->print_request, nuv::kBridgePrintRequestNotGiven);
}

TEST_F(EngineStatement, MaxiterOfTheStatementLimitsTheRun) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kMaxiter, 4);
  SolveTestProblem p = Rosenbrock();
  ASSERT_EQ(DescribeWith(p, statement), 0);
  ASSERT_EQ(applied_, 0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kIterationLimit));
  EXPECT_LE(problem().evaluation->iteration_count, 4);
}

// ABSCONV: the run ends, as converged, at the first feasible iterate whose
// objective is at or below the limit; Rosenbrock's objective starts at 24.2.
TEST_F(EngineStatement, AbsconvEndsTheRunOnceTheObjectiveReachesIt) {
  ASSERT_TRUE(entered_);
  SolveTestProblem full = Rosenbrock();
  ASSERT_EQ(Describe(full, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const int full_iterations = problem().evaluation->iteration_count;

  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kAbsconv, 1.0);
  SolveTestProblem p = Rosenbrock();
  ASSERT_EQ(DescribeWith(p, statement), 0);
  ASSERT_EQ(applied_, 0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const std::vector<double> x = Solution();
  const double f = p.objective(x.data());
  EXPECT_LE(f, 1.0);
  EXPECT_GT(f, 1e-6);  // stopped well before the minimum
  EXPECT_LT(problem().evaluation->iteration_count, full_iterations);
}

// FCONV r: the run ends when the relative objective change stays at or
// below r; with r = 0.5 long before Rosenbrock's minimum, where successive
// objectives still differ, so the stop is the criterion's.
TEST_F(EngineStatement, FconvEndsTheRunOnASmallRelativeChange) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kFconv, 0.5);
  SolveTestProblem p = Rosenbrock();
  ASSERT_EQ(DescribeWith(p, statement), 0);
  ASSERT_EQ(applied_, 0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const std::vector<double> x = Solution();
  EXPECT_GT(p.objective(x.data()), 1e-6);
}

TEST_F(EngineStatement, MaxtimeEndsTheRunWithTheTimeLimitCode) {
  ASSERT_TRUE(entered_);
  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kMaxtime, 1e-12);
  SolveTestProblem p = Rosenbrock();
  ASSERT_EQ(DescribeWith(p, statement), 0);
  ASSERT_EQ(applied_, 0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::BridgeRunCode(nuv::BridgeRunResult::kTimeLimit));
}

// LCEPSILON widens the slack within which a constraint counts as reached:
// BoundHeld's row x1 + x2 >= 0 has slack 2 at the solution (0, 2).
TEST_F(EngineStatement, LcepsilonDecidesWhichRowsAreReached) {
  ASSERT_TRUE(entered_);
  SolveTestProblem plain = BoundHeld();
  ASSERT_EQ(Describe(plain, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintInactive);

  NloptionsRecord statement;
  statement.Set(NloptionsSlot::kLcepsilon, 10);
  SolveTestProblem p = BoundHeld();
  ASSERT_EQ(DescribeWith(p, statement), 0);
  ASSERT_EQ(applied_, 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintActive);
  EXPECT_NEAR(Solution()[1], 2.0, 1e-6);
}

}  // namespace
