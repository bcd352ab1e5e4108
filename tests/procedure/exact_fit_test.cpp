// A fit that reproduces its response leaves residuals of rounding noise;
// the diagnostic tests of such a fit would test the noise. End to end
// through the real host: BY groups in which one group's response is
// constant (or an exact linear function of the regressor), next to
// groups with real errors, some at a large level with small errors (a
// real fit whose residuals are small against the response's size but far
// above its rounding level).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/support/program_fixture.h"

namespace exact_fit_e2e {

using testing_support::ExactNumber;

constexpr int kGroupRows = 40;
constexpr int kExactFitNote = 580;

struct GroupCase {
  std::string name;
  double level = 0;    // the response's level
  double slope = 0;    // y = level + slope x + sd e
  double sd = 0;       // 0: an exact fit
  bool exact = false;  // the tests are left out with the note
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class ExactFitGroups : public testing_support::ProgramTest, public ::testing::WithParamInterface<GroupCase> {
 protected:
  ExactFitGroups() : ProgramTest("exact_fit") {}
};

// Group 1 is an ordinary fit; group 2 is the case. Each group asks for
// the same tests; the exact group shows none of them and the note once.
TEST_P(ExactFitGroups, TestsOfAnExactFitAreReplacedByANote) {
  const GroupCase& c = GetParam();
  std::mt19937_64 engine(8);
  std::normal_distribution<double> normal;
  std::ofstream csv(directory_ / "d.csv");
  csv << "grp,x,y\n";
  for (int g = 1; g <= 2; ++g) {
    for (int t = 0; t < kGroupRows; ++t) {
      // Regressor values far from zero make the sweep's cancellation real.
      const double x = 1000 + 30 * normal(engine);
      const double y = g == 1 ? 2 + 0.5 * x + normal(engine) : c.level + c.slope * x + c.sd * normal(engine);
      csv << g << ',' << ExactNumber(x) << ',' << ExactNumber(y) << '\n';
    }
  }
  csv.close();
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; by grp; model y = x / dw=2 dwprob normal godfrey=1 reset"
      " archtest tp; run;");
  EXPECT_EQ(step.completion, 0);
  int notes = 0;
  for (const auto& entry : step.log) notes += entry.group == 328 && entry.number == kExactFitNote;
  EXPECT_EQ(notes, c.exact ? 1 : 0);
  const std::size_t groups_with_tests = c.exact ? 1u : 2u;
  for (const char* table : {"MiscStat", "Godfrey", "ResetTest", "ARCHTest", "TurningPointTest"})
    EXPECT_EQ(Named(step, table).size(), groups_with_tests) << table;
  // The DW table of the exact group shows no p-values.
  const auto dw = Named(step, "DWTest");
  ASSERT_EQ(dw.size(), 2u);
  bool has_pvalue = false;
  for (const auto& column : dw[1]->columns) has_pvalue = has_pvalue || column.name == "ProbDW";
  EXPECT_EQ(has_pvalue, !c.exact);
}

INSTANTIATE_TEST_SUITE_P(Responses, ExactFitGroups,
                         ::testing::Values(GroupCase{"ConstantResponse", 7.3, 0, 0, true},
                                           GroupCase{"ExactLinearResponse", 1.25, 0.75, 0, true},
                                           GroupCase{"LargeLevelSmallErrors", 1e6, 0, 1, false}),
                         [](const ::testing::TestParamInfo<GroupCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace exact_fit_e2e
