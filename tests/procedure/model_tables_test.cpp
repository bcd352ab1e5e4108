// The model set-up tables through the real host: the Dependent factoid of
// every model and KESTREL's ClassLevels table, with the levels each BY group
// actually has, both written inside the model's group before the fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kDependentEntryLabel = 39;  // title-group text "Dependent Variable"

class ModelSetupTables : public ::testing::Test {
 protected:
  ModelSetupTables() {
    directory_ = std::filesystem::temp_directory_path() / ("nuv_model_tables_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    // Group 1 has the levels a, b and c of c; group 2 only b and a, with b
    // first so the table's order is the level order, not the reading order.
    std::ofstream csv(directory_ / "sim.csv");
    csv << "g,c,x1,y\n";
    const char* const group1[] = {"a", "b", "c"};
    for (int t = 0; t < 12; ++t) {
      csv << 1 << ',' << group1[(t * 5) % 3] << ',' << t << ',' << (0.5 * t + (t * 7 % 5)) << '\n';
    }
    const char* const group2[] = {"b", "a"};
    for (int t = 0; t < 10; ++t) {
      csv << 2 << ',' << group2[t % 2] << ',' << t << ',' << (1.5 * t - (t * 3 % 4)) << '\n';
    }
    csv.close();
    host_.session.SetLibrary("WORK", directory_.string());
  }
  ~ModelSetupTables() override { std::filesystem::remove_all(directory_); }

  const nuvhost::StepRecord& Run(const std::string& program) {
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    return *host_.session.steps().back();
  }

  static std::vector<const nuvhost::OutputItem*> Named(const nuvhost::StepRecord& step,
                                                       const std::string& name) {
    std::vector<const nuvhost::OutputItem*> found;
    for (const auto& item : step.output->items()) {
      if (item.name == name) found.push_back(&item);
    }
    return found;
  }

  // Position of the first item with this name in the step's output.
  static std::ptrdiff_t FirstIndex(const nuvhost::StepRecord& step, const std::string& name) {
    const auto& items = step.output->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].name == name) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }

  static std::size_t Column(const nuvhost::OutputItem& table, const std::string& name) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].name == name) return c;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }

  static bool Logged(const nuvhost::StepRecord& step, int group, int number) {
    for (const auto& entry : step.log) {
      if (entry.group == group && entry.number == number) return true;
    }
    return false;
  }

  // The rows of the data set the fixture writes, as (x1, y) pairs.
  static std::vector<std::pair<double, double>> Rows() {
    std::vector<std::pair<double, double>> rows;
    for (int t = 0; t < 12; ++t) rows.emplace_back(t, 0.5 * t + (t * 7 % 5));
    for (int t = 0; t < 10; ++t) rows.emplace_back(t, 1.5 * t - (t * 3 % 4));
    return rows;
  }

  static void ExpectDependent(const nuvhost::OutputItem& factoid, const std::string& response) {
    EXPECT_EQ(factoid.template_path, "fyn.kestrel.Dependent");
    ASSERT_EQ(factoid.entries.size(), 1u);
    EXPECT_EQ(factoid.entries[0].label.number, kDependentEntryLabel);
    EXPECT_EQ(factoid.entries[0].value.text, response);
  }

  struct ExpectedClass {
    std::string name;
    std::int64_t levels;
    std::string values;
  };

  static void ExpectClassLevels(const nuvhost::OutputItem& table,
                                const std::vector<ExpectedClass>& expected) {
    EXPECT_EQ(table.template_path, "fyn.kestrel.ClassLevels");
    ASSERT_EQ(table.rows.size(), expected.size());
    const std::size_t name = Column(table, "Class");
    const std::size_t levels = Column(table, "Levels");
    const std::size_t values = Column(table, "Values");
    for (std::size_t r = 0; r < expected.size(); ++r) {
      EXPECT_EQ(table.rows[r][name].text, expected[r].name);
      EXPECT_EQ(table.rows[r][levels].integer, expected[r].levels);
      EXPECT_EQ(table.rows[r][values].text, expected[r].values);
    }
  }

  testing_support::TestHost host_;
  std::filesystem::path directory_;
};

TEST_F(ModelSetupTables, KestrelClassModelShowsResponseAndLevelsBeforeTheFit) {
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; class c; model y = x1 c; run;");
  EXPECT_EQ(step.completion, 0);
  const auto dependent = Named(step, "Dependent");
  ASSERT_EQ(dependent.size(), 1u);
  ExpectDependent(*dependent[0], "y");
  EXPECT_EQ(dependent[0]->path, (std::vector<std::string>{"Model1", "Dependent"}));

  const auto class_levels = Named(step, "ClassLevels");
  ASSERT_EQ(class_levels.size(), 1u);
  ExpectClassLevels(*class_levels[0], {{"c", 3, "a b c"}});
  EXPECT_EQ(class_levels[0]->path, (std::vector<std::string>{"Model1", "ClassLevels"}));

  // Dependent first, then ClassLevels, then the least-squares results.
  const std::ptrdiff_t fit = FirstIndex(step, "FitSummary");
  ASSERT_GE(fit, 0);
  EXPECT_LT(FirstIndex(step, "Dependent"), FirstIndex(step, "ClassLevels"));
  EXPECT_LT(FirstIndex(step, "ClassLevels"), fit);
}

TEST_F(ModelSetupTables, EachByGroupShowsOnlyItsOwnLevels) {
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; by g; class c; model y = x1 c; run;");
  EXPECT_EQ(step.completion, 0);
  const auto class_levels = Named(step, "ClassLevels");
  ASSERT_EQ(class_levels.size(), 2u);
  ExpectClassLevels(*class_levels[0], {{"c", 3, "a b c"}});
  ExpectClassLevels(*class_levels[1], {{"c", 2, "a b"}});
  const auto dependent = Named(step, "Dependent");
  ASSERT_EQ(dependent.size(), 2u);
  for (const auto* factoid : dependent) ExpectDependent(*factoid, "y");
}

// Models without CLASS variables, in either procedure, have the Dependent
// table alone.
TEST_F(ModelSetupTables, ModelsWithoutClassVariablesHaveNoClassLevels) {
  const char* const programs[] = {"proc merlin data=sim; model y = x1; run;",
                                  "proc kestrel data=sim optimizer=nlp; model y = x1; run;"};
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    const auto& step = Run(program);
    EXPECT_EQ(step.completion, 0);
    const auto dependent = Named(step, "Dependent");
    ASSERT_EQ(dependent.size(), 1u);
    ExpectDependent(*dependent[0], "y");
    EXPECT_LT(FirstIndex(step, "Dependent"), FirstIndex(step, "FitSummary"));
    EXPECT_TRUE(Named(step, "ClassLevels").empty());
  }
}

TEST_F(ModelSetupTables, NoprintWritesNeitherTable) {
  const auto& step = Run("proc merlin data=sim; model y = x1 / noprint; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_TRUE(Named(step, "Dependent").empty());
}

// STB in MERLIN: the standardized estimate of x1 is b sqrt(Sxx / Syy), with
// b = Sxy / Sxx of the simple regression formed here.
TEST_F(ModelSetupTables, MerlinStbShowsStandardizedEstimates) {
  const auto& step = Run("proc merlin data=sim; model y = x1 / stb; run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const auto rows = Rows();
  double mx = 0, my = 0;
  for (const auto& [x, y] : rows) {
    mx += x / static_cast<double>(rows.size());
    my += y / static_cast<double>(rows.size());
  }
  double sxx = 0, sxy = 0, syy = 0;
  for (const auto& [x, y] : rows) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
    syy += (y - my) * (y - my);
  }
  const double expected = sxy / sxx * std::sqrt(sxx / syy);
  const auto& table = *tables[0];
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_NEAR(table.rows[1][Column(table, "StandardizedEst")].number, expected, 1e-12);

  const auto& plain = Run("proc merlin data=sim; model y = x1; run;");
  for (const auto& column : Named(plain, "ParameterEstimates")[0]->columns)
    EXPECT_NE(column.name, "StandardizedEst");
}

// LAGDEP= has to name a regressor: another variable gives warning 328/87.
TEST_F(ModelSetupTables, LagdepNameIsCheckedAgainstTheRegressors) {
  struct Case {
    const char* program;
    bool warned;
  };
  const Case cases[] = {{"proc merlin data=sim; model y = x1 / lagdep=g; run;", true},
                        {"proc merlin data=sim; model y = x1 / lagdep=x1; run;", false},
                        {"proc merlin data=sim; model y = x1 / lagdep; run;", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto& step = Run(c.program);
    EXPECT_EQ(step.completion, 0);
    EXPECT_EQ(Logged(step, 328, 87), c.warned);
  }
}

// CENTER is for a model without regressors: with one it is dropped with
// warning 328/88 and the fit keeps its intercept.
TEST_F(ModelSetupTables, CenterWithRegressorsIsDropped) {
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; model y = x1 / center; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_TRUE(Logged(step, 328, 88));
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]->template_path, "fyn.kestrel.FitSummary");
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->rows.size(), 2u);  // Intercept and x1
}

// DIST=T chooses the error distribution of a GARCH or HETERO likelihood: on
// a model with neither it is dropped with warning 328/8194 (the step's code
// raised to 4) rather than ignored without a word; with either it is kept.
TEST_F(ModelSetupTables, StudentTWithoutVarianceModelIsTold) {
  struct Case {
    const char* program;
    bool warned;
  };
  const Case cases[] = {
      {"proc kestrel data=sim; model y = x1 / dist=t; run;", true},
      {"proc kestrel data=sim; model y = x1 / nlag=1 dist=t; run;", true},
      {"proc kestrel data=sim; model y = x1 / dist=normal; run;", false},
      {"proc kestrel data=sim optimizer=nlp; model y = x1 / dist=t; hetero x1; run;", false},
      {"proc kestrel data=sim optimizer=nlp; model y = x1 / garch=(q=1) dist=t; run;", false},
      {"proc kestrel data=sim optimizer=nlp; model y = x1 / garch=(q=1) dist=t; "
       "model y = x1 / dist=t; run;",
       true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto& step = Run(c.program);
    EXPECT_EQ(Logged(step, 328, 8194), c.warned);
    if (c.warned) {
      EXPECT_GE(step.completion, 4);
    }
  }
  // The least-squares fit is the one without DIST=.
  const auto& step = Run("proc kestrel data=sim; model y = x1 / dist=t; run;");
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->rows.size(), 2u);  // Intercept and x1, no TDFI
}

// The lag statements after a MODEL: LAGLIST gives it its AR lags (over
// NLAG=n); the LAG family does nothing and says so (note 328/8195); a
// LAGLIST after NLAG=(...) gives way to that list and says so (328/8196).
TEST_F(ModelSetupTables, LagStatementsAreToldOrTakenUp) {
  struct Case {
    const char* program;
    bool no_effect_note;
    bool laglist_ignored;
    std::size_t ar_rows;  // rows of the AR estimates table
  };
  const Case cases[] = {
      {"proc kestrel data=sim; model y = x1; lag x1(1-2); run;", true, false, 0},
      {"proc kestrel data=sim; model y = x1 / nlag=2; zlag x1[1]; run;", true, false, 2},
      {"proc kestrel data=sim; model y = x1; clagstmt x1(1) / out=lagged; run;", true, false, 0},
      {"proc kestrel data=sim; model y = x1; laglist 1 2; run;", false, false, 2},
      {"proc kestrel data=sim; model y = x1 / nlag=3; laglist 2; run;", false, false, 1},
      {"proc kestrel data=sim; model y = x1 / nlag=(1 3); laglist 2; run;", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto& step = Run(c.program);
    EXPECT_EQ(Logged(step, 328, 8195), c.no_effect_note);
    EXPECT_EQ(Logged(step, 328, 8196), c.laglist_ignored);
    const auto tables = Named(step, "ARParameterEstimates");
    if (c.ar_rows == 0) {
      EXPECT_TRUE(tables.empty());
    } else {
      ASSERT_EQ(tables.size(), 1u);
      EXPECT_EQ(tables[0]->rows.size(), c.ar_rows);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(directory_ / "lagged.csv"));
}

}  // namespace
