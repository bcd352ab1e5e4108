// BLUS residuals against their definition: the example worked by hand, the
// closed form M11^-1/2 e1 (M11 = I - X1 (X'X)^-1 X1' over the rows after the
// base, its square root by LAPACK's dsyev), and the covariance identity of
// the linear map y -> BLUS residuals (L X = 0, L L' = I).
#include "diagnostics/blus_residuals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/vector_kernels.h"
#include "tests/tables/least_squares_oracle.h"

// Checks ComputeBlusResiduals by running it on small regressions and comparing the output with
// independently computed answers. Data travels as one flat array, row by row, each row holding its
// k regressors and then the response, and a small fixture owns that array together with the work
// space and output of one run. One generator supplies both the rows with gaps that go to the code
// under test and the complete rows that go to the reference calculation. The remaining tests cover
// algebraic properties, a change of a regressor's unit, and inputs that yield a nonzero status or
// no residuals.
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace kestrel::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Owns everything one run needs. Each row takes regressors + 1 values, so 16 values with k = 3
// give 4 output slots. The slots start at -7.0, neither a missing value nor an expected residual,
// so a test can tell an untouched slot from a written one. Keep rows declared before out: members
// initialize in declaration order, and out takes its size from rows after data has been moved
// away.
struct Blus {
  std::vector<double> rows;
  std::int32_t k;
  std::vector<double> out;
  BlusWork work;
  BlusResult result;
  Blus(std::vector<double> data, std::int32_t regressors)
      : rows(std::move(data)),
        k(regressors),
        out(rows.size() / static_cast<std::size_t>(regressors + 1), -7.0),
        work(regressors) {}
  // Stores the result as well as returning it, so a test can assert on the status and then read
  // complete_rows from the same run.
  BlusResult Run() {
    result = ComputeBlusResiduals({rows, k, 1e-9}, work, out);
    return result;
  }
};

TEST(BlusResiduals, InterceptOnlyExampleByHand) {
  // y = 1, 2, 4, 7: e = (-2.5, -1.5, 0.5, 3.5), A = 1/4, d = 1/2, S = 1/3,
  // v = -2.5/3; the residuals are e(t) + 2.5/3.
  Blus blus({1, 1, 1, 2, 1, 4, 1, 7}, 1);
  ASSERT_EQ(blus.Run().status, 0);
  EXPECT_EQ(blus.result.complete_rows, 4);
  EXPECT_TRUE(IsMissingValue(blus.out[0]));
  EXPECT_NEAR(blus.out[1], -1.5 + 2.5 / 3, 1e-13);
  EXPECT_NEAR(blus.out[2], 0.5 + 2.5 / 3, 1e-13);
  EXPECT_NEAR(blus.out[3], 3.5 + 2.5 / 3, 1e-13);
  // The base row's slot is missing and must stay out of the sum: 0.4444 + 1.7778 + 18.7778 = 21,
  // equal to 6.25 + 2.25 + 0.25 + 12.25 from the four OLS residuals.
  const double squares = blus.out[1] * blus.out[1] + blus.out[2] * blus.out[2] + blus.out[3] * blus.out[3];
  EXPECT_NEAR(squares, 21.0, 1e-12) << "the SSE of the fit";
}

// M11^-1/2 e1 over the complete rows after the first k.
std::vector<double> ClosedForm(const std::vector<double>& x, const std::vector<double>& y, int k) {
  const tables_test::OlsFit fit = tables_test::FitOls(x, y, k);
  const int n = static_cast<int>(y.size()), m = n - k;
  std::vector<double> m11(static_cast<std::size_t>(m * m));
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      double q = 0;
      for (int a = 0; a < k; ++a) {
        // Index i + k skips the base rows, while the inverse comes from the fit over all rows,
        // base included.
        for (int b = 0; b < k; ++b)
          q += x[static_cast<std::size_t>((i + k) * k + a)] * fit.Inverse(a, b) *
               x[static_cast<std::size_t>((j + k) * k + b)];
      }
      m11[static_cast<std::size_t>(j * m + i)] = (i == j ? 1.0 : 0.0) - q;
    }
  }
  std::vector<double> w(static_cast<std::size_t>(m));
  int lwork = 64 * m, info = 0;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  // On return the eigenvectors have overwritten m11, one per column, which is why eigenvector e
  // starts at offset e * m below.
  dsyev_("V", "L", &m, m11.data(), &m, w.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  std::vector<double> result(static_cast<std::size_t>(m), 0.0);
  for (int e = 0; e < m; ++e) {
    const double* v = &m11[static_cast<std::size_t>(e * m)];
    double proj = 0;
    for (int i = 0; i < m; ++i) proj += v[i] * fit.residuals[static_cast<std::size_t>(i + k)];
    for (int i = 0; i < m; ++i)
      result[static_cast<std::size_t>(i)] += v[i] * proj / std::sqrt(w[static_cast<std::size_t>(e)]);
  }
  return result;
}

// Returns all n rows, gaps included, and appends just the complete ones to x and y, so callers
// pass these in empty. Row 2 lacks a regressor and row 11 its response, which covers both kinds of
// incomplete row. Both normals are drawn before the gap test, so a gap does not shift the random
// numbers of later rows.
std::vector<double> Rows(int n, std::uint32_t seed, std::vector<double>& x, std::vector<double>& y) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> rows;
  for (int t = 0; t < n; ++t) {
    const double x1 = normal(generator), x2 = 0.05 * t * t;
    double yv = 2 - x1 + 0.1 * x2 + normal(generator);
    if (t == 2 || t == 11) {
      rows.insert(rows.end(), {1.0, x1, t == 2 ? kNaN : x2, t == 11 ? kNaN : yv});
      continue;
    }
    rows.insert(rows.end(), {1.0, x1, x2, yv});
    x.insert(x.end(), {1.0, x1, x2});
    y.push_back(yv);
  }
  return rows;
}

TEST(BlusResiduals, EqualTheClosedFormOverTheRowsAfterTheBase) {
  std::vector<double> x, y;
  Blus blus(Rows(25, 3, x, y), 3);
  ASSERT_EQ(blus.Run().status, 0);
  EXPECT_EQ(blus.result.complete_rows, 23);
  const std::vector<double> expected = ClosedForm(x, y, 3);
  std::size_t next = 0;
  int complete = 0;
  double squares = 0;
  for (std::size_t t = 0; t < blus.out.size(); ++t) {
    // The short circuit matters: complete++ is not reached for rows 2 and 11, so they do not use
    // up a base place. The base is therefore rows 0, 1 and 3, and row 4 is compared with
    // expected[0].
    if (t == 2 || t == 11 || complete++ < 3) {
      EXPECT_TRUE(IsMissingValue(blus.out[t])) << "row " << t + 1;
      continue;
    }
    EXPECT_NEAR(blus.out[t], expected[next], 1e-9) << "row " << t + 1;
    squares += blus.out[t] * blus.out[t];
    ++next;
  }
  // Guards against a loop that compared too few values: 23 complete rows less 3 base rows must
  // give 20 comparisons.
  EXPECT_EQ(next, expected.size());
  EXPECT_NEAR(squares, tables_test::FitOls(x, y, 3).sse, 1e-9 * squares);
}

// The residuals are linear in y: column j of L is the result for the unit
// response e_j. L X = 0 (unbiased) and L L' = I (scalar covariance).
TEST(BlusResiduals, AreUnbiasedWithIdentityCovariance) {
  const int n = 12, k = 3;
  std::vector<double> x;
  for (int t = 0; t < n; ++t) x.insert(x.end(), {1.0, std::cos(0.9 * t), 0.3 * t});
  std::vector<std::vector<double>> columns;
  for (int j = 0; j < n; ++j) {
    std::vector<double> rows;
    for (int t = 0; t < n; ++t) {
      rows.insert(rows.end(), &x[static_cast<std::size_t>(t * k)], &x[static_cast<std::size_t>(t * k + k)]);
      rows.push_back(t == j ? 1.0 : 0.0);
    }
    Blus blus(rows, k);
    ASSERT_EQ(blus.Run().status, 0);
    // No row has a gap, so the base is exactly the first k slots; dropping them leaves the m = 9
    // entries of column j of L.
    columns.emplace_back(blus.out.begin() + k, blus.out.end());
  }
  const int m = n - k;
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b < m; ++b) {
      // The vectors are columns of L, so entry (a, b) of L L' sums over j with the row positions a
      // and b fixed.
      double dot = 0;
      for (int j = 0; j < n; ++j)
        dot += columns[static_cast<std::size_t>(j)][static_cast<std::size_t>(a)] *
               columns[static_cast<std::size_t>(j)][static_cast<std::size_t>(b)];
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-10) << a << ", " << b;
    }
    for (int c = 0; c < k; ++c) {
      double lx = 0;
      for (int j = 0; j < n; ++j)
        lx += columns[static_cast<std::size_t>(j)][static_cast<std::size_t>(a)] *
              x[static_cast<std::size_t>(j * k + c)];
      EXPECT_NEAR(lx, 0.0, 1e-10) << a << ", column " << c;
    }
  }
}

TEST(BlusResiduals, SingularBaseGivesStatus9AndWritesNothing) {
  // k = 2, the first two rows identical; the rows together have full rank.
  Blus blus({1, 2, 3, 1, 2, 4, 1, 5, 6, 1, 7, 9}, 2);
  EXPECT_EQ(blus.Run().status, 9);
  // Every slot still holding the fixture's fill value shows that the failed run left the output
  // alone.
  for (double v : blus.out) EXPECT_EQ(v, -7.0);
}

TEST(BlusResiduals, CollinearRegressorsGiveStatus9) {
  // The second and third regressors are equal in all four rows, so the whole design is rank
  // deficient, not just its base.
  Blus blus({1, 2, 2, 3, 1, 3, 3, 4, 1, 5, 5, 6, 1, 7, 7, 9}, 3);
  EXPECT_EQ(blus.Run().status, 9);
}

// The residuals are in the response's unit: a regressor in other units
// (x1 times 1e-14 beside the intercept, or times 1e20) spans the same
// columns and leaves them as they were, and a singular base stays singular.
struct RegressorUnit {
  const char* name;
  double unit;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RegressorUnit& unit, std::ostream* out) { *out << unit.name; }

class BlusRegressorUnits : public ::testing::TestWithParam<RegressorUnit> {};

// Steps by k + 1 so that one regressor is scaled and the response is untouched: with k = 3 and
// column 1 it changes elements 1, 5, 9 and so on. Works on its own copy, leaving the caller's rows
// usable as the reference.
std::vector<double> WithRegressorInUnit(std::vector<double> rows, int k, int column, double unit) {
  for (std::size_t at = static_cast<std::size_t>(column); at < rows.size();
       at += static_cast<std::size_t>(k + 1))
    rows[at] *= unit;
  return rows;
}

TEST_P(BlusRegressorUnits, ResidualsDoNotDependOnTheRegressorsUnit) {
  std::vector<double> x, y;
  const std::vector<double> rows = Rows(25, 3, x, y);
  Blus unit(rows, 3);
  ASSERT_EQ(unit.Run().status, 0);
  Blus scaled(WithRegressorInUnit(rows, 3, 1, GetParam().unit), 3);
  ASSERT_EQ(scaled.Run().status, 0);
  for (std::size_t t = 0; t < unit.out.size(); ++t) {
    if (IsMissingValue(unit.out[t])) {
      EXPECT_TRUE(IsMissingValue(scaled.out[t])) << "row " << t + 1;
      continue;
    }
    // The tolerance is absolute for residuals below 1 in size and relative above that.
    EXPECT_NEAR(scaled.out[t], unit.out[t], 1e-9 * std::max(1.0, std::fabs(unit.out[t]))) << "row " << t + 1;
  }
}

TEST_P(BlusRegressorUnits, SingularBaseIsFoundInEveryUnit) {
  // The first two rows identical, as in SingularBaseGivesStatus9AndWritesNothing.
  Blus blus(WithRegressorInUnit({1, 2, 3, 1, 2, 4, 1, 5, 6, 1, 7, 9}, 2, 1, GetParam().unit), 2);
  EXPECT_EQ(blus.Run().status, 9);
}

INSTANTIATE_TEST_SUITE_P(Units, BlusRegressorUnits,
                         ::testing::Values(RegressorUnit{"TenToMinus14", 1e-14},
                                           RegressorUnit{"TenToMinus20", 1e-20},
                                           RegressorUnit{"TenTo20", 1e20}),
                         [](const ::testing::TestParamInfo<RegressorUnit>& case_info) {
                           // The name becomes part of the test name, where GoogleTest accepts only
                           // letters, digits and underscores, hence spellings such as
                           // TenToMinus14.
                           return std::string(case_info.param.name);
                         });

TEST(BlusResiduals, TooFewOrExactlyKCompleteRows) {
  // Only the first row is complete, one fewer than k = 2, because a gap in either a regressor or
  // the response rules a row out.
  Blus too_few({1, 2, 3, 1, kNaN, 4, 1, 5, kNaN}, 2);
  EXPECT_EQ(too_few.Run().status, 3);
  for (double v : too_few.out) EXPECT_EQ(v, -7.0);
  // Here two rows are complete and both go to the base. That counts as success with no residuals
  // left to report, so the slots are overwritten with missing values instead of keeping -7.0.
  Blus exact({1, 2, 3, 1, kNaN, 4, 1, 5, 7}, 2);
  ASSERT_EQ(exact.Run().status, 0);
  for (double v : exact.out) EXPECT_TRUE(IsMissingValue(v));
}

}  // namespace
}  // namespace kestrel::testing
