// The result tables of the Yule-Walker step, read back from the host's
// output document.
#include "tables/ar_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design/name_hash.h"
#include "estimation/ar_yule_walker.h"
#include "tests/estimation/ar_oracle.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

// BuildCorrGraphBar fills a plain char array, so the string is built from the array's whole size
// and no terminating zero is needed. Comparing the result with a 43-character string therefore
// checks the bar's length as well as its stars.
std::string Bar(double r) {
  char bar[kCorrGraphBarLength];
  BuildCorrGraphBar(r, bar);
  return std::string(bar, sizeof bar);
}

// Bars built by hand from the rule: stars between the centre (21) and
// trunc(20 r + 21.5).
TEST(CorrGraphBar, HandBuiltBars) {
  // Borders stand at 0, 21 and 42, which leaves 1..20 for negative correlations and 22..41 for
  // positive ones.
  const std::string empty = "|" + std::string(20, ' ') + "|" + std::string(20, ' ') + "|";
  EXPECT_EQ(Bar(0.0), empty);
  // 20 * 0.05 + 21.5 = 22.5 truncates to 22, so one star stands right of the centre; -0.05 gives
  // 20.5, hence 20, one star left of it. The added 21.5 is the centre plus a half, which makes the
  // truncation round to the nearest position.
  std::string one_right = empty;
  one_right[22] = '*';
  EXPECT_EQ(Bar(0.05), one_right);
  std::string one_left = empty;
  one_left[20] = '*';
  EXPECT_EQ(Bar(-0.05), one_left);
  // r = 1 gives trunc(41.5) = 41 and r = -1 gives trunc(1.5) = 1, so a full bar on either side
  // stops just inside its border.
  std::string full_right = empty;
  for (int k = 22; k <= 41; ++k) full_right[static_cast<std::size_t>(k)] = '*';
  EXPECT_EQ(Bar(1.0), full_right);
  std::string full_left = empty;
  for (int k = 1; k <= 20; ++k) full_left[static_cast<std::size_t>(k)] = '*';
  EXPECT_EQ(Bar(-1.0), full_left);
  // An estimate slightly above 1 is not clipped to the frame: 20 * 1.03 + 21.5 = 42.1 truncates to
  // 42, and the star replaces the right border.
  std::string over = full_right;
  over[42] = '*';
  EXPECT_EQ(Bar(1.03), over);
}

TEST(OrdinalSuffix, EnglishEndings) {
  // 11, 12, 13 and 111 take "th" although their last digits are 1, 2 and 3, while 21, 22, 23 and
  // 101 follow the last digit again. A rule that looked at n % 10 alone would fail on the first
  // group.
  const std::vector<std::pair<int, std::string>> cases = {{1, "st"},  {2, "nd"},  {3, "rd"},   {4, "th"},
                                                          {11, "th"}, {12, "th"}, {13, "th"},  {21, "st"},
                                                          {22, "nd"}, {23, "rd"}, {101, "st"}, {111, "th"}};
  for (const auto& [n, text] : cases) {
    // The two letters come without a terminating zero, so the string below is given its length.
    char suffix[2];
    FormatOrdinalSuffix(n, suffix);
    EXPECT_EQ(std::string(suffix, 2), text) << n;
  }
}

class ArTablesTest : public TablesTest {};

// One Yule-Walker step over lags 1 to 3 of 10 observations of a regression
// with 2 parameters, from the lag sums S_0..S_3 (pair counts 10, 9, 8, 7):
// its result and the AR coefficients it set.
struct ThreeLagFit {
  YuleWalkerResult result;
  // Sized for the three lags before the step runs, because YuleWalkerStep is handed this vector to
  // fill.
  std::vector<double> coefficients = std::vector<double>(3, 0.0);
};

ThreeLagFit ThreeLagStep(const std::vector<double>& sums) {
  // A lag k leaves 10 - k pairs among 10 observations. The error degrees of freedom below are
  // likewise the 10 observations less the 2 regression parameters.
  const std::vector<std::int32_t> pairs = {10, 9, 8, 7};
  YuleWalkerInput input;
  input.lag_sums = sums;
  input.pair_counts = pairs;
  input.observations = 10;
  input.regression_parameters = 2;
  input.error_df = 8;
  std::vector<int> lags = {1, 2, 3};
  ThreeLagFit fit;
  YuleWalkerStep(input, lags, fit.coefficients, fit.result);
  return fit;
}

TEST_F(ArTablesTest, CorrGraphRowsAndNoTableWithoutLags) {
  // Correlations that hold lag 0 alone must write no table. The single table expected after the
  // second call confirms again that this one added nothing.
  WriteCorrGraph(run().manager, 2.0, std::vector<double>{1.0});
  EXPECT_TRUE(Named("CorrGraph").empty());
  const std::vector<double> r = {1.0, 0.5, -0.25};
  WriteCorrGraph(run().manager, 2.0, r);
  const auto tables = Named("CorrGraph");
  ASSERT_EQ(tables.size(), 1u);
  const auto& table = *tables[0];
  EXPECT_EQ(table.template_path, "fyn.kestrel.CorrGraph");
  ASSERT_EQ(table.rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(table.rows[k][0].integer, static_cast<std::int64_t>(k));
    // The autocovariance column is the correlation times the gamma0 of 2.0 passed in, so the rows
    // show 2, 1 and -0.5.
    EXPECT_DOUBLE_EQ(table.rows[k][1].number, 2.0 * r[k]);
    EXPECT_DOUBLE_EQ(table.rows[k][2].number, r[k]);
  }
  // r = 0.5: trunc(31.5) = 31, stars at 22..31.
  std::string expected = "|" + std::string(20, ' ') + "|" + std::string(10, '*') + std::string(10, ' ') + "|";
  EXPECT_EQ(table.rows[1][3].text, expected);
}

TEST_F(ArTablesTest, PreliminaryEstimatesWithInfiniteAndMissingTValues) {
  const std::vector<int> lags = {1, 2, 3, 4};
  const std::vector<double> estimates = {-0.6, 0.2, -0.1, 0.3};
  // The four errors cover the four outcomes of the t value: an ordinary quotient, a positive and a
  // negative estimate over an error of 0, and a missing error.
  const std::vector<double> errors = {0.2, 0.0, 0.0, nuv::kOrdinaryMissing};
  WritePreliminaryEstimates(run().manager, 1.5, lags, estimates, errors);
  const auto factoids = Named("PreMSE");
  ASSERT_EQ(factoids.size(), 1u);
  ASSERT_EQ(factoids[0]->entries.size(), 1u);
  EXPECT_DOUBLE_EQ(factoids[0]->entries[0].value.number, 1.5);
  const auto& table = *Named("ARParameterEstimates").at(0);
  ASSERT_EQ(table.rows.size(), 4u);
  EXPECT_EQ(table.columns.size(), 4u);  // no p-value column
  EXPECT_DOUBLE_EQ(table.rows[0][3].number, -3.0);
  EXPECT_TRUE(IsMissingCell(table.rows[1][3], 'I'));
  EXPECT_TRUE(IsMissingCell(table.rows[2][3], 'M'));
  EXPECT_TRUE(IsMissingCell(table.rows[3][3]));
}

// An AR coefficient of 0 is -0 in the module's sign: the row shows 0 and a
// t value of +0.
TEST_F(ArTablesTest, ZeroEstimateHasNoNegativeSign) {
  const std::vector<int> lags = {1};
  const std::vector<double> estimates = {-0.0};
  const std::vector<double> errors = {0.25};
  WritePreliminaryEstimates(run().manager, 1.0, lags, estimates, errors);
  const auto& table = *Named("ARParameterEstimates").at(0);
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0][1].number, 0.0);
  // -0.0 == 0.0 holds in floating point, so the equality above would pass for either zero; the
  // sign bit is what tells them apart.
  EXPECT_FALSE(std::signbit(table.rows[0][1].number));
  EXPECT_EQ(table.rows[0][3].number, 0.0);
  EXPECT_FALSE(std::signbit(table.rows[0][3].number));
}

TEST_F(ArTablesTest, ExpectedAutocorrelationsOfSubsetLags) {
  // Full lag sets print nothing unless asked for.
  EXPECT_EQ(WriteExpectedAutocorrelations(run().manager, std::vector<int>{1, 2, 3},
                                          std::vector<double>{-0.5, 0.1, 0.05}, false),
            0);
  EXPECT_TRUE(Named("ExpAutocorr").empty());
  // Lags 1 and 4 leave a gap, so the table appears even though the last argument does not ask for
  // it. It runs from lag 0 to the largest lag, 4, which makes five rows, including the lags 2 and
  // 3 that the model leaves out.
  const std::vector<int> lags = {1, 4};
  const std::vector<double> phi = {-0.5, 0.3};
  ASSERT_EQ(WriteExpectedAutocorrelations(run().manager, lags, phi, false), 0);
  const auto& table = *Named("ExpAutocorr").at(0);
  ASSERT_EQ(table.rows.size(), 5u);
  // The oracle returns autocovariances; dividing by the one at lag 0 puts them on the scale of the
  // table.
  const auto g = ar_oracle::Autocovariances(lags, phi, 5);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(table.rows[k][1].number, g[k] / g[0], 1e-12);
}

TEST_F(ArTablesTest, FirstOrderExpectedAutocorrelationsArePowers) {
  const double a = -0.6;
  // Lag 1 alone is a full lag set, so the last argument has to be true for the table to appear.
  ASSERT_EQ(WriteExpectedAutocorrelations(run().manager, std::vector<int>{1}, std::vector<double>{a}, true),
            0);
  const auto& table = *Named("ExpAutocorr").at(0);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_DOUBLE_EQ(table.rows[0][1].number, 1.0);
  // The module's coefficients have the opposite sign to the usual autoregression, so a = -0.6
  // means a lag-1 autocorrelation of +0.6.
  EXPECT_NEAR(table.rows[1][1].number, -a, 1e-15);
}

TEST_F(ArTablesTest, NonStationaryEstimatesGiveOnlyTheNote) {
  // In the module's sign these are y(t) = 1.2 y(t-1) - 0.5 y(t-4) + e(t). The polynomial 1 - 1.2 z
  // + 0.5 z^4 has a complex pair of roots of modulus about 0.94, inside the unit circle, so the
  // process has no stationary autocovariances to show. The return value 1 reports this.
  EXPECT_EQ(WriteExpectedAutocorrelations(run().manager, std::vector<int>{1, 4},
                                          std::vector<double>{-1.2, 0.5}, false),
            1);
  EXPECT_TRUE(Named("ExpAutocorr").empty());
  bool note = false;
  // The note is looked up by its kind, so the test does not depend on its name or wording.
  for (const auto& item : Items()) note = note || item.kind == nuvhost::OutputKind::Note;
  EXPECT_TRUE(note);
}

TEST_F(ArTablesTest, PartialAutocorrelationAndBackStepRows) {
  // Both writers receive finished rows, so the test compares cells with the values passed in and
  // computes no statistic.
  const std::vector<PartialAutocorrelationRow> partials = {{1, 0.6}, {2, -0.1}};
  WritePartialAutocorrelationTable(run().manager, partials);
  const std::vector<BackStepRow> removed = {{3, 0.01, 0.2, 0.84}};
  WriteBackStepTable(run().manager, removed);
  const auto& partial = *Named("PartialAutoCorr").at(0);
  ASSERT_EQ(partial.rows.size(), 2u);
  EXPECT_EQ(partial.rows[1][0].integer, 2);
  EXPECT_DOUBLE_EQ(partial.rows[1][1].number, -0.1);
  const auto& back = *Named("BackStep").at(0);
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_EQ(back.rows[0][0].integer, 3);
  EXPECT_DOUBLE_EQ(back.rows[0][3].number, 0.84);
}

}  // namespace
}  // namespace kestrel::tables_test

namespace kestrel::tables_test {
namespace {

// The step's tables in their order, with the partial autocorrelations of
// lags 1..3 checked against the Durbin-Levinson recursion done here.
TEST_F(ArTablesTest, YuleWalkerStepTablesInOrder) {
  const std::vector<double> sums = {10.0, 6.0, 2.0, 1.0};
  // N_k + k = 10: r_k = S_k / S_0
  const ThreeLagFit fit = ThreeLagStep(sums);
  const YuleWalkerResult& result = fit.result;
  const std::vector<double>& coefficients = fit.coefficients;
  ASSERT_EQ(result.step_status, 0);
  // CorrGraph, PreMSE and the estimates appear without a request of their own. The second flag
  // brings Coefficients, and also ExpAutocorr, which a full lag set would otherwise leave out.
  YuleWalkerReportOptions options;
  options.partial = true;
  options.all_or_coef = true;
  Findings findings;
  EXPECT_EQ(ReportYuleWalkerStep(run().manager, options, result, findings), 0);
  EXPECT_TRUE(findings.Empty());
  std::vector<std::string> names;
  for (const auto& item : Items()) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"CorrGraph", "PartialAutoCorr", "PreMSE", "ARParameterEstimates",
                                             "ExpAutocorr", "Coefficients"}));
  // Durbin-Levinson on r = (1, 0.6, 0.2, 0.1).
  const double r[] = {1.0, 0.6, 0.2, 0.1};
  // phi holds the coefficients of the current order and v the error variance relative to gamma0;
  // order 1 gives 0.6 and 1 - 0.36 = 0.64.
  std::vector<double> phi = {r[1]};
  std::vector<double> pacf = {r[1]};
  double v = 1.0 - r[1] * r[1];
  // Order 2: q = (0.2 - 0.6 * 0.6) / 0.64 = -0.25, phi becomes (0.75, -0.25) and v 0.6. Order 3: q
  // = (0.1 - 0.15 + 0.15) / 0.6 = 1/6, phi becomes about (0.792, -0.375, 0.167) and v about 0.583.
  // Each q is the partial autocorrelation at its lag.
  for (int k = 2; k <= 3; ++k) {
    double num = r[k];
    for (int j = 1; j < k; ++j) num -= phi[static_cast<std::size_t>(j - 1)] * r[k - j];
    const double q = num / v;
    // A separate vector is needed because each new coefficient combines phi from both ends;
    // updating in place would read values already replaced.
    std::vector<double> next(static_cast<std::size_t>(k));
    for (int j = 1; j < k; ++j) {
      next[static_cast<std::size_t>(j - 1)] = phi[static_cast<std::size_t>(j - 1)] -
                                              q * phi[static_cast<std::size_t>(k - j - 1)];
    }
    next[static_cast<std::size_t>(k - 1)] = q;
    phi = next;
    v *= 1.0 - q * q;
    pacf.push_back(q);
  }
  const auto& partial = *Named("PartialAutoCorr").at(0);
  ASSERT_EQ(partial.rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(partial.rows[k][1].number, pacf[k], 1e-12);
  // The estimates are minus the order-3 coefficients; PreMSE is gamma0 v.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(coefficients[k], -phi[k], 1e-12);
  // gamma0 is S_0 / 10 = 1 here, so PreMSE equals v, about 0.583.
  EXPECT_NEAR(Named("PreMSE").at(0)->entries[0].value.number, 1.0 * v, 1e-12);
}

}  // namespace
}  // namespace kestrel::tables_test

namespace kestrel::tables_test {
namespace {

// With ALL: L L' is the autocovariance matrix of the AR(2) process (from its
// defining equations), L times Coefficients is the identity, and the
// determinant factor is the product of L's diagonal.
TEST_F(ArTablesTest, CholeskyFactorAndCoefficients) {
  const std::vector<int> lags = {1, 2};
  const std::vector<double> phi = {-0.6, 0.3};
  double factor = 0.0;
  ASSERT_EQ(WriteArTransformationMatrices(run().manager, lags, phi, true, 1e-12, factor), 0);
  const auto& l = *Named("CholeskyFactor").at(0);
  const auto& c = *Named("Coefficients").at(0);
  EXPECT_EQ(l.shape, "lb");
  ASSERT_EQ(l.rows.size(), 2u);
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(l.row_names.size(), 2u);
  // Both matrices are lower triangular, so the products take 0 above the diagonal instead of
  // reading those cells.
  auto at = [](const nuvhost::OutputItem& m, std::size_t i, std::size_t j) {
    return j <= i ? m.rows[i][j].number : 0.0;
  };
  const auto g = ar_oracle::Autocovariances(lags, phi, 2);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      double llt = 0.0, lc = 0.0;
      for (std::size_t k = 0; k < 2; ++k) {
        llt += at(l, i, k) * at(l, j, k);
        lc += at(l, i, k) * at(c, k, j);
      }
      // The index is |i - j|, chosen by comparison because the subtraction of unsigned values
      // would wrap round.
      EXPECT_NEAR(llt, g[i > j ? i - j : j - i], 1e-12);
      EXPECT_NEAR(lc, i == j ? 1.0 : 0.0, 1e-12);
    }
  }
  // The determinant of L L' is the square of the product of L's diagonal; for two lags it is g0 *
  // g0 - g1 * g1.
  EXPECT_NEAR(factor * factor, g[0] * g[0] - g[1] * g[1], 1e-12);
}

}  // namespace
}  // namespace kestrel::tables_test

namespace kestrel::tables_test {
namespace {

// GammaInverse is the inverse of the lags' autocovariance matrix gamma0 R;
// ALL adds the transformation matrices after ExpAutocorr.
TEST_F(ArTablesTest, GammaInverseAndTransformationMatricesOfTheStep) {
  const std::vector<double> sums = {20.0, 12.0, 4.0, 2.0};  // gamma0 = 2, r = (1, 0.6, 0.2, 0.1)
  const YuleWalkerResult result = ThreeLagStep(sums).result;
  std::vector<std::string> texts = {"AR1", "AR2", "AR3"};
  std::vector<NameBuffer> names;
  // Each NameBuffer points at the characters of a string in texts, so the loop takes references
  // and texts must stay unchanged until the report is written.
  for (auto& t : texts) names.push_back(NameBuffer{3, 3, t.data()});
  YuleWalkerReportOptions options;
  options.gamma_inverse = true;
  options.all_or_coef = true;
  options.all = true;
  options.ar_names = names.data();
  double factor = 0.0;
  Findings findings;
  EXPECT_EQ(ReportYuleWalkerStep(run().manager, options, result, findings, &factor), 0);
  EXPECT_TRUE(findings.Empty());
  const auto& inverse = *Named("GammaInverse").at(0);
  EXPECT_EQ(inverse.row_names, (std::vector<std::string>{"AR1", "AR2", "AR3"}));
  const double r[] = {1.0, 0.6, 0.2, 0.1};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      // Row i of the table times column j of gamma0 R, with gamma0 = 20 / 10 = 2, must give the
      // identity. This checks the inverse without computing a second one.
      double product = 0.0;
      for (std::size_t k = 0; k < 3; ++k)
        product += inverse.rows[i][k].number * 2.0 * r[k > j ? k - j : j - k];
      EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-12);
    }
  }
  EXPECT_EQ(Named("CholeskyFactor").size(), 1u);
  EXPECT_EQ(Named("Coefficients").size(), 1u);
  EXPECT_GT(factor, 0.0);
}

// The same lags in units where gamma0 is 2e-309 (a response near 1e-154):
// elements of R^-1 / gamma0 beyond the range of double are missing, the
// others are those of R^-1 / gamma0.
TEST_F(ArTablesTest, GammaInverseBeyondTheRangeOfDoubleIsMissing) {
  // 1e-309 lies below the smallest normal double, so the sums are subnormal and carry fewer
  // digits. Their ratios stay near 0.6, 0.2 and 0.1, so the step itself still works; the overflow
  // comes when the inverse is divided by gamma0.
  constexpr double kUnits = 1e-309;
  const std::vector<double> sums = {20.0 * kUnits, 12.0 * kUnits, 4.0 * kUnits, 2.0 * kUnits};
  const YuleWalkerResult result = ThreeLagStep(sums).result;
  std::vector<std::string> texts = {"AR1", "AR2", "AR3"};
  std::vector<NameBuffer> names;
  for (auto& t : texts) names.push_back(NameBuffer{3, 3, t.data()});
  YuleWalkerReportOptions options;
  options.gamma_inverse = true;
  options.ar_names = names.data();
  double factor = 0.0;
  Findings findings;
  EXPECT_EQ(ReportYuleWalkerStep(run().manager, options, result, findings, &factor), 0);
  const auto& inverse = *Named("GammaInverse").at(0);
  // The determinant of R is 0.384, so its inverse starts with 0.64 / 0.384 = 1.67, and 1.67 /
  // 2e-309 is about 8.3e308.
  int missing = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      const auto& cell = inverse.rows[i][j];
      // R^-1 of r = (1, 0.6, 0.2) has diagonal entries above 1, whose
      // quotient by 2e-309 is beyond 1.8e308.
      if (cell.kind == nuvhost::CellKind::Missing) {
        ++missing;
        continue;
      }
      // A cell that is not missing has to hold a finite number, so an infinity written as an
      // ordinary number fails the test.
      ASSERT_EQ(cell.kind, nuvhost::CellKind::Number);
      EXPECT_TRUE(std::isfinite(cell.number)) << i << " " << j;
    }
  }
  EXPECT_GT(missing, 0);
}

TEST_F(ArTablesTest, IterationGroupHoldsTheSseFactoid) {
  WriteYuleWalkerIteration(run().manager, 3, 12.5);
  const auto factoids = Named("YWIterSSE");
  ASSERT_EQ(factoids.size(), 1u);
  // The next line indexes with size() - 2, which would wrap round for a shorter path. The group is
  // the element before the last one.
  ASSERT_GE(factoids[0]->path.size(), 2u);
  EXPECT_EQ(factoids[0]->path[factoids[0]->path.size() - 2], "Iteration3");
  ASSERT_EQ(factoids[0]->entries.size(), 2u);
  EXPECT_EQ(factoids[0]->entries[0].value.integer, 3);
  EXPECT_DOUBLE_EQ(factoids[0]->entries[1].value.number, 12.5);
}

}  // namespace
}  // namespace kestrel::tables_test
