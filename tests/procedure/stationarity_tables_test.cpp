// The stationarity group of a model's first fit summary, end to end: the
// program's MODEL statement asks for the tests, the host prints the tables,
// and their numbers are checked against regressions built from the data
// here and fitted by LAPACK (Dickey-Fuller, Phillips-Perron, KPSS).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/diagnostics/unit_root_oracle.h"
#include "tests/support/program_fixture.h"

namespace kestrel {
namespace {

using testing_support::ExactNumber;
using unit_root_test::ArSeries;

constexpr int kRows = 90;
constexpr std::uint8_t kUnderscoreMissingTag = 0xD2;

class StationarityTables : public testing_support::ProgramTest {
 protected:
  StationarityTables() : ProgramTest("stationarity") {
    y_ = ArSeries(kRows, 0.9, 404, 0.5);
    x_ = ArSeries(kRows, 1.0, 405);
    std::ofstream csv(directory_ / "d.csv");
    csv << "x,y\n";
    for (int t = 0; t < kRows; ++t) {
      csv << ExactNumber(x_[static_cast<std::size_t>(t)]) << ','
          << ExactNumber(y_[static_cast<std::size_t>(t)]) << '\n';
    }
  }

  const nuvhost::OutputItem& Table(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return *found.at(0);
  }

  static double Number(const nuvhost::OutputItem& table, std::size_t row, std::size_t column) {
    return table.rows.at(row).at(column).number;
  }

  // eta of the residuals of y on [1][, x][, t] with a Bartlett long-run
  // variance of bandwidth b.
  double KpssByHand(bool with_x, bool trend, int b) {
    std::vector<double> design;
    const int p = 1 + (with_x ? 1 : 0) + (trend ? 1 : 0);
    for (int t = 0; t < kRows; ++t) {
      design.push_back(1.0);
      if (with_x) design.push_back(x_[static_cast<std::size_t>(t)]);
      if (trend) design.push_back(t + 1.0);
    }
    const auto fit = tables_test::FitOls(design, y_, p);
    double lrv = unit_root_test::Autocovariance(fit.residuals, 0);
    for (int j = 1; j <= b; ++j)
      lrv += 2.0 * (1.0 - j / (b + 1.0)) * unit_root_test::Autocovariance(fit.residuals, j);
    double s = 0, partial = 0;
    for (double e : fit.residuals) {
      partial += e;
      s += partial * partial;
    }
    return s / (static_cast<double>(kRows) * lrv);
  }

  std::vector<double> y_, x_;
};

TEST_F(StationarityTables, EveryTestOfASeriesPrintsItsTable) {
  const auto& step = Run(
      "proc kestrel data=d; model y = / stationarity=(adf=(0,1,2), phillips=(2,4), kpss, ers, np); run;");
  EXPECT_EQ(step.completion, 0);
  for (const auto& entry : step.log) {
    EXPECT_EQ(entry.text.find("not available yet"), std::string::npos) << entry.text;
  }

  const auto& adf = Table(step, "ADF");
  ASSERT_EQ(adf.rows.size(), 9u);
  const std::size_t tau = Column(adf, "Tau"), rho = Column(adf, "Rho"), f = Column(adf, "Fstat");
  const std::size_t type = Column(adf, "Type");
  EXPECT_EQ(adf.rows[0][type].text, "Zero Mean");
  EXPECT_EQ(adf.rows[1][type].text, "");
  EXPECT_EQ(adf.rows[3][type].text, "Single Mean");
  EXPECT_EQ(adf.rows[6][type].text, "Trend");
  const int lags[] = {0, 1, 2};
  for (int d = 0; d <= 2; ++d) {
    for (int j = 0; j < 3; ++j) {
      const auto oracle = unit_root_test::DickeyFullerByLapack(y_, d, lags[j]);
      const std::size_t row = static_cast<std::size_t>(3 * d + j);
      EXPECT_NEAR(Number(adf, row, tau), oracle.tau, 1e-7 * std::fabs(oracle.tau)) << row;
      EXPECT_NEAR(Number(adf, row, rho), oracle.rho, 1e-7 * std::fabs(oracle.rho)) << row;
      if (d == 0) {
        EXPECT_EQ(adf.rows[row][f].missing_tag, kUnderscoreMissingTag);
      } else {
        EXPECT_NEAR(Number(adf, row, f), oracle.f, 1e-7 * oracle.f) << row;
      }
    }
  }

  const auto& pp = Table(step, "PhilPerron");
  ASSERT_EQ(pp.rows.size(), 6u);
  const std::size_t z_tau = Column(pp, "Tau"), z_rho = Column(pp, "Rho");
  const int pp_lags[] = {2, 4};
  for (int d = 0; d <= 2; ++d) {
    for (int j = 0; j < 2; ++j) {
      const auto oracle = unit_root_test::PhillipsPerronByHand(y_, d, pp_lags[j]);
      const std::size_t row = static_cast<std::size_t>(2 * d + j);
      EXPECT_NEAR(Number(pp, row, z_rho), oracle.z_rho, 1e-7 * std::fabs(oracle.z_rho)) << row;
      EXPECT_NEAR(Number(pp, row, z_tau), oracle.z_tau, 1e-7 * std::fabs(oracle.z_tau)) << row;
    }
  }

  EXPECT_EQ(Table(step, "ERS").rows.size(), 2u);
  EXPECT_EQ(Table(step, "NgPerron").rows.size(), 12u);

  // KPSS: Schwert's default truncation trunc(12 (90/100)^(1/4)) = 11.
  const auto& kpss = Table(step, "KPSS");
  ASSERT_EQ(kpss.rows.size(), 2u);
  const std::size_t eta = Column(kpss, "Eta"), kpss_lags = Column(kpss, "Lags");
  EXPECT_EQ(kpss.rows[0][kpss_lags].integer, 11);
  EXPECT_NEAR(Number(kpss, 0, eta), KpssByHand(false, false, 11), 1e-9);
  EXPECT_NEAR(Number(kpss, 1, eta), KpssByHand(false, true, 11), 1e-9);
  const std::size_t prob = Column(kpss, "Prob");
  EXPECT_GT(Number(kpss, 0, prob), 0.0);
  EXPECT_LT(Number(kpss, 0, prob), 1.0);
}

TEST_F(StationarityTables, AModelWithRegressorsGetsTheCointegrationTables) {
  const auto& step = Run(
      "proc kestrel data=d; model y = x / stationarity=(adf=1, phillips=2, kpss=(kernel=nw lag=3)); run;");
  EXPECT_EQ(step.completion, 0);
  const auto& eg = Table(step, "EngleGranger");
  ASSERT_EQ(eg.rows.size(), 2u);
  const std::size_t type = Column(eg, "Type");
  EXPECT_EQ(eg.rows[0][type].text, "Single Mean");
  EXPECT_EQ(eg.rows[1][type].text, "Trend");
  // Single mean: y on 1, x by LAPACK, then the zero-mean Dickey-Fuller
  // regression with one lag of its residuals.
  std::vector<double> design;
  for (int t = 0; t < kRows; ++t) design.insert(design.end(), {1.0, x_[static_cast<std::size_t>(t)]});
  const auto cointegrating = tables_test::FitOls(design, y_, 2);
  const auto oracle = unit_root_test::DickeyFullerByLapack(cointegrating.residuals, 0, 1);
  EXPECT_NEAR(Number(eg, 0, Column(eg, "Tau")), oracle.tau, 1e-7 * std::fabs(oracle.tau));

  const auto& po = Table(step, "PhilOul");
  ASSERT_EQ(po.rows.size(), 1u);
  const auto po_oracle = unit_root_test::PhillipsPerronByHand(cointegrating.residuals, 0, 2);
  EXPECT_NEAR(Number(po, 0, Column(po, "Tau")), po_oracle.z_tau, 1e-7 * std::fabs(po_oracle.z_tau));
  EXPECT_TRUE(Named(step, "PhilPerron").empty());

  const auto& kpss = Table(step, "KPSS");
  ASSERT_EQ(kpss.rows.size(), 2u);
  EXPECT_EQ(kpss.rows[0][Column(kpss, "Lags")].integer, 3);
  EXPECT_NEAR(Number(kpss, 0, Column(kpss, "Eta")), KpssByHand(true, false, 3), 1e-9);
  EXPECT_NEAR(Number(kpss, 1, Column(kpss, "Eta")), KpssByHand(true, true, 3), 1e-9);
}

struct KpssBandwidthCase {
  std::string name;
  std::string option;  // the KPSS= option
  int used;            // the bandwidth the table shows
  bool replaced;       // message 328/502 expected
};

void PrintTo(const KpssBandwidthCase& c, std::ostream* out) { *out << c.name; }

// On 15 rows: a bandwidth of n - 1 or more makes the Bartlett long-run
// variance a fixed multiple of the partial-sum sum of squares (residuals
// with a mean sum to zero), so eta would not depend on the data. Such a
// bandwidth is replaced by Schwert's trunc(12 (15/100)^(1/4)) = 7 with
// message 328/502; n - 2 = 13 is still allowed.
class KpssBandwidthLimit : public testing_support::ProgramTest,
                           public ::testing::WithParamInterface<KpssBandwidthCase> {
 protected:
  KpssBandwidthLimit() : ProgramTest("kpss_bandwidth") {
    y_ = unit_root_test::ArSeries(kShortRows, 0.5, 77);
    std::ofstream csv(directory_ / "d.csv");
    csv << "y\n";
    for (double v : y_) csv << ExactNumber(v) << '\n';
  }
  static constexpr int kShortRows = 15;
  std::vector<double> y_;
};

TEST_P(KpssBandwidthLimit, BandwidthStaysBelowTheSampleLessOne) {
  const KpssBandwidthCase& c = GetParam();
  const auto& step = Run("proc kestrel data=d; model y = / stationarity=(kpss=(" + c.option + ")); run;");
  int replaced = 0;
  for (const auto& entry : step.log) replaced += entry.group == 328 && entry.number == 502;
  EXPECT_EQ(replaced > 0, c.replaced);
  const auto tables = Named(step, "KPSS");
  ASSERT_EQ(tables.size(), 1u);
  const auto& kpss = *tables[0];
  ASSERT_EQ(kpss.rows.size(), 2u);
  // Single mean: the residuals are y less its mean.
  double mean = 0;
  for (double v : y_) mean += v / kShortRows;
  std::vector<double> e;
  for (double v : y_) e.push_back(v - mean);
  double lrv = unit_root_test::Autocovariance(e, 0);
  for (int j = 1; j <= c.used; ++j)
    lrv += 2.0 * (1.0 - j / (c.used + 1.0)) * unit_root_test::Autocovariance(e, j);
  double partial = 0, sum = 0;
  for (double v : e) {
    partial += v;
    sum += partial * partial;
  }
  EXPECT_EQ(kpss.rows[0][Column(kpss, "Lags")].integer, c.used);
  EXPECT_NEAR(kpss.rows[0][Column(kpss, "Eta")].number, sum / (kShortRows * lrv), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    ShortSeries, KpssBandwidthLimit,
    ::testing::Values(KpssBandwidthCase{"LagFarBeyond", "kernel=nw lag=500", 7, true},
                      KpssBandwidthCase{"LagOfSampleLessOne", "kernel=nw lag=14", 7, true},
                      KpssBandwidthCase{"LagOfSampleLessTwo", "kernel=nw lag=13", 13, false}),
    [](const ::testing::TestParamInfo<KpssBandwidthCase>& case_info) { return case_info.param.name; });

// A response of zeros with no regressors and NOINT: the residuals are all
// 0 and have no long-run variance, so KPSS has no statistic: Eta is
// missing, not NaN.
TEST_F(StationarityTables, KpssOfResidualsThatAreAllZeroIsMissing) {
  std::ofstream csv(directory_ / "zeros.csv");
  csv << "y\n";
  for (int t = 0; t < 8; ++t) csv << "0\n";
  csv.close();
  const auto& step = Run("proc kestrel data=zeros; model y = / noint stationarity=(kpss); run;");
  const nuvhost::OutputItem& kpss = Table(step, "KPSS");
  ASSERT_FALSE(kpss.rows.empty());
  for (const auto& row : kpss.rows) {
    EXPECT_EQ(row[Column(kpss, "Eta")].kind, nuvhost::CellKind::Missing);
  }
}

}  // namespace
}  // namespace kestrel
