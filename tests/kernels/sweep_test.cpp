/*
 * Checks the symmetric sweep operator on packed matrices, first single steps and then automatic
 * pivot selection, against LAPACK results and hand-worked cases. Each call changes the packed
 * matrix and its status string in place, so the two belong together and are carried from one call
 * to the next. Status has one character per index: '0' is not swept, '1' is swept, '2' is never
 * chosen by the selection.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/sweep_select_pivots.h"
#include "kernels/sweep_step.h"
#include "tests/kernels/dense_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

using test::At;
using test::Pack;
using test::RandomVector;
using test::Unpack;

// With zero off-diagonals, sweeping one index leaves the other diagonal entries alone, so the
// expected pivots and determinant can be read straight from the input.
std::vector<double> Diagonal(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  std::vector<double> packed(PackedSize(n), 0.0);
  for (int i = 0; i < n; ++i) packed[PackedIndex(i, i)] = values[i];
  return packed;
}

// Random positive definite cross-product matrix of order n from `rows` rows.
std::vector<double> RandomCrossProduct(std::mt19937_64& rng, int rows, int n) {
  return test::CrossProduct(RandomVector(rng, static_cast<std::size_t>(rows) * n), rows, n);
}

TEST(SweepStep, SweepingEveryIndexGivesTheInverse) {
  std::mt19937_64 rng(31);
  for (int n : {1, 2, 5, 12}) {
    const auto full = RandomCrossProduct(rng, 3 * n, n);
    auto packed = Pack(full, n);
    std::string status(n, '0');
    std::vector<double> work(n);
    // Tolerance 0.0 accepts strictly positive pivots. A positive definite matrix keeps them
    // positive after earlier sweeps, so no step may be refused.
    for (int k = 0; k < n; ++k) ASSERT_TRUE(SweepStep(packed, k, n, status, work, 0.0));
    EXPECT_EQ(status, std::string(n, '1'));
    const auto inverse = Pack(test::LapackInverse(full, n), n);
    EXPECT_LT(test::MaxAbsDifference(packed, inverse), 1e-10 * test::MaxAbs(inverse)) << n;
  }
}

// A step on a swept index undoes it. The status runs 010000, 000000, 000100, 000000, 010000, so a
// refused step would show in the comparisons even though the return values are dropped.
TEST(SweepStep, SweepingTwiceRestoresMatrixAndStatus) {
  std::mt19937_64 rng(32);
  const int n = 6;
  const auto original = Pack(RandomCrossProduct(rng, 20, n), n);
  auto packed = original;
  std::string status = "010000";  // index 1 already swept
  std::vector<double> work(n);
  SweepStep(packed, 1, n, status, work, 0.0);  // sweeps index 1 back
  SweepStep(packed, 3, n, status, work, 0.0);
  EXPECT_EQ(status, "000100");
  SweepStep(packed, 3, n, status, work, 0.0);
  SweepStep(packed, 1, n, status, work, 0.0);
  EXPECT_EQ(status, "010000");
  EXPECT_LT(test::MaxAbsDifference(packed, original), 1e-12);
}

// The matrix holds X'X in the leading block, X'y in the last row and y'y in the corner. Sweeping
// the p predictors turns these into the inverse, the coefficients and the residual sum of squares,
// provided that the y index stays unswept.
TEST(SweepStep, LeadingBlockGivesCoefficientsAndResidualSumOfSquares) {
  std::mt19937_64 rng(33);
  const int p = 4, rows = 30, n = p + 1;
  const auto x = RandomVector(rng, static_cast<std::size_t>(rows) * n);  // last column is y
  const auto full = test::CrossProduct(x, rows, n);
  auto packed = Pack(full, n);
  std::string status(n, '0');
  std::vector<double> work(n);
  for (int k = 0; k < p; ++k) SweepStep(packed, k, n, status, work, 0.0);

  // Oracle: solve X'X b = X'y directly and form the residuals.
  std::vector<double> xtx(p * p), xty(p);
  for (int i = 0; i < p; ++i) {
    xty[i] = full[i * n + p];
    for (int j = 0; j < p; ++j) xtx[i * p + j] = full[i * n + j];
  }
  const auto beta = test::LapackSolve(xtx, xty, p);
  double rss = 0.0;
  for (int r = 0; r < rows; ++r) {
    double residual = x[r * n + p];
    for (int j = 0; j < p; ++j) residual -= x[r * n + j] * beta[j];
    rss += residual * residual;
  }
  for (int j = 0; j < p; ++j) EXPECT_NEAR(At(packed, p, j), beta[j], 1e-12);
  EXPECT_NEAR(At(packed, p, p), rss, 1e-11);
  const auto inverse = test::LapackInverse(xtx, p);
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(At(packed, i, j), inverse[i * p + j], 1e-12);
  }
}

// The sign of the tolerance picks the test: zero or above requires pivot > tol, below zero
// requires |pivot| > |tol|. Both are strict, so equality is refused. An index outside 0 to n - 1
// is refused as well.
TEST(SweepStep, PivotTestAndInvalidIndex) {
  struct Case {
    const char* name;
    double pivot;
    double tol;
    int k;
    bool swept;
  };
  const Case cases[] = {
      {"signed: above tolerance", 2.0, 1.0, 0, true},
      {"signed: equal to tolerance", 1.0, 1.0, 0, false},
      {"signed: negative pivot", -2.0, 0.0, 0, false},
      {"absolute: negative pivot above", -2.0, -1.0, 0, true},
      {"absolute: magnitude equal", -1.0, -1.0, 0, false},
      {"index below range", 2.0, 0.0, -1, false},
      {"index above range", 2.0, 0.0, 2, false},
  };
  for (const Case& c : cases) {
    std::vector<double> packed{c.pivot, 3.0, 5.0};
    const auto before = packed;
    std::string status = "00";
    std::vector<double> work(2);
    EXPECT_EQ(SweepStep(packed, c.k, 2, status, work, c.tol), c.swept) << c.name;
    if (!c.swept) {
      EXPECT_EQ(packed, before) << c.name;
      EXPECT_EQ(status, "00") << c.name;
    } else {
      EXPECT_EQ(status, "10") << c.name;
      EXPECT_DOUBLE_EQ(packed[0], 1.0 / c.pivot) << c.name;
      // The remaining diagonal loses 3 * 3 / pivot: 5 - 4.5 = 0.5 for pivot 2, and 5 + 4.5 = 9.5
      // for pivot -2.
      EXPECT_DOUBLE_EQ(packed[2], 5.0 - 9.0 / c.pivot) << c.name;
    }
  }
}

// ---- pivot selection ---------------------------------------------------------

struct SelectCase {
  const char* name;
  std::vector<double> diagonal;
  // Both ends are inclusive; last < first makes an empty range.
  int first, last;
  double tol;
  std::string letters;
  std::string status_in;
  std::vector<double> reference;  // empty: none
  // In the order of selection, not of index; the test also derives the expected log determinant
  // from it.
  std::vector<int> expected_pivots;
  std::string expected_status;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const SelectCase& test_case, std::ostream* out) { *out << test_case.name; }

class SelectionCases : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectionCases, PivotOrderAndStatus) {
  const SelectCase& c = GetParam();
  const int n = static_cast<int>(c.diagonal.size());
  auto packed = Diagonal(c.diagonal);
  std::string status = c.status_in;
  std::vector<double> reference = c.reference;
  std::vector<double> work(n);
  std::vector<int> pivots(n + 2, -1);
  // No case expects this value, so the empty-range case shows that the log determinant is set to 0
  // even when nothing is swept.
  double logdet = 123.0;
  const int count = SweepSelectPivots(packed, c.first, c.last, n, status, reference, work, c.tol, &logdet,
                                      SweepOptions::FromLetters(c.letters), pivots);
  pivots.resize(static_cast<std::size_t>(count));
  EXPECT_EQ(pivots, c.expected_pivots) << c.name;
  EXPECT_EQ(status, c.expected_status) << c.name;
  double expected_logdet = 0.0;
  // On a diagonal matrix the pivots are the input entries. {-5, 2} in absolute mode gives log 5 +
  // log 2 = log 10.
  for (int k : c.expected_pivots) expected_logdet += std::log(std::fabs(c.diagonal[k]));
  EXPECT_NEAR(logdet, expected_logdet, 1e-12) << c.name;
}

// Candidates are ranked by diagonal over reference, or by the diagonal alone without a reference:
// 4/8, 9/9 and 1/0.5 give 0.5, 1 and 2, hence the order 2, 1, 0. A lead of 5e-9 still counts as a
// tie, while 2e-8 decides. The empty-range case also shows that letter 0 resets the whole status,
// not just the range.
INSTANTIATE_TEST_SUITE_P(
    Sweep, SelectionCases,
    ::testing::Values(
        SelectCase{"largest diagonal first", {4, 9, 1}, 0, 2, 1e-10, "", "000", {}, {1, 0, 2}, "111"},
        SelectCase{"near tie takes the lower index",
                   {1.0, 1.0 + 5e-9, 0.5},
                   0,
                   2,
                   1e-10,
                   "",
                   "000",
                   {},
                   {0, 1, 2},
                   "111"},
        SelectCase{"clear difference takes the larger",
                   {1.0, 1.0 + 2e-8, 0.5},
                   0,
                   2,
                   1e-10,
                   "",
                   "000",
                   {},
                   {1, 0, 2},
                   "111"},
        SelectCase{
            "reference ratios decide", {4, 9, 1}, 0, 2, 1e-10, "", "000", {8, 9, 0.5}, {2, 1, 0}, "111"},
        SelectCase{"zero reference excludes", {4, 9, 1}, 0, 2, 1e-10, "", "000", {1, 0, 1}, {0, 2}, "101"},
        SelectCase{"below tolerance stays", {4, 1e-12, 1}, 0, 2, 1e-10, "", "000", {}, {0, 2}, "101"},
        SelectCase{"status 2 never chosen", {4, 9, 1}, 0, 2, 1e-10, "", "020", {}, {0, 2}, "121"},
        SelectCase{"range limits candidates", {4, 9, 1, 16}, 1, 2, 1e-10, "", "0000", {}, {1, 2}, "0110"},
        SelectCase{"letter 0 resets status", {4, 9, 1}, 0, 2, 1e-10, "0", "121", {}, {1, 0, 2}, "111"},
        SelectCase{"signed mode skips negatives", {-5, 2}, 0, 1, 1e-10, "", "00", {}, {1}, "01"},
        SelectCase{"absolute mode takes negatives", {-5, 2}, 0, 1, -1e-10, "", "00", {}, {0, 1}, "11"},
        SelectCase{"empty range", {4, 9, 1}, 2, 1, 1e-10, "0", "111", {}, {}, "000"}),
    [](const auto& param_info) {
      // GoogleTest wants unique names made of letters, digits and underscores, so case names may
      // contain only letters, digits and spaces.
      std::string name = param_info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// Letter d copies the diagonal into reference before any sweep, and f stores 0 there for a
// negligible entry. That zero then rules index 1 out, which leaves two pivots.
TEST(SweepSelectPivots, LetterDRecordsAndFDropsNegligibleDiagonals) {
  auto packed = Diagonal({4, 1e-17, 9});
  std::string status = "000";
  std::vector<double> reference(3, -1.0), work(3);
  const int count = SweepSelectPivots(packed, 0, 2, 3, status, reference, work, 1e-10, nullptr,
                                      SweepOptions::FromLetters("  df"));
  EXPECT_EQ(reference, (std::vector<double>{4, 0, 9}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(status, "101");
  // "f" without "d" has no effect; "d" without "f" keeps tiny values.
  std::vector<double> kept(3, -1.0);
  status = "000";
  packed = Diagonal({4, 1e-17, 9});
  // The range 2..1 is empty, so nothing is swept, yet the whole diagonal is recorded.
  SweepSelectPivots(packed, 2, 1, 3, status, kept, work, 1e-10, nullptr, SweepOptions::FromLetters("d"));
  EXPECT_EQ(kept, (std::vector<double>{4, 1e-17, 9}));
}

TEST(SweepSelectPivots, LetterZZeroesUnsweptCandidatesOnly) {
  // Two identical columns: after sweeping one, the other collapses.
  std::mt19937_64 rng(34);
  const int rows = 12, n = 4;
  auto x = RandomVector(rng, static_cast<std::size_t>(rows) * n);
  for (int r = 0; r < rows; ++r) x[r * n + 2] = x[r * n + 1];
  auto packed = Pack(test::CrossProduct(x, rows, n), n);
  std::vector<double> reference(n), work(n);
  std::string status = "0002";
  const int count = SweepSelectPivots(packed, 0, 3, n, status, reference, work, 1e-9, nullptr,
                                      SweepOptions::FromLetters("dz"));
  EXPECT_EQ(count, 2);
  ASSERT_EQ(status[0], '1');
  // The test accepts either twin as the one left over; 3 - dropped is the other, since 1 + 2 = 3.
  const int dropped = status[1] == '0' ? 1 : 2;
  EXPECT_EQ(status[3 - dropped], '1');
  for (int j = 0; j < n; ++j) EXPECT_EQ(At(packed, dropped, j), 0.0) << j;
  // Index 3 has status "2": it is neither swept nor zeroed.
  EXPECT_NE(At(packed, 3, 3), 0.0);

  // An empty range zeroes nothing.
  auto untouched = Diagonal({0, 0, 0});
  // Position 1 is the off-diagonal entry of rows 0 and 1. It would be cleared if either index were
  // taken for an unswept candidate.
  untouched[1] = 5.0;
  std::string fresh = "000";
  SweepSelectPivots(untouched, 1, 0, 3, fresh, {}, work, 1e-9, nullptr, SweepOptions::FromLetters("z"));
  EXPECT_EQ(untouched[1], 5.0);
}

TEST(SweepSelectPivots, RefusedStepEndsTheSelectionInsteadOfRepeatingIt) {
  // The ratio passes the threshold but the pivot itself is below the
  // smallest normal double: the step refuses it, and nothing can change.
  auto packed = Diagonal({1e-310, 2.0});
  std::string status = "00";
  // The ratios are 1e-310 / 1e-305 = 1e-5 and 2 / 1e6 = 2e-6, both above 1e-12, so index 0 comes
  // first and is refused. Another round would pick it again, so the selection stops without trying
  // index 1.
  std::vector<double> reference{1e-305, 1e6}, work(2);
  double logdet = 0.0;
  const int count = SweepSelectPivots(packed, 0, 1, 2, status, reference, work, 1e-12, &logdet,
                                      SweepOptions{});
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status, "00");
  EXPECT_EQ(logdet, 0.0);
  EXPECT_EQ(packed[0], 1e-310);
}

TEST(SweepSelectPivots, FullSelectionInvertsAndLogDeterminantMatches) {
  std::mt19937_64 rng(35);
  const int n = 9;
  const auto full = RandomCrossProduct(rng, 25, n);
  auto packed = Pack(full, n);
  std::string status(n, '0');
  std::vector<double> reference(n), work(n);
  double logdet = 0.0;
  // The reference vector starts as zeros, which would exclude the indexes; letter d fills it from
  // the diagonal first.
  EXPECT_EQ(SweepSelectPivots(packed, 0, n - 1, n, status, reference, work, 1e-12, &logdet,
                              SweepOptions::FromLetters("d")),
            n);
  const auto inverse = Pack(test::LapackInverse(full, n), n);
  EXPECT_LT(test::MaxAbsDifference(packed, inverse), 1e-10 * test::MaxAbs(inverse));
  // log det from LAPACK's Cholesky factor: 2 sum log L_ii.
  auto chol = full;
  int info = 0;
  const char upper = 'U';
  // LAPACK works by column, so its upper triangle is the lower one in row order. The sum below
  // uses just the diagonal, which is the same in both.
  dpotrf_(&upper, &n, chol.data(), &n, &info);
  double expected = 0.0;
  for (int i = 0; i < n; ++i) expected += 2.0 * std::log(chol[i * n + i]);
  EXPECT_NEAR(logdet, expected, 1e-10);
}

TEST(SweepSelectPivots, RandomRegressionsAgreeWithADirectSolve) {
  std::mt19937_64 rng(36);
  for (int trial = 0; trial < 20; ++trial) {
    const int p = 2 + trial % 7, rows = 40, n = p + 1;
    const auto x = RandomVector(rng, static_cast<std::size_t>(rows) * n);
    const auto full = test::CrossProduct(x, rows, n);
    auto packed = Pack(full, n);
    std::string status(n, '0');
    std::vector<double> reference(n), work(n);
    // The range ends at p - 1, which keeps y, at index p, from being chosen as a pivot.
    ASSERT_EQ(SweepSelectPivots(packed, 0, p - 1, n, status, reference, work, 1e-10, nullptr,
                                SweepOptions::FromLetters("d")),
              p);
    std::vector<double> xtx(p * p), xty(p);
    for (int i = 0; i < p; ++i) {
      xty[i] = full[i * n + p];
      for (int j = 0; j < p; ++j) xtx[i * p + j] = full[i * n + j];
    }
    const auto beta = test::LapackSolve(xtx, xty, p);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(At(packed, p, j), beta[j], 1e-11) << trial;
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The host object is not named again after its construction, but it stays alive until the last
// sweep has finished.
TEST(SweepSelectPivots, WorkerPoolGivesTheSameSweepAsOneThread) {
  // A host with its worker-pool extension, the module linked in.
  testing_support::TestHost host;
  std::mt19937_64 rng(37);
  const int n = 300;  // above the order from which threads are considered
  const auto full = test::CrossProduct(RandomVector(rng, static_cast<std::size_t>(n + 20) * n), n + 20, n);
  // Called on the spot, with the thread argument left at its default. The check inside is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto one_thread = [&] {
    auto packed = Pack(full, n);
    std::string status(n, '0');
    std::vector<double> reference(n), work(n);
    EXPECT_EQ(SweepSelectPivots(packed, 0, n - 1, n, status, reference, work, 1e-10, nullptr,
                                SweepOptions::FromLetters("d")),
              n);
    return packed;
  }();
  for (int threads : {4, -1}) {
    auto packed = Pack(full, n);
    std::string status(n, '0');
    std::vector<double> reference(n), work(n);
    std::vector<int> pivots(n);
    EXPECT_EQ(SweepSelectPivots(packed, 0, n - 1, n, status, reference, work, 1e-10, nullptr,
                                SweepOptions::FromLetters("d"), pivots, nullptr, threads),
              n);
    EXPECT_EQ(status, std::string(n, '1'));
    EXPECT_LT(test::MaxAbsDifference(packed, one_thread), 1e-12 * test::MaxAbs(one_thread)) << threads;
  }
}

}  // namespace
}  // namespace kestrel
