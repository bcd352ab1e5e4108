// A regression column the least-squares sweep leaves out as linearly
// dependent on the others (DF 0) has no coefficient of its own: the
// likelihood is flat along it together with the columns it depends on. The
// likelihood fit holds it at 0, so every estimate, standard error and the
// log-likelihood are those of the same model without that column, on both
// optimisation paths, for a GARCH model (also with AR errors and with a
// HETERO term in the variance), a HETERO model and a CLASS effect's
// dropped level, in each BY group.
//
// The data (tests/procedure/data/held_dropped_by2_420.csv, two BY groups of
// 210 rows): da + db + dc = 1 are the dummies of the CLASS variable c, with
// x and y. Before, the GARCH fit moved the dropped coefficient (da 0.028 on
// the whole data, the dropped CLASS level by 0.04 in a BY group) at the
// same log-likelihood, with the other estimates shifted to match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace held_dropped_coefficient {
namespace {

constexpr int kGroups = 2;
// Both fits start from the same least-squares coefficients and run the same
// steps on the same parameters: they agree far below the printed digits.
constexpr double kRelativeAgreement = 1e-6;
const char* const kDummies[] = {"da", "db", "dc"};

struct Row {
  nuvhost::OutputCell df;  // .B for a column a dropped one depends on
  double estimate = 0;
  nuvhost::OutputCell std_err;
};

using Table = std::map<std::string, Row>;

struct HeldCase {
  const char* name;
  const char* proc_options;   // after "proc kestrel data=..."
  const char* model_options;  // after "/" in the MODEL statement; may be empty
  const char* after_model;    // statements after MODEL (HETERO)
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

const HeldCase kCases[] = {
    {"GarchDefaultPath", "", "garch=(q=1,p=1)", ""},
    {"GarchOwnOptimizer", "optimizer=nlp", "garch=(q=1,p=1)", ""},
    {"ArGarchDefaultPath", "", "nlag=1 garch=(q=1,p=1)", ""},
    {"ArGarchOwnOptimizer", "optimizer=nlp", "nlag=1 garch=(q=1,p=1)", ""},
    {"GarchHeteroDefaultPath", "", "garch=(q=1,p=1)", "hetero x / link=linear;"},
    {"GarchHeteroOwnOptimizer", "optimizer=nlp", "garch=(q=1,p=1)", "hetero x / link=linear;"},
    {"HeteroDefaultPath", "", "", "hetero x / link=exp;"},
    {"HeteroOwnOptimizer", "optimizer=nlp", "", "hetero x / link=exp;"},
};

class HeldDroppedCoefficient : public testing_support::ProgramTest {
 protected:
  HeldDroppedCoefficient() : ProgramTest("held_dropped_coefficient") {
    std::ifstream in(std::filesystem::path(KESTREL_SOURCE_DIR) /
                     "tests/procedure/data/held_dropped_by2_420.csv");
    std::ofstream all(directory_ / "held.csv");
    std::vector<std::ofstream> groups;
    for (int g = 1; g <= kGroups; ++g)
      groups.emplace_back(directory_ / ("group" + std::to_string(g) + ".csv"));
    std::string line;
    std::getline(in, line);
    all << line << "\n";
    for (std::ofstream& group : groups) group << line << "\n";
    while (std::getline(in, line)) {
      all << line << "\n";
      const int g = std::stoi(line.substr(0, line.find(',')));
      groups.at(static_cast<std::size_t>(g - 1)) << line << "\n";
    }
  }

  static double Number(const nuvhost::OutputCell& cell) {
    return cell.kind == nuvhost::CellKind::Integer ? static_cast<double>(cell.integer) : cell.number;
  }

  static bool IsZeroDf(const nuvhost::OutputCell& df) {
    return (df.kind == nuvhost::CellKind::Integer || df.kind == nuvhost::CellKind::Number) && Number(df) == 0;
  }

  static Table Rows(const nuvhost::OutputItem& table) {
    const std::size_t name = Column(table, "Variable");
    const std::size_t df = Column(table, "DF");
    const std::size_t estimate = Column(table, "Estimate");
    const std::size_t std_err = Column(table, "StdErr");
    Table rows;
    for (const auto& row : table.rows) {
      rows[row[name].text] = Row{row[df], Number(row[estimate]), row[std_err]};
    }
    return rows;
  }

  static bool LeastSquares(const nuvhost::OutputItem& item) {
    return std::find(item.path.begin(), item.path.end(), "OLSEst") != item.path.end();
  }

  // The parameter estimates of each BY group: the least-squares ones, or
  // the likelihood fit's.
  static std::vector<Table> Tables(const nuvhost::StepRecord& step, bool least_squares) {
    std::vector<Table> tables;
    for (const nuvhost::OutputItem* item : Named(step, "ParameterEstimates")) {
      if (LeastSquares(*item) == least_squares) tables.push_back(Rows(*item));
    }
    return tables;
  }

  // Each BY group's least-squares and likelihood estimates and its
  // log-likelihood; false, with a failure, when a group lacks one.
  struct GroupFits {
    std::vector<Table> least_squares;
    std::vector<Table> held;
    std::vector<double> log_likelihoods;
  };
  bool ReadGroupFits(const nuvhost::StepRecord& step, GroupFits& fits) {
    fits = {Tables(step, true), Tables(step, false), LogLikelihoods(step)};
    const auto groups = static_cast<std::size_t>(kGroups);
    const bool complete = fits.least_squares.size() == groups && fits.held.size() == groups &&
                          fits.log_likelihoods.size() == groups;
    if (!complete) ADD_FAILURE() << "a BY group lacks its estimates or log-likelihood\n" << Log(step);
    return complete;
  }

  // The log-likelihood of each BY group's likelihood fit.
  static std::vector<double> LogLikelihoods(const nuvhost::StepRecord& step) {
    std::vector<double> values;
    for (const nuvhost::OutputItem* summary : Named(step, "FitSummary")) {
      if (LeastSquares(*summary)) continue;
      for (const auto& entry : summary->entries) {
        if (entry.label.text == "Log Likelihood") values.push_back(entry.value.number);
      }
    }
    return values;
  }

  // The TEST statistics of each BY group's likelihood fit, by type (Wald,
  // LR, LM).
  static std::vector<std::map<std::string, nuvhost::OutputCell>> TestStatistics(
      const nuvhost::StepRecord& step) {
    std::vector<std::map<std::string, nuvhost::OutputCell>> groups;
    for (const nuvhost::OutputItem* results : Named(step, "TestResults")) {
      if (LeastSquares(*results)) continue;
      const std::size_t type = Column(*results, "Type");
      const std::size_t statistic = Column(*results, "Statistic");
      std::map<std::string, nuvhost::OutputCell>& group = groups.emplace_back();
      for (const auto& row : results->rows) group[row[type].text] = row[statistic];
    }
    return groups;
  }

  static void ExpectSameTests(const std::map<std::string, nuvhost::OutputCell>& held,
                              const std::map<std::string, nuvhost::OutputCell>& full) {
    ASSERT_EQ(held.size(), full.size());
    for (const auto& [type, cell] : full) {
      const auto found = held.find(type);
      ASSERT_NE(found, held.end()) << type;
      EXPECT_EQ(found->second.kind, cell.kind) << type << " " << found->second.number;
      if (cell.kind == nuvhost::CellKind::Number) ExpectClose(found->second.number, cell.number, type);
    }
  }

  static void ExpectClose(double held, double full, const std::string& what) {
    EXPECT_NEAR(held, full, kRelativeAgreement * (1 + std::fabs(full))) << what;
  }

  // Every row of the full-rank fit has its twin in the held fit (under
  // `held_name` of its name), with the same estimate, DF and standard error.
  static void ExpectSameFit(const Table& held, const Table& full,
                            const std::map<std::string, std::string>& held_name) {
    for (const auto& [name, row] : full) {
      const auto renamed = held_name.find(name);
      const std::string twin = renamed == held_name.end() ? name : renamed->second;
      const auto found = held.find(twin);
      ASSERT_NE(found, held.end()) << twin;
      SCOPED_TRACE(twin);
      EXPECT_EQ(found->second.df.kind, row.df.kind);
      EXPECT_EQ(Number(found->second.df), Number(row.df));
      ExpectClose(found->second.estimate, row.estimate, "estimate");
      ASSERT_EQ(found->second.std_err.kind, row.std_err.kind);
      ExpectClose(Number(found->second.std_err), Number(row.std_err), "standard error");
    }
  }

  // The held parameter: DF 0, estimate exactly 0, no standard error.
  static void ExpectHeldAtZero(const Table& held, const std::string& name) {
    const auto found = held.find(name);
    ASSERT_NE(found, held.end()) << name;
    EXPECT_TRUE(IsZeroDf(found->second.df)) << name;
    EXPECT_EQ(found->second.estimate, 0.0) << name;
    EXPECT_EQ(found->second.std_err.kind, nuvhost::CellKind::Missing) << name;
  }

  // The dummy the least-squares sweep dropped in a group's table.
  static std::string DroppedOf(const Table& least_squares, const std::vector<std::string>& candidates) {
    std::string dropped;
    for (const std::string& name : candidates) {
      const auto found = least_squares.find(name);
      if (found != least_squares.end() && IsZeroDf(found->second.df)) dropped = name;
    }
    return dropped;
  }

  // One group's model without `dropped` among the dummies.
  const nuvhost::StepRecord& RunFullRank(int group, const std::string& dropped, const HeldCase& c) {
    std::string regressors;
    for (const char* dummy : kDummies) {
      if (dummy != dropped) regressors += std::string(dummy) + " ";
    }
    return Run(Program("group" + std::to_string(group), c, "", regressors));
  }

  static std::string Program(const std::string& data, const HeldCase& c, const std::string& before_model,
                             const std::string& regressors) {
    std::ostringstream program;
    program << "proc kestrel data=" << data << " " << c.proc_options << "; " << before_model
            << " model y = " << regressors << "x";
    if (*c.model_options != '\0') program << " / " << c.model_options;
    program << "; " << c.after_model << " test x = 0.4 / all; run;";
    return program.str();
  }
};

class HeldDroppedRegressor : public HeldDroppedCoefficient, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldDroppedRegressor, EstimatesAreThoseOfTheModelWithoutIt) {
  const HeldCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(Program("held", c, "by g;", "da db dc "));
  GroupFits fits;
  ASSERT_TRUE(ReadGroupFits(step, fits));
  const std::vector<Table>& least_squares = fits.least_squares;
  const std::vector<Table>& held = fits.held;
  const std::vector<double>& held_log_likelihood = fits.log_likelihoods;
  for (int g = 1; g <= kGroups; ++g) {
    SCOPED_TRACE("BY group g=" + std::to_string(g));
    const auto at = static_cast<std::size_t>(g - 1);
    const std::string dropped = DroppedOf(least_squares[at], {kDummies[0], kDummies[1], kDummies[2]});
    ASSERT_FALSE(dropped.empty());
    ExpectHeldAtZero(held[at], dropped);
    const nuvhost::StepRecord& full = RunFullRank(g, dropped, c);
    const std::vector<Table> full_tables = Tables(full, false);
    const std::vector<double> full_log_likelihood = LogLikelihoods(full);
    ASSERT_EQ(full_tables.size(), 1u) << Log(full);
    ASSERT_EQ(full_log_likelihood.size(), 1u) << Log(full);
    ExpectClose(held_log_likelihood[at], full_log_likelihood[0], "log-likelihood");
    ExpectSameFit(held[at], full_tables[0], {});
    // The TEST statistics too: LR and LM from fits under the hypothesis
    // that hold the same coefficient.
    const auto held_tests = TestStatistics(step);
    const auto full_tests = TestStatistics(full);
    // (OPTIMIZER=NLP writes its Wald test in tables of its own.)
    if (full_tests.empty()) {
      EXPECT_TRUE(held_tests.empty());
      continue;
    }
    ASSERT_EQ(held_tests.size(), static_cast<std::size_t>(kGroups)) << Log(step);
    ASSERT_EQ(full_tests.size(), 1u) << Log(full);
    ExpectSameTests(held_tests[at], full_tests[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, HeldDroppedRegressor, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeldCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

// A CLASS effect: the level the sweep drops in each BY group (not the same
// one in the two groups of these data) is held at 0; the others equal the
// dummies of the same levels in the full-rank model.
class HeldDroppedClassLevel : public HeldDroppedCoefficient,
                              public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldDroppedClassLevel, EstimatesAreThoseOfTheModelWithoutIt) {
  const HeldCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(Program("held", c, "by g; class c;", "c "));
  GroupFits fits;
  ASSERT_TRUE(ReadGroupFits(step, fits));
  const std::vector<Table>& least_squares = fits.least_squares;
  const std::vector<Table>& held = fits.held;
  const std::vector<double>& held_log_likelihood = fits.log_likelihoods;
  const std::map<std::string, std::string> level_of = {{"da", "c_a"}, {"db", "c_b"}, {"dc", "c_c"}};
  std::set<std::string> dropped_levels;
  for (int g = 1; g <= kGroups; ++g) {
    SCOPED_TRACE("BY group g=" + std::to_string(g));
    const auto at = static_cast<std::size_t>(g - 1);
    const std::string dropped_level = DroppedOf(least_squares[at], {"c_a", "c_b", "c_c"});
    ASSERT_FALSE(dropped_level.empty()) << Log(step);
    dropped_levels.insert(dropped_level);
    ExpectHeldAtZero(held[at], dropped_level);
    const std::string dropped = "d" + dropped_level.substr(2);
    const nuvhost::StepRecord& full = RunFullRank(g, dropped, c);
    const std::vector<Table> full_tables = Tables(full, false);
    const std::vector<double> full_log_likelihood = LogLikelihoods(full);
    ASSERT_EQ(full_tables.size(), 1u) << Log(full);
    ASSERT_EQ(full_log_likelihood.size(), 1u) << Log(full);
    ExpectClose(held_log_likelihood[at], full_log_likelihood[0], "log-likelihood");
    ExpectSameFit(held[at], full_tables[0], level_of);
  }
  // The two groups drop different levels: each group's own is held.
  EXPECT_EQ(dropped_levels.size(), static_cast<std::size_t>(kGroups));
}

const HeldCase kClassCases[] = {
    {"GarchDefaultPath", "", "garch=(q=1,p=1)", ""},
    {"GarchOwnOptimizer", "optimizer=nlp", "garch=(q=1,p=1)", ""},
    {"HeteroDefaultPath", "", "", "hetero x / link=exp;"},
};

INSTANTIATE_TEST_SUITE_P(Fits, HeldDroppedClassLevel, ::testing::ValuesIn(kClassCases),
                         [](const ::testing::TestParamInfo<HeldCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace held_dropped_coefficient
