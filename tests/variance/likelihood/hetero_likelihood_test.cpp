// The HETERO likelihood against its definition (hetero_oracle.h): values,
// derivatives and row blocks, and the HETERO values the likelihood holds
// because the constant and earlier values explain them.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "distributions/safe_exp_pow.h"
#include "kernels/vector_kernels.h"
#include "tests/variance/counting_likelihood_model.h"
#include "tests/variance/hetero_module_rows.h"
#include "tests/variance/hetero_oracle.h"
#include "variance/hetero_dependence.h"
#include "variance/hetero_likelihood.h"
#include "variance/hetero_likelihood_model.h"
#include "variance/likelihood_objective.h"
#include "variance/likelihood_terms.h"

// The HETERO log-likelihood, fit statistics, gradient, outer-product matrix
// and score rows against the oracle written from the model's definition
// (hetero_oracle.h), for every link, NOCONST, XBETA, NOINT, CENTER and rows
// with missing values; then the points where an evaluation must fail.
namespace kestrel::hetero_likelihood_test {
namespace {

namespace ho = hetero_oracle;
using variance::HeteroLink;
using variance::HeteroModelSettings;

struct LikelihoodCase {
  std::string name;
  ho::Link link = ho::Link::kExp;
  bool noconst = false;
  bool xbeta = false;
  bool intercept = true;
  int missing_every = 0;
  double centre = 0;
  double z_shift = 0;
  std::vector<double> theta;  // b, sigma, eta
};

void PrintTo(const LikelihoodCase& c, std::ostream* os) { *os << c.name; }

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

using ho::ModuleRows;

HeteroModelSettings SettingsFor(const LikelihoodCase& c, const ho::Data& data) {
  HeteroModelSettings s;
  s.regression_count = data.k;
  s.hetero_count = data.m;
  s.link = static_cast<HeteroLink>(static_cast<int>(c.link));
  s.noconst = c.noconst;
  s.xbeta = c.xbeta;
  s.response_centre = c.centre;
  return s;
}

ho::Data DataFor(const LikelihoodCase& c, int count = 240) {
  ho::Data data = ho::HeteroscedasticData(count, 0.6, -0.4, 20261215, c.missing_every, c.intercept,
                                          c.z_shift);
  // Under XBETA the rows carry no HETERO values.
  return c.xbeta ? ho::WithoutHeteroValues(data) : data;
}

ho::Model OracleModel(const LikelihoodCase& c) { return ho::Model{c.link, c.noconst, c.xbeta, c.centre}; }

std::vector<LikelihoodCase> Cases() {
  return {
      {"ExpLink", ho::Link::kExp, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.6, -0.4}},
      {"ExpLinkMissingRows", ho::Link::kExp, false, false, true, 7, 0, 0, {0.9, 0.45, -0.6, 0.7, 0.5, 0.3}},
      {"ExpLinkNoint", ho::Link::kExp, false, false, false, 5, 0, 0, {0.6, -0.5, 1.1, 0.2, -0.3}},
      {"ExpLinkCentre", ho::Link::kExp, false, false, true, 0, 0.75, 0, {0.2, 0.5, -0.7, 0.9, 0.6, -0.4}},
      {"ExpLinkXbeta", ho::Link::kExp, false, true, true, 9, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.2}},
      {"SquareLink", ho::Link::kSquare, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.3, -0.2}},
      {"SquareLinkMissingRows",
       ho::Link::kSquare,
       false,
       false,
       true,
       6,
       0,
       0,
       {1.1, 0.4, -0.7, 0.6, 0.2, 0.1}},
      {"SquareLinkNoconst",
       ho::Link::kSquare,
       true,
       false,
       true,
       8,
       0,
       2.0,
       {1.0, 0.5, -0.7, 0.8, 0.8, 0.05}},
      {"SquareLinkXbeta", ho::Link::kSquare, false, true, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.1}},
      {"LinearLink", ho::Link::kLinear, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.3, 0.2}},
      {"LinearLinkMissingRows",
       ho::Link::kLinear,
       false,
       false,
       true,
       4,
       0,
       0,
       {0.8, 0.5, -0.6, 0.9, 0.4, 0.1}},
      {"LinearLinkNoconst",
       ho::Link::kLinear,
       true,
       false,
       true,
       0,
       0,
       2.0,
       {1.0, 0.5, -0.7, 0.8, 0.8, 0.05}},
      {"LinearLinkXbeta", ho::Link::kLinear, false, true, true, 7, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.1}},
      {"LinearLinkXbetaNoint", ho::Link::kLinear, false, true, false, 0, 0, 0, {0.5, -0.7, 0.9, 0.15}},
  };
}

class HeteroLikelihoodTest : public ::testing::TestWithParam<LikelihoodCase> {};

TEST_P(HeteroLikelihoodTest, LikelihoodAndStatisticsMatchTheDefinition) {
  const LikelihoodCase& c = GetParam();
  const ho::Data data = DataFor(c);
  const ModuleRows m = ho::ModuleRowsOf(data);
  const HeteroModelSettings s = SettingsFor(c, data);
  ASSERT_EQ(s.ParameterCount(), static_cast<std::int32_t>(c.theta.size()));
  const ho::Answer want = ho::LogLikelihood(OracleModel(c), data, c.theta);
  ASSERT_TRUE(want.ok);
  if (c.missing_every > 0) {
    ASSERT_LT(want.n, data.Count());
  }

  const variance::HeteroLikelihoodResult got = variance::EvaluateHeteroLikelihood(s, c.theta, m.rows, true);
  ASSERT_TRUE(got.ok);
  EXPECT_NEAR(got.log_likelihood, want.ll, 1e-11 * std::abs(want.ll));
  EXPECT_EQ(got.statistics.used, want.n);
  EXPECT_NEAR(got.statistics.sse, want.sse, 1e-11 * want.sse);
  EXPECT_NEAR(got.statistics.mse, want.sse / static_cast<double>(want.n), 1e-11 * want.sse);
  EXPECT_NEAR(got.statistics.mae, want.mae, 1e-12 * want.mae);
  EXPECT_NEAR(got.statistics.mape, want.mape, 1e-11 * want.mape);
  EXPECT_NEAR(got.statistics.skewness, want.skewness, 1e-9 * (std::abs(want.skewness) + 1));
  EXPECT_NEAR(got.statistics.kurtosis, want.kurtosis, 1e-9 * want.kurtosis);

  // Without the final statistics only MAE and MAPE are written.
  const variance::HeteroLikelihoodResult plain = variance::EvaluateHeteroLikelihood(s, c.theta, m.rows,
                                                                                    false);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.log_likelihood, got.log_likelihood);
  EXPECT_EQ(plain.statistics.mae, got.statistics.mae);
  EXPECT_TRUE(IsMissingValue(plain.statistics.sse));
  EXPECT_TRUE(IsMissingValue(plain.statistics.kurtosis));
}

TEST_P(HeteroLikelihoodTest, GradientOuterProductAndScoreRowsMatchDifferences) {
  const LikelihoodCase& c = GetParam();
  const ho::Data data = DataFor(c);
  const ModuleRows m = ho::ModuleRowsOf(data);
  const HeteroModelSettings s = SettingsFor(c, data);
  const std::size_t n = c.theta.size();
  const std::vector<double> want = ho::CentralGradient(OracleModel(c), data, c.theta);
  const std::vector<double> want_opg = ho::OuterProduct(OracleModel(c), data, c.theta);
  const ho::Answer ll = ho::LogLikelihood(OracleModel(c), data, c.theta);

  variance::HeteroWorkspace work;
  work.Size(s);
  std::vector<double> gradient(n), opg(n * (n + 1) / 2);
  std::vector<double> scores(static_cast<std::size_t>(data.Count()) * (n + 1));
  const variance::DerivativeResult d = variance::ComputeHeteroDerivatives(s, c.theta, m.rows, work,
                                                                          {gradient, opg, scores});
  ASSERT_TRUE(d.ok);
  EXPECT_NEAR(d.log_likelihood, ll.ll, 1e-11 * std::abs(ll.ll));
  EXPECT_EQ(d.scored_rows, ll.n);
  EXPECT_EQ(d.score_rows_written, ll.n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(gradient[i], want[i], 2e-6 * (std::abs(want[i]) + 1)) << "parameter " << i;
  }
  for (std::size_t i = 0; i < opg.size(); ++i) {
    EXPECT_NEAR(opg[i], want_opg[i], 1e-6 * (std::abs(want_opg[i]) + 1)) << "element " << i;
  }
  // The score rows sum to the gradient and end in 1.0.
  std::vector<double> sum(n, 0.0);
  for (std::int64_t r = 0; r < d.score_rows_written; ++r) {
    const double* row = scores.data() + r * static_cast<std::int64_t>(n + 1);
    for (std::size_t i = 0; i < n; ++i) sum[i] += row[i];
    EXPECT_EQ(row[n], 1.0);
  }
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(sum[i], gradient[i], 1e-9 * (std::abs(gradient[i]) + 1));

  // The gradient alone, with no room for score rows, is the same.
  std::vector<double> alone(n);
  const variance::DerivativeResult a = variance::ComputeHeteroDerivatives(s, c.theta, m.rows, work,
                                                                          {alone, {}, {}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(alone, gradient);
}

// The optimiser's pass for log L and its gradient at once gives the two
// separate passes' values to the bit, over rows that fill several blocks
// of the passes' read-ahead (and a partial last one).
void ExpectOnePassMatchesTwoPasses(const HeteroModelSettings& s, const std::vector<double>& theta,
                                   const variance::VarianceRows& rows) {
  const variance::HeteroLikelihoodResult likelihood = variance::EvaluateHeteroLikelihood(s, theta, rows,
                                                                                         false);
  variance::HeteroWorkspace work;
  work.Size(s);
  std::vector<double> gradient(theta.size()), together(theta.size());
  const variance::DerivativeResult derivatives = variance::ComputeHeteroDerivatives(s, theta, rows, work,
                                                                                    {gradient, {}, {}});
  const variance::HeteroLikelihoodAndGradient both = variance::ComputeHeteroLikelihoodAndGradient(
      s, theta, rows, work, together);
  ASSERT_EQ(both.ok, likelihood.ok && derivatives.ok);
  if (!both.ok) return;
  EXPECT_EQ(both.log_likelihood, likelihood.log_likelihood);
  for (std::size_t i = 0; i < theta.size(); ++i) EXPECT_EQ(together[i], gradient[i]) << "parameter " << i;
}

TEST_P(HeteroLikelihoodTest, OnePassForLikelihoodAndGradientGivesTheTwoPassesBits) {
  const LikelihoodCase& c = GetParam();
  const ho::Data data = DataFor(c, 700);
  const ModuleRows m = ho::ModuleRowsOf(data);
  ExpectOnePassMatchesTwoPasses(SettingsFor(c, data), c.theta, m.rows);
}

INSTANTIATE_TEST_SUITE_P(Links, HeteroLikelihoodTest, ::testing::ValuesIn(Cases()), CaseName<LikelihoodCase>);

// Hand data for the fixtures below: intercept, one regressor, response, z.
ModuleRows HandRows(const std::vector<double>& values) {
  ModuleRows m;
  m.values = values;
  m.rows.values = m.values.data();
  m.rows.count = static_cast<std::int64_t>(values.size() / 4);
  m.rows.stride = 4;
  return m;
}

HeteroModelSettings HandSettings(HeteroLink link, bool noconst = false) {
  HeteroModelSettings s;
  s.regression_count = 2;
  s.hetero_count = 1;
  s.link = link;
  s.noconst = noconst;
  return s;
}

// The optimiser's pass of an EXP model takes blocks of ordinary rows four at
// a time and any other block row by row: the two must give the same bits as
// the separate passes when a block holds rows of both kinds (a row with a
// missing value, a residual of exactly 0, an index whose exp(-d) is beyond
// the square limit) and when the rows end within a group of four.
struct MixedBlockCase {
  const char* name;
  int rows;
  int odd_row;   // the row made unusual, or -1
  int odd_kind;  // 0: z missing; 1: residual exactly 0; 2: exp(-d) beyond the square limit
};

void PrintTo(const MixedBlockCase& c, std::ostream* os) { *os << c.name; }

class HeteroMixedBlockTest : public ::testing::TestWithParam<MixedBlockCase> {};

constexpr std::array<double, 4> kMixedBlockTheta{0.3, -0.8, 0.9, 0.6};  // b0, b1, sigma, eta

std::vector<double> MixedBlockValues(const MixedBlockCase& c) {
  const std::array<double, 4>& theta = kMixedBlockTheta;
  std::vector<double> values;
  for (int t = 0; t < c.rows; ++t) {
    const double x = std::cos(0.7 * t) * 2;
    double z = std::sin(1.3 * t + 0.4);
    double y = theta[0] + theta[1] * x + 0.9 * std::sin(2.1 * t) * std::exp(0.3 * z);
    if (t == c.odd_row) {
      if (c.odd_kind == 0) z = MissingValue();
      if (c.odd_kind == 1) y = theta[0] + theta[1] * x;
      if (c.odd_kind == 2) {
        // d = -360: exp(-d) about 2e156, beyond the square limit; the small
        // residual keeps e^2 exp(-d) / sigma^2 within it.
        z = -600.0;
        y = theta[0] + theta[1] * x + 1e-4;
      }
    }
    values.insert(values.end(), {1.0, x, y, z});
  }
  return values;
}

TEST_P(HeteroMixedBlockTest, OnePassGivesTheTwoPassesBits) {
  const MixedBlockCase& c = GetParam();
  const std::vector<double> theta(kMixedBlockTheta.begin(), kMixedBlockTheta.end());
  const ModuleRows m = HandRows(MixedBlockValues(c));
  // Every case has a log-likelihood: the comparison below is of values.
  ASSERT_TRUE(variance::EvaluateHeteroLikelihood(HandSettings(HeteroLink::kExp), theta, m.rows, false).ok);
  ExpectOnePassMatchesTwoPasses(HandSettings(HeteroLink::kExp), theta, m.rows);
}

// The pass of the outer products (the LM test's and the covariance's) takes
// blocks of ordinary rows at once too: it must give the bits of the same rows
// read row by row, which a row with a missing value in every block forces
// (it adds nothing to any sum).
TEST_P(HeteroMixedBlockTest, OuterProductPassGivesTheRowByRowBits) {
  const MixedBlockCase& c = GetParam();
  const std::vector<double> theta(kMixedBlockTheta.begin(), kMixedBlockTheta.end());
  const std::vector<double> values = MixedBlockValues(c);
  constexpr std::size_t kRowsBetweenMissing = 200;  // fewer than a block's rows
  std::vector<double> spaced;
  for (std::size_t t = 0; t < values.size() / 4; ++t) {
    if (t % kRowsBetweenMissing == 0) spaced.insert(spaced.end(), {1.0, 0.0, 0.0, MissingValue()});
    spaced.insert(spaced.end(), values.begin() + static_cast<std::ptrdiff_t>(4 * t),
                  values.begin() + static_cast<std::ptrdiff_t>(4 * t + 4));
  }
  const ModuleRows blocks = HandRows(values);
  const ModuleRows row_by_row = HandRows(spaced);
  const HeteroModelSettings s = HandSettings(HeteroLink::kExp);
  variance::HeteroWorkspace work;
  work.Size(s);
  const std::size_t n = theta.size();
  for (const bool with_gradient : {true, false}) {
    std::vector<double> g(with_gradient ? n : 0), opg(n * (n + 1) / 2);
    std::vector<double> g_rows(g.size()), opg_rows(opg.size());
    const variance::DerivativeResult got = variance::ComputeHeteroDerivatives(s, theta, blocks.rows, work,
                                                                              {g, opg, {}});
    const variance::DerivativeResult want = variance::ComputeHeteroDerivatives(s, theta, row_by_row.rows,
                                                                               work, {g_rows, opg_rows, {}});
    ASSERT_TRUE(want.ok);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.scored_rows, want.scored_rows);
    EXPECT_EQ(got.log_likelihood, want.log_likelihood);
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], g_rows[i]) << "gradient " << i;
    for (std::size_t i = 0; i < opg.size(); ++i) EXPECT_EQ(opg[i], opg_rows[i]) << "outer product " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, HeteroMixedBlockTest,
                         ::testing::Values(MixedBlockCase{"AllOrdinaryOddCount", 1031, -1, 0},
                                           MixedBlockCase{"MissingValueMidBlock", 600, 301, 0},
                                           MixedBlockCase{"ZeroResidualMidBlock", 600, 298, 1},
                                           MixedBlockCase{"HugeExpMinusIndexInTail", 523, 521, 2}),
                         CaseName<MixedBlockCase>);

// The final evaluation under EXP takes the standardized residuals'
// exp(-d/2) of a block at once (exp(-d) too) and row by row where the block
// cannot form them: its log L, SSE, skewness and kurtosis must be the bits of
// the row-by-row sums written here, in the same order, with SafeExp of each
// row. The rows: an odd count, a missing z mid-block, and a row of d = 720
// (whose exp(-d) the block cannot form at once, its exp(-d/2) it can) or of
// d = 1440 (neither).
struct FinalBlockCase {
  const char* name;
  int rows;
  int missing_row;
  int far_index_row;  // d = far_index there, or -1
  double far_index;
  double eta = 0.6;  // 0: every index 0, the exponentials 1 without a reduction
};

void PrintTo(const FinalBlockCase& c, std::ostream* os) { *os << c.name; }

class HeteroFinalEvaluationBlockTest : public ::testing::TestWithParam<FinalBlockCase> {};

// e^2 exp(-d) / v in the order the likelihood takes for ordinary operands.
double StandardizedSquare(double e2, double exp_minus_d, double v) {
  const double a = std::abs(e2);
  const double c = std::abs(exp_minus_d);
  if (v >= a || v >= c) return c > a ? e2 / v * exp_minus_d : exp_minus_d / v * e2;
  return c > a ? exp_minus_d / (v / e2) : e2 / (v / exp_minus_d);
}

TEST_P(HeteroFinalEvaluationBlockTest, GivesTheRowByRowBits) {
  const FinalBlockCase& c = GetParam();
  const std::vector<double> theta{0.3, -0.8, 0.9, c.eta};  // b0, b1, sigma, eta
  std::vector<double> values;
  for (int t = 0; t < c.rows; ++t) {
    const double x = std::cos(0.7 * t) * 2;
    double z = std::sin(1.3 * t + 0.4);
    const double y = theta[0] + theta[1] * x + 0.9 * std::sin(2.1 * t) * std::exp(0.3 * z);
    if (t == c.far_index_row) z = c.far_index / theta[3];
    if (t == c.missing_row) z = MissingValue();
    values.insert(values.end(), {1.0, x, y, z});
  }
  const ModuleRows m = HandRows(values);
  const variance::HeteroLikelihoodResult got = variance::EvaluateHeteroLikelihood(
      HandSettings(HeteroLink::kExp), theta, m.rows, true);
  ASSERT_TRUE(got.ok);

  const double sigma = theta[2];
  const double v = sigma * sigma;
  double sum_d = 0;
  double q = 0;
  double sse = 0;
  double s3 = 0;
  double s4 = 0;
  std::int64_t used = 0;
  for (int t = 0; t < c.rows; ++t) {
    const double* row = values.data() + 4 * t;
    if (std::isnan(row[3])) continue;
    ++used;
    const double e = row[2] - (theta[0] * row[0] + theta[1] * row[1]);
    const double d = theta[3] * row[3];
    sum_d += d;
    q += StandardizedSquare(e * e, SafeExp(-d), v);
    sse += e * e;
    const double u = e * SafeExp(-0.5 * d) / std::abs(sigma);
    const double u2 = u * u;
    s3 += u2 * u;
    s4 += u2 * u2;
  }
  const double n = static_cast<double>(used);
  EXPECT_EQ(got.statistics.used, used);
  EXPECT_EQ(got.log_likelihood, -0.5 * (n * variance::kLogTwoPi + (sum_d + n * std::log(v)) + q));
  EXPECT_EQ(got.statistics.sse, sse);
  EXPECT_EQ(got.statistics.skewness, std::sqrt(n) * s3 / (std::sqrt(q) * q));
  EXPECT_EQ(got.statistics.kurtosis, s4 * n / (q * q));
}

INSTANTIATE_TEST_SUITE_P(Blocks, HeteroFinalEvaluationBlockTest,
                         ::testing::Values(FinalBlockCase{"MissingValueMidBlockOddCount", 601, 301, -1, 0},
                                           FinalBlockCase{"FarIndexInSecondBlock", 777, 130, 400, 720},
                                           FinalBlockCase{"FarthestIndexInFirstBlock", 515, 260, 7, 1440},
                                           FinalBlockCase{"EveryIndexZero", 601, 299, -1, 0, 0.0}),
                         CaseName<FinalBlockCase>);

// LINEAR with 1 + z'eta <= 0 at one row has no variance there: the
// likelihood and the derivatives fail cleanly (a missing log-likelihood, no
// statistics), whether the index is negative or exactly 0.
TEST(HeteroLikelihoodFailures, LinearLinkWithNonPositiveIndexFails) {
  const HeteroModelSettings s = HandSettings(HeteroLink::kLinear);
  for (const double z : {-3.0, -2.0}) {  // d = 1 + 0.5 z: -0.5, then exactly 0
    const ModuleRows m = HandRows({1, 0.5, 1.2, 0.0, 1, 1.0, 0.7, 0.5, 1, -0.2, 0.3, z});
    const std::vector<double> theta{0.1, 0.5, 1.0, 0.5};
    const variance::HeteroLikelihoodResult r = variance::EvaluateHeteroLikelihood(s, theta, m.rows, true);
    EXPECT_FALSE(r.ok) << z;
    EXPECT_TRUE(IsMissingValue(r.log_likelihood)) << z;
    variance::HeteroWorkspace work;
    work.Size(s);
    std::vector<double> g(4);
    const variance::DerivativeResult d = variance::ComputeHeteroDerivatives(s, theta, m.rows, work,
                                                                            {g, {}, {}});
    EXPECT_FALSE(d.ok) << z;
    EXPECT_TRUE(IsMissingValue(d.log_likelihood)) << z;
  }
  // Without that row the same point evaluates.
  const ModuleRows m = HandRows({1, 0.5, 1.2, 0.0, 1, 1.0, 0.7, 0.5});
  EXPECT_TRUE(
      variance::EvaluateHeteroLikelihood(s, std::vector<double>{0.1, 0.5, 1.0, 0.5}, m.rows, true).ok);
}

// A response of 0 adds to MAE but never to MAPE's sums. Hand values: b = (1,
// 0), residuals e = y - 1.
TEST(HeteroLikelihoodStatistics, ZeroResponseLeavesMapeSums) {
  const HeteroModelSettings s = HandSettings(HeteroLink::kExp);
  //                        x0 x1  y    z
  const ModuleRows m = HandRows({1, 0, 0.0, 0.1,     // e = -1, y = 0: MAE only
                                 1, 0, 2.0, 0.2,     // e = 1, |e|/|y| = 0.5
                                 1, 0, 4.0, -0.3});  // e = 3, |e|/|y| = 0.75
  const variance::HeteroLikelihoodResult r = variance::EvaluateHeteroLikelihood(
      s, std::vector<double>{1.0, 0.0, 1.0, 0.0}, m.rows, true);
  ASSERT_TRUE(r.ok);
  EXPECT_DOUBLE_EQ(r.statistics.mae, (1.0 + 1.0 + 3.0) / 3);
  EXPECT_DOUBLE_EQ(r.statistics.mape, 100 * (0.5 + 0.75) / 2);
  // With sigma = 1 and eta = 0: log L = -1/2 (3 ln 2 pi + 1 + 1 + 9).
  EXPECT_NEAR(r.log_likelihood, -0.5 * (3 * std::log(2 * std::numbers::pi) + 11), 1e-13);
  // Only zero responses: MAPE has no term and is missing.
  const ModuleRows zeros = HandRows({1, 0, 0.0, 0.1, 1, 0, 0.0, 0.2});
  const variance::HeteroLikelihoodResult z = variance::EvaluateHeteroLikelihood(
      s, std::vector<double>{1.0, 0.0, 1.0, 0.0}, zeros.rows, true);
  ASSERT_TRUE(z.ok);
  EXPECT_DOUBLE_EQ(z.statistics.mae, 1.0);
  EXPECT_TRUE(IsMissingValue(z.statistics.mape));
}

// No used row: the objective is 0, MAE and MAPE are missing, N = 0, MSE 0
// and the moments missing.
TEST(HeteroLikelihoodStatistics, NoUsedRow) {
  const HeteroModelSettings s = HandSettings(HeteroLink::kExp);
  const ModuleRows m = HandRows(
      {1, MissingValue(), 1.0, 0.1, 1, 0.5, MissingValue(), 0.2, 1, 0.5, 2.0, MissingValue()});
  const variance::HeteroLikelihoodResult r = variance::EvaluateHeteroLikelihood(
      s, std::vector<double>{1.0, 0.0, 1.0, 0.0}, m.rows, true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.log_likelihood, 0.0);
  EXPECT_EQ(r.statistics.used, 0);
  EXPECT_EQ(r.statistics.mse, 0.0);
  EXPECT_TRUE(IsMissingValue(r.statistics.mae));
  EXPECT_TRUE(IsMissingValue(r.statistics.mape));
  EXPECT_TRUE(IsMissingValue(r.statistics.skewness));
  EXPECT_TRUE(IsMissingValue(r.statistics.kurtosis));
}

// EXP never adds 1 to the index: NOCONST changes nothing there.
TEST(HeteroLikelihoodStatistics, ExpLinkIgnoresNoconst) {
  const ModuleRows m = HandRows({1, 0.5, 1.2, 0.4, 1, 1.0, 0.7, -0.5, 1, -0.2, 0.3, 1.5});
  const std::vector<double> theta{0.1, 0.5, 1.3, 0.7};
  const auto a = variance::EvaluateHeteroLikelihood(HandSettings(HeteroLink::kExp, false), theta, m.rows,
                                                    true);
  const auto b = variance::EvaluateHeteroLikelihood(HandSettings(HeteroLink::kExp, true), theta, m.rows,
                                                    true);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.log_likelihood, b.log_likelihood);
  // h = sigma^2 exp(z'eta) row by row, written out.
  double ll = 0;
  const double rows[3][4] = {{1, 0.5, 1.2, 0.4}, {1, 1.0, 0.7, -0.5}, {1, -0.2, 0.3, 1.5}};
  for (const auto& r : rows) {
    const double e = r[2] - 0.1 - 0.5 * r[1];
    const double h = 1.69 * std::exp(0.7 * r[3]);
    ll += -0.5 * (std::log(2 * std::numbers::pi) + std::log(h) + e * e / h);
  }
  EXPECT_NEAR(a.log_likelihood, ll, 1e-13);
}

// An EXP index beyond the range the passes' block exponential covers
// (|d| > 700 at one row, still within the double range): that block's
// exponentials are taken one by one, with the same values.
TEST(HeteroLikelihoodBlocks, IndexBeyondTheBlockRangeGivesTheSameValues) {
  const ModuleRows m = HandRows({1, 0.5, 1.2, 0.4, 1, 1.0, 0.7, 705.0, 1, -0.2, 0.3, -0.5});
  const HeteroModelSettings s = HandSettings(HeteroLink::kExp);
  const std::vector<double> theta{0.1, 0.5, 1.0, 1.0};
  const variance::HeteroLikelihoodResult r = variance::EvaluateHeteroLikelihood(s, theta, m.rows, false);
  ASSERT_TRUE(r.ok);
  // The definition, row by row (e = y - 0.1 - 0.5 x, h = exp(z)).
  double ll = 0;
  for (const auto& row :
       {std::array{0.5, 1.2, 0.4}, std::array{1.0, 0.7, 705.0}, std::array{-0.2, 0.3, -0.5}}) {
    const double e = row[1] - 0.1 - 0.5 * row[0];
    ll += -0.5 * (std::log(2 * std::numbers::pi) + row[2] + e * e * std::exp(-row[2]));
  }
  EXPECT_NEAR(r.log_likelihood, ll, 1e-12 * std::abs(ll));
  ExpectOnePassMatchesTwoPasses(s, theta, m.rows);
}

struct FailingPoint {
  std::string name;
  HeteroLink link;
  bool noconst;
  std::vector<double> theta;
  std::vector<double> values;  // rows of intercept, x, y, z
  bool gradient_fails = true;
};

void PrintTo(const FailingPoint& f, std::ostream* os) { *os << f.name; }

class HeteroFailingPointTest : public ::testing::TestWithParam<FailingPoint> {};

TEST_P(HeteroFailingPointTest, EvaluationFailsWithMissingValue) {
  const FailingPoint& f = GetParam();
  const ModuleRows m = HandRows(f.values);
  const HeteroModelSettings s = HandSettings(f.link, f.noconst);
  const variance::HeteroLikelihoodResult r = variance::EvaluateHeteroLikelihood(s, f.theta, m.rows, true);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(IsMissingValue(r.log_likelihood));
  variance::HeteroWorkspace work;
  work.Size(s);
  std::vector<double> g(4);
  const variance::DerivativeResult d = variance::ComputeHeteroDerivatives(s, f.theta, m.rows, work,
                                                                          {g, {}, {}});
  EXPECT_EQ(d.ok, !f.gradient_fails);
  // The one pass for both fails wherever either of the two would.
  std::vector<double> together(4);
  EXPECT_FALSE(variance::ComputeHeteroLikelihoodAndGradient(s, f.theta, m.rows, work, together).ok);
}

const std::vector<double> kTwoRows{1, 0.5, 1.2, 0.4, 1, 1.0, 0.7, -0.5};

INSTANTIATE_TEST_SUITE_P(
    Guards, HeteroFailingPointTest,
    ::testing::Values(
        FailingPoint{"SigmaZero", HeteroLink::kExp, false, {0.1, 0.5, 0.0, 0.2}, kTwoRows},
        FailingPoint{"SigmaTooSmall", HeteroLink::kLinear, false, {0.1, 0.5, 1e-160, 0.2}, kTwoRows},
        FailingPoint{"SigmaTooLarge", HeteroLink::kSquare, false, {0.1, 0.5, 2e154, 0.2}, kTwoRows},
        FailingPoint{"ExpScaleBelowFloor", HeteroLink::kExp, false, {0.1, 0.5, 5e-5, 0.2}, kTwoRows, false},
        FailingPoint{"ExpIndexBelowRange", HeteroLink::kExp, false, {0.1, 0.5, 1.0, 2000.0}, kTwoRows},
        FailingPoint{"SquareNoconstZeroIndex", HeteroLink::kSquare, true, {0.1, 0.5, 1.0, 0.0}, kTwoRows},
        FailingPoint{
            "SquareVarianceBelowFloor", HeteroLink::kSquare, false, {0.1, 0.5, 1e-5, 0.0}, kTwoRows, false},
        FailingPoint{"LinearNegativeIndex", HeteroLink::kLinear, false, {0.1, 0.5, 1.0, -4.0}, kTwoRows},
        FailingPoint{"ResidualTooLarge",
                     HeteroLink::kExp,
                     false,
                     {0.1, 0.5, 1.0, 0.2},
                     {1, 0.5, 2e154, 0.4, 1, 1.0, 0.7, -0.5}}),
    CaseName<FailingPoint>);

// The optimiser's objective keeps the answers of the last two points it
// passed over: a point asked again (the accepted point after a rejected
// trial) is answered with the bits a pass would give, without one; a third
// point pushes out the oldest; a failing point stays failing; the point
// before is matched to the bit (-0 and 0 are different points there).
struct KeptPointCase {
  const char* name;
  std::vector<int> asked;  // indices into KeptPoints()
  int passes;
};

void PrintTo(const KeptPointCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::vector<double>>& KeptPoints() {
  static const std::vector<std::vector<double>> points{
      {0.3, -0.8, 0.9, 0.6},   // 0
      {0.31, -0.8, 0.9, 0.5},  // 1
      {0.3, -0.8, 0.0, 0.6},   // 2: sigma 0, no likelihood
      {0.3, -0.8, 0.9, 0.0},   // 3
      {0.3, -0.8, 0.9, -0.0},  // 4: point 3 with eta -0
  };
  return points;
}

class HeteroKeptPointTest : public ::testing::TestWithParam<KeptPointCase> {};

TEST_P(HeteroKeptPointTest, RepeatedPointGivesThePassBitsWithoutAPass) {
  const KeptPointCase& c = GetParam();
  const MixedBlockCase shape{"plain", 300, -1, 0};
  const ModuleRows m = HandRows(MixedBlockValues(shape));
  const HeteroModelSettings s = HandSettings(HeteroLink::kExp);
  variance::HeteroLikelihoodModel model(s, m.rows);
  variance_testing::CountingModel counting(model);
  variance::LikelihoodObjective objective(counting);
  variance::HeteroWorkspace work;
  work.Size(s);
  for (const int index : c.asked) {
    const std::vector<double>& x = KeptPoints()[static_cast<std::size_t>(index)];
    std::vector<double> expected_gradient(x.size()), gradient(x.size());
    const variance::HeteroLikelihoodAndGradient expected = variance::ComputeHeteroLikelihoodAndGradient(
        s, x, m.rows, work, expected_gradient);
    double value = 0;
    ASSERT_EQ(objective.Objective(x, value), expected.ok) << "point " << index;
    ASSERT_EQ(objective.Gradient(x, gradient), expected.ok) << "point " << index;
    if (!expected.ok) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(-expected.log_likelihood));
    for (std::size_t j = 0; j < x.size(); ++j) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(gradient[j]),
                std::bit_cast<std::uint64_t>(-expected_gradient[j]))
          << "point " << index << ", parameter " << j;
    }
  }
  EXPECT_EQ(counting.gradient_passes, c.passes);
}

INSTANTIATE_TEST_SUITE_P(Points, HeteroKeptPointTest,
                         ::testing::Values(KeptPointCase{"BackToThePreviousPoint", {0, 1, 0, 1}, 2},
                                           KeptPointCase{"ThirdPointPushesOutTheOldest", {0, 1, 3, 0}, 4},
                                           KeptPointCase{"FailingPointStaysFailing", {2, 0, 2, 0}, 2},
                                           KeptPointCase{"SignedZeroesAreTwoPointsBefore", {3, 0, 4, 3}, 3}),
                         CaseName<KeptPointCase>);

// The optimiser's pass adds a block's rows by a loop compiled for the
// model's counts when they are small (up to four regression columns, three
// HETERO values) and by the loop of any count otherwise: every shape must
// give the bits of the two separate passes, over rows that end within a
// block and a group of four.
struct BlockShapeCase {
  const char* name;
  int k;  // regression columns, the intercept's first
  int m;  // HETERO values
};

void PrintTo(const BlockShapeCase& c, std::ostream* os) { *os << c.name; }

class HeteroBlockShapeTest : public ::testing::TestWithParam<BlockShapeCase> {};

TEST_P(HeteroBlockShapeTest, OnePassGivesTheTwoPassesBits) {
  const BlockShapeCase& c = GetParam();
  const int rows = 2 * 256 + 7;
  const int length = c.k + 1 + c.m;
  std::vector<double> values;
  for (int t = 0; t < rows; ++t) {
    double mean = 0.4;
    if (c.k > 0) values.push_back(1.0);
    for (int j = 1; j < c.k; ++j) {
      const double x = std::cos(0.37 * t * j + j);
      values.push_back(x);
      mean += 0.3 * x / j;
    }
    double index = 0;
    std::vector<double> z;
    for (int j = 0; j < c.m; ++j) {
      z.push_back(std::sin(0.53 * t + 0.9 * j));
      index += 0.4 * z.back() / (j + 1);
    }
    values.push_back(mean + 0.7 * std::sin(1.7 * t) * std::exp(0.5 * index));
    values.insert(values.end(), z.begin(), z.end());
  }
  ModuleRows m;
  m.values = values;
  m.rows = {m.values.data(), rows, length};
  HeteroModelSettings s;
  s.regression_count = c.k;
  s.hetero_count = c.m;
  std::vector<double> theta;
  for (int j = 0; j < c.k; ++j) theta.push_back(0.4 - 0.1 * j);
  theta.push_back(0.8);
  for (int j = 0; j < c.m; ++j) theta.push_back(0.3 - 0.15 * j);
  ExpectOnePassMatchesTwoPasses(s, theta, m.rows);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HeteroBlockShapeTest,
                         ::testing::Values(BlockShapeCase{"OneColumnOneValue", 1, 1},
                                           BlockShapeCase{"FourColumnsThreeValues", 4, 3},
                                           BlockShapeCase{"FiveColumnsOneValue", 5, 1},
                                           BlockShapeCase{"TwoColumnsFourValues", 2, 4},
                                           BlockShapeCase{"NoColumnTwoValues", 0, 2}),
                         CaseName<BlockShapeCase>);

// The evaluation at the estimates forms the covariance's gradient and outer
// products in the same read of the rows: each must be what its own pass
// gives, to the bit and with its own failures, in every form of the rows,
// where both stand and where one fails and the other goes on.
void ExpectSameBits(double got, double want, const char* what) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << what;
}

void ExpectEstimatesPassMatchesTwoPasses(const HeteroModelSettings& s, const std::vector<double>& theta,
                                         const variance::VarianceRows& rows, variance::HeteroRowForms forms) {
  const std::size_t n = theta.size();
  variance::HeteroWorkspace work;
  work.Size(s);
  const variance::HeteroLikelihoodResult want_evaluation = variance::EvaluateHeteroLikelihood(s, theta, rows,
                                                                                              true, forms);
  std::vector<double> want_g(n), want_opg(n * (n + 1) / 2);
  const variance::DerivativeResult want_derivatives = variance::ComputeHeteroDerivatives(
      s, theta, rows, work, {want_g, want_opg, {}}, forms);
  std::vector<double> g(n, 7.0), opg(n * (n + 1) / 2, 7.0);
  const variance::HeteroEstimatesPass got = variance::EvaluateHeteroAtEstimates(s, theta, rows, work,
                                                                                {g, opg, {}}, forms);
  ASSERT_EQ(got.evaluation.ok, want_evaluation.ok);
  ExpectSameBits(got.evaluation.log_likelihood, want_evaluation.log_likelihood, "log L");
  if (want_evaluation.ok) {
    const variance::FitStatistics& a = got.evaluation.statistics;
    const variance::FitStatistics& b = want_evaluation.statistics;
    EXPECT_EQ(a.used, b.used);
    ExpectSameBits(a.sse, b.sse, "SSE");
    ExpectSameBits(a.mse, b.mse, "MSE");
    ExpectSameBits(a.mae, b.mae, "MAE");
    ExpectSameBits(a.mape, b.mape, "MAPE");
    ExpectSameBits(a.skewness, b.skewness, "skewness");
    ExpectSameBits(a.kurtosis, b.kurtosis, "kurtosis");
  }
  ASSERT_EQ(got.derivatives.ok, want_derivatives.ok);
  if (!want_derivatives.ok) return;
  ExpectSameBits(got.derivatives.log_likelihood, want_derivatives.log_likelihood, "the pass's log L");
  EXPECT_EQ(got.derivatives.scored_rows, want_derivatives.scored_rows);
  EXPECT_EQ(got.derivatives.score_rows_written, 0);
  for (std::size_t i = 0; i < n; ++i) ExpectSameBits(g[i], want_g[i], "gradient");
  for (std::size_t i = 0; i < opg.size(); ++i) ExpectSameBits(opg[i], want_opg[i], "outer product");
}

constexpr variance::HeteroRowForms kBothForms[] = {variance::HeteroRowForms::kFastest,
                                                   variance::HeteroRowForms::kGeneral};

TEST_P(HeteroLikelihoodTest, EstimatesPassGivesTheTwoPassesBits) {
  const LikelihoodCase& c = GetParam();
  const ho::Data data = DataFor(c, 700);
  const ModuleRows m = ho::ModuleRowsOf(data);
  for (const variance::HeteroRowForms forms : kBothForms)
    ExpectEstimatesPassMatchesTwoPasses(SettingsFor(c, data), c.theta, m.rows, forms);
}

TEST_P(HeteroMixedBlockTest, EstimatesPassGivesTheTwoPassesBits) {
  const MixedBlockCase& c = GetParam();
  const std::vector<double> theta(kMixedBlockTheta.begin(), kMixedBlockTheta.end());
  const ModuleRows m = HandRows(MixedBlockValues(c));
  for (const variance::HeteroRowForms forms : kBothForms)
    ExpectEstimatesPassMatchesTwoPasses(HandSettings(HeteroLink::kExp), theta, m.rows, forms);
}

// Points where one of the two fails: an index of 720 in one row (within the
// likelihood's range, beyond the derivatives'), sigma^2 below the EXP floor
// (the derivatives stand), sigma 0 (neither), and LINEAR with a negative
// variance in a later block.
struct EstimatesPassCase {
  const char* name;
  HeteroLink link;
  std::vector<double> theta;
  int far_row;  // z there makes d = far_index, or -1
  double far_index;
  bool evaluation_stands;
  bool derivatives_stand;
};

void PrintTo(const EstimatesPassCase& c, std::ostream* os) { *os << c.name; }

class HeteroEstimatesPassTest : public ::testing::TestWithParam<EstimatesPassCase> {};

TEST_P(HeteroEstimatesPassTest, EachFailsWhereItsOwnPassFails) {
  const EstimatesPassCase& c = GetParam();
  std::vector<double> values = MixedBlockValues({"plain", 777, -1, 0});
  if (c.far_row >= 0) values[4 * static_cast<std::size_t>(c.far_row) + 3] = c.far_index / c.theta[3];
  const ModuleRows m = HandRows(values);
  const HeteroModelSettings s = HandSettings(c.link);
  // The table's outcomes are those of the two passes.
  variance::HeteroWorkspace work;
  work.Size(s);
  std::vector<double> g(4), opg(10);
  EXPECT_EQ(variance::EvaluateHeteroLikelihood(s, c.theta, m.rows, true).ok, c.evaluation_stands);
  EXPECT_EQ(variance::ComputeHeteroDerivatives(s, c.theta, m.rows, work, {g, opg, {}}).ok,
            c.derivatives_stand);
  for (const variance::HeteroRowForms forms : kBothForms)
    ExpectEstimatesPassMatchesTwoPasses(s, c.theta, m.rows, forms);
}

INSTANTIATE_TEST_SUITE_P(
    Points, HeteroEstimatesPassTest,
    ::testing::Values(
        EstimatesPassCase{
            "IndexBeyondTheDerivativesRange", HeteroLink::kExp, {0.3, -0.8, 0.9, 0.6}, 400, 720, true, false},
        EstimatesPassCase{"ExpScaleBelowFloor", HeteroLink::kExp, {0.3, -0.8, 5e-5, 0.6}, -1, 0, false, true},
        EstimatesPassCase{"SigmaZero", HeteroLink::kExp, {0.3, -0.8, 0.0, 0.6}, -1, 0, false, false},
        EstimatesPassCase{"LinearNegativeVarianceInSecondBlock",
                          HeteroLink::kLinear,
                          {0.3, -0.8, 0.9, 0.6},
                          300,
                          -3.0,
                          false,
                          false}),
    CaseName<EstimatesPassCase>);

// The covariance's derivative pass at the point of the final evaluation is
// answered from that evaluation's read of the rows: rows changed after it
// (here every response made missing) are not read again for it. At any
// other point, or with score rows asked for, the pass reads the rows.
TEST(HeteroLikelihoodModelAtEstimates, CovariancePassAtTheFinalPointReadsNoRows) {
  const std::vector<double> x(kMixedBlockTheta.begin(), kMixedBlockTheta.end());
  ModuleRows m = HandRows(MixedBlockValues({"plain", 777, -1, 0}));
  const HeteroModelSettings s = HandSettings(HeteroLink::kExp);
  variance::HeteroWorkspace work;
  work.Size(s);
  std::vector<double> want_g(4), want_opg(10);
  const variance::DerivativeResult want = variance::ComputeHeteroDerivatives(s, x, m.rows, work,
                                                                             {want_g, want_opg, {}});
  ASSERT_TRUE(want.ok);
  variance::HeteroLikelihoodModel model(s, m.rows);
  ASSERT_TRUE(model.FinalEvaluation(x).ok);
  for (std::size_t t = 0; t < m.values.size() / 4; ++t) m.values[4 * t + 2] = MissingValue();

  std::vector<double> g(4), opg(10);
  const variance::DerivativeResult kept = model.Derivatives(x, {g, opg, {}});
  ASSERT_TRUE(kept.ok);
  ExpectSameBits(kept.log_likelihood, want.log_likelihood, "log L");
  EXPECT_EQ(kept.scored_rows, want.scored_rows);
  for (std::size_t i = 0; i < 4; ++i) ExpectSameBits(g[i], want_g[i], "gradient");
  for (std::size_t i = 0; i < 10; ++i) ExpectSameBits(opg[i], want_opg[i], "outer product");

  // Every row now has a missing response: a pass uses none.
  std::vector<double> other = x;
  other[3] = 0.61;
  EXPECT_EQ(model.Derivatives(other, {g, opg, {}}).scored_rows, 0);
  std::vector<double> scores(5 * 777);
  EXPECT_EQ(model.Derivatives(x, {g, opg, scores}).scored_rows, 0);
  std::vector<double> alone(4);
  EXPECT_EQ(model.Derivatives(x, {alone, {}, {}}).scored_rows, 0);
}

}  // namespace
}  // namespace kestrel::hetero_likelihood_test

// Which HETERO values have no coefficient of their own, on rows built here
// so that the answer is known by construction: a constant column, a linear
// combination of the constant and an earlier value (the later one is held,
// in either order), the levels of a CLASS variable, the same columns in a
// variance without a constant, rows the likelihood does not use, and a
// missing value read as its replacement.
namespace kestrel::hetero_dependence_test {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr int kDependenceRows = 30;

// Row t: the intercept column 1, the response, then the HETERO values.
struct DependenceCase {
  const char* name;
  std::vector<double> (*values)(int t);
  bool constant;
  std::vector<double> replacements;
  // The response of row t is missing when this says so.
  bool (*response_missing)(int t);
  std::vector<int> dependent;
};

void PrintTo(const DependenceCase& c, std::ostream* os) { *os << c.name; }

double Varying(int t) { return std::sin(0.3 * t) + 0.1 * t; }
int Level(int t) { return (t * 7) % 3; }
bool NoneMissing(int) { return false; }
bool EveryFifthMissing(int t) { return t % 5 == 0; }

class HeteroDependence : public ::testing::TestWithParam<DependenceCase> {};

TEST_P(HeteroDependence, HoldsTheValuesTheConstantAndEarlierValuesExplain) {
  const DependenceCase& c = GetParam();
  std::vector<double> values;
  std::int32_t count = 0;
  for (int t = 0; t < kDependenceRows; ++t) {
    const std::vector<double> z = c.values(t);
    count = static_cast<std::int32_t>(z.size());
    values.push_back(1.0);
    values.push_back(c.response_missing(t) ? kMissing : 0.5 * t);
    values.insert(values.end(), z.begin(), z.end());
  }
  variance::HeteroValueColumns columns;
  columns.row_length = 2 + count;
  columns.first_value = 2;
  columns.count = count;
  columns.required = 2;
  columns.replacements = c.replacements;
  columns.constant = c.constant;
  const variance::VarianceRows rows{values.data(), kDependenceRows, columns.row_length};
  EXPECT_EQ(variance::FindDependentHeteroColumns(rows, columns), c.dependent);
}

const DependenceCase kDependenceCases[] = {
    {"ConstantColumn",
     [](int t) {
       return std::vector<double>{Varying(t), 3.0};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"CollinearLaterValueHeld",
     [](int t) {
       return std::vector<double>{Varying(t), 2.0 - 3.0 * Varying(t)};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"CollinearInTheOtherOrder",
     [](int t) {
       return std::vector<double>{2.0 - 3.0 * Varying(t), Varying(t)};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"ClassLevelsLastHeld",
     [](int t) {
       return std::vector<double>{Level(t) == 0 ? 1.0 : 0.0, Level(t) == 1 ? 1.0 : 0.0,
                                  Level(t) == 2 ? 1.0 : 0.0};
     },
     true,
     {},
     NoneMissing,
     {2}},
    {"ClassLevelsWithoutConstant",
     [](int t) {
       return std::vector<double>{Level(t) == 0 ? 1.0 : 0.0, Level(t) == 1 ? 1.0 : 0.0,
                                  Level(t) == 2 ? 1.0 : 0.0};
     },
     false,
     {},
     NoneMissing,
     {}},
    {"ConstantColumnWithoutConstant",
     [](int t) {
       return std::vector<double>{3.0, Varying(t)};
     },
     false,
     {},
     NoneMissing,
     {}},
    {"ZeroColumnWithoutConstant",
     [](int t) {
       return std::vector<double>{Varying(t), 0.0};
     },
     false,
     {},
     NoneMissing,
     {1}},
    // Constant on the rows with a response, varying on the others.
    {"ConstantWhereTheResponseIsPresent",
     [](int t) {
       return std::vector<double>{Varying(t), t % 5 == 0 ? Varying(t) : 4.0};
     },
     true,
     {},
     EveryFifthMissing,
     {1}},
    // Constant where present; a missing value counts as its replacement.
    {"MissingValueLeavesTheRowOut",
     [](int t) {
       return std::vector<double>{Varying(t), t == 7 ? kMissing : 4.0};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"MissingValueReadAsItsReplacement",
     [](int t) {
       return std::vector<double>{Varying(t), t == 7 ? kMissing : 4.0};
     },
     true,
     {0.0, 9.0},
     NoneMissing,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeteroDependence, ::testing::ValuesIn(kDependenceCases),
                         [](const ::testing::TestParamInfo<DependenceCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace kestrel::hetero_dependence_test
