// KESTREL's least-squares fit end to end through the real host: a data set
// written by the test, a PROC KESTREL step (OPTIMIZER=NLP, which needs no
// optimisation-engine bridge), and the cells of its result tables checked
// against least-squares solves made here with LAPACK.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "interface/missing_values.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/procedure/grouped_observations.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;

constexpr int kLevels = 3;
const char* const kLevelText[kLevels] = {"a", "b", "c"};

struct Observation {
  int group = 1;
  int level = 0;  // index into kLevelText
  double x1 = 0, x2 = 0, y = 0;
};

// Two BY groups; the response depends on x1, x2 and the level of c.
std::vector<Observation> Simulate(int per_group) {
  std::mt19937 generator(41);
  std::normal_distribution<double> normal;
  const double level_effect[kLevels] = {1.5, -0.7, 0.0};
  std::vector<Observation> data;
  for (int g = 1; g <= 2; ++g) {
    for (int t = 0; t < per_group; ++t) {
      Observation o;
      o.group = g;
      o.level = (t * 7 + g) % kLevels;
      o.x1 = 2.0 * normal(generator) + g;
      o.x2 = 0.3 * t + normal(generator);
      o.y = 1.0 * g + 0.6 * o.x1 - 0.9 * o.x2 + level_effect[o.level] + 0.5 * normal(generator);
      data.push_back(o);
    }
  }
  return data;
}

using grouped_observations::GroupRows;
using grouped_observations::PlainDesign;

// y on an intercept, x1 and the dummies of every level but the reference.
Design DummyDesign(const std::vector<Observation>& rows, int reference) {
  Design d;
  d.columns = 1 + kLevels;
  for (const Observation& o : rows) {
    d.x.insert(d.x.end(), {1.0, o.x1});
    for (int level = 0; level < kLevels; ++level) {
      if (level != reference) d.x.push_back(o.level == level ? 1.0 : 0.0);
    }
    d.y.push_back(o.y);
    ++d.rows;
  }
  return d;
}

class KestrelFit : public testing_support::ProgramTest {
 protected:
  KestrelFit() : ProgramTest("kestrel_fit") {
    data_ = Simulate(30);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "g,c,x1,x2,y\n";
    for (const Observation& o : data_) {
      csv << o.group << ',' << kLevelText[o.level] << ',' << ExactNumber(o.x1) << ',' << ExactNumber(o.x2)
          << ',' << ExactNumber(o.y) << '\n';
    }
    csv.close();
  }

  // One expected row of the parameter estimates: its name, the oracle's
  // coefficient index (-1: a redundant column shown with DF 0), for a CLASS
  // row the level text, and whether the column enters the linear dependence
  // of a redundant one (shown with DF .B).
  struct ExpectedRow {
    std::string name;
    int coefficient;
    std::string level;
    bool in_dependence = false;
  };

  static void ExpectEstimates(const nuvhost::OutputItem& table, const std::vector<ExpectedRow>& expected,
                              const LeastSquaresAnswer& oracle, bool with_class) {
    ASSERT_EQ(table.rows.size(), expected.size());
    const std::size_t variable = Column(table, "Variable");
    const std::size_t df = Column(table, "DF");
    const std::size_t estimate = Column(table, "Estimate");
    const std::size_t std_err = Column(table, "StdErr");
    for (std::size_t r = 0; r < expected.size(); ++r) {
      const auto& row = table.rows[r];
      const ExpectedRow& want = expected[r];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(row[variable].text, want.name);
      if (with_class) {
        EXPECT_EQ(row[Column(table, "c")].text, want.level);
      }
      if (want.coefficient < 0) {
        EXPECT_EQ(row[df].number, 0);
        EXPECT_EQ(row[estimate].number, 0);
        EXPECT_EQ(row[std_err].kind, nuvhost::CellKind::Missing);
        continue;
      }
      const auto k = static_cast<std::size_t>(want.coefficient);
      if (want.in_dependence) {
        EXPECT_EQ(row[df].kind, nuvhost::CellKind::Missing);
        EXPECT_EQ(row[df].missing_tag, nuv::MissingTag(nuv::MissingValue('B')));
      } else {
        EXPECT_EQ(row[df].kind, nuvhost::CellKind::Number);
        EXPECT_EQ(row[df].number, 1);
      }
      EXPECT_NEAR(row[estimate].number, oracle.b[k], 1e-9 * std::max(1.0, std::fabs(oracle.b[k])));
      EXPECT_NEAR(row[std_err].number, oracle.standard_errors[k], 1e-9 * oracle.standard_errors[k]);
    }
  }

  // MODEL y = x1 c: the three level columns and the intercept are linearly
  // dependent, so the fit leaves exactly one level column out (the sweep
  // picks its pivots by their remaining diagonal, so which one depends on
  // the data). The others must match the regression on the dummies of the
  // remaining levels, the left-out level shown with DF 0, and the intercept
  // and the other levels, which it is the difference of, with DF .B.
  // Returns the oracle.
  static LeastSquaresAnswer ExpectClassEstimates(const nuvhost::OutputItem& table,
                                                 const std::vector<Observation>& rows) {
    constexpr std::size_t kFirstLevelRow = 2;
    if (table.rows.size() != kFirstLevelRow + kLevels) {
      ADD_FAILURE() << "rows: " << table.rows.size();
      return {};
    }
    const std::size_t df = Column(table, "DF");
    std::vector<int> left_out;
    for (int level = 0; level < kLevels; ++level) {
      const nuvhost::OutputCell& cell = table.rows[kFirstLevelRow + static_cast<std::size_t>(level)][df];
      if (cell.kind == nuvhost::CellKind::Number && cell.number == 0) left_out.push_back(level);
    }
    if (left_out.size() != 1u) {
      ADD_FAILURE() << "level columns left out: " << left_out.size();
      return {};
    }
    const int reference = left_out[0];
    std::vector<ExpectedRow> expected{{"Intercept", 0, "", true}, {"x1", 1, "", false}};
    int coefficient = 2;
    for (int level = 0; level < kLevels; ++level) {
      const std::string text = kLevelText[level];
      const bool kept = level != reference;
      expected.push_back({"c_" + text, kept ? coefficient++ : -1, text, kept});
    }
    const auto oracle = SolveLeastSquares(DummyDesign(rows, reference));
    ExpectEstimates(table, expected, oracle, true);
    return oracle;
  }

  void ExpectSummary(const nuvhost::OutputItem& summary, const LeastSquaresAnswer& oracle, std::int64_t dfe) {
    const auto* sse = Entry(summary, 46);
    const auto* error_df = Entry(summary, 47);
    ASSERT_TRUE(sse != nullptr && error_df != nullptr);
    EXPECT_NEAR(sse->value.number, oracle.sse, 1e-9 * oracle.sse);
    EXPECT_EQ(error_df->value.integer, dfe);
  }

  std::vector<Observation> data_;
};

TEST_F(KestrelFit, PlainRegressionMatchesLeastSquares) {
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; model y = x1 x2; run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  const auto oracle = SolveLeastSquares(PlainDesign(rows));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  ExpectEstimates(*tables[0], {{"Intercept", 0, ""}, {"x1", 1, ""}, {"x2", 2, ""}}, oracle, false);
  EXPECT_EQ(tables[0]->path, (std::vector<std::string>{"Model1", "OLSEst", "ParameterEstimates"}));

  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  ExpectSummary(*summaries[0], oracle, static_cast<std::int64_t>(rows.size()) - 3);
  // The Durbin-Watson statistic of order 1 from the oracle's residuals.
  const auto* dw = Entry(*summaries[0], 82);
  ASSERT_NE(dw, nullptr);
  double numerator = 0;
  for (std::size_t t = 1; t < oracle.residuals.size(); ++t) {
    const double change = oracle.residuals[t] - oracle.residuals[t - 1];
    numerator += change * change;
  }
  EXPECT_NEAR(dw->value.number, numerator / oracle.sse, 1e-9);
}

// As many rows as parameters: the fit passes through every row, so its
// residuals are 0 and what the passes compute of them is rounding. No
// Durbin-Watson statistic is shown (it was the ratio of two such roundings,
// printed as 0.0000).
TEST_F(KestrelFit, NoDurbinWatsonStatisticWithoutErrorDegreesOfFreedom) {
  {
    std::ofstream csv(directory_ / "three.csv");
    csv << "x1,x2,y\n2,3,1\n1,4,2\n3,3,5\n";
  }
  const auto& step = Run("proc kestrel data=three optimizer=nlp; model y = x1 x2 / dw=2; run;");
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto* error_df = Entry(*summaries[0], 47);
  ASSERT_NE(error_df, nullptr);
  EXPECT_EQ(error_df->value.number, 0);
  const auto* dw = Entry(*summaries[0], 82);
  if (dw != nullptr) {
    EXPECT_TRUE(dw->value.IsOrdinaryMissing()) << dw->value.number;
  }
  const auto tables = Named(step, "DWTest");
  ASSERT_EQ(tables.size(), 1u);
  const std::size_t column = Column(*tables[0], "DW");
  ASSERT_EQ(tables[0]->rows.size(), 2u);
  for (const auto& row : tables[0]->rows) EXPECT_TRUE(row[column].IsOrdinaryMissing()) << row[column].number;
}

TEST_F(KestrelFit, ClassColumnsMatchTheDummyRegression) {
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; class c; model y = x1 c; run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const auto oracle = ExpectClassEstimates(*tables[0], rows);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  ASSERT_FALSE(oracle.b.empty());
  ExpectSummary(*summaries[0], oracle, static_cast<std::int64_t>(rows.size()) - 4);
}

TEST_F(KestrelFit, EveryByGroupIsFittedOnItsOwnRows) {
  const auto& step = Run(
      "proc kestrel data=sim optimizer=nlp; class c; by g; model y = x1 x2; model y = x1 c; run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 4u);  // two models in each of two groups
  for (int g = 1; g <= 2; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const auto rows = GroupRows(data_, g);
    const std::size_t first = static_cast<std::size_t>(2 * (g - 1));
    ExpectEstimates(*tables[first], {{"Intercept", 0, ""}, {"x1", 1, ""}, {"x2", 2, ""}},
                    SolveLeastSquares(PlainDesign(rows)), false);
    ExpectClassEstimates(*tables[first + 1], rows);
    EXPECT_EQ(tables[first]->path.front(), "Model1");
    EXPECT_EQ(tables[first + 1]->path.front(), "Model2");
  }
}

// NOINT: the regression through the origin on x1 and x2.
TEST_F(KestrelFit, NointFitsWithoutTheIntercept) {
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; model y = x1 x2 / noint; run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  Design d;
  d.columns = 2;
  for (const Observation& o : rows) {
    d.x.insert(d.x.end(), {o.x1, o.x2});
    d.y.push_back(o.y);
    ++d.rows;
  }
  const auto oracle = SolveLeastSquares(d);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  ExpectEstimates(*tables[0], {{"x1", 0, ""}, {"x2", 1, ""}}, oracle, false);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  ExpectSummary(*summaries[0], oracle, static_cast<std::int64_t>(rows.size()) - 2);
}

// A model without regressors: under NOINT nothing is fitted and the
// residuals are y itself; under CENTER they are y minus its mean. MAE and
// MAPE are the means of |u| and 100 |u| / |y| over those residuals.
struct NoRegressorCase {
  const char* name;
  const char* option;
  bool centred;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const NoRegressorCase& test_case, std::ostream* out) { *out << test_case.name; }

class KestrelNoRegressors : public KestrelFit, public testing::WithParamInterface<NoRegressorCase> {};

TEST_P(KestrelNoRegressors, MaeAndMapeUseTheResidualsOfTheFittedModel) {
  constexpr int kMaeLabel = 2211;
  constexpr int kMapeLabel = 2212;
  const auto& step = Run(std::string("proc kestrel data=sim optimizer=nlp; model y = / ") +
                         GetParam().option + "; run;");
  EXPECT_EQ(step.completion, 0);
  double mean = 0;
  for (const Observation& o : data_) mean += o.y;
  mean /= static_cast<double>(data_.size());
  const double shift = GetParam().centred ? mean : 0.0;
  double absolute = 0, percent = 0;
  for (const Observation& o : data_) {
    absolute += std::fabs(o.y - shift);
    percent += 100.0 * std::fabs(o.y - shift) / std::fabs(o.y);
  }
  const double n = static_cast<double>(data_.size());
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto* mae = Entry(*summaries[0], kMaeLabel);
  const auto* mape = Entry(*summaries[0], kMapeLabel);
  ASSERT_TRUE(mae != nullptr && mape != nullptr);
  EXPECT_NEAR(mae->value.number, absolute / n, 1e-12 * absolute / n);
  EXPECT_NEAR(mape->value.number, percent / n, 1e-12 * percent / n);
}

INSTANTIATE_TEST_SUITE_P(Forms, KestrelNoRegressors,
                         testing::Values(NoRegressorCase{"Noint", "noint", false},
                                         NoRegressorCase{"Center", "center", true}),
                         [](const testing::TestParamInfo<NoRegressorCase>& form) { return form.param.name; });

// A name longer than 32 characters is an error that names it; it must not
// be cut to a 32-character variable of the data set and fitted on that.
TEST_F(KestrelFit, NameLongerThanAVariableNameIsAnError) {
  const std::string variable = "a_regressor_name_of_32_character";  // exactly 32
  ASSERT_EQ(variable.size(), 32u);
  {
    std::ofstream csv(directory_ / "named.csv");
    csv << "y," << variable << '\n';
    for (const Observation& o : data_) csv << ExactNumber(o.y) << ',' << ExactNumber(o.x1) << '\n';
  }
  const std::string too_long = variable + "_and_more";
  const auto& step = Run("proc kestrel data=named optimizer=nlp; model y = " + too_long + "; run;");
  EXPECT_NE(step.completion, 0);
  EXPECT_TRUE(Named(step, "ParameterEstimates").empty());
  bool named = false;
  for (const auto& entry : step.log) {
    named = named ||
            (entry.level == nuvhost::LogLevel::Error && entry.text.find(too_long) != std::string::npos);
  }
  EXPECT_TRUE(named);

  // The 32-character name itself is a variable like any other.
  const auto& fitted = Run("proc kestrel data=named optimizer=nlp; model y = " + variable + "; run;");
  EXPECT_EQ(fitted.completion, 0);
  const auto tables = Named(fitted, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->rows[1][Column(*tables[0], "Variable")].text, variable);
}

// HETERO models run on the default optimisation engine as on OPTIMIZER=NLP
// (their estimates checked by optimality: tests/variance/estimation/hetero_fit_test.cpp;
// GARCH models likewise: tests/variance/estimation/garch_default_path_test.cpp).
TEST_F(KestrelFit, HeteroModelsAreFittedOnTheDefaultEngine) {
  const auto& step = Run("proc kestrel data=sim; model y = x1 x2; hetero x1; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_FALSE(Named(step, "ParameterEstimates").empty());
  for (const auto& entry : step.log) EXPECT_EQ(entry.text.find("not available yet"), std::string::npos);
}

// Without NLAG= there are no AR parameters: every METHOD= (and LAGDEP=,
// whose default method is ML) is the least-squares fit itself.
class MethodWithoutArLags : public KestrelFit, public ::testing::WithParamInterface<const char*> {};

TEST_P(MethodWithoutArLags, FitsByLeastSquares) {
  const auto& step = Run(std::string("proc kestrel data=sim optimizer=nlp; model y = x1 x2 / ") + GetParam() +
                         "; run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  const auto oracle = SolveLeastSquares(PlainDesign(rows));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  ExpectEstimates(*tables[0], {{"Intercept", 0, ""}, {"x1", 1, ""}, {"x2", 2, ""}}, oracle, false);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  ExpectSummary(*summaries[0], oracle, static_cast<std::int64_t>(rows.size()) - 3);
}

INSTANTIATE_TEST_SUITE_P(KestrelFit, MethodWithoutArLags,
                         ::testing::Values("method=yw", "method=ityw", "method=uls", "method=ml",
                                           "lagdep=x1"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name;
                           for (const char* c = param.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace

namespace {

// A row whose CLASS value is missing has no level: it must leave the fit
// rather than enter it with all its level columns at 0.
TEST_F(KestrelFit, RowsWithAMissingClassValueLeaveTheFit) {
  std::vector<Observation> kept;
  {
    std::ofstream csv(directory_ / "gaps.csv");
    csv << "g,c,x1,x2,y\n";
    for (std::size_t i = 0; i < data_.size(); ++i) {
      const Observation& o = data_[i];
      const bool gap = i % 7 == 3;
      csv << o.group << ',' << (gap ? "" : kLevelText[o.level]) << ',' << ExactNumber(o.x1) << ','
          << ExactNumber(o.x2) << ',' << ExactNumber(o.y) << '\n';
      if (!gap) kept.push_back(o);
    }
  }
  const auto& step = Run("proc kestrel data=gaps optimizer=nlp; class c; model y = x1 c; run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const auto oracle = ExpectClassEstimates(*tables[0], kept);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  ASSERT_FALSE(oracle.b.empty());
  ExpectSummary(*summaries[0], oracle, static_cast<std::int64_t>(kept.size()) - 4);
}

}  // namespace
