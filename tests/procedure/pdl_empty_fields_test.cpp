// Distributed-lag terms whose last fields are left empty ("x1(4,)",
// "x1(4,,,)"), followed by another term: an empty field takes its default
// (the degree is the lag length, no end restriction), and the next term
// keeps its own lag. With the full degree each term's lag coefficients are
// free, so the fit is the least-squares fit on the lagged regressors built
// here, whatever basis the module works in.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kRows = 120;
constexpr int kSseEntry = 46;  // catalogue number of the fit summary's SSE

std::size_t At(int i) { return static_cast<std::size_t>(i); }

struct EmptyFieldCase {
  const char* name;
  const char* terms;  // the regressors as the MODEL statement writes them
  int x1_lag;
  int x2_lag;
};

void PrintTo(const EmptyFieldCase& c, std::ostream* out) { *out << c.name; }

class PdlEmptyFields : public testing_support::ProgramTest,
                       public ::testing::WithParamInterface<EmptyFieldCase> {
 protected:
  PdlEmptyFields() : ProgramTest("pdl_empty_fields") {
    std::mt19937 generator(4711u);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,y\n";
    for (int t = 0; t < kRows; ++t) {
      x1_.push_back(normal(generator));
      x2_.push_back(normal(generator));
      y_.push_back(normal(generator) + 0.5 * x1_.back() + (t > 0 ? 0.3 * x2_[At(t - 1)] : 0.0));
      csv << ExactNumber(x1_.back()) << ',' << ExactNumber(x2_.back()) << ',' << ExactNumber(y_.back())
          << '\n';
    }
  }

  // [1, x1_t .. x1_(t-L1), x2_t .. x2_(t-L2)] over the rows where the
  // longest lag window is full.
  Design LagDesign(const EmptyFieldCase& c) const {
    Design d;
    d.columns = 1 + (c.x1_lag + 1) + (c.x2_lag + 1);
    for (int t = std::max(c.x1_lag, c.x2_lag); t < kRows; ++t) {
      d.x.push_back(1.0);
      for (int j = 0; j <= c.x1_lag; ++j) d.x.push_back(x1_[At(t - j)]);
      for (int j = 0; j <= c.x2_lag; ++j) d.x.push_back(x2_[At(t - j)]);
      d.y.push_back(y_[At(t)]);
      ++d.rows;
    }
    return d;
  }

  std::vector<double> x1_, x2_, y_;
};

TEST_P(PdlEmptyFields, TheNextTermKeepsItsLag) {
  const EmptyFieldCase& c = GetParam();
  const auto& step = Run(std::string("proc merlin data=d; model y = ") + c.terms + "; run;");
  ASSERT_EQ(step.completion, 0) << Log(step);

  // Intercept, then one column per degree of each polynomial.
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 1u);
  const nuvhost::OutputItem& table = *estimates[0];
  std::vector<std::string> expected_names = {"Intercept"};
  for (int k = 0; k <= c.x1_lag; ++k) expected_names.push_back("x1**" + std::to_string(k));
  for (int k = 0; k <= c.x2_lag; ++k) expected_names.push_back("x2**" + std::to_string(k));
  std::vector<std::string> names;
  for (const auto& row : table.rows) names.push_back(row[Column(table, "Variable")].text);
  EXPECT_EQ(names, expected_names);

  const LeastSquaresAnswer oracle = SolveLeastSquares(LagDesign(c));
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto* sse = Entry(*summaries[0], kSseEntry);
  ASSERT_NE(sse, nullptr);
  EXPECT_NEAR(sse->value.number, oracle.sse, 1e-9 * oracle.sse);

  // Both lag distributions, each with its own length.
  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 2u);
  EXPECT_EQ(lag_tables[0]->rows.size(), At(c.x1_lag + 1));
  EXPECT_EQ(lag_tables[1]->rows.size(), At(c.x2_lag + 1));
}

INSTANTIATE_TEST_SUITE_P(TrailingEmptyFields, PdlEmptyFields,
                         ::testing::Values(EmptyFieldCase{"EmptyDegree", "x1(4,) x2(3)", 4, 3},
                                           EmptyFieldCase{"EmptyMinimumDegree", "x1(4,,) x2(3)", 4, 3},
                                           EmptyFieldCase{"EmptyEndRestriction", "x1(4,,,) x2(2)", 4, 2},
                                           EmptyFieldCase{"DegreeThenEmpty", "x1(3,3,) x2(2,)", 3, 2},
                                           EmptyFieldCase{"AllFieldsWritten", "x1(3,3,3) x2(2,2)", 3, 2}),
                         [](const ::testing::TestParamInfo<EmptyFieldCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
