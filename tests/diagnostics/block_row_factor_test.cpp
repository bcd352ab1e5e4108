// The factor updated a block of rows at a time, against LAPACK: R'R against
// the cross products of the rows (backward error), R against dgeqrf's factor
// of the same rows (forward error from the condition number that dgesvd
// gives), with blocks of one row, exact multiples of the block, remainders,
// fewer rows than columns, columns without a pivot and magnitudes far apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/block_row_factor.h"

extern "C" {
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
             double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* info);
}

namespace kestrel::diagnostics_test {
namespace {

std::size_t BlockIndex(int i) { return static_cast<std::size_t>(i); }

enum class ColumnPattern {
  kGeneral,
  kZeroColumn,          // column 2 is zero in every row
  kCollinearColumn,     // column 4 is -2 times column 3 in every row
  kCollinearFirstRows,  // the same in the first 20 rows only
  kMagnitudesFarApart,  // column 1 times 2^660, column 3 times 2^-660
};

struct BlockFactorCase {
  const char* name;
  int rows;
  int columns;
  int block_rows;  // 0: the default
  double tolerance;
  ColumnPattern pattern;
};

void PrintTo(const BlockFactorCase& test_case, std::ostream* out) { *out << test_case.name; }

// The rows before scaling (u, row-major) and each column's power-of-two
// scale: the rows given to the factor are u_ij * scale_j, exactly.
struct CaseRows {
  std::vector<double> u;
  std::vector<double> scale;
  std::vector<bool> kept;  // the columns that keep a pivot
};

CaseRows MakeCaseRows(const BlockFactorCase& c) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  CaseRows out;
  out.u.resize(BlockIndex(c.rows) * BlockIndex(c.columns));
  out.scale.assign(BlockIndex(c.columns), 1.0);
  out.kept.assign(BlockIndex(c.columns), true);
  for (int i = 0; i < c.rows; ++i) {
    double* row = out.u.data() + BlockIndex(i) * BlockIndex(c.columns);
    for (int j = 0; j < c.columns; ++j) row[j] = uniform(rng);
    if (c.pattern == ColumnPattern::kZeroColumn) row[2] = 0.0;
    const bool collinear_here = c.pattern == ColumnPattern::kCollinearColumn ||
                                (c.pattern == ColumnPattern::kCollinearFirstRows && i < 20);
    if (collinear_here) row[4] = -2.0 * row[3];
  }
  if (c.pattern == ColumnPattern::kZeroColumn) out.kept[2] = false;
  if (c.pattern == ColumnPattern::kCollinearColumn) out.kept[4] = false;
  if (c.pattern == ColumnPattern::kMagnitudesFarApart) {
    out.scale[1] = std::ldexp(1.0, 660);
    out.scale[3] = std::ldexp(1.0, -660);
  }
  // With fewer rows than columns only the leading columns get pivots.
  for (int j = c.rows; j < c.columns; ++j) out.kept[BlockIndex(j)] = false;
  return out;
}

// The kept columns of u, column-major (as LAPACK takes them).
std::vector<double> KeptColumns(const BlockFactorCase& c, const CaseRows& rows, int& kept_count) {
  std::vector<double> a;
  kept_count = 0;
  for (int j = 0; j < c.columns; ++j) {
    if (!rows.kept[BlockIndex(j)]) continue;
    ++kept_count;
    for (int i = 0; i < c.rows; ++i)
      a.push_back(rows.u[BlockIndex(i) * BlockIndex(c.columns) + BlockIndex(j)]);
  }
  return a;
}

// The upper triangle (or trapezoid) of dgeqrf's R, row-major, kept x kept.
std::vector<double> LapackR(std::vector<double> a, int m, int n) {
  std::vector<double> tau(BlockIndex(std::min(m, n)));
  int info = 0;
  int lwork = -1;
  double query = 0;
  dgeqrf_(&m, &n, a.data(), &m, tau.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(BlockIndex(lwork));
  dgeqrf_(&m, &n, a.data(), &m, tau.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  std::vector<double> r(BlockIndex(n) * BlockIndex(n), 0.0);
  for (int i = 0; i < std::min(m, n); ++i) {
    for (int j = i; j < n; ++j) r[BlockIndex(i) * BlockIndex(n) + BlockIndex(j)] = a[BlockIndex(j * m + i)];
  }
  return r;
}

// The 2-norm condition number of the first min(m, n) columns (those that
// determine R), from dgesvd's singular values.
double ConditionOfLeadingColumns(const std::vector<double>& a, int m, int n) {
  int cols = std::min(m, n);
  std::vector<double> lead(a.begin(),
                           a.begin() + static_cast<std::ptrdiff_t>(BlockIndex(m) * BlockIndex(cols)));
  std::vector<double> s(BlockIndex(cols));
  const char none = 'N';
  const int one = 1;
  double dummy = 0;
  int info = 0;
  int lwork = -1;
  double query = 0;
  dgesvd_(&none, &none, &m, &cols, lead.data(), &m, s.data(), &dummy, &one, &dummy, &one, &query, &lwork,
          &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(BlockIndex(lwork));
  dgesvd_(&none, &none, &m, &cols, lead.data(), &m, s.data(), &dummy, &one, &dummy, &one, work.data(), &lwork,
          &info);
  EXPECT_EQ(info, 0);
  return s.front() / s.back();
}

class BlockRowFactorCases : public ::testing::TestWithParam<BlockFactorCase> {};

TEST_P(BlockRowFactorCases, FactorMatchesTheCrossProductsAndLapacksQr) {
  const BlockFactorCase& c = GetParam();
  const CaseRows rows = MakeCaseRows(c);
  const int n = c.columns;
  const int ld = n + 2;  // the entries right of the factor must stay zero
  std::vector<double> matrix(BlockIndex(n + 1) * BlockIndex(ld), 0.0), diagonal(BlockIndex(n), -1.0);
  BlockRowFactor factor(matrix, diagonal, n, ld, c.tolerance, c.block_rows);
  factor.Clear();
  std::vector<double> row(BlockIndex(n));
  for (int i = 0; i < c.rows; ++i) {
    for (int j = 0; j < n; ++j)
      row[BlockIndex(j)] = rows.u[BlockIndex(i) * BlockIndex(n) + BlockIndex(j)] * rows.scale[BlockIndex(j)];
    factor.Push(row);
  }
  factor.Finish();

  // R of the unscaled rows: column j divided by its power of two, exactly.
  const auto r = [&](int i, int j) { return factor.At(i, j) / rows.scale[BlockIndex(j)]; };
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j < ld; ++j) {
      if (i == n || j < i || j >= n) {
        EXPECT_EQ(matrix[BlockIndex(i * ld + j)], 0.0) << i << "," << j;
      }
    }
  }
  for (int j = 0; j < n; ++j) {
    // (One row at a time, fewer rows than columns leave the diagonal of
    // the columns without a pivot unset.)
    if (rows.kept[BlockIndex(j)] || c.rows >= n) {
      EXPECT_EQ(diagonal[BlockIndex(j)], factor.At(j, j)) << j;
    }
    // A column without a pivot has a zero row.
    if (rows.kept[BlockIndex(j)]) {
      EXPECT_NE(factor.At(j, j), 0.0) << j;
    } else {
      for (int l = 0; l < n; ++l) EXPECT_EQ(factor.At(j, l), 0.0) << j << "," << l;
    }
  }

  // Backward error (Higham, Accuracy and Stability of Numerical Algorithms,
  // 2nd ed., Thm 19.4): R is the exact factor of rows perturbed column by
  // column by gamma ||u_j||, gamma of order rows * columns * u, so
  // |R'R - U'U|_ij <= 2 gamma ||u_i|| ||u_j|| (to first order).
  const double unit = std::numeric_limits<double>::epsilon() / 2;
  const double gamma = static_cast<double>(c.rows) * n * unit;
  std::vector<double> norms(BlockIndex(n), 0.0);
  for (int i = 0; i < c.rows; ++i) {
    for (int j = 0; j < n; ++j) {
      const double v = rows.u[BlockIndex(i) * BlockIndex(n) + BlockIndex(j)];
      norms[BlockIndex(j)] += v * v;
    }
  }
  for (double& v : norms) v = std::sqrt(v);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      double rtr = 0, utu = 0;
      for (int l = 0; l < n; ++l) rtr += r(l, a) * r(l, b);
      for (int i = 0; i < c.rows; ++i) {
        utu += rows.u[BlockIndex(i) * BlockIndex(n) + BlockIndex(a)] *
               rows.u[BlockIndex(i) * BlockIndex(n) + BlockIndex(b)];
      }
      EXPECT_NEAR(rtr, utu, 2 * gamma * norms[BlockIndex(a)] * norms[BlockIndex(b)] + 1e-300)
          << a << "," << b;
    }
  }

  // Forward error against dgeqrf on the kept columns: the factors agree up
  // to the signs of their rows, within 2 sqrt(n) kappa gamma ||U||_F
  // (the first-order perturbation bound of R, Higham Thm 19.5 and sec. 19.9).
  int kept = 0;
  const std::vector<double> a = KeptColumns(c, rows, kept);
  const std::vector<double> lapack = LapackR(a, c.rows, kept);
  const double kappa = ConditionOfLeadingColumns(a, c.rows, kept);
  double frobenius = 0;
  for (const double v : a) frobenius += v * v;
  const double forward = 2 * std::sqrt(static_cast<double>(n)) * kappa * gamma * std::sqrt(frobenius);
  std::vector<int> kept_index;
  for (int j = 0; j < n; ++j) {
    if (rows.kept[BlockIndex(j)]) kept_index.push_back(j);
  }
  for (int ki = 0; ki < std::min(c.rows, kept); ++ki) {
    const int i = kept_index[BlockIndex(ki)];
    const double lapack_diagonal = lapack[BlockIndex(ki) * BlockIndex(kept) + BlockIndex(ki)];
    const double sign = (r(i, i) >= 0) == (lapack_diagonal >= 0) ? 1.0 : -1.0;
    for (int kj = ki; kj < kept; ++kj) {
      const int j = kept_index[BlockIndex(kj)];
      EXPECT_NEAR(r(i, j), sign * lapack[BlockIndex(ki) * BlockIndex(kept) + BlockIndex(kj)], forward)
          << i << "," << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRowFactorCases,
    ::testing::Values(
        BlockFactorCase{"blocks_of_one_row", 40, 5, 1, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"exact_multiple_of_the_block", 96, 6, 32, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"remainder_after_full_blocks", 100, 6, 32, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"default_block_several_times", 700, 11, 0, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"fewer_rows_than_columns_in_one_block", 3, 6, 3, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"fewer_rows_than_columns_one_row_at_a_time", 3, 6, 0, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"fewer_rows_than_a_block", 100, 6, 0, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"blocks_narrower_than_the_columns", 9, 5, 2, 0.0, ColumnPattern::kGeneral},
        BlockFactorCase{"zero_column", 100, 6, 32, 0.0, ColumnPattern::kZeroColumn},
        BlockFactorCase{"collinear_column", 100, 6, 32, 1e-9, ColumnPattern::kCollinearColumn},
        BlockFactorCase{"collinear_in_the_first_blocks_only", 100, 6, 8, 1e-9,
                        ColumnPattern::kCollinearFirstRows},
        BlockFactorCase{"magnitudes_far_apart", 100, 6, 32, 0.0, ColumnPattern::kMagnitudesFarApart}),
    [](const ::testing::TestParamInfo<BlockFactorCase>& case_info) {
      return std::string(case_info.param.name);
    });

// A fit shorter than a block never fills one: its rows are added one at a
// time, and its factor keeps every bit of the one-row updates (the reports
// of small data sets stay as they were). A fit that fills a block does not.
TEST(BlockRowFactor, FitsShorterThanABlockKeepTheBitsOfOneRowUpdates) {
  constexpr int kColumns = 5;
  constexpr int kRows = 40;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> data(BlockIndex(kRows) * kColumns);
  for (double& v : data) v = uniform(rng);
  for (const int block_rows : {kRows + 1, kRows / 4}) {
    SCOPED_TRACE(block_rows);
    std::vector<double> blocked(BlockIndex(kColumns + 1) * kColumns, 0.0), blocked_w(kColumns);
    std::vector<double> one(blocked), one_w(blocked_w);
    BlockRowFactor factor(blocked, blocked_w, kColumns, kColumns, 0.0, block_rows);
    RowUpdateFactor reference(one, one_w, kColumns, kColumns, 0.0);
    factor.Clear();
    reference.Clear();
    for (int i = 0; i < kRows; ++i) {
      const std::span<const double> row(data.data() + BlockIndex(i) * kColumns, kColumns);
      factor.Push(row);
      reference.Add(row);
    }
    factor.Finish();
    EXPECT_EQ(blocked == one, block_rows > kRows);
    // Either way the two factors hold the same cross products.
    for (int a = 0; a < kColumns; ++a) {
      for (int b = a; b < kColumns; ++b) {
        double from_blocked = 0, from_one = 0;
        for (int l = 0; l < kColumns; ++l) {
          from_blocked += factor.At(l, a) * factor.At(l, b);
          from_one += reference.At(l, a) * reference.At(l, b);
        }
        EXPECT_NEAR(from_blocked, from_one, 1e-12 * kRows) << a << "," << b;
      }
    }
  }
}

// Finishing early, twice in a row or with nothing waiting gives a factor of
// the same rows: R'R is the rows' cross products whichever blocks they came
// in, and a finish with no rows waiting changes nothing.
TEST(BlockRowFactor, FinishingWithNothingWaitingChangesNothing) {
  constexpr int kColumns = 4;
  std::vector<double> matrix(BlockIndex(kColumns + 1) * kColumns, 0.0), diagonal(kColumns);
  BlockRowFactor factor(matrix, diagonal, kColumns, kColumns, 0.0, 8);
  factor.Clear();
  const std::vector<std::vector<double>> data = {
      {1, 2, 3, 4}, {0, 1, -1, 2}, {2, 0, 1, 1}, {1, 1, 1, 0}, {3, -2, 0, 1}};
  for (const auto& row : data) factor.Push(row);
  factor.Finish();
  const std::vector<double> once = matrix;
  factor.Finish();
  EXPECT_EQ(matrix, once);
  // Hand-computed cross products of the five rows: column 0 with itself
  // 1 + 0 + 4 + 1 + 9 = 15, with column 3 4 + 0 + 2 + 0 + 3 = 9.
  const auto rtr = [&](int a, int b) {
    double sum = 0;
    for (int l = 0; l < kColumns; ++l) sum += factor.At(l, a) * factor.At(l, b);
    return sum;
  };
  EXPECT_NEAR(rtr(0, 0), 15.0, 1e-13);
  EXPECT_NEAR(rtr(0, 3), 9.0, 1e-13);
  EXPECT_NEAR(rtr(3, 3), 22.0, 1e-13);  // 16 + 4 + 1 + 0 + 1
}

}  // namespace
}  // namespace kestrel::diagnostics_test
