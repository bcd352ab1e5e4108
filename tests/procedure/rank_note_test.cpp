// A design whose columns are linearly dependent: the sweep leaves the later
// column out, and the step says so (the rank note in the log and in the
// output, before the parameter estimates); a full-rank design says nothing.
// The estimates that remain are those of the regression without the
// dependent column, solved here with LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr int kRankNoteGroup = 328;
constexpr int kRankNote = 72;

struct RankCase {
  const char* name;
  const char* procedure;  // "kestrel optimizer=nlp" or "merlin"
  const char* regressors;
  bool dependent;  // the model has a column that is a combination of the others
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const RankCase& test_case, std::ostream* out) { *out << test_case.name; }

class RankNote : public testing_support::ProgramTest, public testing::WithParamInterface<RankCase> {
 protected:
  RankNote() : ProgramTest("rank_note") {
    std::mt19937 generator(7);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "collinear.csv");
    csv << "x1,x2,x3,y\n";
    for (int t = 0; t < 30; ++t) {
      const double x1 = normal(generator), x3 = normal(generator);
      const double y = 1.0 + 0.5 * x1 - 0.25 * x3 + 0.1 * normal(generator);
      x1_.push_back(x1);
      y_.push_back(y);
      // x2 = 2 x1 exactly: doubling is exact in binary.
      csv << ExactNumber(x1) << ',' << ExactNumber(2 * x1) << ',' << ExactNumber(x3) << ',' << ExactNumber(y)
          << '\n';
    }
  }
  std::vector<double> x1_, y_;
};

TEST_P(RankNote, DependentColumnIsReported) {
  const RankCase& c = GetParam();
  const auto& step = Run(std::string("proc ") + c.procedure + " data=collinear; model y = " + c.regressors +
                         "; run;");
  EXPECT_EQ(step.completion, 0);
  int logged = 0;
  for (const auto& entry : step.log)
    logged += entry.group == kRankNoteGroup && entry.number == kRankNote ? 1 : 0;
  int noted = 0;
  for (const auto& item : step.output->items()) noted += item.kind == nuvhost::OutputKind::Note ? 1 : 0;
  EXPECT_EQ(logged, c.dependent ? 1 : 0);
  EXPECT_EQ(noted, c.dependent ? 1 : 0);
  if (!c.dependent) return;

  estimation_test::Design d;
  d.columns = 2;
  for (std::size_t t = 0; t < y_.size(); ++t) {
    d.x.insert(d.x.end(), {1.0, x1_[t]});
    d.y.push_back(y_[t]);
    ++d.rows;
  }
  const auto oracle = estimation_test::SolveLeastSquares(d);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const auto& table = *tables[0];
  ASSERT_EQ(table.rows.size(), 3u);
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_NEAR(table.rows[r][Column(table, "Estimate")].number, oracle.b[r], 1e-9 * std::fabs(oracle.b[r]));
  }
  EXPECT_EQ(table.rows[2][Column(table, "Variable")].text, "x2");
  EXPECT_EQ(table.rows[2][Column(table, "DF")].number, 0);
}

INSTANTIATE_TEST_SUITE_P(Designs, RankNote,
                         testing::Values(RankCase{"KestrelDependent", "kestrel optimizer=nlp", "x1 x2", true},
                                         RankCase{"MerlinDependent", "merlin", "x1 x2", true},
                                         RankCase{"KestrelFullRank", "kestrel optimizer=nlp", "x1 x3", false},
                                         RankCase{"MerlinFullRank", "merlin", "x1 x3", false}),
                         [](const testing::TestParamInfo<RankCase>& rank_case) {
                           return rank_case.param.name;
                         });

}  // namespace
