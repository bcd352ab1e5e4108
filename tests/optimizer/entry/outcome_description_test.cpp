// The outcome of a run describes itself: each termination has its name and
// keeps the code the tables, the messages and OUTEST print, and an outcome
// tells how the run ended in one line. The observer is told events, not
// hook codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::optimizer {
namespace {

// One row of the termination table: the code, the name and the enumerator that must agree. The
// label only identifies the row in test names and failure output, while the other three fields are
// the expectations that the parameterised test below compares with each other.
struct TerminationCase {
  const char* label;
  Termination termination;
  // Written as a literal in each row rather than computed with Code(), so renumbering an
  // enumerator makes its row fail.
  int printed_code;  // as the iteration monitor and the tables number it
  const char* name;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct; without it a failing case would be shown as raw bytes.
void PrintTo(const TerminationCase& c, std::ostream* os) { *os << c.label; }

class TerminationDescription : public ::testing::TestWithParam<TerminationCase> {};

TEST_P(TerminationDescription, KeepsItsCodeAndGivesItsName) {
  const TerminationCase& c = GetParam();
  EXPECT_EQ(Code(c.termination), c.printed_code);
  // The reverse mapping has to return the same enumerator, so two terminations can't share a code:
  // with -5 the round trip must end at kNoProgress again.
  EXPECT_EQ(TerminationOf(c.printed_code), c.termination);
  EXPECT_STREQ(TerminationName(c.termination), c.name);
  OptimizerOutcome outcome;
  outcome.termination = c.termination;
  EXPECT_EQ(outcome.code(), c.printed_code);
  // Only codes 1 to 10 count as convergence. The edges matter: kSuccess (0) is not converged,
  // whereas kAllFixed (10) is.
  EXPECT_EQ(outcome.converged(), c.printed_code >= 1 && c.printed_code <= 10);
  // rfind with position 0 can match only at the very beginning, so this is a prefix test. For
  // kGConv the text must open with "GCONV (code 6)"; what follows is left open here.
  EXPECT_EQ(
      outcome.Describe().rfind(std::string(c.name) + " (code " + std::to_string(c.printed_code) + ")", 0), 0u)
      << outcome.Describe();
}

// A new termination needs its own row, since nothing here enumerates the enum. The codes are not
// contiguous: the rows go from -10 to -12, and kInconsistent sits at the smallest int.
INSTANTIATE_TEST_SUITE_P(
    EveryTermination, TerminationDescription,
    ::testing::Values(
        TerminationCase{"Success", Termination::kSuccess, 0, "success"},
        TerminationCase{"AbsConv", Termination::kAbsConv, 1, "ABSCONV"},
        TerminationCase{"AbsFConv", Termination::kAbsFConv, 2, "ABSFCONV"},
        TerminationCase{"AbsGConv", Termination::kAbsGConv, 3, "ABSGCONV"},
        TerminationCase{"AbsXConv", Termination::kAbsXConv, 4, "ABSXCONV"},
        TerminationCase{"FConv", Termination::kFConv, 5, "FCONV"},
        TerminationCase{"GConv", Termination::kGConv, 6, "GCONV"},
        TerminationCase{"XConv", Termination::kXConv, 7, "XCONV"},
        TerminationCase{"FConv2", Termination::kFConv2, 8, "FCONV2"},
        TerminationCase{"GConv2", Termination::kGConv2, 9, "GCONV2"},
        TerminationCase{"AllFixed", Termination::kAllFixed, 10, "all parameters fixed"},
        TerminationCase{"ObjectiveFailedAtStart", Termination::kObjectiveFailedAtStart, -1,
                        "objective failed at the start"},
        TerminationCase{"DerivativesFailedAtStart", Termination::kDerivativesFailedAtStart, -2,
                        "derivatives failed at the start"},
        TerminationCase{"ObjectiveFailedAtSolution", Termination::kObjectiveFailedAtSolution, -3,
                        "objective failed at the solution"},
        TerminationCase{"DerivativesFailedAtSolution", Termination::kDerivativesFailedAtSolution, -4,
                        "derivatives failed at the solution"},
        TerminationCase{"NoProgress", Termination::kNoProgress, -5, "no further progress"},
        TerminationCase{"NotFeasible", Termination::kNotFeasible, -6, "point not feasible"},
        TerminationCase{"FlaggedEvaluation", Termination::kFlaggedEvaluation, -7,
                        "evaluation flagged an error"},
        TerminationCase{"IterationOrCallLimit", Termination::kIterationOrCallLimit, -8,
                        "iteration or function-call limit"},
        TerminationCase{"TimeLimit", Termination::kTimeLimit, -9, "time limit"},
        TerminationCase{"InfeasibleStart", Termination::kInfeasibleStart, -10, "infeasible start"},
        TerminationCase{"TechniqueUnsuitable", Termination::kTechniqueUnsuitable, -12,
                        "technique unsuitable for the problem"},
        TerminationCase{"Inconsistent", Termination::kInconsistent, std::numeric_limits<int>::min(),
                        "internal inconsistency"}),
    [](const ::testing::TestParamInfo<TerminationCase>& param_info) {
      // GoogleTest appends this to the test name, so labels must be unique within the table and
      // use only letters, digits and underscores.
      return std::string(param_info.param.label);
    });

// The enum has to carry a number that has no enumerator: -77 survives the conversion both ways,
// and only the name falls back to "other".
TEST(OutcomeDescription, ACodeOutsideTheListIsNamedOther) {
  OptimizerOutcome outcome;
  outcome.termination = TerminationOf(-77);  // a caller's hook may end a run with its own code
  EXPECT_EQ(outcome.code(), -77);
  EXPECT_FALSE(outcome.converged());
  EXPECT_EQ(outcome.Describe().rfind("other (code -77)", 0), 0u) << outcome.Describe();
}

// The whole line is compared, so this also pins the separators and the absence of the option and
// preparation parts when neither applies.
TEST(OutcomeDescription, TellsTheCountsAndTheObjectiveToTheLastBit) {
  OptimizerOutcome outcome;
  outcome.termination = Termination::kGConv;
  outcome.counts.iterations = 12;
  outcome.counts.function_calls = 31;
  outcome.objective = 0.1;  // not a short binary fraction: %.17g shows 0.10000000000000001
  EXPECT_EQ(outcome.Describe(),
            "GCONV (code 6), 12 iterations, 31 function calls, objective 0.10000000000000001");
}

TEST(OutcomeDescription, NamesTheOptionAtFaultAndAFailedPreparation) {
  OptimizerOutcome refused;
  refused.termination = Termination::kInconsistent;
  refused.invalid_option = "FCONV2";
  // The commas on both sides pin the option as a part of its own in the middle of the line.
  EXPECT_NE(refused.Describe().find(", option FCONV2,"), std::string::npos) << refused.Describe();

  OptimizerOutcome unprepared;
  unprepared.termination = Termination::kInfeasibleStart;
  unprepared.prepared = false;
  // The prefix checked below ends before the objective, so the way a NaN is printed is not pinned.
  unprepared.objective = std::numeric_limits<double>::quiet_NaN();
  const std::string text = unprepared.Describe();
  EXPECT_EQ(text.rfind("infeasible start (code -10), the preparation failed,", 0), 0u) << text;
  // Looks back at the first outcome, whose prepared flag was left at its default: the preparation
  // is mentioned only when it failed.
  EXPECT_EQ(refused.Describe().find("preparation"), std::string::npos);
}

// Pairs a code passed to the iteration hook with the event the observer should be told.
struct EventCase {
  const char* label;
  int hook_code;
  IterationEvent event;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.label; }

class HookCodeEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(HookCodeEvent, StandsForItsEvent) {
  EXPECT_EQ(IterationEventOf(GetParam().hook_code), GetParam().event);
}

// Besides the three named codes, the rows cover the fallbacks: 5, positive but neither 1 nor 10,
// counts as a check only, and the negative codes -9 and -1 both become a failed stop.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, HookCodeEvent,
    ::testing::Values(EventCase{"BeforeFirstIteration", hook::kBeforeFirstIteration, IterationEvent::kStart},
                      EventCase{"AfterIteration", hook::kAfterIteration, IterationEvent::kIteration},
                      EventCase{"CheckOnly", hook::kCheckOnly, IterationEvent::kCheckOnly},
                      EventCase{"OtherPositiveCode", 5, IterationEvent::kCheckOnly},
                      EventCase{"TimeLimitStop", Code(Termination::kTimeLimit), IterationEvent::kFailedStop},
                      EventCase{"DriverStop", -1, IterationEvent::kFailedStop}),
    [](const ::testing::TestParamInfo<EventCase>& param_info) {
      return std::string(param_info.param.label);
    });

// The table above feeds in the constants themselves and would still pass if they were renumbered
// together with the mapping; the literals here catch that. The parameterised cases run under the
// EveryCode prefix, so this plain test forms a separate suite despite the shared name.
TEST(HookCodeEvent, KeepsTheCodesTheTechniquesCallWith) {
  EXPECT_EQ(hook::kBeforeFirstIteration, 10);
  EXPECT_EQ(hook::kAfterIteration, 1);
  EXPECT_EQ(hook::kCheckOnly, 0);
}

}  // namespace
}  // namespace kestrel::optimizer
