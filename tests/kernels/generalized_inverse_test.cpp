#include "kernels/generalized_inverse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <sstream>
#include "host/core/listing.h"
#include "interface/host_object.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "support/test_host.h"
#include "tests/kernels/dense_oracle.h"

namespace kestrel {
namespace {

using test::At;
using test::Pack;
using test::RandomVector;
using test::Unpack;

enum class Path { Sweep, Svd };

struct Result {
  int code;
  int rank;
  std::string status;
  double determinant;
  std::vector<double> matrix;
};

Result Invert(std::vector<double> packed, int m, int n, Path path, std::string candidates = "",
              double tolerance = kDefaultInverseTolerance, bool determinant = false, int capacity = -1) {
  const int workspace_capacity = capacity < 0 ? n : capacity;
  OwnedInverseWorkspace ws(workspace_capacity, path == Path::Svd);
  ws->tolerance = tolerance;
  ws->determinant_flag = determinant ? 1 : 0;
  ws->rank = -99;
  Result r;
  r.code = PackedGeneralInverse(packed, {candidates.data(), candidates.size()}, m, n, ws.get());
  r.rank = ws->rank;
  // The workspace holds one status character per index it has room for; an
  // order above the capacity is refused, so only that many can be read.
  r.status.assign(ws->status, static_cast<std::size_t>(std::clamp(n, 0, workspace_capacity)));
  r.determinant = ws->determinant;
  r.matrix = std::move(packed);
  return r;
}

std::vector<double> RandomCrossProduct(std::mt19937_64& rng, int rows, int n) {
  return test::CrossProduct(RandomVector(rng, static_cast<std::size_t>(rows) * n), rows, n);
}

// A G A for the generalized inverse G that an inversion left in r. In the
// sweep path G is the swept block with the rows and columns of unswept
// indices taken as zero (they hold regressions, not inverse elements).
std::vector<double> GeneralizedInverseTimes(const std::vector<double>& a, const Result& r, Path path, int n) {
  auto g = Unpack(r.matrix, n);
  if (path == Path::Sweep) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (r.status[i] != '1' || r.status[j] != '1') g[i * n + j] = 0.0;
      }
    }
  }
  return test::Multiply(test::Multiply(a, g, n, n, n), a, n, n, n);
}

TEST(GuardedDivide, ClampsOnlyWhatCouldOverflow) {
  struct Case {
    double x, y, expected;
  };
  const Case cases[] = {
      {6.0, 3.0, 2.0},
      {1e300, 1.0, 1e300},                      // y >= 1: always divided
      {1e-100, 1e-200, 1e100},                  // small enough to divide
      {1e-100, 1e-300, kGuardedQuotientBound},  // would exceed the bound
      {-1e-100, 1e-300, -kGuardedQuotientBound},
      {0.0, 0.0, 0.0},
      {5.0, 0.0, kGuardedQuotientBound},
  };
  for (const Case& c : cases) EXPECT_EQ(GuardedDivide(c.x, c.y), c.expected) << c.x << "/" << c.y;
}

TEST(PackedGeneralInverse, EdgeCases) {
  // m = n = 0: nothing read or written.
  Result empty = Invert({}, 0, 0, Path::Sweep);
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.rank, 0);

  // m = 0 < n: nothing swept, the matrix comes back up to rounding.
  const std::vector<double> small{4, 1, 3};
  Result none = Invert(small, 0, 2, Path::Sweep);
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.rank, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(none.matrix[i], small[i], 1e-15);

  // A zero matrix stays zero with rank 0 by both paths.
  for (Path path : {Path::Sweep, Path::Svd}) {
    Result zero = Invert(std::vector<double>(6, 0.0), 3, 3, path);
    EXPECT_EQ(zero.code, 0);
    EXPECT_EQ(zero.rank, 0);
    EXPECT_EQ(zero.matrix, std::vector<double>(6, 0.0));
  }

  // One more than the capacity: result 1, nothing changed.
  const std::vector<double> three{2, 0, 2, 0, 0, 2};
  Result over = Invert(three, 3, 3, Path::Sweep, "", kDefaultInverseTolerance, false, 2);
  EXPECT_EQ(over.code, 1);
  EXPECT_EQ(over.matrix, three);
  EXPECT_EQ(over.rank, -99);
}

TEST(PackedGeneralInverse, CandidatesExcludeIndices) {
  const std::vector<double> diagonal{2, 0, 4, 0, 0, 8};
  Result r = Invert(diagonal, 3, 3, Path::Sweep, "101");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.rank, 2);
  EXPECT_EQ(r.status, "121");
  EXPECT_NEAR(r.matrix[0], 0.5, 1e-15);
  EXPECT_NEAR(r.matrix[5], 0.125, 1e-15);
  EXPECT_NEAR(r.matrix[2], 4.0, 1e-15);  // the excluded index keeps its value
}

TEST(PackedGeneralInverse, IdenticalColumnsLoseOneRank) {
  std::mt19937_64 rng(51);
  const int rows = 15, n = 4;
  auto x = RandomVector(rng, static_cast<std::size_t>(rows) * n);
  for (int r = 0; r < rows; ++r) x[r * n + 3] = x[r * n + 1];
  const auto full = test::CrossProduct(x, rows, n);
  for (Path path : {Path::Sweep, Path::Svd}) {
    Result r = Invert(Pack(full, n), n, n, path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.rank, n - 1);
    if (path == Path::Sweep) {
      // The duplicate stays unswept; its row holds its regression on the
      // swept columns (column 1 exactly) and a zero residual.
      EXPECT_EQ(r.status, "1110");
      EXPECT_NEAR(At(r.matrix, 3, 0), 0.0, 1e-12);
      EXPECT_NEAR(At(r.matrix, 3, 1), 1.0, 1e-12);
      EXPECT_NEAR(At(r.matrix, 3, 2), 0.0, 1e-12);
      EXPECT_NEAR(At(r.matrix, 3, 3), 0.0, 1e-12 * test::MaxAbs(full));
    }
    EXPECT_LT(test::MaxAbsDifference(GeneralizedInverseTimes(full, r, path, n), full),
              1e-9 * test::MaxAbs(full));
  }
}

TEST(PackedGeneralInverse, SvdPathDropsNegligibleSingularValues) {
  Result r = Invert({4, 0, 1e-20}, 2, 2, Path::Svd);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.rank, 1);
  EXPECT_EQ(r.status, "10");
  EXPECT_NEAR(r.matrix[0], 0.25, 1e-16);
  EXPECT_EQ(r.matrix[1], 0.0);
  EXPECT_EQ(r.matrix[2], 0.0);
}

TEST(PackedGeneralInverse, OverflowGuardFailsWithRankZero) {
  // Not positive definite: an off-diagonal element dwarfs the diagonal, so
  // it stays huge after the scaling.
  const std::vector<double> packed{1.0, 1e120, 1.0};
  for (Path path : {Path::Sweep, Path::Svd}) {
    Result r = Invert(packed, 2, 2, path);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.rank, 0);  // written, not left from an earlier call
  }
}

TEST(PackedGeneralInverse, ResponseRowHoldsCoefficientsAndResidualSumOfSquares) {
  std::mt19937_64 rng(52);
  const int p = 5, rows = 40, n = p + 1;
  const auto x = RandomVector(rng, static_cast<std::size_t>(rows) * n);
  const auto full = test::CrossProduct(x, rows, n);
  std::vector<double> xtx(p * p), xty(p);
  for (int i = 0; i < p; ++i) {
    xty[i] = full[i * n + p];
    for (int j = 0; j < p; ++j) xtx[i * p + j] = full[i * n + j];
  }
  const auto beta = test::LapackSolve(xtx, xty, p);
  const auto inverse = test::LapackInverse(xtx, p);
  double rss = 0.0;
  for (int r = 0; r < rows; ++r) {
    double residual = x[r * n + p];
    for (int j = 0; j < p; ++j) residual -= x[r * n + j] * beta[j];
    rss += residual * residual;
  }
  for (Path path : {Path::Sweep, Path::Svd}) {
    Result r = Invert(Pack(full, n), p, n, path);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.rank, p);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(At(r.matrix, p, j), beta[j], 1e-11);
    EXPECT_NEAR(At(r.matrix, p, p), rss, 1e-10);
    for (int i = 0; i < p; ++i) {
      for (int j = 0; j <= i; ++j) EXPECT_NEAR(At(r.matrix, i, j), inverse[i * p + j], 1e-11);
    }
  }
}

TEST(PackedGeneralInverse, RandomWellConditionedInversesAgreeWithLapack) {
  std::mt19937_64 rng(53);
  for (int trial = 0; trial < 12; ++trial) {
    const int n = 1 + trial;
    const auto full = RandomCrossProduct(rng, 3 * n + 5, n);
    const auto inverse = Pack(test::LapackInverse(full, n), n);
    for (Path path : {Path::Sweep, Path::Svd}) {
      Result r = Invert(Pack(full, n), n, n, path);
      ASSERT_EQ(r.code, 0);
      EXPECT_EQ(r.rank, n);
      EXPECT_LT(test::MaxAbsDifference(r.matrix, inverse), 1e-9 * test::MaxAbs(inverse))
          << "n=" << n << (path == Path::Svd ? " svd" : " sweep");
    }
  }
}

TEST(PackedGeneralInverse, IllConditionedMatricesAgreeWithLapackPseudoInverse) {
  std::mt19937_64 rng(54);
  for (int trial = 0; trial < 8; ++trial) {
    // Rank r < n from r random directions, plus noise far below the
    // relative threshold: both paths must find rank r.
    const int n = 4 + trial, rank = 2 + trial / 2, rows = 30;
    const auto basis = RandomVector(rng, static_cast<std::size_t>(rows) * rank);
    const auto mixing = RandomVector(rng, static_cast<std::size_t>(rank) * n);
    auto x = test::Multiply(basis, mixing, rows, rank, n);
    for (double& v : x) v += 1e-14 * (static_cast<double>(rng() % 1000) / 1000.0 - 0.5);
    const auto full = test::CrossProduct(x, rows, n);
    const auto oracle_s = test::LapackSingularValues(full, n, n).s;
    const auto pinv = Pack(test::LapackPseudoInverse(full, n, n * kSvdRelativeThreshold * oracle_s[0]), n);

    Result svd = Invert(Pack(full, n), n, n, Path::Svd);
    ASSERT_EQ(svd.code, 0);
    EXPECT_EQ(svd.rank, rank) << trial;
    EXPECT_LT(test::MaxAbsDifference(svd.matrix, pinv), 1e-8 * test::MaxAbs(pinv)) << trial;

    Result sweep = Invert(Pack(full, n), n, n, Path::Sweep, "", 1e-9);
    ASSERT_EQ(sweep.code, 0);
    EXPECT_EQ(sweep.rank, rank) << trial;
    EXPECT_LT(test::MaxAbsDifference(GeneralizedInverseTimes(full, sweep, Path::Sweep, n), full),
              1e-7 * test::MaxAbs(full))
        << trial;
  }
}

TEST(PackedGeneralInverse, DeterminantOption) {
  std::mt19937_64 rng(55);
  const int n = 6;
  const auto full = RandomCrossProduct(rng, 20, n);
  auto chol = full;
  int info = 0;
  const char upper = 'U';
  dpotrf_(&upper, &n, chol.data(), &n, &info);
  double expected = 1.0;
  for (int i = 0; i < n; ++i) expected *= chol[i * n + i] * chol[i * n + i];

  Result sweep = Invert(Pack(full, n), n, n, Path::Sweep, "", 1e-10, true);
  EXPECT_NEAR(sweep.determinant / expected, 1.0, 1e-11);
  Result svd = Invert(Pack(full, n), n, n, Path::Svd, "", 1e-10, true);
  EXPECT_TRUE(IsMissingValue(svd.determinant));
  Result zero = Invert(std::vector<double>(3, 0.0), 2, 2, Path::Svd, "", 1e-10, true);
  EXPECT_EQ(zero.determinant, 1.0);
  // A determinant beyond the double range is capped at the largest double.
  Result huge = Invert({1e200, 0, 1e200}, 2, 2, Path::Sweep, "", 1e-10, true);
  EXPECT_EQ(huge.determinant, DBL_MAX);
}

TEST(PackedGeneralInverse, PrintOptionInvertsTheCorrelationForm) {
  // The print option lists the matrix through the host.
  testing_support::TestHost host;
  std::ostringstream listing;
  nuvhost::Listing().SetStream(&listing);
  std::mt19937_64 rng(56);
  const int n = 4;
  const auto full = RandomCrossProduct(rng, 12, n);
  std::vector<double> correlation(n * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      correlation[i * n + j] = full[i * n + j] / std::sqrt(full[i * n + i] * full[j * n + j]);
    }
  }
  const auto expected = Pack(test::LapackInverse(correlation, n), n);
  const char* labels[] = {"a", "b", "c", "d"};
  InverseLabelSource source{messages::kCovarianceHeading, labels, 12, 4};
  OwnedInverseWorkspace ws(n, false);
  ws->print_flag = 1;
  ws->scale_flag = 1;
  ws->labels = &source;
  auto packed = Pack(full, n);
  ASSERT_EQ(PackedGeneralInverse(packed, {}, n, n, ws.get()), 0);
  nuvhost::Listing().Flush();
  nuvhost::Listing().SetStream(nullptr);
  EXPECT_LT(test::MaxAbsDifference(packed, expected), 1e-10 * test::MaxAbs(expected));
  EXPECT_NE(listing.str().find('d'), std::string::npos) << listing.str();
}

TEST(PackedGeneralInverse, PrintOptionDropsAZeroDiagonalIndexWithItsCrossProducts) {
  // The least-squares sweep keeps the intercept out (NOINT) by zeroing its
  // diagonal and leaving its cross products: the correlation form must
  // drop that index whole rather than divide its cross products by 0 (into
  // the overflow guard, which would refuse the whole matrix).
  testing_support::TestHost host;
  std::ostringstream listing;
  nuvhost::Listing().SetStream(&listing);
  const int n = 3;
  // Index 0: zero diagonal, cross products 2 and 1; the block of 1 and 2
  // is [[5, 1], [1, 3]], in correlation form [[1, r], [r, 1]], r = 1/sqrt(15).
  std::vector<double> packed = {0.0, 2.0, 5.0, 1.0, 1.0, 3.0};
  const char* labels[] = {"a", "b", "c"};
  InverseLabelSource source{messages::kCovarianceHeading, labels, 12, 4};
  OwnedInverseWorkspace ws(n, false);
  ws->print_flag = 1;
  ws->scale_flag = 1;
  ws->labels = &source;
  std::fill_n(ws->status, n, '0');
  ASSERT_EQ(PackedGeneralInverse(packed, {}, n, n, ws.get()), 0);
  nuvhost::Listing().Flush();
  nuvhost::Listing().SetStream(nullptr);
  EXPECT_EQ(ws->rank, 2);
  EXPECT_EQ(std::string(ws->status, 3), "011");
  const double r = 1.0 / std::sqrt(15.0);
  const double det = 1.0 - r * r;
  EXPECT_NEAR(packed[2], 1.0 / det, 1e-12);
  EXPECT_NEAR(packed[4], -r / det, 1e-12);
  EXPECT_NEAR(packed[5], 1.0 / det, 1e-12);
  EXPECT_NE(listing.str().find('c'), std::string::npos) << listing.str();
}

// A host pool stand-in that counts what it hands out.
struct CountingPool {
  nuv::HostPool pool{&Allocate, &Free};
  std::int64_t outstanding = 0;
  int fail_after = 1000;

  static void* Allocate(nuv::HostPool* p, std::int64_t size, std::int64_t flags) {
    auto* self = reinterpret_cast<CountingPool*>(p);
    EXPECT_EQ(flags, kInverseWorkspaceAllocationFlags);
    if (self->fail_after-- <= 0) return nullptr;
    self->outstanding += size;
    return ::operator new(static_cast<std::size_t>(size));
  }
  static void Free(nuv::HostPool* p, void* block, std::int64_t size, std::int64_t mode) {
    auto* self = reinterpret_cast<CountingPool*>(p);
    EXPECT_EQ(mode, 4);
    self->outstanding -= size;
    ::operator delete(block);
  }
};

TEST(InverseWorkspace, CreateCountsBytesAndFreeReturnsThem) {
  for (bool svd : {false, true}) {
    CountingPool counting;
    std::int32_t bytes = 0;
    PackedInverseWorkspace* ws = InverseWorkspaceCreate(&counting.pool, 5, nullptr, &bytes, svd);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(bytes, 64 + 25 * 5 + (svd ? 16 * 25 : 0));
    EXPECT_EQ(counting.outstanding, bytes);
    EXPECT_EQ(ws->capacity, 5);
    EXPECT_EQ(ws->tolerance, kDefaultInverseTolerance);
    EXPECT_EQ(std::string(ws->option_letters), "  ");
    EXPECT_EQ(ws->svd_flag, svd ? 1 : 0);
    // The made workspace serves an inversion.
    std::fill_n(ws->status, 5, '0');
    std::vector<double> packed{2, 0, 2, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 2};
    EXPECT_EQ(PackedGeneralInverse(packed, {}, 5, 5, *ws), 0);
    EXPECT_EQ(ws->rank, 5);
    InverseWorkspaceFree(&counting.pool, ws);
    EXPECT_EQ(counting.outstanding, 0);
  }
  std::int32_t bytes = 0;
  EXPECT_EQ(InverseWorkspaceCreate(nullptr, 5, nullptr, &bytes, false), nullptr);
  CountingPool failing;
  failing.fail_after = 0;
  EXPECT_EQ(InverseWorkspaceCreate(&failing.pool, 5, nullptr, &bytes, false), nullptr);
}

}  // namespace
}  // namespace kestrel
