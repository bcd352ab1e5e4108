// What the steps say must fit what the program asked: no BY wording
// without BY, no Durbin-Watson order message when no order is reduced, a
// range error that names the distributed-lag number, a procedure title
// outside every BY group, no CLASS columns for a model without CLASS
// effects, and distinct names for two lag terms of one variable.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::SolveLeastSquares;

class PlainMessages : public testing_support::ProgramTest {
 protected:
  PlainMessages() : ProgramTest("plain_messages") {
    // Two BY groups, each a straight line with a bump, and a response that
    // is missing everywhere.
    std::ofstream csv(directory_ / "d.csv");
    csv << "g,c,x,y,gone\n";
    for (int g = 1; g <= 2; ++g) {
      for (int t = 0; t < 12; ++t) {
        const double x = t + 0.5 * g;
        const double y = 2.0 * g + 0.7 * x + (t % 3 == 0 ? 0.4 : -0.2) + 0.01 * t * t;
        csv << g << ',' << (t % 2 == 0 ? "a" : "b") << ',' << x << ',' << y << ",.\n";
        rows_.push_back({g, x, y});
      }
    }
    std::ofstream(directory_ / "one.csv") << "x,y\n1,2\n";
  }

  static bool Logged(const nuvhost::StepRecord& step, int group, int number) {
    for (const auto& entry : step.log) {
      if (entry.group == group && entry.number == number) return true;
    }
    return false;
  }
  static std::string ErrorText(const nuvhost::StepRecord& step) {
    for (const auto& entry : step.log) {
      if (entry.level == nuvhost::LogLevel::Error) return entry.text;
    }
    return {};
  }

  struct Row {
    int g;
    double x, y;
  };
  std::vector<Row> rows_;
};

// Catalogue 328: 20 without BY, 21 in a BY group.
TEST_F(PlainMessages, NoUsableObservationsSpeaksOfBYGroupsOnlyWithBY) {
  for (const char* procedure : {"kestrel optimizer=nlp", "merlin"}) {
    SCOPED_TRACE(procedure);
    const auto& plain = Run(std::string("proc ") + procedure + " data=d; model gone = x; run;");
    EXPECT_TRUE(Logged(plain, 328, 20));
    EXPECT_FALSE(Logged(plain, 328, 21));
    const auto& grouped = Run(std::string("proc ") + procedure + " data=d; by g; model gone = x; run;");
    EXPECT_TRUE(Logged(grouped, 328, 21));
    EXPECT_FALSE(Logged(grouped, 328, 20));
  }
}

// Order 1 is never reduced; DW=3 on a one-row data set is.
TEST_F(PlainMessages, DurbinWatsonOrderMessageOnlyWhenAnOrderIsReduced) {
  for (const char* procedure : {"kestrel optimizer=nlp", "merlin"}) {
    SCOPED_TRACE(procedure);
    EXPECT_FALSE(Logged(Run(std::string("proc ") + procedure + " data=one; model y = x; run;"), 328, 78));
    EXPECT_TRUE(
        Logged(Run(std::string("proc ") + procedure + " data=one; model y = x / dw=3; run;"), 328, 78));
  }
}

struct RangeCase {
  const char* term;
  const char* said;  // what the error must name
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const RangeCase& test_case, std::ostream* out) { *out << test_case.term; }

class LagTermRange : public PlainMessages, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(LagTermRange, ErrorNamesTheNumberAndTheTerm) {
  const auto& step = Run(std::string("proc merlin data=d; model y = ") + GetParam().term + "; run;");
  EXPECT_NE(step.completion, 0);
  const std::string text = ErrorText(step);
  EXPECT_NE(text.find(GetParam().said), std::string::npos) << text;
  EXPECT_NE(text.find("x(...)"), std::string::npos) << text;
  EXPECT_EQ(text.find("MODEL="), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, LagTermRange,
    ::testing::Values(RangeCase{"x(0,0)", "lag length 0"}, RangeCase{"x(4,40000)", "degree 40000"},
                      RangeCase{"x(4,2,-1)", "minimum degree -1"}),
    [](const ::testing::TestParamInfo<RangeCase>& param) {
      return std::string(param.index == 0 ? "LagLength" : param.index == 1 ? "Degree" : "MinimumDegree");
    });

// KESTREL reads its BY groups ahead to levelize them: the title must not
// carry the last group's values, and the first group's objects carry g=1.
TEST_F(PlainMessages, ProcedureTitleBelongsToNoByGroup) {
  for (const char* procedure : {"kestrel optimizer=nlp", "merlin"}) {
    SCOPED_TRACE(procedure);
    const auto& step = Run(std::string("proc ") + procedure + " data=d; by g; model y = x; run;");
    EXPECT_EQ(step.completion, 0);
    const auto& items = step.output->items();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().kind, nuvhost::OutputKind::Title);
    EXPECT_TRUE(items.front().by.empty());
    const auto tables = Named(step, "ParameterEstimates");
    ASSERT_EQ(tables.size(), 2u);
    for (std::size_t g = 0; g < 2; ++g) {
      ASSERT_EQ(tables[g]->by.size(), 1u);
      EXPECT_EQ(tables[g]->by[0].number, static_cast<double>(g + 1));
    }
  }
}

// CLASS c; a model of x alone has no c column, and its numbers are still
// the least-squares ones; a model with c keeps the column.
TEST_F(PlainMessages, ModelWithoutClassEffectsHasNoClassColumn) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; class g; model y = x; model y = x g; run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  for (const auto& column : tables[0]->columns) EXPECT_NE(column.name, "g");
  Design d;
  d.columns = 2;
  for (const Row& r : rows_) {
    d.x.insert(d.x.end(), {1.0, r.x});
    d.y.push_back(r.y);
    ++d.rows;
  }
  const auto oracle = SolveLeastSquares(d);
  ASSERT_EQ(tables[0]->rows.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(tables[0]->rows[k][Column(*tables[0], "Estimate")].number, oracle.b[k], 1e-9);
  }
  bool has_class_column = false;
  for (const auto& column : tables[1]->columns) has_class_column = has_class_column || column.name == "g";
  EXPECT_TRUE(has_class_column);
}

TEST_F(PlainMessages, TwoLagTermsOfOneVariableHaveDistinctNames) {
  const auto& step = Run("proc merlin data=d; model y = x(2,1) x(3,1); run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  std::vector<std::string> names;
  for (const auto& row : tables[0]->rows) names.push_back(row[Column(*tables[0], "Variable")].text);
  EXPECT_EQ(names, (std::vector<std::string>{"Intercept", "x**0", "x**1", "x#2**0", "x#2**1"}));
  const auto lags = Named(step, "LagDist");
  ASSERT_EQ(lags.size(), 2u);
  EXPECT_EQ(lags[0]->rows[0][Column(*lags[0], "Variable")].text, "x(0)");
  EXPECT_EQ(lags[1]->rows[0][Column(*lags[1], "Variable")].text, "x#2(0)");
}

}  // namespace
