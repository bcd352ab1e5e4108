// MERLIN's distributed lags against the rows that must support them, end
// to end through the real host: a lag longer than the rows allow is refused
// before its basis is built (one error naming the variable and the lag
// length, completion 112, nothing fitted, the OUTPUT statement after it
// skipped), while a long lag the rows do support is still fitted, and its
// lag distribution is the least-squares fit on the Almon regressors written
// here from their definition: beta_k = sum_j a_j (k / L)^j, so that y is
// regressed on z_j(t) = sum_k (k / L)^j x(t - k).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kShortRows = 120;
constexpr int kLongRows = 2000;
constexpr int kLongLag = 500;
constexpr int kAlmonDegree = 3;
// Catalogue numbers of the fit-summary entries SSE and DFE.
constexpr int kSseEntry = 46, kDfeEntry = 47;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

struct Series {
  std::vector<double> x, y;
};

// True lag weights on a cubic in k / L, with noise, so that the fitted
// weights differ from the true ones and the comparison is with the fit.
Series Simulate(int rows, int lag, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Series s;
  for (int t = 0; t < rows; ++t) s.x.push_back(normal(generator));
  for (int t = 0; t < rows; ++t) {
    double y = 2.0 + 0.5 * normal(generator);
    for (int k = 0; k <= lag && k <= t; ++k) {
      const double u = static_cast<double>(k) / lag;
      y += 0.01 * (1.0 + 2.0 * u - 3.0 * u * u + 0.5 * u * u * u) * s.x[At(t - k)];
    }
    s.y.push_back(y);
  }
  return s;
}

void WriteCsv(const std::filesystem::path& path, const Series& s) {
  std::ofstream csv(path);
  csv << "x1,y\n";
  for (std::size_t t = 0; t < s.y.size(); ++t)
    csv << ExactNumber(s.x[t]) << ',' << ExactNumber(s.y[t]) << '\n';
}

// [1, z_0 .. z_degree] over the rows with a full lag window.
Design AlmonDesign(const Series& s, int lag, int degree) {
  Design d;
  d.columns = degree + 2;
  for (int t = lag; t < static_cast<int>(s.y.size()); ++t) {
    d.x.push_back(1.0);
    for (int j = 0; j <= degree; ++j) {
      double z = 0.0;
      for (int k = 0; k <= lag; ++k) z += std::pow(static_cast<double>(k) / lag, j) * s.x[At(t - k)];
      d.x.push_back(z);
    }
    d.y.push_back(s.y[At(t)]);
    ++d.rows;
  }
  return d;
}

class PdlSampleSupport : public testing_support::ProgramTest {
 protected:
  PdlSampleSupport() : ProgramTest("pdl_support") {
    WriteCsv(directory_ / "short.csv", Simulate(kShortRows, 10, 7u));
    long_ = Simulate(kLongRows, kLongLag, 11u);
    WriteCsv(directory_ / "long.csv", long_);
  }

  static std::string FirstError(const nuvhost::StepRecord& step) {
    for (const nuvhost::LogEntry& entry : step.log) {
      if (entry.level == nuvhost::LogLevel::Error) return entry.text;
    }
    return {};
  }

  Series long_;
};

TEST_F(PdlSampleSupport, LagLongerThanTheRowsIsRefusedBeforeAnyFit) {
  const auto& step = Run(
      "proc merlin data=short; model y = x1(10000,,,both);\n"
      "  output out=resid r=r; run;");
  EXPECT_EQ(FirstError(step),
            "The distributed lag x1(10000) asks more than the 120 rows of the model can support: "
            "10002 parameters would be left 0 rows once the lags have started; the model is not estimated.");
  EXPECT_EQ(step.completion, 112);
  EXPECT_TRUE(Named(step, "ParameterEstimates").empty());
  EXPECT_FALSE(std::filesystem::exists(directory_ / "resid.csv"));
}

// The rule is KESTREL's for its orders: more rows than parameters must be
// left once the longest lag has started.
TEST_F(PdlSampleSupport, RowsLeftAfterTheLagMustExceedTheParameters) {
  // 120 rows, lag 115, degree 3: 5 rows for an intercept and 4 columns.
  const auto& refused = Run("proc merlin data=short; model y = x1(115,3); run;");
  EXPECT_EQ(FirstError(refused),
            "The distributed lag x1(115) asks more than the 120 rows of the model can support: "
            "5 parameters would be left 5 rows once the lags have started; the model is not estimated.");
  EXPECT_EQ(refused.completion, 112);
  const auto& fitted = Run("proc merlin data=short; model y = x1(114,3); run;");
  EXPECT_EQ(FirstError(fitted), "");
  EXPECT_EQ(fitted.completion, 0);
  EXPECT_EQ(Named(fitted, "ParameterEstimates").size(), 1u);
}

// A refused model fails alone: the next model of the step is fitted, and
// the step ends with a warning rather than 112.
TEST_F(PdlSampleSupport, RefusedModelLeavesTheNextOneFitted) {
  const auto& step = Run(
      "proc merlin data=short; model y = x1(10000,3);\n"
      "  model y = x1(4,2); output out=resid r=r; run;");
  EXPECT_NE(FirstError(step).find("The distributed lag x1(10000) asks"), std::string::npos);
  EXPECT_EQ(step.completion, 4);
  EXPECT_EQ(Named(step, "ParameterEstimates").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(directory_ / "resid.csv"));
}

TEST_F(PdlSampleSupport, LongLagTheRowsSupportMatchesTheAlmonLeastSquaresFit) {
  const auto& step = Run("proc merlin data=long; model y = x1(500,3); run;");
  ASSERT_EQ(step.completion, 0) << FirstError(step);
  const LeastSquaresAnswer almon = SolveLeastSquares(AlmonDesign(long_, kLongLag, kAlmonDegree));

  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 1u);
  const nuvhost::OutputItem& table = *lag_tables[0];
  ASSERT_EQ(table.rows.size(), At(kLongLag + 1));
  const std::size_t variable = Column(table, "Variable");
  const std::size_t estimate = Column(table, "Estimate");
  double largest = 0.0;
  std::vector<double> expected;
  for (int k = 0; k <= kLongLag; ++k) {
    double beta = 0.0;
    for (int j = 0; j <= kAlmonDegree; ++j) beta += almon.b[At(1 + j)] * std::pow(double(k) / kLongLag, j);
    expected.push_back(beta);
    largest = std::max(largest, std::fabs(beta));
  }
  for (int k = 0; k <= kLongLag; ++k) {
    SCOPED_TRACE("lag " + std::to_string(k));
    EXPECT_EQ(table.rows[At(k)][variable].text, "x1(" + std::to_string(k) + ")");
    EXPECT_NEAR(table.rows[At(k)][estimate].number, expected[At(k)], 1e-8 * largest);
  }

  const auto summaries = Named(step, "FitSummary");
  ASSERT_FALSE(summaries.empty());
  const nuvhost::FactoidEntry* sse = Entry(*summaries[0], kSseEntry);
  const nuvhost::FactoidEntry* dfe = Entry(*summaries[0], kDfeEntry);
  ASSERT_NE(sse, nullptr);
  ASSERT_NE(dfe, nullptr);
  EXPECT_NEAR(sse->value.number, almon.sse, 1e-9 * almon.sse);
  EXPECT_EQ(dfe->value.integer, kLongRows - kLongLag - (kAlmonDegree + 2));
}

}  // namespace
