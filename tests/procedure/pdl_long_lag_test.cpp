// Long distributed lags through the real host: on white noise no
// constructed column of x(80) is collinear, and the fit is the least-squares
// fit on the lag regressors built here, independently of the orthonormal
// basis the module works in. With the full degree the lag coefficients are
// the unrestricted regression on x_t .. x_(t-L); with a lower degree and
// both end restrictions they are (j + 1)(j - L - 1) q(j) with q of degree
// d - 2, a form that satisfies the restrictions by construction.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int kRows = 400;
constexpr int kSseEntry = 46;  // catalogue number of the fit summary's SSE

std::size_t At(int i) { return static_cast<std::size_t>(i); }

struct LongLagCase {
  const char* name;
  const char* term;  // the distributed lag as the MODEL statement writes it
  int lag;
  int degree;
  bool both_ends;
};

void PrintTo(const LongLagCase& c, std::ostream* out) { *out << c.name; }

class PdlLongLagData : public testing_support::ProgramTest {
 protected:
  PdlLongLagData() : ProgramTest("pdl_long_lag") {
    std::mt19937 generator(2024u);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "noise.csv");
    csv << "x,y\n";
    for (int t = 0; t < kRows; ++t) {
      x_.push_back(normal(generator));
      y_.push_back(normal(generator));
      csv << ExactNumber(x_.back()) << ',' << ExactNumber(y_.back()) << '\n';
    }
  }

  // Lag weight j of the oracle's k-th lag column: with the full degree
  // x_(t-k) itself; otherwise s^k on the scaled lag s = (j - L/2) / (L/2)
  // (well conditioned for a low degree), times (j + 1)(j - L - 1) / L^2
  // when both ends are restricted.
  static double LagWeight(const LongLagCase& c, int k, int j) {
    if (c.degree == c.lag && !c.both_ends) return j == k ? 1.0 : 0.0;
    const double half = 0.5 * c.lag;
    double weight = std::pow((j - half) / half, k);
    if (c.both_ends) weight *= (j + 1.0) * (j - c.lag - 1.0) / (c.lag * c.lag);
    return weight;
  }

  std::vector<double> x_, y_;
};

using PdlLongLagFirst = PdlLongLagData;

class PdlLongLag : public PdlLongLagData, public ::testing::WithParamInterface<LongLagCase> {
 protected:
  static int LagColumns(const LongLagCase& c) { return c.both_ends ? c.degree - 1 : c.degree + 1; }

  // [1, sum_j weight_k(j) x_(t-j) for each lag column] over the rows with
  // a full lag window.
  Design LagDesign(const LongLagCase& c) const {
    Design d;
    d.columns = 1 + LagColumns(c);
    for (int t = c.lag; t < kRows; ++t) {
      d.x.push_back(1.0);
      for (int k = 0; k < LagColumns(c); ++k) {
        double z = 0.0;
        for (int j = 0; j <= c.lag; ++j) z += LagWeight(c, k, j) * x_[At(t - j)];
        d.x.push_back(z);
      }
      d.y.push_back(y_[At(t)]);
      ++d.rows;
    }
    return d;
  }
};

TEST_P(PdlLongLag, EveryColumnStaysAndTheFitIsTheLeastSquaresFit) {
  const LongLagCase& c = GetParam();
  const auto& step = Run(std::string("proc merlin data=noise; model y = ") + c.term + "; run;");
  ASSERT_EQ(step.completion, 0);
  EXPECT_EQ(Log(step).find("not of full rank"), std::string::npos) << Log(step);

  // Every constructed column is estimated (DF 1): none was found collinear.
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 1u);
  const nuvhost::OutputItem& table = *estimates[0];
  ASSERT_EQ(table.rows.size(), At(c.degree + 2));
  const std::size_t df = Column(table, "DF");
  const std::size_t variable = Column(table, "Variable");
  for (int k = 0; k <= c.degree; ++k) {
    const auto& row = table.rows[At(k + 1)];
    EXPECT_EQ(row[variable].text, "x**" + std::to_string(k));
    // A column that only the end restrictions determine shows DF 1 too.
    EXPECT_EQ(row[df].number, 1) << row[variable].text;
  }

  const LeastSquaresAnswer oracle = SolveLeastSquares(LagDesign(c));
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto* sse = Entry(*summaries[0], kSseEntry);
  ASSERT_NE(sse, nullptr);
  EXPECT_NEAR(sse->value.number, oracle.sse, 1e-9 * oracle.sse);

  // The lag distribution: w_j = sum_k b_k weight_k(j).
  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 1u);
  const nuvhost::OutputItem& lags = *lag_tables[0];
  ASSERT_EQ(lags.rows.size(), At(c.lag + 1));
  const std::size_t estimate = Column(lags, "Estimate");
  double largest = 0.0;
  for (int j = 0; j <= c.lag; ++j) {
    double w = 0.0;
    for (int k = 0; k < LagColumns(c); ++k) w += oracle.b[At(1 + k)] * LagWeight(c, k, j);
    largest = std::max(largest, std::fabs(w));
  }
  for (int j = 0; j <= c.lag; ++j) {
    double w = 0.0;
    for (int k = 0; k < LagColumns(c); ++k) w += oracle.b[At(1 + k)] * LagWeight(c, k, j);
    EXPECT_EQ(lags.rows[At(j)][Column(lags, "Variable")].text, "x(" + std::to_string(j) + ")");
    EXPECT_NEAR(lags.rows[At(j)][estimate].number, w, 1e-7 * largest) << "lag " << j;
  }
  EXPECT_NEAR(table.rows[0][Column(table, "Estimate")].number, oracle.b[0], 1e-8);
}

// x(80,80,,first): the lag coefficients of a degree-80 polynomial on the 81
// lags are free, and its value at lag -1 is sum_j (-1)^j C(81, j + 1) w_j
// (the 81st difference of the polynomial vanishes), so the restriction
// ties the coefficients by that sum. The oracle solves it for the lag with
// the largest multiplier, m = 40, and regresses on the other 80 lags.
TEST_F(PdlLongLagFirst, FullDegreeWithTheFirstEndRestricted) {
  constexpr int kLag = 80, kTied = 40;
  const auto& step = Run("proc merlin data=noise; model y = x(80,80,,first); run;");
  ASSERT_EQ(step.completion, 0);
  std::vector<double> at_lag_before(kLag + 1);  // (-1)^j C(L + 1, j + 1)
  double binomial = 1.0;                        // C(L + 1, j + 1), built up from C(L + 1, 0)
  for (int j = 0; j <= kLag; ++j) {
    binomial = binomial * (kLag + 1 - j) / (j + 1);
    at_lag_before[At(j)] = (j % 2 == 0 ? 1.0 : -1.0) * binomial;
  }
  Design d;
  d.columns = 1 + kLag;
  for (int t = kLag; t < kRows; ++t) {
    d.x.push_back(1.0);
    for (int j = 0; j <= kLag; ++j) {
      if (j != kTied)
        d.x.push_back(x_[At(t - j)] - at_lag_before[At(j)] / at_lag_before[kTied] * x_[At(t - kTied)]);
    }
    d.y.push_back(y_[At(t)]);
    ++d.rows;
  }
  const LeastSquaresAnswer oracle = SolveLeastSquares(d);
  std::vector<double> w;
  double tied = 0.0;
  for (int j = 0, column = 1; j <= kLag; ++j) {
    if (j == kTied) {
      w.push_back(0.0);
      continue;
    }
    w.push_back(oracle.b[At(column++)]);
    tied -= at_lag_before[At(j)] / at_lag_before[kTied] * w.back();
  }
  w[kTied] = tied;

  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_NEAR(Entry(*summaries[0], kSseEntry)->value.number, oracle.sse, 1e-9 * oracle.sse);
  const nuvhost::OutputItem& lags = *Named(step, "LagDist").at(0);
  ASSERT_EQ(lags.rows.size(), At(kLag + 1));
  for (int j = 0; j <= kLag; ++j) {
    EXPECT_NEAR(lags.rows[At(j)][Column(lags, "Estimate")].number, w[At(j)], 1e-7) << "lag " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhiteNoise, PdlLongLag,
    ::testing::Values(LongLagCase{"lag80_full_degree", "x(80)", 80, 80, false},
                      LongLagCase{"lag80_degree12_both_ends", "x(80,12,,both)", 80, 12, true}),
    [](const ::testing::TestParamInfo<LongLagCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
