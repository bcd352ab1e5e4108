// A RESTRICT equation that repeats the ones before it (the same equation
// scaled, or a combination of one-parameter restrictions) restricts
// nothing more: through the whole host, on both optimisation paths (the
// host's engine through the bridge, and OPTIMIZER=NLP), every estimate,
// standard error, DF, fit statistic and TEST statistic equals that of the
// model with the equation once, and the log tells of the repeat. The
// covariance of a likelihood fit once projected out both copies of such an
// equation: a standard error of 1e-18, a DF of 0 and a TEST statistic of
// 1e31 for a parameter the fit was free to move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_fixture.h"

namespace {

constexpr int kRows = 500;
// Both programs are converged tightly, so that two runs on the same
// restricted set end at the same maximum to about this relative accuracy.
constexpr double kSameAnswer = 2e-5;

struct TwiceCase {
  const char* name;
  const char* procedure;   // "kestrel" or "merlin"
  const char* model;       // the MODEL statement and those that follow it but the RESTRICT
  const char* twice;       // the RESTRICT statement with the repeated equation
  const char* once;        // the same without it
  const char* tests;       // TEST statements
  bool own_optimizer;      // OPTIMIZER=NLP rather than the host's engine
  const char* repeat_log;  // the message that tells of the repeat (group/number)
};

void PrintTo(const TwiceCase& c, std::ostream* out) {
  *out << c.name << (c.own_optimizer ? " (OPTIMIZER=NLP)" : " (engine)");
}

std::string CaseName(const ::testing::TestParamInfo<TwiceCase>& info) {
  return std::string(info.param.name) + (info.param.own_optimizer ? "Nlp" : "Engine");
}

constexpr const char* kGarch = "model r = x / garch=(q=1,p=1) converge=1e-10 maxiter=500;";
constexpr const char* kHetero = "model r = x z / converge=1e-10 maxiter=500; hetero z / link=exp;";
constexpr const char* kVarianceRepeat = "328/8371";
constexpr const char* kLeastSquaresRepeat = "328/8102";

// Each case on both paths.
std::vector<TwiceCase> Cases() {
  const TwiceCase base[] = {
      {"GarchVarianceSum", "kestrel", kGarch, "restrict arch1 + garch1 = 0.95, 2*arch1 + 2*garch1 = 1.9;",
       "restrict arch1 + garch1 = 0.95;", "test arch1 = 0.1; test x = 0.3, arch1 = 0.1 / all;", false,
       kVarianceRepeat},
      {"GarchOneParameter", "kestrel", kGarch, "restrict arch1 = 0.1, 2*arch1 = 0.2;",
       "restrict arch1 = 0.1;", "test garch1 = 0.8 / all;", false, kVarianceRepeat},
      {"GarchRowOnFixedParameters", "kestrel", kGarch,
       "restrict arch1 = 0.1, garch1 = 0.8, arch1 + garch1 = 0.9;", "restrict arch1 = 0.1, garch1 = 0.8;",
       "test x = 0.3;", false, kVarianceRepeat},
      {"GarchMeanAndVariance", "kestrel", kGarch, "restrict x + arch1 = 0.45, 2*x + 2*arch1 = 0.9;",
       "restrict x + arch1 = 0.45;", "test garch1 = 0.8 / all;", false, kVarianceRepeat},
      {"GarchRegression", "kestrel", kGarch, "restrict x + intercept = 0.8, 2*x + 2*intercept = 1.6;",
       "restrict x + intercept = 0.8;", "test arch1 = 0.1;", false, kLeastSquaresRepeat},
      {"HeteroRegression", "kestrel", kHetero, "restrict x + z = 0.5, 2*x + 2*z = 1;",
       "restrict x + z = 0.5;", "test x = 0.3;", false, kLeastSquaresRepeat},
      {"LeastSquares", "kestrel", "model r = x z;", "restrict x + z = 0.5, 2*x + 2*z = 1;",
       "restrict x + z = 0.5;", "test x = 0.3;", false, kLeastSquaresRepeat},
      // Three equations, the third a combination of the first two, or a
      // repeat of the first: the tables of the two equations, and the third
      // shown with DF 0.
      {"LeastSquaresThirdACombination", "kestrel", "model r = x z;",
       "restrict intercept + x = 0.4, z = 0.2, 2*intercept + 2*x - z = 0.6;",
       "restrict intercept + x = 0.4, z = 0.2;", "test x = 0.3;", false, kLeastSquaresRepeat},
      {"LeastSquaresThirdARepeat", "kestrel", "model r = x z;",
       "restrict intercept + x = 0.4, z = 0.2, intercept + x = 0.4;",
       "restrict intercept + x = 0.4, z = 0.2;", "test x = 0.3;", false, kLeastSquaresRepeat},
      {"LeastSquaresArErrors", "kestrel", "model r = x z / nlag=1 method=ml;",
       "restrict x + z = 0.5, 2*x + 2*z = 1;", "restrict x + z = 0.5;", "test x = 0.3;", false,
       kLeastSquaresRepeat},
  };
  std::vector<TwiceCase> cases;
  for (const TwiceCase& c : base) {
    for (const bool own : {false, true}) {
      TwiceCase each = c;
      each.own_optimizer = own;
      cases.push_back(each);
    }
  }
  // MERLIN has one path.
  cases.push_back({"Merlin", "merlin", "model r = x(3,2) z;", "restrict z = 0.2, 2*z = 0.4;",
                   "restrict z = 0.2;", "", false, kLeastSquaresRepeat});
  return cases;
}

class TwiceData : public testing_support::ProgramTest {
 protected:
  TwiceData() : ProgramTest("restrict_given_twice") {
    // Returns around 0.1 + 0.3 x + 0.2 z with GARCH(1,1) errors whose
    // variance also grows with z.
    std::mt19937_64 engine(20261217);
    std::normal_distribution<double> normal;
    std::ofstream out(directory_ / "d.csv");
    out << "r,x,z\n";
    double h = 1, e = 0;
    for (int t = 0; t < kRows; ++t) {
      const double x = normal(engine);
      const double z = std::fabs(normal(engine));
      h = 0.1 + 0.12 * e * e + 0.8 * h;
      e = std::sqrt(h * std::exp(0.3 * z)) * normal(engine);
      out << testing_support::ExactNumber(0.1 + 0.3 * x + 0.2 * z + e) << ","
          << testing_support::ExactNumber(x) << "," << testing_support::ExactNumber(z) << "\n";
    }
  }

  static std::string Program(const TwiceCase& c, const char* restrict) {
    return std::string("proc ") + c.procedure + " data=d" + (c.own_optimizer ? " optimizer=nlp" : "") +
           ";\n" + c.model + "\n" + restrict + "\n" + c.tests + "\nrun;\n";
  }

  static int LogCount(const nuvhost::StepRecord& step, const std::string& id) {
    int count = 0;
    for (const auto& entry : step.log)
      count += std::to_string(entry.group) + "/" + std::to_string(entry.number) == id ? 1 : 0;
    return count;
  }
};

class RestrictGivenTwice : public TwiceData, public ::testing::WithParamInterface<TwiceCase> {};

using Row = std::vector<nuvhost::OutputCell>;

// Each row of a table by its first cell's text and the number of rows
// before it with the same text.
std::map<std::pair<std::string, int>, const Row*> RowsByName(const nuvhost::OutputItem& table) {
  std::map<std::pair<std::string, int>, const Row*> rows;
  std::map<std::string, int> seen;
  for (const Row& row : table.rows) {
    const std::string name = row.empty() ? std::string() : row[0].text;
    rows[{name, seen[name]++}] = &row;
  }
  return rows;
}

bool SameNumber(double twice, double once) {
  if (std::isnan(twice) || std::isnan(once)) return std::isnan(twice) && std::isnan(once);
  return std::fabs(twice - once) <= kSameAnswer * std::max(std::fabs(once), 1e-3);
}

void ExpectSameRow(const std::string& where, const nuvhost::OutputItem& table, const Row& twice,
                   const Row& once) {
  ASSERT_EQ(twice.size(), once.size()) << where;
  for (std::size_t c = 0; c < twice.size(); ++c) {
    const std::string column = where + " column " + table.columns[c].name;
    EXPECT_EQ(twice[c].kind, once[c].kind) << column;
    if (twice[c].kind != nuvhost::CellKind::Number || once[c].kind != nuvhost::CellKind::Number) continue;
    if (table.columns[c].name == "DF") {
      EXPECT_EQ(twice[c].number, once[c].number) << column;
    } else {
      EXPECT_TRUE(SameNumber(twice[c].number, once[c].number))
          << column << ": " << twice[c].number << " with the equation twice, " << once[c].number << " once";
    }
  }
}

// A table of the run with the equation twice against the same table of the
// run with it once: the same rows, but the repeated equation's own row
// (DF 0) in the tables that list the restrictions.
void ExpectSameTable(const nuvhost::OutputItem& twice, const nuvhost::OutputItem& once) {
  std::string where;
  for (const std::string& part : twice.path) where += part + "/";
  const auto once_rows = RowsByName(once);
  std::size_t matched = 0;
  for (const auto& [key, row] : RowsByName(twice)) {
    const auto found = once_rows.find(key);
    const std::string name = where + " row " + key.first + "#" + std::to_string(key.second);
    if (found == once_rows.end()) {
      // Only the repeated equation's own row, shown with DF 0.
      std::size_t df = twice.columns.size();
      for (std::size_t c = 0; c < twice.columns.size(); ++c)
        if (twice.columns[c].name == "DF") df = c;
      ASSERT_LT(df, twice.columns.size()) << name << " is not in the run with the equation once";
      EXPECT_EQ((*row)[df].number, 0.0) << name;
      continue;
    }
    ++matched;
    ExpectSameRow(name, twice, *row, *found->second);
  }
  EXPECT_EQ(matched, once.rows.size()) << where;
}

void ExpectSameFactoid(const nuvhost::OutputItem& twice, const nuvhost::OutputItem& once) {
  std::string where;
  for (const std::string& part : twice.path) where += part + "/";
  ASSERT_EQ(twice.entries.size(), once.entries.size()) << where;
  for (std::size_t i = 0; i < twice.entries.size(); ++i) {
    const nuvhost::OutputCell& a = twice.entries[i].value;
    const nuvhost::OutputCell& b = once.entries[i].value;
    EXPECT_EQ(a.kind, b.kind) << where << twice.entries[i].label.text;
    if (a.kind == nuvhost::CellKind::Number && b.kind == nuvhost::CellKind::Number) {
      EXPECT_TRUE(SameNumber(a.number, b.number))
          << where << twice.entries[i].label.text << ": " << a.number << " twice, " << b.number << " once";
    }
  }
}

TEST_P(RestrictGivenTwice, ChangesNothingButANote) {
  const TwiceCase& c = GetParam();
  const nuvhost::StepRecord& once = Run(Program(c, c.once));
  ASSERT_EQ(once.completion, 0) << Log(once);
  const nuvhost::StepRecord& twice = Run(Program(c, c.twice));
  ASSERT_EQ(twice.completion, 0) << Log(twice);
  EXPECT_EQ(LogCount(twice, c.repeat_log), 1) << Log(twice);
  EXPECT_EQ(LogCount(once, c.repeat_log), 0) << Log(once);

  // The same objects in the same order, each with the same numbers.
  std::vector<const nuvhost::OutputItem*> a, b;
  for (const auto& item : twice.output->items()) a.push_back(&item);
  for (const auto& item : once.output->items()) b.push_back(&item);
  ASSERT_EQ(a.size(), b.size());
  int estimates = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i]->name, b[i]->name);
    ASSERT_EQ(a[i]->path, b[i]->path);
    if (!a[i]->entries.empty()) ExpectSameFactoid(*a[i], *b[i]);
    if (!a[i]->rows.empty() && !a[i]->columns.empty()) ExpectSameTable(*a[i], *b[i]);
    estimates += a[i]->name == "ParameterEstimates" ? 1 : 0;
  }
  EXPECT_GE(estimates, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestrictGivenTwice, ::testing::ValuesIn(Cases()), CaseName);

// The module's own optimiser tells which rows it removed before its run
// (a repeat, 549/50; an equality dependent on the others, 549/51). The
// host's engine keeps every row; the procedure's note tells of the repeat
// on either path.
TEST_F(TwiceData, OwnOptimizerTellsTheRowsItRemoved) {
  TwiceCase c{"Notes", "kestrel", kGarch, "", "", "", true, ""};
  const auto& repeated = Run(Program(c, "restrict arch1 + garch1 = 0.95, arch1 + garch1 = 0.95;"));
  EXPECT_EQ(LogCount(repeated, "549/50"), 1) << Log(repeated);
  EXPECT_EQ(LogCount(repeated, "549/51"), 0);
  const auto& dependent = Run(Program(c, "restrict arch1 = 0.1, garch1 = 0.8, arch1 + garch1 = 0.9;"));
  EXPECT_EQ(LogCount(dependent, "549/51"), 1) << Log(dependent);
  EXPECT_EQ(LogCount(dependent, "549/50"), 0);
  c.own_optimizer = false;
  const auto& engine = Run(Program(c, "restrict arch1 + garch1 = 0.95, arch1 + garch1 = 0.95;"));
  EXPECT_EQ(LogCount(engine, kVarianceRepeat), 1) << Log(engine);
}

}  // namespace
