#include "estimation/ols_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/floating_point_error.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

using estimation_test::Design;

// A simulated BY group: raw rows [1, x1 .. xk, y].
struct Group {
  int regressors = 0;
  std::vector<double> rows;
  int Width() const { return regressors + 2; }
  int RowCount() const { return static_cast<int>(rows.size()) / Width(); }
  double At(int r, int c) const { return rows[static_cast<std::size_t>(r * Width() + c)]; }
};

enum class Shape { Plain, Collinear, Missing };

Group Simulate(int count, int regressors, Shape shape, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Group g;
  g.regressors = regressors;
  for (int r = 0; r < count; ++r) {
    std::vector<double> x(static_cast<std::size_t>(regressors));
    for (double& v : x) v = 3.0 * normal(generator) + 1.0;
    if (shape == Shape::Collinear) x.back() = x[0] - 2.0 * x[1];
    double y = 1.5 + normal(generator);
    for (int k = 0; k < regressors; ++k) y += (k + 1) * 0.7 * x[static_cast<std::size_t>(k)];
    if (shape == Shape::Missing && r % 7 == 3) x[0] = MissingValue();
    if (shape == Shape::Missing && r % 11 == 5) y = MissingValue();
    g.rows.push_back(1.0);
    g.rows.insert(g.rows.end(), x.begin(), x.end());
    g.rows.push_back(y);
  }
  return g;
}

// The oracle's design: the complete rows, the chosen columns.
Design OracleDesign(const Group& g, const std::vector<int>& columns) {
  Design d;
  d.columns = static_cast<int>(columns.size());
  for (int r = 0; r < g.RowCount(); ++r) {
    bool complete = true;
    for (int c = 0; c < g.Width(); ++c) complete = complete && !IsMissingValue(g.At(r, c));
    if (!complete) continue;
    for (int c : columns) d.x.push_back(g.At(r, c));
    d.y.push_back(g.At(r, g.Width() - 1));
    ++d.rows;
  }
  return d;
}

OlsModel ModelFor(const Group& g, bool no_intercept) {
  OlsModel model;
  model.raw_columns = g.Width();
  model.design_columns = g.Width();
  model.no_intercept = no_intercept;
  return model;
}

struct OlsCase {
  const char* name;
  Shape shape;
  bool no_intercept;
  int regressors;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const OlsCase& test_case, std::ostream* out) { *out << test_case.name; }

class OlsPassTest : public ::testing::TestWithParam<OlsCase> {
 protected:
  testing_support::TestHost host;
};

TEST_P(OlsPassTest, MatchesQrLeastSquares) {
  const OlsCase& c = GetParam();
  const Group g = Simulate(40, c.regressors, c.shape, 17);
  InMemoryModelRows rows(g.rows, g.Width());
  const OlsModel model = ModelFor(g, c.no_intercept);
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, rows, work, fit);
  ASSERT_EQ(fit.step_status, 0);

  // Oracle columns: the intercept unless NOINT, every regressor but the
  // collinear last one.
  std::vector<int> columns;
  if (!c.no_intercept) columns.push_back(0);
  const int kept = c.shape == Shape::Collinear ? c.regressors - 1 : c.regressors;
  for (int k = 1; k <= kept; ++k) columns.push_back(k);
  const Design d = OracleDesign(g, columns);
  const auto oracle = estimation_test::SolveLeastSquares(d);

  EXPECT_EQ(fit.observations_used, d.rows);
  EXPECT_EQ(fit.rank, d.columns);
  EXPECT_EQ(fit.error_df, d.rows - d.columns);
  EXPECT_NEAR(fit.sse, oracle.sse, 1e-9 * oracle.sse);
  EXPECT_NEAR(fit.mse, oracle.mse, 1e-9 * oracle.mse);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto column = static_cast<std::size_t>(columns[k]);
    EXPECT_NEAR(fit.parameters[column], oracle.b[k], 1e-9) << column;
    EXPECT_NEAR(fit.standard_errors[column], oracle.standard_errors[k], 1e-9) << column;
    EXPECT_EQ(fit.status[column], '1');
  }
  if (c.no_intercept) {
    EXPECT_EQ(fit.parameters[0], 0.0);
    EXPECT_EQ(fit.standard_errors[0], 0.0);
    EXPECT_EQ(fit.status[0], '0');
  }
  if (c.shape == Shape::Collinear) {
    const auto last = static_cast<std::size_t>(c.regressors);
    EXPECT_EQ(fit.status[last], '0');
    EXPECT_EQ(fit.parameters[last], 0.0);
    EXPECT_EQ(fit.standard_errors[last], 0.0);
  }
  // R-square against the total sum of squares formed here.
  double mean = 0, total = 0;
  for (double y : d.y) mean += y / d.rows;
  for (double y : d.y) total += c.no_intercept ? y * y : (y - mean) * (y - mean);
  EXPECT_NEAR(fit.sst, total, 1e-9 * total);
  EXPECT_NEAR(fit.rsquare, 1.0 - oracle.sse / total, 1e-12);
  // Pass 2: mean absolute error of the oracle's residuals.
  double mae = 0;
  for (double u : oracle.residuals) mae += std::fabs(u) / d.rows;
  EXPECT_NEAR(fit.mae, mae, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, OlsPassTest,
                         ::testing::Values(OlsCase{"intercept", Shape::Plain, false, 3},
                                           OlsCase{"noint", Shape::Plain, true, 3},
                                           OlsCase{"collinear", Shape::Collinear, false, 3},
                                           OlsCase{"missing", Shape::Missing, false, 2},
                                           OlsCase{"missing_noint", Shape::Missing, true, 2}),
                         [](const ::testing::TestParamInfo<OlsCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// Two BY groups through the same work buffers: each fit is that of its own
// rows only.
TEST(OlsPassByGroups, EachGroupIsItsOwnPass) {
  testing_support::TestHost host;
  OlsWork work;
  for (unsigned seed : {3u, 4u}) {
    const Group g = Simulate(25 + static_cast<int>(seed), 2, Shape::Plain, seed);
    InMemoryModelRows rows(g.rows, g.Width());
    OlsFit fit;
    FitOrdinaryLeastSquares(ModelFor(g, false), rows, work, fit);
    const auto oracle = estimation_test::SolveLeastSquares(OracleDesign(g, {0, 1, 2}));
    EXPECT_EQ(fit.observations_used, g.RowCount());
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(fit.parameters[k], oracle.b[k], 1e-9) << seed;
    EXPECT_NEAR(fit.sse, oracle.sse, 1e-9 * oracle.sse) << seed;
  }
}

// Leading unusable rows are counted apart; a gap lowers the lag-pair counts
// of the lags that cross it; NOMISS ends the span at the first gap.
TEST(OlsPassRows, LeadingRowsLagPairsAndNomiss) {
  testing_support::TestHost host;
  Group g = Simulate(12, 1, Shape::Plain, 9);
  const double missing = MissingValue();
  g.rows[1] = missing;                                            // row 0: x missing
  g.rows[static_cast<std::size_t>(6 * g.Width() + 1)] = missing;  // row 6
  InMemoryModelRows rows(g.rows, g.Width());
  OlsModel model = ModelFor(g, false);
  model.largest_ar_lag = 2;
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, rows, work, fit);
  EXPECT_EQ(fit.leading_rows, 1);
  EXPECT_EQ(fit.span, 11);
  EXPECT_EQ(fit.observations_used, 10);
  // Usable rows 1..5 and 7..11: pairs one apart 4 + 4, two apart 3 + 3 + (5,7).
  EXPECT_EQ(fit.lag_pair_counts, (std::vector<std::int32_t>{10, 8, 7}));

  model.nomiss = true;
  FitOrdinaryLeastSquares(model, rows, work, fit);
  EXPECT_EQ(fit.observations_used, 5);
  EXPECT_EQ(fit.span, 5);
}

TEST(OlsPassRows, NoUsableRowLeavesSseMissing) {
  testing_support::TestHost host;
  Group g = Simulate(3, 1, Shape::Plain, 1);
  for (int r = 0; r < 3; ++r) g.rows[static_cast<std::size_t>(r * 3 + 2)] = MissingValue();
  InMemoryModelRows rows(g.rows, g.Width());
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(ModelFor(g, false), rows, work, fit);
  EXPECT_EQ(fit.observations_used, 0);
  EXPECT_TRUE(fit.messages.no_observations);
  EXPECT_TRUE(IsMissingValue(fit.sse));
  EXPECT_EQ(fit.step_status, 0);
}

TEST(OlsPassRows, DurbinWatsonOrderAtLeastTheSpanFallsBackToOne) {
  testing_support::TestHost host;
  const Group g = Simulate(3, 1, Shape::Plain, 2);
  InMemoryModelRows rows(g.rows, g.Width());
  OlsModel model = ModelFor(g, false);
  model.durbin_watson_order = 4;
  model.durbin_watson_given = true;
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, rows, work, fit);
  EXPECT_TRUE(fit.messages.durbin_watson_reduced);
  EXPECT_EQ(fit.durbin_watson_order, 1);
  EXPECT_EQ(fit.durbin_watson_flag, 99);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// A sum of squares beyond the range of doubles (1e160 squared) cannot be
// solved in any units: the model ends with the overflow message. (Values of
// 1e80 square to 1e160, which a double holds: those are fitted.)
TEST(OlsPassRows, CrossProductsBeyondTheOverflowBoundEndTheModel) {
  testing_support::TestHost host;
  const std::vector<double> rows = {1, 1e160, 1, 1, 2, 3, 1, 3, 4};
  InMemoryModelRows source(rows, 3);
  OlsModel model;
  model.raw_columns = model.design_columns = 3;
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  EXPECT_EQ(fit.step_status, nuv::completion::kUnresolvedVariable);
  EXPECT_TRUE(fit.messages.overflow);
  EXPECT_TRUE(IsMissingValue(fit.sse));
  EXPECT_EQ(fit.error_df, 0);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Rows with a zero response do not enter MAPE; MAE takes every usable row.
TEST(OlsPassRows, ZeroResponsesStayOutOfMape) {
  testing_support::TestHost host;
  // Intercept-only model (NOINT off, no regressor): residual y - mean.
  const std::vector<double> rows = {1, 0.0, 1, 2.0, 1, 4.0, 1, 6.0};
  InMemoryModelRows source(rows, 2);
  OlsModel model;
  model.raw_columns = model.design_columns = 2;
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  EXPECT_NEAR(fit.parameters[0], 3.0, 1e-12);
  EXPECT_NEAR(fit.mae, (3 + 1 + 1 + 3) / 4.0, 1e-12);
  EXPECT_NEAR(fit.mape, 100.0 * (1.0 / 2 + 1.0 / 4 + 3.0 / 6) / 3.0, 1e-12);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// What a publisher received from the pass.
struct PublishedMatrix {
  CrossProductKind kind;
  CrossProductStage stage;
  int order;
  std::vector<double> packed;
  std::vector<std::string> labels;
  double At(int i, int j) const {
    const int r = std::max(i, j), c = std::min(i, j);
    return packed[static_cast<std::size_t>(r * (r + 1) / 2 + c)];
  }
};

struct PublisherProbe {
  std::vector<PublishedMatrix> received;
  std::int32_t status = 0;  // what every call returns

  CrossProductPrinting Printing(bool xpx, bool inverse) {
    CrossProductPrinting printing;
    printing.cross_products = xpx;
    printing.inverse = inverse;
    printing.publish = [this](const CrossProductMatrix& m) {
      received.push_back(
          {m.kind, m.stage, m.order, {m.packed.begin(), m.packed.end()}, {m.labels.begin(), m.labels.end()}});
      return status;
    };
    return printing;
  }
};

struct CrossProductCase {
  const char* name;
  Shape shape;
  bool no_intercept;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const CrossProductCase& test_case, std::ostream* out) { *out << test_case.name; }

class OlsPassCrossProducts : public ::testing::TestWithParam<CrossProductCase> {
 protected:
  testing_support::TestHost host;
};

// XPX is X'X of the design columns (intercept unless NOINT, regressors),
// formed here from the complete rows; InvXPX is the inverse of X'X over the
// columns the sweep keeps (LAPACK), a dropped column's row and column missing.
TEST_P(OlsPassCrossProducts, MatricesMatchTheDesign) {
  const CrossProductCase& c = GetParam();
  constexpr int kRegressors = 3;
  const Group g = Simulate(30, kRegressors, c.shape, 23);
  InMemoryModelRows rows(g.rows, g.Width());
  OlsModel model = ModelFor(g, c.no_intercept);
  model.column_names = {"Intercept", "x1", "x2", "x3", "y"};
  PublisherProbe probe;
  OlsWork work;
  work.printing = probe.Printing(true, true);
  OlsFit fit;
  FitOrdinaryLeastSquares(model, rows, work, fit);
  ASSERT_EQ(fit.step_status, 0);
  ASSERT_EQ(probe.received.size(), 2u);
  const PublishedMatrix& xpx = probe.received[0];
  const PublishedMatrix& inverse = probe.received[1];
  EXPECT_EQ(xpx.kind, CrossProductKind::CrossProducts);
  EXPECT_EQ(inverse.kind, CrossProductKind::Inverse);
  EXPECT_EQ(xpx.stage, CrossProductStage::LeastSquares);

  // Printed columns: the raw columns from `first` to the last regressor.
  const int first = c.no_intercept ? 1 : 0;
  const int order = kRegressors + 1 - first;
  ASSERT_EQ(xpx.order, order);
  ASSERT_EQ(inverse.order, order);
  const std::vector<std::string> names(model.column_names.begin() + first,
                                       model.column_names.begin() + first + order);
  EXPECT_EQ(xpx.labels, names);
  EXPECT_EQ(inverse.labels, names);

  std::vector<int> all_columns;
  for (int k = first; k <= kRegressors; ++k) all_columns.push_back(k);
  const Design full = OracleDesign(g, all_columns);
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = 0;
      for (int r = 0; r < full.rows; ++r) sum += full.At(r, i) * full.At(r, j);
      EXPECT_NEAR(xpx.At(i, j), sum, 1e-12 * std::max(1.0, std::fabs(sum))) << i << "," << j;
    }
  }

  // The collinear shape makes x3 = x1 - 2 x2: the sweep drops x3.
  const bool collinear = c.shape == Shape::Collinear;
  std::vector<int> kept = all_columns;
  if (collinear) kept.pop_back();
  const auto oracle = estimation_test::SolveLeastSquares(OracleDesign(g, kept));
  const int n = static_cast<int>(kept.size());
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double value = inverse.At(i, j);
      if (i >= n || j >= n) {
        EXPECT_TRUE(IsMissingValue(value)) << i << "," << j;
        continue;
      }
      const double expected = oracle.inverse[static_cast<std::size_t>(i * n + j)];
      EXPECT_NEAR(value, expected, 1e-9 * std::max(1e-3, std::fabs(expected))) << i << "," << j;
    }
  }
  // With the missing entries read as 0 the inverse is a generalized inverse
  // of the whole X'X: (X'X) G (X'X) = X'X.
  if (collinear) {
    auto g_at = [&](int i, int j) {
      const double v = inverse.At(i, j);
      return IsMissingValue(v) ? 0.0 : v;
    };
    for (int i = 0; i < order; ++i) {
      for (int j = 0; j < order; ++j) {
        double product = 0;
        for (int k = 0; k < order; ++k)
          for (int l = 0; l < order; ++l) product += xpx.At(i, k) * g_at(k, l) * xpx.At(l, j);
        EXPECT_NEAR(product, xpx.At(i, j), 1e-7 * std::max(1.0, std::fabs(xpx.At(i, j))));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OlsPassCrossProducts,
                         ::testing::Values(CrossProductCase{"intercept", Shape::Plain, false},
                                           CrossProductCase{"noint", Shape::Plain, true},
                                           CrossProductCase{"collinear", Shape::Collinear, false},
                                           CrossProductCase{"collinear_noint", Shape::Collinear, true},
                                           CrossProductCase{"missing_rows", Shape::Missing, false}),
                         [](const ::testing::TestParamInfo<CrossProductCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// The pass adds its usable rows a block at a time; the published X'X must
// carry the very bits of adding the complete rows one by one, here on more
// rows than a block, with missing values and magnitudes 1e150 apart: the
// first block holds no zero (every row adds everywhere), later ones do.
TEST(OlsPassCrossProductBlocks, MatchRowByRowAccumulationBitForBit) {
  testing_support::TestHost host;
  constexpr int kRows = 53;
  constexpr int kWidth = 4;  // intercept, x1, x2, y
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> rows;
  for (int r = 0; r < kRows; ++r) {
    const double scale = r % 3 == 0 ? 1e75 : (r % 3 == 1 ? 1e-75 : 1.0);
    const double x1 = r >= 30 && r % 5 == 2 ? 0.0 : scale * uniform(generator);
    const double x2 = r % 9 == 4 ? MissingValue() : uniform(generator) * 1e3;
    rows.insert(rows.end(), {1.0, x1, x2, x1 - x2 + uniform(generator)});
  }
  InMemoryModelRows source(rows, kWidth);
  OlsModel model;
  model.raw_columns = model.design_columns = kWidth;
  model.column_names = {"Intercept", "x1", "x2", "y"};
  PublisherProbe probe;
  OlsWork work;
  work.printing = probe.Printing(true, false);
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ASSERT_FALSE(fit.messages.overflow);
  ASSERT_EQ(probe.received.size(), 1u);

  std::vector<double> expected(PackedSize(kWidth), 0.0);
  for (int r = 0; r < kRows; ++r) {
    PackedRankOneUpdate({rows.data() + static_cast<std::size_t>(r * kWidth), kWidth}, 1.0, expected);
  }
  const PublishedMatrix& xpx = probe.received[0];
  ASSERT_EQ(xpx.order, kWidth - 1);
  for (int i = 0; i < kWidth - 1; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(xpx.At(i, j)),
                std::bit_cast<std::uint64_t>(expected[static_cast<std::size_t>(PackedIndex(i, j))]))
          << i << "," << j;
    }
  }
}

// Whether fitting an intercept and one column, given as (1, x) pairs in
// `rows`, ends the model with the overflow message.
bool OverflowReported(const std::vector<double>& rows) {
  InMemoryModelRows source(rows, 2);
  OlsModel model;
  model.raw_columns = model.design_columns = 2;
  OlsWork work;
  OlsFit fit;
  try {
    FitOrdinaryLeastSquares(model, source, work, fit);
  } catch (const FloatingPointException&) {
    // Later stages may meet the range's edge; only the bound matters here.
  }
  return fit.messages.overflow;
}

// The overflow test reads the exact diagonal once the rows waiting in a
// block could bring it near the bound: values of 2^510 square to 2^1020, so
// the fifth such row (in the middle of a block, after small rows) is the
// first whose products no longer fit beside the diagonal; four still do.
TEST(OlsPassCrossProductBlocks, OverflowBoundIsMetAtTheSameRowAsRowByRow) {
  for (const int huge_rows : {4, 5}) {
    testing_support::TestHost host;
    std::vector<double> rows;
    for (int r = 0; r < 6; ++r) rows.insert(rows.end(), {1.0, r + 1.0});
    for (int r = 0; r < huge_rows; ++r) rows.insert(rows.end(), {1.0, 0x1p510});
    EXPECT_EQ(OverflowReported(rows), huge_rows == 5) << huge_rows;
  }
}

// The bound holds across blocks too: rows of 2^506 square to 2^1012, and a
// row of that size fits beside a diagonal of at most 2^1022 - 2^1012 =
// 1023 x 2^1012, so the 1024th such row is still added and the 1025th is
// the first to end the model with the overflow message (the bound was lost
// when each full block of 16 rows started it again from 0).
TEST(OlsPassCrossProductBlocks, OverflowBoundHoldsAcrossManyBlocks) {
  for (const int huge_rows : {1024, 1025}) {
    testing_support::TestHost host;
    std::vector<double> rows;
    for (int r = 0; r < huge_rows; ++r) rows.insert(rows.end(), {1.0, 0x1p506});
    EXPECT_EQ(OverflowReported(rows), huge_rows == 1025) << huge_rows;
  }
}

// Rows of a CLASS model (intercept, two continuous values, one 1 among 20
// level columns, the response): each is added at its nonzero pairs, while
// every fifth row is dense (all level columns set) and waits in a block, and
// every seventh holds a missing value. X'X must be the sum written out in
// full storage, row after row, to the bit; the residuals' MAE the mean of
// |y - x'b| with x'b paired as documented, to the bit; and the estimates
// must satisfy the normal equations.
TEST(OlsPassCrossProductBlocks, ClassRowsAmongDenseRowsMatchTheFullSum) {
  testing_support::TestHost host;
  constexpr int kLevels = 20;
  constexpr int kWidth = 1 + 2 + kLevels + 1;
  constexpr auto kOrder = static_cast<std::size_t>(kWidth);
  constexpr int kRows = 90;
  std::mt19937 generator(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> rows;
  std::vector<std::string> names{"Intercept", "x1", "x2"};
  for (int l = 0; l < kLevels; ++l) names.push_back("c" + std::to_string(l));
  names.push_back("y");
  for (int r = 0; r < kRows; ++r) {
    std::vector<double> x(kOrder, 0.0);
    x[0] = 1.0;
    x[1] = uniform(generator) * 1e4;
    x[2] = r % 7 == 3 ? MissingValue() : uniform(generator) * 1e-3;
    if (r % 5 == 4) {
      for (int l = 0; l < kLevels; ++l) x[static_cast<std::size_t>(3 + l)] = 1.0;
    } else {
      x[static_cast<std::size_t>(3 + (r * 7) % kLevels)] = 1.0;
    }
    x[kOrder - 1] = 0.5 * x[1] + 2e3 * uniform(generator) + static_cast<double>((r * 7) % kLevels);
    rows.insert(rows.end(), x.begin(), x.end());
  }
  InMemoryModelRows source(rows, kWidth);
  OlsModel model;
  model.raw_columns = model.design_columns = kWidth;
  model.column_names = names;
  PublisherProbe probe;
  OlsWork work;
  work.printing = probe.Printing(true, false);
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ASSERT_EQ(fit.step_status, 0);
  ASSERT_EQ(probe.received.size(), 1u);

  std::vector<double> full(kOrder * kOrder, 0.0);
  std::vector<const double*> usable;
  for (int r = 0; r < kRows; ++r) {
    const double* x = rows.data() + static_cast<std::size_t>(r) * kOrder;
    if (std::any_of(x, x + kOrder, [](double v) { return IsMissingValue(v); })) continue;
    usable.push_back(x);
    for (std::size_t i = 0; i < kOrder; ++i) {
      for (std::size_t j = 0; j <= i; ++j) full[i * kOrder + j] = x[j] * x[i] + full[i * kOrder + j];
    }
  }
  const PublishedMatrix& xpx = probe.received[0];
  ASSERT_EQ(xpx.order, kWidth - 1);
  for (int i = 0; i < kWidth - 1; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(xpx.At(i, j)),
                std::bit_cast<std::uint64_t>(
                    full[static_cast<std::size_t>(i) * kOrder + static_cast<std::size_t>(j)]))
          << i << "," << j;
    }
  }

  const std::vector<double>& b = fit.parameters;
  ASSERT_EQ(b.size(), kOrder - 1);
  double absolute_sum = 0.0;
  std::vector<double> gradient(kOrder - 1, 0.0);
  std::vector<double> scale(kOrder - 1, 0.0);
  for (const double* x : usable) {
    double fitted = 0.0;
    std::size_t k = 0;
    for (; k + 2 <= kOrder - 1; k += 2) fitted += x[k] * b[k] + x[k + 1] * b[k + 1];
    if (k < kOrder - 1) fitted += x[k] * b[k];
    const double u = x[kOrder - 1] - fitted;
    absolute_sum += std::fabs(u);
    for (std::size_t j = 0; j + 1 < kOrder; ++j) {
      gradient[j] += x[j] * u;
      scale[j] += std::fabs(x[j] * x[kOrder - 1]);
    }
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.mae),
            std::bit_cast<std::uint64_t>(absolute_sum / static_cast<double>(usable.size())));
  for (std::size_t j = 0; j + 1 < kOrder; ++j) EXPECT_LE(std::fabs(gradient[j]), 1e-9 * scale[j]) << names[j];
}

// Only the asked-for matrices are published, and nothing without a
// publisher; ALL asks for both only in a model with distributed-lag terms.
TEST(OlsPassCrossProductOptions, OnlyTheRequestedMatrices) {
  testing_support::TestHost host;
  const Group g = Simulate(20, 2, Shape::Plain, 5);
  InMemoryModelRows rows(g.rows, g.Width());
  const OlsModel model = ModelFor(g, false);
  struct Request {
    bool xpx, inverse, all;
    std::vector<CrossProductKind> published;
  };
  const Request requests[] = {
      {false, false, false, {}},
      {true, false, false, {CrossProductKind::CrossProducts}},
      {false, true, false, {CrossProductKind::Inverse}},
      {false, false, true, {}},  // ALL without distributed lags
  };
  for (const Request& request : requests) {
    PublisherProbe probe;
    OlsWork work;
    work.printing = probe.Printing(request.xpx, request.inverse);
    work.printing.all = request.all;
    OlsFit fit;
    FitOrdinaryLeastSquares(model, rows, work, fit);
    std::vector<CrossProductKind> kinds;
    for (const auto& m : probe.received) kinds.push_back(m.kind);
    EXPECT_EQ(kinds, request.published);
    EXPECT_EQ(fit.step_status, 0);
  }
  OlsWork silent;
  silent.printing.cross_products = silent.printing.inverse = true;  // no publisher
  OlsFit fit;
  FitOrdinaryLeastSquares(model, rows, silent, fit);
  EXPECT_EQ(fit.step_status, 0);
  EXPECT_EQ(fit.rank, 3);
}

// A failed publication ends the model with step status 1012 before the
// estimates are taken from the swept matrix.
TEST(OlsPassCrossProductOptions, FailedPublicationEndsTheModel) {
  testing_support::TestHost host;
  const Group g = Simulate(20, 2, Shape::Plain, 6);
  InMemoryModelRows rows(g.rows, g.Width());
  for (const bool fail_first : {true, false}) {
    PublisherProbe probe;
    OlsWork work;
    work.printing = probe.Printing(fail_first, true);
    probe.status = -1;
    OlsFit fit;
    FitOrdinaryLeastSquares(ModelFor(g, false), rows, work, fit);
    EXPECT_EQ(fit.step_status, nuv::completion::kFailed);
    ASSERT_EQ(probe.received.size(), 1u);
    EXPECT_EQ(probe.received[0].kind,
              fail_first ? CrossProductKind::CrossProducts : CrossProductKind::Inverse);
    EXPECT_TRUE(fit.parameters.empty());
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// CENTER without NOINT set by the caller still fits no intercept: the SSE is
// the centred total sum of squares and the residuals are y minus its mean.
TEST(OlsPassRows, CenterFitsTheCentredResponseWithoutIntercept) {
  testing_support::TestHost host;
  const std::vector<double> rows = {1, 1.0, 1, 2.0, 1, 4.0, 1, 9.0};
  InMemoryModelRows source(rows, 2);
  OlsModel model;
  model.raw_columns = model.design_columns = 2;
  model.center = true;
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ASSERT_EQ(fit.step_status, 0);
  const double mean = 4.0;
  EXPECT_EQ(fit.parameters[0], 0.0);
  EXPECT_EQ(fit.rank, 0);
  EXPECT_NEAR(fit.sse, 9.0 + 4.0 + 0.0 + 25.0, 1e-12);
  EXPECT_NEAR(fit.mae, (3.0 + 2.0 + 0.0 + 5.0) / 4.0, 1e-12);
  EXPECT_NEAR(fit.mape, 100.0 * (3.0 / 1 + 2.0 / 2 + 0.0 / 4 + 5.0 / 9) / 4.0, 1e-12);
  EXPECT_NEAR(fit.response_mean, mean, 1e-12);
}

}  // namespace
}  // namespace kestrel
