// Which break-point models the estimates table shows for each PRINTEST=
// choice, on a record filled by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "interface/scbp_problem.h"
#include "tables/break_point_tables.h"

namespace kestrel::testing {
namespace {

struct ChoiceCase {
  // Also becomes the end of the test's name through the generator at the bottom, so it must be
  // unique and hold nothing but letters, digits and underscores, as GoogleTest requires.
  std::string name;
  std::int32_t print_choice;
  std::vector<double> bic, lwz, seq_prob;  // M + 1 = 4 values each
  // The expected range of break counts, both ends included; 0 to -1 is the empty range, meaning no
  // model is shown.
  std::int32_t first, last;
  bool no_sequential_stop;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class BreakModelChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BreakModelChoiceTest, PicksTheModels) {
  // problem receives pointers into this copy's vectors, so the copy has to live until
  // ChooseBreakModels returns.
  ChoiceCase c = GetParam();
  nuv::ScbpProblem problem;
  // Fields the test does not set are read as 0 rather than as whatever the stack held.
  std::memset(&problem, 0, sizeof problem);
  // With M = 3 the arrays are indexed by break counts 0 to 3, hence four values in each.
  problem.max_breaks = 3;
  problem.print_choice = c.print_choice;
  problem.seq_alpha = 0.05;
  problem.bic = c.bic.data();
  problem.lwz = c.lwz.data();
  problem.seqf_prob = c.seq_prob.data();
  const BreakModelChoice choice = ChooseBreakModels(problem);
  EXPECT_EQ(choice.first, c.first);
  EXPECT_EQ(choice.last, c.last);
  EXPECT_EQ(choice.no_sequential_stop, c.no_sequential_stop);
}

const std::vector<double> kBic = {5.0, 2.0, 2.0, 3.0};  // 1 and 2 breaks tie
const std::vector<double> kLwz = {5.0, 4.0, 1.0, 3.0};
// At level 0.05 the first two probabilities reject and 0.2 at index 2 does not, so the sequential
// choice is 2 breaks.
const std::vector<double> kSeqStopsAtTwo = {0.001, 0.01, 0.2, 0.5};
const std::vector<double> kSeqAlwaysRejects = {0.001, 0.01, 0.02, 0.03};
// The missing value at index 1 ends the sequence there, giving 1 break, although the later
// probabilities would reject.
const std::vector<double> kSeqMissingAtOne = {0.001, nuv::kOrdinaryMissing, 0.02, 0.03};

// The sequence that rejects throughout ends at M = 3 and is the one case that sets
// no_sequential_stop. A plain number selects that break count alone: 0 gives the range 0 to 0,
// while 4 exceeds M and gives the empty range.
INSTANTIATE_TEST_SUITE_P(
    Printest, BreakModelChoiceTest,
    ::testing::Values(
        ChoiceCase{"All", nuv::kScbpPrintAll, kBic, kLwz, kSeqStopsAtTwo, 0, 3, false},
        ChoiceCase{"OtherNegativeCodeIsAll", -9, kBic, kLwz, kSeqStopsAtTwo, 0, 3, false},
        ChoiceCase{"BicTieTakesTheFewerBreaks", nuv::kScbpPrintBic, kBic, kLwz, kSeqStopsAtTwo, 1, 1, false},
        ChoiceCase{"Lwz", nuv::kScbpPrintLwz, kBic, kLwz, kSeqStopsAtTwo, 2, 2, false},
        ChoiceCase{"SequentialStops", nuv::kScbpPrintSequential, kBic, kLwz, kSeqStopsAtTwo, 2, 2, false},
        ChoiceCase{"SequentialMissingStops", nuv::kScbpPrintSequential, kBic, kLwz, kSeqMissingAtOne, 1, 1,
                   false},
        ChoiceCase{"SequentialNeverStopsTakesM", nuv::kScbpPrintSequential, kBic, kLwz, kSeqAlwaysRejects, 3,
                   3, true},
        ChoiceCase{"None", nuv::kScbpPrintNone, kBic, kLwz, kSeqStopsAtTwo, 0, -1, false},
        ChoiceCase{"Number", 0, kBic, kLwz, kSeqStopsAtTwo, 0, 0, false},
        ChoiceCase{"NumberAboveM", 4, kBic, kLwz, kSeqStopsAtTwo, 0, -1, false}),
    [](const ::testing::TestParamInfo<ChoiceCase>& choice_case) { return choice_case.param.name; });

}  // namespace
}  // namespace kestrel::testing
