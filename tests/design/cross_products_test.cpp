// The crossproduct services of a levelized design: the accumulated matrix
// against sums formed here from dummy columns built by hand, its Cholesky
// root against LAPACK, the sweep's coefficients against a weighted least-
// squares fit by LAPACK's dgels, and a hypothesis summary against the
// textbook F-test numerator (Lb)' (L (X'WX)^-1 L')^-1 (Lb).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design/cross_product_request.h"
#include "design/design_context.h"
#include "kernels/packed_storage.h"
#include "tests/design/design_fixture.h"

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, double* work, const int* lwork, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace design_test {
namespace {

constexpr double kMissing = nuv::kOrdinaryMissing;

struct CrossRow {
  double y;
  const char* a;
  double x;
  double w;
};

// Weights by row: the fourth is below the threshold the tests set (0.5) and
// counts as 0; the sixth row has no response and is left out.
const CrossRow kRows[] = {{3.0, "p", 1.0, 1.0},  {5.5, "q", 2.0, 2.0},   {4.0, "r", -1.0, 1.5},
                          {7.0, "p", 3.0, 0.3},  {2.0, "q", 0.5, 1.0},   {kMissing, "r", 4.0, 1.0},
                          {6.5, "r", 2.5, 0.75}, {1.0, "p", -2.0, 1.25}, {8.0, "q", 5.0, 1.0}};
constexpr double kThreshold = 0.5;

// The weight hook of these tests: the usual usability test, then the
// observation's weight from the data (the contexts of the procedures have
// no weight variable).
int WeightFromData(kestrel::DesignContext* context, double* weight) {
  const int usable = kestrel::ObservationUsableWeight(context, weight);
  const auto& row = Data()->rows[static_cast<std::size_t>(Data()->current)];
  *weight = std::get<double>(row[3]);
  return usable;
}

double UsedWeight(const CrossRow& r) { return r.w <= kThreshold ? 0.0 : r.w; }

// The design row by hand for "a x": intercept, indicators of p, q, r, x.
std::vector<double> HandRow(const CrossRow& r, bool with_class) {
  std::vector<double> z{1.0};
  if (with_class) {
    for (const char* level : {"p", "q", "r"}) z.push_back(std::string(r.a) == level ? 1.0 : 0.0);
  }
  z.push_back(r.x);
  return z;
}

class CrossProducts : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    data.variables = {{"y"}, {"a", true, 3}, {"x"}, {"w"}};
    data.Build();
    for (const CrossRow& r : kRows)
      data.rows.push_back({Value{r.y}, Value{std::string(r.a)}, Value{r.x}, Value{r.w}});
  }

  void Prepare(Model& model, const std::vector<std::string>& classes, const std::string& effects) {
    model.Resolve(classes, effects, "y");
    model.context.cross_products.weight_hook = &WeightFromData;
    model.context.cross_products.weight_threshold = kThreshold;
    ASSERT_EQ(model.Levelize(), 0);
  }

  // Sum of w z z' over the usable rows, z = (design row, y), packed.
  static std::vector<double> HandCrossProducts(bool with_class) {
    const int w = static_cast<int>(HandRow(kRows[0], with_class).size()) + 1;
    std::vector<double> packed(kestrel::PackedSize(w), 0.0);
    for (const CrossRow& r : kRows) {
      if (std::isnan(r.y) || r.y == kMissing) continue;
      std::vector<double> z = HandRow(r, with_class);
      z.push_back(r.y);
      for (int i = 0; i < w; ++i) {
        for (int j = 0; j <= i; ++j)
          packed[kestrel::PackedIndex(i, j)] += UsedWeight(r) * z[static_cast<std::size_t>(i)] *
                                                z[static_cast<std::size_t>(j)];
      }
    }
    return packed;
  }
};

bool Usable(const CrossRow& r) { return !std::isnan(r.y) && r.y != kMissing; }

TEST_F(CrossProducts, AccumulatedMatrixIsTheWeightedSumOfHandBuiltRows) {
  Model model;
  Prepare(model, {"a"}, "a x");
  ASSERT_EQ(model.design.column_total, 5);
  EXPECT_NE(model.context.cross_products.services.accumulate, nullptr);
  EXPECT_NE(model.context.cross_products.services.summaries, nullptr);
  const double* matrix = kestrel::AccumulateCrossProducts(&model.context);
  ASSERT_NE(matrix, nullptr);
  const std::vector<double> expected = HandCrossProducts(true);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(matrix[i], expected[i], 1e-12) << i;
  // The zero-weight row is passed to the kernel and counts; the row without
  // a response does not.
  int usable = 0;
  for (const CrossRow& r : kRows) usable += Usable(r) ? 1 : 0;
  EXPECT_EQ(model.context.used_row_count, usable);
  EXPECT_EQ(model.context.cross_products.design_order, 5);
}

TEST_F(CrossProducts, RootOfAFullRankMatrixIsLapacksCholeskyFactor) {
  Model model;
  Prepare(model, {}, "x");
  const double* root = kestrel::CrossProductRoot(&model.context);
  ASSERT_NE(root, nullptr);
  const std::vector<double> packed = HandCrossProducts(false);
  const int n = 3;
  std::vector<double> full(9, 0.0);  // column-major, lower triangle
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j)
      full[static_cast<std::size_t>(j * n + i)] = packed[kestrel::PackedIndex(i, j)];
  }
  int info = 0;
  dpotrf_("L", &n, full.data(), &n, &info);
  ASSERT_EQ(info, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(root[kestrel::PackedIndex(i, j)], full[static_cast<std::size_t>(j * n + i)], 1e-10)
          << i << "," << j;
  }
}

TEST_F(CrossProducts, RootOfASingularMatrixStillReproducesIt) {
  Model model;
  Prepare(model, {"a"}, "a x");
  const double* root = kestrel::CrossProductRoot(&model.context);
  ASSERT_NE(root, nullptr);
  const std::vector<double> packed = HandCrossProducts(true);
  const int w = 6;
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k <= j; ++k) s += root[kestrel::PackedIndex(i, k)] * root[kestrel::PackedIndex(j, k)];
      EXPECT_NEAR(s, packed[kestrel::PackedIndex(i, j)], 1e-9) << i << "," << j;
    }
  }
  // The indicator of r is the intercept less the other two: its pivot is 0.
  EXPECT_EQ(root[kestrel::PackedIndex(3, 3)], 0.0);
}

// Weighted least squares on the columns the sweep keeps (intercept, a p,
// a q, x), by dgels on rows scaled by the square root of their weights.
std::vector<double> WeightedFit(std::vector<double>* inverse_out) {
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (const CrossRow& r : kRows) {
    if (!Usable(r)) continue;
    const double s = std::sqrt(UsedWeight(r));
    const std::vector<double> z = HandRow(r, true);
    rows.push_back({s * z[0], s * z[1], s * z[2], s * z[4]});
    y.push_back(s * r.y);
  }
  const int m = static_cast<int>(rows.size());
  const int k = 4;
  std::vector<double> a(static_cast<std::size_t>(m * k));
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < k; ++j)
      a[static_cast<std::size_t>(j * m + i)] = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  }
  std::vector<double> xpx(static_cast<std::size_t>(k * k), 0.0);
  for (int r = 0; r < k; ++r) {
    for (int c = 0; c < k; ++c) {
      for (int i = 0; i < m; ++i)
        xpx[static_cast<std::size_t>(c * k + r)] += a[static_cast<std::size_t>(r * m + i)] *
                                                    a[static_cast<std::size_t>(c * m + i)];
    }
  }
  int info = 0;
  dpotrf_("L", &k, xpx.data(), &k, &info);
  dpotri_("L", &k, xpx.data(), &k, &info);
  for (int c = 0; c < k; ++c) {
    for (int r = 0; r < c; ++r)
      xpx[static_cast<std::size_t>(c * k + r)] = xpx[static_cast<std::size_t>(r * k + c)];
  }
  *inverse_out = xpx;
  const int one = 1;
  int lwork = 256;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgels_("N", &m, &k, &one, a.data(), &m, y.data(), &m, work.data(), &lwork, &info);
  return {y[0], y[1], y[2], y[3]};
}

TEST_F(CrossProducts, SweepGivesTheWeightedLeastSquaresCoefficientsAndMarksTheCollinearColumn) {
  Model model;
  Prepare(model, {"a"}, "a x");
  const double* block = kestrel::CopyCrossBlock(&model.context);
  ASSERT_NE(block, nullptr);
  std::vector<double> inverse;
  const std::vector<double> b = WeightedFit(&inverse);
  EXPECT_NEAR(block[0], b[0], 1e-10);
  EXPECT_NEAR(block[1], b[1], 1e-10);
  EXPECT_NEAR(block[2], b[2], 1e-10);
  EXPECT_EQ(block[3], 0.0);  // a r: collinear, left unswept
  EXPECT_NEAR(block[4], b[3], 1e-10);

  const double* swept = static_cast<double*>(
      kestrel::CrossProductPieceOf(&model.context, kestrel::cross_piece::kSwept, 0));
  ASSERT_NE(swept, nullptr);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(swept[kestrel::PackedIndex(3, j)], 0.0) << j;
  const auto* record = static_cast<kestrel::SweepDependencies*>(
      kestrel::CrossProductPieceOf(&model.context, kestrel::cross_piece::kDependencies, 0));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::vector<int>(record->swept, record->swept + 5), (std::vector<int>{1, 1, 1, 0, 1}));
  // The second request returns the cached piece.
  EXPECT_EQ(kestrel::CopyCrossBlock(&model.context), block);
  EXPECT_EQ(kestrel::CrossProductPieceOf(&model.context, kestrel::cross_piece::kCoefficients, 0), block);

  // The residual sum of squares is the swept response block; the raw block
  // is the weighted sum of y squared.
  const double* residual = kestrel::ResponseBlockModeOne(&model.context);
  const double* raw = kestrel::ResponseBlockModeZero(&model.context);
  ASSERT_NE(residual, nullptr);
  ASSERT_NE(raw, nullptr);
  double sse = 0;
  double yy = 0;
  for (const CrossRow& r : kRows) {
    if (!Usable(r)) continue;
    const double fitted = b[0] + b[3] * r.x +
                          (std::string(r.a) == "p"   ? b[1]
                           : std::string(r.a) == "q" ? b[2]
                                                     : 0.0);
    sse += UsedWeight(r) * (r.y - fitted) * (r.y - fitted);
    yy += UsedWeight(r) * r.y * r.y;
  }
  EXPECT_NEAR(residual[0], sse, 1e-9);
  EXPECT_NEAR(raw[0], yy, 1e-9);
}

TEST_F(CrossProducts, HypothesisSummaryIsTheFTestNumerator) {
  Model model;
  Prepare(model, {"a"}, "a x");
  std::vector<double> inverse;
  const std::vector<double> b = WeightedFit(&inverse);
  // H0: a p = a q and x = 0 (two rows over the five design columns).
  const std::vector<double> l{0, 1, -1, 0, 0, 0, 0, 0, 0, 1};
  const kestrel::CrossHypothesis hypothesis{2, l.data()};
  const kestrel::SweptSummary* summary = kestrel::SweptSummaries(&model.context, &hypothesis, -1, "vdes");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->rank, 2);
  EXPECT_EQ(summary->count, 2);
  ASSERT_NE(summary->estimates, nullptr);
  const double e0 = b[1] - b[2];
  const double e1 = b[3];
  EXPECT_NEAR(summary->estimates[0], e0, 1e-10);
  EXPECT_NEAR(summary->estimates[1], e1, 1e-10);
  // In the kept columns (intercept, p, q, x): S = L (X'WX)^-1 L'.
  auto inv = [&](int i, int j) { return inverse[static_cast<std::size_t>(j * 4 + i)]; };
  const double s00 = inv(1, 1) - 2 * inv(1, 2) + inv(2, 2);
  const double s10 = inv(3, 1) - inv(3, 2);
  const double s11 = inv(3, 3);
  ASSERT_NE(summary->variance_factor, nullptr);
  EXPECT_NEAR(summary->variance_factor[0], s00, 1e-10);
  EXPECT_NEAR(summary->variance_factor[1], s10, 1e-10);
  EXPECT_NEAR(summary->variance_factor[2], s11, 1e-10);
  const double det = s00 * s11 - s10 * s10;
  const double ssh = (e0 * e0 * s11 - 2 * e0 * e1 * s10 + e1 * e1 * s00) / det;
  ASSERT_NE(summary->hypothesis_sscp, nullptr);
  EXPECT_NEAR(summary->hypothesis_sscp[0], ssh, 1e-8 * std::fabs(ssh));
}

TEST_F(CrossProducts, ADependentHypothesisRowLowersTheRank) {
  Model model;
  Prepare(model, {"a"}, "a x");
  const std::vector<double> l{0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
  const kestrel::CrossHypothesis hypothesis{2, l.data()};
  const kestrel::SweptSummary* summary = kestrel::SweptSummaries(&model.context, &hypothesis, 0, "d");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->rank, 1);
}

TEST_F(CrossProducts, MoreHypothesisRowsThanColumnsKeepTheRankOfTheKeptColumns) {
  Model model;
  Prepare(model, {"a"}, "a x");
  // Every column once, then the intercept again: the collinear indicator of
  // r and the repeat add nothing, so 4 of the 6 rows count.
  std::vector<double> l(25, 0.0);
  for (int j = 0; j < 5; ++j) l[static_cast<std::size_t>(j * 5 + j)] = 1;
  l.push_back(1);
  l.insert(l.end(), 4, 0.0);
  const kestrel::CrossHypothesis hypothesis{6, l.data()};
  const kestrel::SweptSummary* summary = kestrel::SweptSummaries(&model.context, &hypothesis, -1, "ds");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->rank, 4);
  ASSERT_NE(summary->hypothesis_sscp, nullptr);
}

TEST(CrossProductSizeGuard, TheLargestOrderPassesAndOneMoreDoesNot) {
  // 4 w (w + 1) <= 2104533974.06: 4 x 22937 x 22938 = 2104515624 and
  // 4 x 22938 x 22939 = 2104699128.
  EXPECT_TRUE(kestrel::CrossProductOrderFits(22937));
  EXPECT_FALSE(kestrel::CrossProductOrderFits(22938));
  // Orders beyond 32 bits are refused, not wrapped.
  EXPECT_FALSE(kestrel::CrossProductOrderFits(std::int64_t{1} << 33));
}

}  // namespace
}  // namespace design_test
