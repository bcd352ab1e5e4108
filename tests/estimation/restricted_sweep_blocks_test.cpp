// The restricted sweep works on blocks of restriction rows besides its
// pivots. Its answers are checked against the sweep of the whole bordered
// matrix written out below from its definition (Gauss-Jordan steps with row
// interchanges over the power-of-two scaled matrix): bit for bit, on
// systems whose pivots lie in later blocks, whose regressors are fixed by
// a restriction far down the list, and whose dependent rows are spread over
// many blocks. Its storage grows with the number of restrictions times the
// regressors, not with its square.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "estimation/sweep_cross_products.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace restricted_sweep_blocks_test {

std::size_t Z(int i) { return static_cast<std::size_t>(i); }
std::size_t At(int i, int j) { return static_cast<std::size_t>(PackedIndex(i, j)); }

// The whole-matrix restricted sweep: n x n, scaled, pivots in index order, a
// failed regressor pivot replaced by the first restriction row that has the
// column.
int WholeMatrixSweep(std::vector<double>& packed, int d, int n, std::string& status, double tolerance) {
  std::vector<double> r(Z(n) * Z(n));
  const auto a = [&](int i, int j) -> double& { return r[Z(i) * Z(n) + Z(j)]; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a(i, j) = packed[At(std::max(i, j), std::min(i, j))];
  std::vector<double> s(Z(n), 1.0);
  for (int i = 0; i <= d; ++i)
    if (a(i, i) > 0 && std::isfinite(a(i, i))) s[Z(i)] = std::ldexp(1.0, -(std::ilogb(a(i, i)) / 2));
  for (int k = d + 1; k < n; ++k) {
    double largest = 0;
    for (int j = 0; j < d; ++j) largest = std::max(largest, std::fabs(a(k, j) * s[Z(j)]));
    if (largest > 0) s[Z(k)] = std::ldexp(1.0, -std::ilogb(largest));
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a(i, j) = a(i, j) * s[Z(std::min(i, j))] * s[Z(std::max(i, j))];
  status.assign(Z(n), kSweepNotSwept);
  std::vector<int> perm(Z(n));
  int rank = 0;
  for (int i = 0; i < n; ++i) {
    perm[Z(i)] = i;
    if (i == d) continue;
    if (!(std::fabs(a(i, i)) >= tolerance)) {
      if (i > d) continue;
      int chosen = -1;
      for (int k = d + 1; k < n && chosen < 0; ++k)
        if (std::fabs(a(k, i)) >= tolerance) chosen = k;
      if (chosen < 0) continue;
      perm[Z(i)] = chosen;
      for (int c = 0; c < n; ++c) std::swap(a(i, c), a(chosen, c));
    }
    const double p = a(i, i);
    if (!(std::fabs(p) >= tolerance)) return -1;
    const double inverse = 1.0 / p;
    for (int k = 0; k < n; ++k) a(i, k) *= inverse;
    for (int j = 0; j < n; ++j) a(j, i) *= -inverse;
    for (int j = 0; j < n; ++j) {
      if (j == i || a(j, i) == 0.0) continue;
      const double factor = a(j, i) * p;
      for (int k = 0; k < n; ++k)
        if (k != i) a(j, k) += factor * a(i, k);
    }
    a(i, i) = inverse;
    status[Z(i)] = kSweepSwept;
    rank += i < d ? 1 : -1;
  }
  for (int i = n - 1; i >= 0; --i)
    if (perm[Z(i)] != i)
      for (int row = 0; row < n; ++row) std::swap(a(row, i), a(row, perm[Z(i)]));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double value = std::fabs(a(j, i)) < tolerance ? 0.0 : a(j, i);
      const auto back = [&](int k) { return status[Z(k)] == kSweepSwept ? s[Z(k)] : 1.0 / s[Z(k)]; };
      packed[At(i, j)] = value * back(j) * back(i);
    }
  }
  for (int j = 0; j < d; ++j)
    if (status[Z(j)] != kSweepSwept) packed[At(d, j)] = 0.0;
  return rank;
}

struct BlockCase {
  const char* name;
  int regressors;          // d, the intercept included
  int collinear;           // the last `collinear` regressors copy regressor 1
  int restrictions;        // N
  std::vector<int> fresh;  // the restriction rows that are new directions
  unsigned seed;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Cross products of a random design (with copied columns when asked) and N
// restriction rows: the first row and the rows in `fresh` are random, every
// other row a combination of those before it (the same right-hand side
// combination, so the set is consistent).
std::vector<double> BorderedMatrix(const BlockCase& c) {
  std::mt19937 generator(c.seed);
  std::normal_distribution<double> normal;
  const int d = c.regressors;
  const int n = d + 1 + c.restrictions;
  std::vector<double> packed(PackedSize(n), 0.0);
  std::vector<double> row(Z(d + 1));
  for (int obs = 0; obs < 40; ++obs) {
    row[0] = 1.0;
    for (int j = 1; j < d; ++j) row[Z(j)] = normal(generator) * j;
    for (int j = d - c.collinear; j < d; ++j) row[Z(j)] = row[1];
    row[Z(d)] = 3.0 + normal(generator);
    PackedRankOneUpdate(row, 1.0, packed);
  }
  std::vector<std::vector<double>> basis;
  for (int k = 0; k < c.restrictions; ++k) {
    std::vector<double> equation(Z(d + 1), 0.0);
    if (basis.empty() || std::ranges::find(c.fresh, k) != c.fresh.end()) {
      for (double& v : equation) v = std::round(normal(generator) * 4.0) / 4.0;
      basis.push_back(equation);
    } else {
      for (const std::vector<double>& direction : basis) {
        const double weight = std::round(normal(generator) * 2.0);
        for (int j = 0; j <= d; ++j) equation[Z(j)] += weight * direction[Z(j)];
      }
      if (std::ranges::all_of(equation, [](double v) { return v == 0.0; })) equation = basis.front();
    }
    for (int j = 0; j <= d; ++j) packed[At(d + 1 + k, j)] = equation[Z(j)];
  }
  return packed;
}

class RestrictedSweepBlocks : public ::testing::TestWithParam<BlockCase> {
 protected:
  testing_support::TestHost host;
};

TEST_P(RestrictedSweepBlocks, GivesTheWholeMatrixSweepBitForBit) {
  const BlockCase& c = GetParam();
  const int d = c.regressors;
  const int n = d + 1 + c.restrictions;
  std::vector<double> blocks = BorderedMatrix(c);
  std::vector<double> whole = blocks;
  std::string status(Z(n), 'x');
  std::string whole_status;
  SweepScratch scratch;
  const double tolerance = 1e-7;
  const int rank = SweepCrossProducts(blocks, d, n, status, tolerance, scratch);
  ASSERT_GE(rank, 0);
  ASSERT_EQ(rank, WholeMatrixSweep(whole, d, n, whole_status, tolerance));
  EXPECT_EQ(status, whole_status);
  int differing = 0;
  for (std::size_t k = 0; k < whole.size(); ++k) differing += blocks[k] != whole[k] ? 1 : 0;
  EXPECT_EQ(differing, 0);
  int pivots = 0;
  for (int k = d + 1; k < n; ++k) pivots += status[Z(k)] == kSweepSwept ? 1 : 0;
  EXPECT_GE(pivots, 1);
}

// The same systems with the restriction rows held apart from the leading
// block: every element the split storage holds is the whole sweep's.
TEST_P(RestrictedSweepBlocks, GivesTheWholeMatrixSweepInSplitStorage) {
  const BlockCase& c = GetParam();
  const int d = c.regressors;
  const int n = d + 1 + c.restrictions;
  std::vector<double> whole = BorderedMatrix(c);
  std::vector<double> block(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(PackedSize(d + 1)));
  RestrictionRows rows;
  rows.Assign(d + 1, c.restrictions);
  for (int k = 0; k < c.restrictions; ++k)
    for (int j = 0; j <= d; ++j) rows.At(k, j) = whole[At(d + 1 + k, j)];
  std::string status(Z(n), 'x');
  std::string whole_status;
  SweepScratch scratch;
  const double tolerance = 1e-7;
  const int rank = SweepCrossProducts(block, d, rows, status, tolerance, scratch);
  ASSERT_GE(rank, 0);
  ASSERT_EQ(rank, WholeMatrixSweep(whole, d, n, whole_status, tolerance));
  EXPECT_EQ(status, whole_status);
  int differing = 0;
  for (int i = 0; i <= d; ++i)
    for (int j = 0; j <= i; ++j) differing += block[At(i, j)] != whole[At(i, j)] ? 1 : 0;
  for (int k = 0; k < c.restrictions; ++k) {
    for (int j = 0; j <= d; ++j) differing += rows.At(k, j) != whole[At(d + 1 + k, j)] ? 1 : 0;
    differing += rows.diagonal[Z(k)] != whole[At(d + 1 + k, d + 1 + k)] ? 1 : 0;
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(block.size(), PackedSize(d + 1));
}

// 600 rows span three blocks; the fresh directions (and so the pivots) lie
// in the first, second and third of them.
INSTANTIATE_TEST_SUITE_P(
    Systems, RestrictedSweepBlocks,
    ::testing::Values(BlockCase{"OneBlock", 4, 0, 20, {0, 7}, 1},
                      BlockCase{"PivotsInLaterBlocks", 4, 0, 600, {0, 300, 590}, 2},
                      BlockCase{"CollinearRegressors", 5, 2, 600, {0, 400, 555}, 3},
                      BlockCase{"AllRepeatsOfTheFirst", 3, 0, 700, {}, 4},
                      BlockCase{"ManyRegressors", 12, 1, 520, {0, 1, 2, 260, 261, 519}, 5}),
    [](const ::testing::TestParamInfo<BlockCase>& given) { return std::string(given.param.name); });

// The storage the sweep keeps grows with N times the regressors: 3,000
// restriction rows on three regressors hold well under the 9 M doubles of
// the whole bordered matrix (the sweep used to copy it whole, twice the
// size of the packed matrix).
TEST(RestrictedSweepStorage, GrowsWithTheRowsNotTheirSquare) {
  testing_support::TestHost host;
  const BlockCase c{"Large", 3, 0, 3000, {0, 1500}, 6};
  const int n = c.regressors + 1 + c.restrictions;
  std::vector<double> packed = BorderedMatrix(c);
  std::string status(Z(n), 'x');
  SweepScratch scratch;
  ASSERT_GE(SweepCrossProducts(packed, c.regressors, n, status, 1e-7, scratch), 0);
  const std::size_t bound = Z(n) * Z(c.regressors + 1) +
                            Z(kRestrictionBlock + 2 * c.regressors + 1) *
                                Z(kRestrictionBlock + 2 * c.regressors + 1) +
                            4 * Z(n);
  EXPECT_LE(scratch.HeldDoubles(), bound);
  EXPECT_LT(scratch.HeldDoubles(), Z(n) * Z(n) / 100);
}

}  // namespace restricted_sweep_blocks_test
}  // namespace kestrel
