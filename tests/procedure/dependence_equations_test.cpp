// The dependence equations as the host receives them: a model whose
// regressor columns are linearly dependent by construction gets, after its
// least-squares fit summary, the rank note and the equation object
// "DependenceEquations" with one equation per column the sweep left out,
// and the parameter-estimates table shows the columns those equations name
// with DF .B. The coefficients the equations must carry are those of the
// construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "tests/support/program_fixture.h"

namespace dependence_equations_program {

using testing_support::ExactNumber;

constexpr int kRows = 30;
constexpr int kProcedureGroup = 328;
constexpr int kEquationsLabel = 615;

struct ExpectedTerm {
  const char* name;
  double coefficient;
};

struct DependenceCase {
  const char* name;
  const char* procedure;  // "kestrel optimizer=nlp" or "merlin"
  const char* model;      // what follows "model y ="
  const char* left;       // the column expressed through the others, "" for none
  std::vector<ExpectedTerm> terms;
  std::vector<const char*> marked;  // rows shown with DF .B
};

void PrintTo(const DependenceCase& test_case, std::ostream* out) { *out << test_case.name; }

class DependenceEquationsProgram : public testing_support::ProgramTest,
                                   public testing::WithParamInterface<DependenceCase> {
 protected:
  // x1 on a grid of quarters and x3 random; x2 = 3 + 2 x1 and
  // x4 = 2 x1 - 0.5 x3 are exact in binary.
  DependenceEquationsProgram() : ProgramTest("dependence_equations") {
    std::mt19937 generator(19);
    std::uniform_int_distribution<int> grid(-20, 20);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "collinear.csv");
    csv << "x1,x2,x3,x4,y\n";
    for (int t = 0; t < kRows; ++t) {
      const double x1 = grid(generator) / 4.0, x3 = normal(generator);
      const double y = 1.0 + 0.5 * x1 - 0.25 * x3 + 0.1 * normal(generator);
      csv << ExactNumber(x1) << ',' << ExactNumber(3 + 2 * x1) << ',' << ExactNumber(x3) << ','
          << ExactNumber(2 * x1 - 0.5 * x3) << ',' << ExactNumber(y) << '\n';
    }
  }

  static std::size_t IndexOf(const nuvhost::StepRecord& step, const nuvhost::OutputItem* item) {
    const auto& items = step.output->items();
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (&items[k] == item) return k;
    }
    return items.size();
  }
};

TEST_P(DependenceEquationsProgram, EquationsAndMarksReachTheHost) {
  const DependenceCase& c = GetParam();
  const auto& step = Run(std::string("proc ") + c.procedure + " data=collinear; model y = " + c.model +
                         "; run;");
  ASSERT_EQ(step.completion, 0);
  const auto equations = Named(step, "DependenceEquations");
  std::size_t notes = 0;
  for (const auto& item : step.output->items()) notes += item.kind == nuvhost::OutputKind::Note ? 1 : 0;
  if (std::string(c.left).empty()) {
    EXPECT_TRUE(equations.empty());
    EXPECT_EQ(notes, 0u);
    return;
  }
  ASSERT_EQ(equations.size(), 1u);
  const nuvhost::OutputItem& object = *equations[0];
  EXPECT_EQ(object.kind, nuvhost::OutputKind::Equation);
  EXPECT_EQ(object.template_path, "fyn.kestrel.DependenceEquations");
  EXPECT_EQ(object.label.group, kProcedureGroup);
  EXPECT_EQ(object.label.number, kEquationsLabel);
  ASSERT_EQ(object.equations.size(), 1u);
  const nuvhost::Equation& equation = object.equations[0];
  EXPECT_EQ(equation.left, c.left);
  EXPECT_EQ(equation.constant, 0.0);
  ASSERT_EQ(equation.terms.size(), c.terms.size());
  for (std::size_t k = 0; k < c.terms.size(); ++k) {
    EXPECT_EQ(equation.terms[k].name, c.terms[k].name);
    EXPECT_NEAR(equation.terms[k].coefficient, c.terms[k].coefficient,
                1e-9 * std::fabs(c.terms[k].coefficient));
  }

  // The note, then the equations: after the fit summary, before the
  // estimates.
  EXPECT_EQ(notes, 1u);
  const auto summaries = Named(step, "FitSummary");
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_FALSE(summaries.empty());
  ASSERT_EQ(estimates.size(), 1u);
  const std::size_t at = IndexOf(step, &object);
  ASSERT_GE(at, 1u);
  EXPECT_EQ(step.output->items()[at - 1].kind, nuvhost::OutputKind::Note);
  EXPECT_LT(IndexOf(step, summaries[0]), at);
  EXPECT_LT(at, IndexOf(step, estimates[0]));

  // DF: .B for the columns the equation names, 0 for the one left out, 1
  // for the others.
  const nuvhost::OutputItem& table = *estimates[0];
  const std::size_t variable = Column(table, "Variable");
  const std::size_t df = Column(table, "DF");
  for (const auto& row : table.rows) {
    const std::string& name = row[variable].text;
    const nuvhost::OutputCell& cell = row[df];
    const bool marked = std::any_of(c.marked.begin(), c.marked.end(),
                                    [&](const char* m) { return name == m; });
    if (marked) {
      EXPECT_EQ(cell.kind, nuvhost::CellKind::Missing) << name;
      EXPECT_EQ(cell.missing_tag, nuv::MissingTag(nuv::MissingValue('B'))) << name;
    } else {
      EXPECT_NE(cell.kind, nuvhost::CellKind::Missing) << name;
      EXPECT_EQ(cell.number, name == c.left ? 0.0 : 1.0) << name;
    }
  }
}

// Each case names the column the sweep leaves out of its model.
INSTANTIATE_TEST_SUITE_P(
    Models, DependenceEquationsProgram,
    testing::Values(DependenceCase{"KestrelAffine",
                                   "kestrel optimizer=nlp",
                                   "x1 x3 x2",
                                   "x2",
                                   {{"Intercept", 3.0}, {"x1", 2.0}},
                                   {"Intercept", "x1"}},
                    DependenceCase{"MerlinAffine",
                                   "merlin",
                                   "x1 x3 x2",
                                   "x2",
                                   {{"Intercept", 3.0}, {"x1", 2.0}},
                                   {"Intercept", "x1"}},
                    // A distributed lag of x3 ahead of the dependent pair.
                    DependenceCase{"MerlinDistributedLag",
                                   "merlin",
                                   "x3(1,0) x1 x2",
                                   "x2",
                                   {{"Intercept", 3.0}, {"x1", 2.0}},
                                   {"Intercept", "x1"}},
                    DependenceCase{"KestrelNoIntercept",
                                   "kestrel optimizer=nlp",
                                   "x1 x3 x4 / noint",
                                   "x4",
                                   {{"x1", 2.0}, {"x3", -0.5}},
                                   {"x1", "x3"}},
                    DependenceCase{"MerlinNoIntercept",
                                   "merlin",
                                   "x1 x3 x4 / noint",
                                   "x4",
                                   {{"x1", 2.0}, {"x3", -0.5}},
                                   {"x1", "x3"}},
                    DependenceCase{"KestrelFullRank", "kestrel optimizer=nlp", "x1 x3", "", {}, {}},
                    DependenceCase{"MerlinFullRank", "merlin", "x1 x3", "", {}, {}}),
    [](const testing::TestParamInfo<DependenceCase>& model) { return model.param.name; });

}  // namespace dependence_equations_program
