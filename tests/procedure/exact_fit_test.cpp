// A fit that reproduces its response leaves residuals of rounding noise;
// the diagnostic tests of such a fit would test the noise. End to end
// through the real host: BY groups in which one group's response is
// constant (or an exact linear function of the regressor), next to
// groups with real errors, some at a large level with small errors (a
// real fit whose residuals are small against the response's size but far
// above its rounding level).
#include <gtest/gtest.h>

#include <cmath>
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

// Maximum likelihood (Gauss-Newton) of a model with AR errors whose
// response the regression reproduces exactly: the concentrated likelihood
// -n/2 log(SSE/n) is unbounded as SSE goes to 0, so an iteration that
// reaches a residual of exactly 0 has no likelihood to show, and neither
// has the final fit: both are missing, as the ULS fit shows an SSE of 0.
struct UnboundedLikelihoodCase {
  const char* name;
  const char* data;  // the CSV text; empty: the constant response below
  const char* model_options;
};

constexpr double kConstantResponseRegressor[] = {
    -1.1788417512306717, -1.1481606807908016,  0.6694689143859696,   -2.293910094631911,  -0.1433838383004689,
    -2.2560772673958667, 1.1009715963243587,   0.20289811175252268,  1.3563159867990546,  -0.5041825699791492,
    0.39819491214293934, -0.28587736278104525, -0.7383269512797096,  0.14532433504702602, -1.2572075323652374,
    -0.3546617995131103, 0.6965956779135348,   0.057528964061944306, -0.4102882238887119, 2.189470397926486};

void PrintTo(const UnboundedLikelihoodCase& c, std::ostream* out) { *out << c.name; }

class UnboundedLikelihood : public testing_support::ProgramTest,
                            public ::testing::WithParamInterface<UnboundedLikelihoodCase> {
 protected:
  UnboundedLikelihood() : ProgramTest("unbounded_likelihood") {}
};

TEST_P(UnboundedLikelihood, IterationsAndFitShowNoInfiniteLikelihood) {
  const UnboundedLikelihoodCase& c = GetParam();
  {
    std::ofstream csv(directory_ / "d.csv");
    if (*c.data != '\0') {
      csv << c.data;
    } else {
      // The least-squares start leaves residuals of rounding (x gets
      // 3.5e-16) from which the iterations reach residuals of exactly 0.
      csv << "y,x\n";
      for (const double x : kConstantResponseRegressor) csv << "5," << ExactNumber(x) << '\n';
    }
  }
  const auto& step = Run(std::string("proc kestrel data=d; model y = x / ") + c.model_options + "; run;");
  const auto histories = Named(step, "IterHistory");
  ASSERT_EQ(histories.size(), 1u);
  const nuvhost::OutputItem& history = *histories[0];
  ASSERT_FALSE(history.rows.empty());
  const std::size_t objective = Column(history, "Objective");
  int missing = 0;
  for (const auto& row : history.rows) {
    const nuvhost::OutputCell& cell = row[objective];
    if (cell.kind == nuvhost::CellKind::Number) {
      EXPECT_TRUE(std::isfinite(cell.number)) << cell.number;
    }
    missing += cell.kind == nuvhost::CellKind::Missing;
  }
  EXPECT_GE(missing, 1);
  const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
  if (summary == nullptr) return;  // no final fit: too few rows for its parameters
  bool shown = false;
  for (const auto& entry : summary->entries) {
    if (entry.label.text != "Log Likelihood") continue;
    shown = true;
    EXPECT_EQ(entry.value.kind, nuvhost::CellKind::Missing) << entry.value.number;
  }
  EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(
    Fits, UnboundedLikelihood,
    ::testing::Values(UnboundedLikelihoodCase{"ConstantResponseAr1", "", "nlag=1 method=ml itprint"},
                      UnboundedLikelihoodCase{"ConstantResponseAr4", "", "nlag=4 method=ml itprint"},
                      // Two rows, two regression parameters: the least-squares start
                      // already fits exactly, and the AR(1) model has more parameters
                      // than rows, so only the start's iteration row is shown.
                      UnboundedLikelihoodCase{"TwoRowsAr1",
                                              "y,x\n172.4132621134974,-2.9407145164872035\n"
                                              "172.94534913905642,-0.40678893413678835\n",
                                              "nlag=1 method=ml itprint"}),
    [](const ::testing::TestParamInfo<UnboundedLikelihoodCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace exact_fit_e2e
