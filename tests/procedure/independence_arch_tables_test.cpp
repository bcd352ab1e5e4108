// The independence and ARCH tables end to end through the real host: a
// PROC KESTREL step with ARCHTEST=(ALL), BDS, RUNS, TP and VNRRANK, its
// numbers checked against the definitions evaluated here on the data the
// test wrote (the OLS residuals from LAPACK), p-values from Boost.Math, and
// with PVALUE=SIM the host's qzdist distribution functions.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/extensions/qzdist/bds_distribution.h"
#include "host/extensions/qzdist/rank_von_neumann_distribution.h"
#include "host/output/output_document.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/independence_oracles.h"
#include "tests/support/program_fixture.h"

namespace {

namespace oracle = independence_oracle;
using testing_support::ExactNumber;

// The ARCH table has one row per order from 1 to 12. The oracles are asked for the same count, so
// element k - 1 of each result belongs to order k.
constexpr int kArchOrders = 12;

// The complement evaluates the upper tail directly, where 1 - cdf would lose the digits of a small
// p-value. The sign of z does not matter: 1.96 and -1.96 both give about 0.05, and 0 gives 1.
double TwoSidedNormal(double z) {
  return 2 * boost::math::cdf(boost::math::complement(boost::math::normal(), std::fabs(z)));
}
double ChiSquareTail(double q, int df) {
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), q));
}
// Doubles the smaller tail of a distribution function value, so the distribution need not be
// symmetric: f = 0.97 and f = 0.03 both give 0.06, and f = 0.5 gives 1.
double TwoSidedFromDistribution(double f) { return f >= 0.5 ? 2 * (1 - f) : 2 * f; }

// Parallel series: element t of x and of y form one row, so both must have the same length.
struct Data {
  std::vector<double> x, y;
};

// y = 1 + 2x + e with ARCH(1) errors.
Data Simulate(int n, unsigned seed) {
  // A fixed seed repeats the data from run to run. The expected values are computed from the same
  // data, so no expected statistic is tied to a particular sequence of draws.
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Data d;
  double e = 0;
  for (int t = 0; t < n; ++t) {
    const double x = 3 + normal(engine);
    // The e on the right is still the error of the row before: after an error of 1 the variance is
    // 0.3 + 0.6 = 0.9. The first row starts from e = 0 and has variance 0.3.
    e = normal(engine) * std::sqrt(0.3 + 0.6 * e * e);
    d.x.push_back(x);
    d.y.push_back(1 + 2 * x + e);
  }
  return d;
}

// Residuals of y on an intercept and x, solved apart from the procedure so that the ARCH checks do
// not rest on its own fit. The design is filled row by row as (1, x), which must agree with
// columns = 2.
std::vector<double> OlsResiduals(const Data& d) {
  estimation_test::Design design;
  design.rows = static_cast<int>(d.y.size());
  design.columns = 2;
  for (std::size_t t = 0; t < d.y.size(); ++t) {
    design.x.push_back(1);
    design.x.push_back(d.x[t]);
  }
  design.y = d.y;
  return estimation_test::SolveLeastSquares(design).residuals;
}

// Uses the divisor n - 1 and so needs at least two values. The tests multiply the result by 1.5 to
// get the distance for the BDS oracle.
double SampleSd(const std::vector<double>& x) {
  const double mean = oracle::Mean(x);
  double sum = 0;
  for (const double v : x) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(x.size() - 1));
}

class IndependenceArchTables : public testing_support::ProgramTest {
 protected:
  IndependenceArchTables() : ProgramTest("independence_arch") {}

  // Replaces the file of an earlier call, so one test can try several samples. The stream closes
  // on return, which puts the rows on disk before a step reads them.
  void Write(const Data& d) {
    std::ofstream csv(directory_ / "ind.csv");
    csv << "x,y\n";
    for (std::size_t t = 0; t < d.y.size(); ++t)
      csv << ExactNumber(d.x[t]) << ',' << ExactNumber(d.y[t]) << '\n';
  }

  const nuvhost::StepRecord& RunModel(const std::string& options) {
    return Run("proc kestrel data=ind optimizer=nlp; model y = x / " + options + "; run;");
  }

  // A missing or repeated table is recorded as a failure without ending the test, since a function
  // that returns a value cannot use ASSERT. The static empty item keeps the returned reference
  // valid when nothing was found; with duplicates the first is returned.
  static const nuvhost::OutputItem& Only(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    static const nuvhost::OutputItem empty;
    return found.empty() ? empty : *found.front();
  }
  // Reads the floating-point member only; the tests compare integer columns such as M and Order
  // through `integer`. A row that is not there throws instead of reading past the end.
  static double Cell(const nuvhost::OutputItem& table, std::size_t row, const std::string& column) {
    return table.rows.at(row).at(Column(table, column)).number;
  }
  // Both texts must stand in the same log line; an option named in one line and "not available" in
  // another do not count.
  static bool AnyNoteNaming(const nuvhost::StepRecord& step, const std::string& text) {
    for (const auto& line : step.log) {
      if (line.text.find(text) != std::string::npos && line.text.find("not available") != std::string::npos)
        return true;
    }
    return false;
  }
};

TEST_F(IndependenceArchTables, EveryTableMatchesTheDefinitions) {
  const Data d = Simulate(80, 5);
  Write(d);
  const auto& step = RunModel("archtest=(all) bds=(m=4) runs tp vnrrank");
  EXPECT_EQ(step.completion, 0);
  for (const char* option : {"ARCHTEST", "BDS", "RUNS", "TP", "VNRRANK"})
    EXPECT_FALSE(AnyNoteNaming(step, option));

  // The independence tests take the response by default (Z=Y).
  const nuvhost::OutputItem& bds = Only(step, "BDSTest");
  // The oracle's first element is for m = 2, so m=4 gives three values and table row e holds
  // dimension e + 2.
  const std::vector<double> w = oracle::BdsStatistics(d.y, 1.5 * SampleSd(d.y), 4);
  ASSERT_EQ(bds.rows.size(), 3u);
  for (std::size_t e = 0; e < 3; ++e) {
    EXPECT_EQ(bds.rows[e][Column(bds, "M")].integer, static_cast<int>(e) + 2);
    EXPECT_DOUBLE_EQ(Cell(bds, e, "D"), 1.5);
    // The added 1 keeps the tolerance usable near zero: it is about 1e-9 for a tiny statistic and
    // 1e-7 for one of 99.
    EXPECT_NEAR(Cell(bds, e, "Stat"), w[e], 1e-9 * (1 + std::fabs(w[e])));
    EXPECT_NEAR(Cell(bds, e, "PValue"), TwoSidedNormal(w[e]), 1e-9);
  }
  const double vnr = oracle::RankVonNeumannZ(d.y);
  EXPECT_NEAR(Cell(Only(step, "VNRRankTest"), 0, "Stat"), vnr, 1e-10);
  EXPECT_NEAR(Cell(Only(step, "VNRRankTest"), 0, "Prob"), TwoSidedNormal(vnr), 1e-10);
  const double runs = oracle::RunsZ(d.y);
  EXPECT_NEAR(Cell(Only(step, "RunsTest"), 0, "Stat"), runs, 1e-10);
  EXPECT_NEAR(Cell(Only(step, "RunsTest"), 0, "Prob"), TwoSidedNormal(runs), 1e-10);
  const double tp = oracle::TurningPointZ(d.y);
  EXPECT_NEAR(Cell(Only(step, "TurningPointTest"), 0, "Stat"), tp, 1e-10);
  EXPECT_NEAR(Cell(Only(step, "TurningPointTest"), 0, "Prob"), TwoSidedNormal(tp), 1e-10);

  // The ARCH tests take the OLS residuals.
  const std::vector<double> e = OlsResiduals(d);
  const std::vector<double> q = oracle::ArchQ(e, kArchOrders);
  const std::vector<double> lk = oracle::LeeKing(e, kArchOrders);
  const std::vector<double> wl = oracle::WongLi(e, kArchOrders);
  const nuvhost::OutputItem& arch = Only(step, "ARCHTest");
  ASSERT_EQ(arch.rows.size(), static_cast<std::size_t>(kArchOrders));
  for (int k = 1; k <= kArchOrders; ++k) {
    SCOPED_TRACE("order " + std::to_string(k));
    const auto r = static_cast<std::size_t>(k - 1);
    // The LM oracle is called for each order separately, while the other three return all the
    // orders at once.
    const double lm = oracle::ArchLm(e, k);
    EXPECT_EQ(arch.rows[r][Column(arch, "Order")].integer, k);
    EXPECT_NEAR(Cell(arch, r, "Q"), q[r], 1e-8 * q[r]);
    EXPECT_NEAR(Cell(arch, r, "ProbQ"), ChiSquareTail(q[r], k), 1e-8);
    EXPECT_NEAR(Cell(arch, r, "LM"), lm, 1e-7 * lm);
    EXPECT_NEAR(Cell(arch, r, "ProbLM"), ChiSquareTail(lm, k), 1e-8);
    // LK can take either sign and is referred to the normal distribution, hence the 1 in its
    // tolerance. Q, LM and WL are compared relative to their size and use k degrees of freedom.
    EXPECT_NEAR(Cell(arch, r, "LK"), lk[r], 1e-8 * (1 + std::fabs(lk[r])));
    EXPECT_NEAR(Cell(arch, r, "ProbLK"), TwoSidedNormal(lk[r]), 1e-8);
    EXPECT_NEAR(Cell(arch, r, "WL"), wl[r], 1e-8 * wl[r]);
    EXPECT_NEAR(Cell(arch, r, "ProbWL"), ChiSquareTail(wl[r], k), 1e-8);
  }
}

TEST_F(IndependenceArchTables, SimulatedPValuesComeFromTheDistributionExtension) {
  const Data d = Simulate(60, 8);
  Write(d);
  const auto& step = RunModel("bds=(m=4, pvalue=sim) vnrrank=(pvalue=sim)");
  EXPECT_EQ(step.completion, 0);
  const nuvhost::OutputItem& vnr = Only(step, "VNRRankTest");
  const double z = oracle::RankVonNeumannZ(d.y);
  double f = 0;
  // A nonzero return ends the test, because f is shared by the calls below and could still hold an
  // earlier value.
  ASSERT_EQ(nuvhost::qzdist::RankVonNeumannDistribution(z, 60, &f), 0);
  EXPECT_NEAR(Cell(vnr, 0, "Stat"), z, 1e-10);
  EXPECT_NEAR(Cell(vnr, 0, "Prob"), TwoSidedFromDistribution(f), 1e-9);
  const nuvhost::OutputItem& bds = Only(step, "BDSTest");
  ASSERT_EQ(bds.rows.size(), 3u);
  for (std::size_t e = 0; e < 3; ++e) {
    // The statistic comes from the table, not the oracle, so this loop checks the p-value alone
    // and can use a tolerance of 1e-12. The arguments 1.5 and 60 must match the default distance
    // and the number of rows written.
    const double w = Cell(bds, e, "Stat");
    ASSERT_EQ(nuvhost::qzdist::BdsDistribution(w, 1.5, static_cast<std::int64_t>(e) + 2, 60, &f), 0);
    EXPECT_NEAR(Cell(bds, e, "PValue"), TwoSidedFromDistribution(f), 1e-12) << "m = " << e + 2;
  }
}

TEST_F(IndependenceArchTables, ArchTableNeedsThirteenObservations) {
  Write(Simulate(12, 3));
  EXPECT_TRUE(Named(RunModel("archtest"), "ARCHTest").empty());
  Write(Simulate(13, 3));
  const auto& step = RunModel("archtest");
  ASSERT_EQ(Named(step, "ARCHTest").size(), 1u);
  // Plain ARCHTEST leaves out the LK and WL columns that the test with (ALL) reads.
  EXPECT_EQ(Named(step, "ARCHTest")[0]->columns.size(), 5u);  // Order, Q, ProbQ, LM, ProbLM
}

TEST_F(IndependenceArchTables, LaterFitSeriesBelongToTheArFitOnly) {
  Write(Simulate(50, 4));
  // Without a later fit, BDS on the final residuals has no table.
  EXPECT_TRUE(Named(RunModel("bds=(m=2, z=r)"), "BDSTest").empty());
  // The same BDS option now yields a table, so its absence above came from the lack of a later
  // fit. ARCHTEST reports the OLS residuals and the AR fit in separate tables.
  const auto& step = Run(
      "proc kestrel data=ind optimizer=nlp; model y = x / nlag=1 bds=(m=2, z=r) archtest; run;");
  EXPECT_EQ(Named(step, "BDSTest").size(), 1u);
  EXPECT_EQ(Named(step, "ARCHTest").size(), 1u);
  EXPECT_EQ(Named(step, "ARCHTestAR").size(), 1u);
}

// A HETERO fit's summary tests the HETERO fit's own residuals (Z=R), also
// when the model is the only one of its step: y - b0 - b1 x with the
// estimates of its parameter table.
TEST_F(IndependenceArchTables, HeteroFitSummaryTestsItsOwnResiduals) {
  const Data d = Simulate(60, 6);
  Write(d);
  const auto& step = Run("proc kestrel data=ind; model y = x / bds=(m=3, z=r) runs=(z=r); hetero x; run;");
  EXPECT_EQ(step.completion, 0);
  const nuvhost::OutputItem* estimates = nullptr;
  for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
    // The step may show estimates of more than one fit; the path picks out the HETERO one, and the
    // last match is kept.
    if (std::ranges::find(table->path, "Hetero") != table->path.end()) estimates = table;
  }
  ASSERT_NE(estimates, nullptr);
  // Row 0 is the intercept and row 1 is x, the order in which the residuals below use them.
  const double b0 = Cell(*estimates, 0, "Estimate");
  const double b1 = Cell(*estimates, 1, "Estimate");
  std::vector<double> e;
  for (std::size_t t = 0; t < d.y.size(); ++t) e.push_back(d.y[t] - b0 - b1 * d.x[t]);

  const double runs = oracle::RunsZ(e);
  EXPECT_NEAR(Cell(Only(step, "RunsTest"), 0, "Stat"), runs, 1e-8);
  const nuvhost::OutputItem& bds = Only(step, "BDSTest");
  const std::vector<double> w = oracle::BdsStatistics(e, 1.5 * SampleSd(e), 3);
  ASSERT_EQ(bds.rows.size(), 2u);
  // Here m is the row index, so row 0 is dimension 2. The tolerance is wider than for the response
  // because these residuals are rebuilt from the reported estimates.
  for (std::size_t m = 0; m < 2; ++m) EXPECT_NEAR(Cell(bds, m, "Stat"), w[m], 1e-6 * (1 + std::fabs(w[m])));
}

}  // namespace
