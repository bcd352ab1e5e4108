// The packed symmetric eigen-decomposition and its chain: Householder
// tridiagonalisation, QL and bisection eigenvalues, inverse iteration,
// cluster bases and the sign rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/eigenvector_clusters.h"
#include "kernels/packed_tridiagonalize.h"
#include "kernels/symmetric_eigen.h"
#include "kernels/tridiagonal_arrays.h"
#include "kernels/tridiagonal_eigenvalues.h"
#include "kernels/tridiagonal_eigenvectors.h"

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// ---- tridiagonal helpers ----

// T laid out as d, e, e2 (e2 from e unless given).
std::vector<double> Tridiagonal(const std::vector<double>& d, const std::vector<double>& e,
                                const std::vector<double>& e2 = {}) {
  const std::size_t n = d.size();
  std::vector<double> t(3 * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = d[i];
    t[n + i] = e[i];
    t[2 * n + i] = e2.empty() ? (i == 0 ? 0.0 : e[i] * e[i]) : e2[i];
  }
  return t;
}

Matrix DenseTridiagonal(const std::vector<double>& t, int n) {
  Matrix a(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    a[Index(i, i, n)] = t[i];
    if (i > 0) a[Index(i, i - 1, n)] = a[Index(i - 1, i, n)] = t[static_cast<std::size_t>(n + i)];
  }
  return a;
}

// ---- PackedTridiagonalize ----

TEST(PackedTridiagonalizeTest, OrderOne) {
  Matrix a{7.5};
  std::vector<double> t(3, -1.0);
  PackedTridiagonalize(1, a, t);
  EXPECT_EQ(t, (std::vector<double>{7.5, 0.0, 0.0}));
  EXPECT_EQ(a[0], 0.0);
}

TEST(PackedTridiagonalizeTest, OrderTwoFollowsTheSignRule) {
  struct Case {
    double a, b, c;
  };
  for (const Case k : {Case{2.0, -3.0, 5.0}, Case{1.0, 0.5, -4.0}}) {
    Matrix packed{k.a, k.b, k.c};
    std::vector<double> t(6, -1.0);
    PackedTridiagonalize(2, packed, t);
    EXPECT_EQ(t[0], k.a);
    EXPECT_EQ(t[1], k.c);
    EXPECT_DOUBLE_EQ(t[3], -k.b);       // e_1
    EXPECT_DOUBLE_EQ(t[5], k.b * k.b);  // e2_1
    EXPECT_EQ(t[4], 0.0);               // e2_0: the order flag starts at 0
    EXPECT_DOUBLE_EQ(packed[1], 2.0 * k.b);
    EXPECT_DOUBLE_EQ(packed[2], std::fabs(k.b) * std::sqrt(2.0));
    EXPECT_EQ(packed[0], 0.0);
  }
}

TEST(PackedTridiagonalizeTest, DiagonalAndNegligibleRowsAreSkipped) {
  // Row 2's off-diagonal magnitudes sum to 2e-310: skipped, left as they were.
  Matrix packed{4.0, 0.0, -1.0, 1e-310, 1e-310, 2.0};
  std::vector<double> t(9, -1.0);
  PackedTridiagonalize(3, packed, t);
  EXPECT_EQ(t[2], 2.0);
  EXPECT_EQ(t[3 + 2], 0.0);
  EXPECT_EQ(t[6 + 2], 0.0);
  EXPECT_EQ(packed[3], 1e-310);
  EXPECT_EQ(packed[4], 1e-310);
  EXPECT_EQ(packed[5], 0.0);
  // Row 1 is diagonal too: d = diagonal, e = e2 = 0, diagonal of A zeroed.
  EXPECT_EQ(t[0], 4.0);
  EXPECT_EQ(t[1], -1.0);
  EXPECT_EQ(t[4], 0.0);
  EXPECT_EQ(t[7], 0.0);
  EXPECT_EQ(packed[1], 0.0);
  EXPECT_EQ(packed[0], 0.0);
  EXPECT_EQ(packed[2], 0.0);
}

TEST(PackedTridiagonalizeTest, KeepsTheEigenvalues) {
  std::mt19937_64 rng(17);
  const int n = 12;
  Matrix full = decomposition_test::RandomMatrix(rng, n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) full[Index(j, i, n)] = full[Index(i, j, n)];
  }
  Matrix packed = decomposition_test::PackLower(full, n);
  std::vector<double> t(static_cast<std::size_t>(3 * n));
  PackedTridiagonalize(n, packed, t);
  const std::vector<double> expected = decomposition_test::OracleEigenvalues(full, n);
  const std::vector<double> reduced = decomposition_test::OracleEigenvalues(DenseTridiagonal(t, n), n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(reduced[i], expected[i], 1e-13 * std::fabs(expected[0]));
  for (int i = 1; i < n; ++i) EXPECT_NEAR(t[2 * n + i], t[n + i] * t[n + i], 1e-13 * t[2 * n + i]);
}

// ---- TridiagonalQLValues and BisectionEigenvalues ----

struct ValueRun {
  int result;
  std::vector<double> w;
  std::vector<int> tags;
  std::vector<double> t;
};

ValueRun RunQL(std::vector<double> t, int maxSweeps = kTridiagonalQLMaxSweeps) {
  const int n = static_cast<int>(t.size() / 3);
  ValueRun run{0, std::vector<double>(n, -99.0), std::vector<int>(n, -99), {}};
  std::vector<double> scratch(static_cast<std::size_t>(n));
  run.result = TridiagonalQLValues(n, t, run.w, run.tags, scratch, maxSweeps);
  run.t = t;
  return run;
}

ValueRun RunBisection(std::vector<double> t, int count, double eps1 = 0.0) {
  const int n = static_cast<int>(t.size() / 3);
  ValueRun run{0, std::vector<double>(n, -99.0), std::vector<int>(n, -99), {}};
  std::vector<double> scratch(static_cast<std::size_t>(2 * n));
  run.result = BisectionEigenvalues(n, count, eps1, t, run.w, run.tags, scratch);
  run.t = t;
  return run;
}

TEST(TridiagonalEigenvaluesTest, OrderOne) {
  for (const bool bisection : {false, true}) {
    const ValueRun run = bisection ? RunBisection(Tridiagonal({-3.5}, {0.0}), 1)
                                   : RunQL(Tridiagonal({-3.5}, {0.0}));
    EXPECT_EQ(run.result, bisection ? 1 : 0);
    EXPECT_EQ(run.w[0], -3.5);
    EXPECT_EQ(run.tags[0], 1);
    EXPECT_EQ(run.t[2], kEigenvaluesDescendingFlag);
  }
}

TEST(TridiagonalEigenvaluesTest, SplitMatrixSortsWithRowTags) {
  const std::vector<double> t = Tridiagonal({1.0, 3.0, 1.0, 2.0}, {0, 0, 0, 0});
  const std::vector<double> expectedW{3.0, 2.0, 1.0, 1.0};
  // QL keeps equal values in row order. Bisection stores them ascending,
  // equal values after each other in row order, and then reverses the list
  // for descending order, so its equal values come in reverse row order.
  const ValueRun ql = RunQL(t);
  EXPECT_EQ(ql.w, expectedW);
  EXPECT_EQ(ql.tags, (std::vector<int>{2, 4, 1, 3}));
  const ValueRun bisection = RunBisection(t, 4);
  EXPECT_EQ(bisection.w, expectedW);
  EXPECT_EQ(bisection.tags, (std::vector<int>{2, 4, 3, 1}));
}

// A split made by the reduction (e2 == 0) holds even against a large coupling.
TEST(TridiagonalEigenvaluesTest, ZeroE2IsASplitForBothRoutines) {
  const std::vector<double> t = Tridiagonal({5.0, 5.0}, {0.0, 1.0}, {0.0, 0.0});
  const ValueRun ql = RunQL(t);
  EXPECT_EQ(ql.w, (std::vector<double>{5.0, 5.0}));
  EXPECT_EQ(ql.tags, (std::vector<int>{1, 2}));
  const ValueRun bisection = RunBisection(t, 2);
  EXPECT_EQ(bisection.w, (std::vector<double>{5.0, 5.0}));
  EXPECT_EQ(bisection.tags, (std::vector<int>{2, 1}));
}

TEST(TridiagonalEigenvaluesTest, RandomMatricesAgainstLapack) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int n : {2, 5, 17, 40}) {
    std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
      d[i] = normal(rng);
      if (i > 0) e[i] = normal(rng);
    }
    const std::vector<double> t = Tridiagonal(d, e);
    const std::vector<double> expected = decomposition_test::OracleEigenvalues(DenseTridiagonal(t, n), n);
    const double scale = std::max(std::fabs(expected.front()), std::fabs(expected.back()));
    const ValueRun ql = RunQL(t);
    const ValueRun all = RunBisection(t, n);
    ASSERT_EQ(ql.result, 0);
    ASSERT_EQ(all.result, n);
    // One unreduced block: deflations inside it keep its single tag.
    EXPECT_EQ(ql.tags, std::vector<int>(static_cast<std::size_t>(n), 1)) << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(ql.w[i], expected[i], 1e-14 * scale * n) << n;
      EXPECT_NEAR(all.w[i], expected[i], 1e-14 * scale * n) << n;
      if (i > 0) {
        EXPECT_GE(ql.w[i - 1], ql.w[i]);
        EXPECT_GE(all.w[i - 1], all.w[i]);
      }
    }
    EXPECT_EQ(all.t[2 * n], kEigenvaluesDescendingFlag);
    if (n >= 5) {
      const ValueRun largest = RunBisection(t, 3);
      EXPECT_EQ(largest.result, 3);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(largest.w[i], expected[i], 1e-14 * scale * n);
      EXPECT_EQ(largest.t[2 * n], kEigenvaluesDescendingFlag);
      const ValueRun smallest = RunBisection(t, -3);
      EXPECT_EQ(smallest.result, 3);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(smallest.w[i], expected[n - 1 - i], 1e-14 * scale * n);
      EXPECT_EQ(smallest.t[2 * n], kEigenvaluesAscendingFlag);
    }
  }
}

TEST(TridiagonalEigenvaluesTest, BisectionEdgeCases) {
  // d = (0, 1, 0), e = (1, 1): eigenvalues 2, 0, -1. With zero diagonal ends
  // the Sturm counts change exactly at 0, so the final bracket of the middle
  // eigenvalue straddles zero and gives exactly 0.
  const std::vector<double> t = Tridiagonal({0.0, 1.0, 0.0}, {0.0, 1.0, 1.0});
  const ValueRun none = RunBisection(t, 0);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.w, std::vector<double>(3, -99.0));
  const ValueRun all = RunBisection(t, 3);
  ASSERT_EQ(all.result, 3);
  EXPECT_NEAR(all.w[0], 2.0, 1e-15);
  EXPECT_EQ(all.w[1], 0.0);
  EXPECT_NEAR(all.w[2], -1.0, 1e-15);
  EXPECT_EQ(all.tags, (std::vector<int>{1, 1, 1}));
  // An absolute accuracy given by the caller.
  const ValueRun coarse = RunBisection(t, 3, 1e-3);
  EXPECT_NEAR(coarse.w[0], 2.0, 1e-3);
  EXPECT_GT(std::fabs(coarse.w[0] - 2.0), 1e-12);  // it stopped early
}

// A tiny block whose e2 is subnormal: the bisection still ends, near +-e.
TEST(TridiagonalEigenvaluesTest, BisectionOfATinyBlock) {
  const std::vector<double> t = Tridiagonal({0.0, 0.0}, {0.0, 1e-160}, {0.0, 1e-320});
  const ValueRun run = RunBisection(t, 2);
  EXPECT_EQ(run.result, 2);
  EXPECT_NEAR(run.w[0], 1e-160, 1e-163);
  EXPECT_NEAR(run.w[1], -1e-160, 1e-163);
}

TEST(TridiagonalEigenvaluesTest, QLReportsTheUnsettledPosition) {
  const std::vector<double> t = Tridiagonal({1.0, 2.0, 3.0}, {0.0, 1.0, 1.0});
  const ValueRun run = RunQL(t, 0);
  EXPECT_EQ(run.result, ~0);
}

// ---- InverseIterationVectors ----

struct VectorRun {
  int result;
  Matrix z;
};

VectorRun RunInverseIteration(const std::vector<double>& t, std::vector<double> w, std::vector<int> tags) {
  const int n = static_cast<int>(t.size() / 3);
  const int m = static_cast<int>(w.size());
  w.resize(static_cast<std::size_t>(n), 0.0);
  tags.resize(static_cast<std::size_t>(n), 0);
  VectorRun run{0, Matrix(static_cast<std::size_t>(m * n), -5.0)};
  std::vector<double> scratch(static_cast<std::size_t>(5 * n));
  run.result = InverseIterationVectors(n, m, t, w, tags, run.z, scratch);
  return run;
}

TEST(InverseIterationTest, SingleRowsGiveUnitVectors) {
  const VectorRun one = RunInverseIteration(Tridiagonal({4.0}, {0.0}), {4.0}, {1});
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.z, (Matrix{1.0}));
  // A one-row block whatever the eigenvalue given.
  const std::vector<double> t = Tridiagonal({1.0, 2.0, 3.0}, {0.0, 0.0, 1.0}, {2.0, 0.0, 1.0});
  const VectorRun run = RunInverseIteration(t, {123.0}, {1});
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.z, (Matrix{1.0, 0.0, 0.0}));
}

// The 3 x 3 block with d = (2, 3, 4), e = (1, 1) and its largest eigenvalue.
std::vector<double> ThreeByThree() { return Tridiagonal({2.0, 3.0, 4.0}, {2.0, 1.0, 1.0}, {2.0, 1.0, 1.0}); }

double LargestEigenvalueOfThreeByThree() {
  return decomposition_test::OracleEigenvalues(DenseTridiagonal(ThreeByThree(), 3), 3)[0];
}

TEST(InverseIterationTest, EqualEigenvaluesGetOrthogonalVectors) {
  const double lambda = LargestEigenvalueOfThreeByThree();
  const VectorRun run = RunInverseIteration(ThreeByThree(), {lambda, lambda}, {1, 1});
  double dot = 0.0;
  double first = 0.0;
  double second = 0.0;
  for (int i = 0; i < 3; ++i) {
    dot += run.z[i] * run.z[3 + i];
    first += run.z[i] * run.z[i];
    second += run.z[3 + i] * run.z[3 + i];
  }
  EXPECT_NEAR(first, 1.0, 1e-14);
  EXPECT_NEAR(second, 1.0, 1e-14);
  // One Gram-Schmidt step against a vector that the shifted iteration
  // amplifies by about 1/eps3 leaves a residue far above rounding, but far
  // below the dot product of unorthogonalised iterates (about 1).
  EXPECT_NEAR(dot, 0.0, 1e-6);
  // The first is the eigenvector: T z = lambda z.
  const Matrix t = DenseTridiagonal(ThreeByThree(), 3);
  for (int i = 0; i < 3; ++i) {
    double tz = 0.0;
    for (int j = 0; j < 3; ++j) tz += t[Index(i, j, 3)] * run.z[j];
    EXPECT_NEAR(tz, lambda * run.z[i], 1e-13);
  }
}

// Eigenvalues off by delta: the iterate grows by about eps4 / delta per
// iteration, so the acceptance relaxes and the flag says how far.
TEST(InverseIterationTest, RelaxedAcceptanceFlags) {
  const double lambda = LargestEigenvalueOfThreeByThree();
  const double eps4 = 3 * 1.110223024625157e-16 * (2 + 3 + 1 + 4 + 1);
  struct Case {
    const char* name;
    double offset;
    int expected;
  };
  const Case cases[] = {
      {"exact", 0.0, 0},
      {"about 0.1 from iteration 2", 10.0 * eps4, kEigenvectorRelaxed1},
      {"about 0.001", 1e3 * eps4, kEigenvectorRelaxed2},
      {"about 1e-6", 1e6 * eps4, kEigenvectorRelaxed3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunInverseIteration(ThreeByThree(), {lambda + c.offset}, {1}).result, c.expected) << c.name;
  }
  // The worst flag over all vectors: two blocks, one at -20 and one at -10.
  std::vector<double> twoBlocks = Tridiagonal({2, 3, 4, 2, 3, 4}, {0, 1, 1, 5, 1, 1});
  twoBlocks[12] = 2.0;      // descending flag
  twoBlocks[12 + 3] = 0.0;  // split between rows 2 and 3
  EXPECT_EQ(RunInverseIteration(twoBlocks, {lambda + 1e3 * eps4, lambda + 10 * eps4}, {1, 2}).result,
            kEigenvectorRelaxed2);
}

// A block so small that eps4 underflows to 0 would iterate on the zero
// vector for ever (or on a vector of NaNs when the factor's last pivot is
// that zero eps3); the iteration gives up with the weakest flag.
TEST(InverseIterationTest, ZeroPerturbationSizeIsBounded) {
  const std::vector<double> t = Tridiagonal({0.0, 0.0}, {0.0, 1e-310}, {2.0, 1.0});
  for (const double shift : {1.0, 1e-310}) {
    const VectorRun run = RunInverseIteration(t, {shift}, {1});
    EXPECT_EQ(run.result, kEigenvectorRelaxed3) << shift;
    EXPECT_EQ(run.z, (Matrix{0.0, 0.0})) << shift;
  }
}

// ---- cluster bases and signs ----

TEST(EigenvectorClusterTest, UnitVectorsBecomeSortedUnitVectors) {
  const int n = 4;
  // Members: -e2, e0, e3 (any order, any signs).
  Matrix z{0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<int> members{0, 1, 2};
  std::vector<int> pivots(n);
  std::vector<double> cnorm(n), wnorm(n), acc(n);
  EXPECT_EQ(OrthogonalizeCluster(3, n, members, pivots, kClusterDependenceTolerance, z, cnorm, wnorm, acc),
            0);
  NormalizeEigenvectorSigns(n, 3, z);
  EXPECT_EQ(z, (Matrix{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(EigenvectorClusterTest, RepeatedVectorIsDependent) {
  const int n = 3;
  Matrix z{0, 1, 0, 0, 1, 0};
  std::vector<int> pivots(n);
  std::vector<double> cnorm(n), wnorm(n), acc(n);
  EXPECT_EQ(OrthogonalizeCluster(2, n, std::vector<int>{0, 1}, pivots, kClusterDependenceTolerance, z, cnorm,
                                 wnorm, acc),
            1);
  // Through the cluster search: equal eigenvalues, dependent vectors.
  Matrix again{0, 1, 0, 0, 1, 0};
  const std::vector<double> t = Tridiagonal({1, 1, 1}, {0, 0, 0});
  std::vector<double> scratch(static_cast<std::size_t>(4 * n));
  EXPECT_EQ(ReorthogonalizeClusters(n, 2, t, std::vector<double>{1.0, 1.0, 1.0}, again, scratch), 1);
}

TEST(EigenvectorClusterTest, RandomClusterKeepsItsSpanAndOrthonormality) {
  std::mt19937_64 rng(61);
  const int n = 7;
  const int c = 3;
  const Matrix q = decomposition_test::RandomOrthogonal(rng, n);
  Matrix z(q.begin(), q.begin() + c * n);  // three orthonormal rows
  const Matrix before = z;
  std::vector<int> pivots(n);
  std::vector<double> cnorm(n), wnorm(n), acc(n);
  ASSERT_EQ(OrthogonalizeCluster(c, n, std::vector<int>{0, 1, 2}, pivots, kClusterDependenceTolerance, z,
                                 cnorm, wnorm, acc),
            0);
  const Matrix gram = decomposition_test::MatMul(z, decomposition_test::Transpose(z, c, n), c, n, c);
  EXPECT_LT(decomposition_test::MaxAbsDifference(gram, decomposition_test::Identity(c)), 1e-14);
  // Each new vector lies in the old span: its projection onto it is itself.
  for (int i = 0; i < c; ++i) {
    double projected = 0.0;
    for (int k = 0; k < c; ++k) {
      double coefficient = 0.0;
      for (int j = 0; j < n; ++j) coefficient += z[Index(i, j, n)] * before[Index(k, j, n)];
      projected += coefficient * coefficient;
    }
    EXPECT_NEAR(projected, 1.0, 1e-14);
  }
  // Triangular in pivot order: vector i has no component in the columns
  // chosen by the steps before it.
  std::vector<int> order(n);
  for (int j = 0; j < n; ++j) order[j] = j;
  for (int l = 0; l < c; ++l) std::swap(order[l], order[pivots[l]]);
  for (int i = 1; i < c; ++i) {
    for (int l = 0; l < i; ++l) EXPECT_NEAR(z[Index(i, order[l], n)], 0.0, 1e-15) << i << " " << l;
  }
}

struct SignCase {
  const char* name;
  std::vector<double> z;
  std::vector<double> expected;
};

TEST(EigenvectorSignTest, WorkedCases) {
  const SignCase cases[] = {
      {"sum zero, -0.8 decides", {0.6, -0.8, 0.2}, {-0.6, 0.8, -0.2}},
      {"sum zero, -0.5 does not beat 0.5 by the margin", {0.5, -0.5}, {0.5, -0.5}},
      {"negative sum", {-0.6, -0.8}, {0.6, 0.8}},
      {"negligible components become +0", {-1e-14, 1.0, -0.0}, {0.0, 1.0, 0.0}},
  };
  for (const SignCase& c : cases) {
    std::vector<double> z = c.z;
    NormalizeEigenvectorSigns(static_cast<int>(z.size()), 1, z);
    for (std::size_t j = 0; j < z.size(); ++j) {
      EXPECT_EQ(z[j], c.expected[j]) << c.name << " " << j;
      if (z[j] == 0.0) {
        EXPECT_FALSE(std::signbit(z[j])) << c.name << " " << j;
      }
    }
  }
}

// ---- SymmetricEigen ----

struct EigenRun {
  int result;
  std::vector<double> w;
  Matrix z;
  std::vector<double> work;
};

EigenRun Decompose(const Matrix& full, int n, int m, int sweepLimit = kTridiagonalQLMaxSweeps) {
  Matrix packed = decomposition_test::PackLower(full, n);
  EigenRun run{0, std::vector<double>(static_cast<std::size_t>(n)), Matrix(static_cast<std::size_t>(m * n)),
               std::vector<double>(static_cast<std::size_t>(SymmetricEigenWorkSize(n)))};
  run.result = detail::SymmetricEigenWithSweepLimit(n, packed, run.w, m, run.z, run.work, sweepLimit);
  return run;
}

TEST(SymmetricEigenTest, SmallWorkedCases) {
  const EigenRun one = Decompose({-2.5}, 1, 1);
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.w[0], -2.5);
  EXPECT_EQ(one.z, (Matrix{1.0}));

  // diag(1, 3, 1 + 1e-15): the two ones are closer than the cluster
  // threshold and are rebased within their cluster.
  Matrix diagonal(9, 0.0);
  diagonal[0] = 1.0;
  diagonal[4] = 3.0;
  diagonal[8] = 1.0 + 1e-15;
  const EigenRun diag = Decompose(diagonal, 3, 3);
  EXPECT_EQ(diag.result, 0);
  EXPECT_EQ(diag.w, (std::vector<double>{3.0, 1.0 + 1e-15, 1.0}));
  EXPECT_EQ(diag.z, (Matrix{0, 1, 0, 1, 0, 0, 0, 0, 1}));

  for (const double value : {1.0, 0.0}) {  // identity, zero matrix
    const int n = 4;
    Matrix a(16, 0.0);
    for (int i = 0; i < n; ++i) a[Index(i, i, n)] = value;
    const EigenRun run = Decompose(a, n, n);
    EXPECT_EQ(run.result, 0) << value;
    EXPECT_EQ(run.w, std::vector<double>(n, value));
    EXPECT_EQ(run.z, decomposition_test::Identity(n)) << value;
  }
}

TEST(SymmetricEigenTest, InvalidArguments) {
  std::vector<double> a{1, 0, 1};
  std::vector<double> w(2), z(4), work(18);
  EXPECT_EQ(SymmetricEigen(0, a, w, 0, {}, work), kEigenInvalidArguments);
  EXPECT_EQ(SymmetricEigen(2, a, w, -1, z, work), kEigenInvalidArguments);
  EXPECT_EQ(SymmetricEigen(2, a, w, 3, z, work), kEigenInvalidArguments);
  EXPECT_EQ(SymmetricEigen(2, {}, w, 1, z, work), kEigenInvalidArguments);
  EXPECT_EQ(SymmetricEigen(2, a, {}, 1, z, work), kEigenInvalidArguments);
  EXPECT_EQ(SymmetricEigen(2, a, w, 1, {}, work), kEigenInvalidArguments);
  EXPECT_EQ(SymmetricEigen(2, a, w, 1, z, {}), kEigenInvalidArguments);
  EXPECT_EQ(SymmetricEigen(2, a, w, 1, z, std::span<double>(work).first(17)), kEigenInvalidArguments);
  EXPECT_EQ(a, (std::vector<double>{1, 0, 1}));  // nothing written
  // Eigenvalues only, without Z.
  EXPECT_EQ(SymmetricEigen(2, a, w, 0, {}, work), 0);
  EXPECT_EQ(w, (std::vector<double>{1.0, 1.0}));
}

// Z Lambda Z' = A, Z'Z = I on the first m vectors, eigenvalues as LAPACK's,
// and every vector with the fixed sign.
void ExpectGoodDecomposition(const Matrix& a, int n, int m, const EigenRun& run, const char* name) {
  const std::vector<double> expected = decomposition_test::OracleEigenvalues(a, n);
  const double scale = std::max(1e-300, decomposition_test::MaxAbs(a));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(run.w[i], expected[i], 1e-13 * scale * n) << name << " " << i;
  // Z' Z = I.
  const Matrix gram = decomposition_test::MatMul(run.z, decomposition_test::Transpose(run.z, m, n), m, n, m);
  EXPECT_LT(decomposition_test::MaxAbsDifference(gram, decomposition_test::Identity(m)), 1e-12) << name;
  // A z_r = w_r z_r for each vector.
  for (int r = 0; r < m; ++r) {
    for (int i = 0; i < n; ++i) {
      double az = 0.0;
      for (int j = 0; j < n; ++j) az += a[Index(i, j, n)] * run.z[Index(r, j, n)];
      EXPECT_NEAR(az, run.w[r] * run.z[Index(r, i, n)], 1e-12 * scale * n) << name << " vector " << r;
    }
  }
  if (m == n) {
    Matrix rebuilt(static_cast<std::size_t>(n * n), 0.0);
    for (int r = 0; r < n; ++r) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
          rebuilt[Index(i, j, n)] += run.w[r] * run.z[Index(r, i, n)] * run.z[Index(r, j, n)];
      }
    }
    EXPECT_LT(decomposition_test::MaxAbsDifference(rebuilt, a) / scale, 1e-12 * n) << name;
  }
  for (int r = 0; r < m; ++r) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += run.z[Index(r, j, n)];
    if (std::fabs(sum) >= 1.053671212772351e-08) {
      EXPECT_GT(sum, 0.0) << name << " vector " << r;
    }
  }
}

struct RandomEigenCase {
  const char* name;
  std::vector<double> eigenvalues;
  int m;
  int sweepLimit;
  int expectedResult;
};

TEST(SymmetricEigenTest, RandomReconstructions) {
  std::mt19937_64 rng(101);
  std::vector<double> spread(12);
  for (int i = 0; i < 12; ++i) spread[i] = std::pow(10.0, -i);  // condition 1e11
  std::vector<double> wellConditioned(15);
  for (int i = 0; i < 15; ++i) wellConditioned[i] = 1.0 + 0.3 * i;
  const RandomEigenCase cases[] = {
      {"well conditioned", wellConditioned, 15, kTridiagonalQLMaxSweeps, 0},
      {"ill conditioned", spread, 12, kTridiagonalQLMaxSweeps, 0},
      {"indefinite", {4.0, -3.0, 2.5, -1.0, 0.5, -0.25, 7.0}, 7, kTridiagonalQLMaxSweeps, 0},
      {"rank deficient", {3.0, 2.0, 1.0, 0.0, 0.0, 0.0}, 6, kTridiagonalQLMaxSweeps, 0},
      {"clustered", {2.0, 2.0, 2.0, -1.0, -1.0, 5.0, 2.0 + 1e-9, 0.5}, 8, kTridiagonalQLMaxSweeps, 0},
      {"largest vectors only", wellConditioned, 4, kTridiagonalQLMaxSweeps, 0},
      {"QL forced to fail: bisection", {4.0, -3.0, 2.5, -1.0, 0.5, -0.25, 7.0}, 7, 0, kEigenBisectionUsed},
      {"bisection with clusters", {2.0, 2.0, 2.0, -1.0, -1.0, 5.0}, 6, 0, kEigenBisectionUsed},
  };
  for (const RandomEigenCase& c : cases) {
    const int n = static_cast<int>(c.eigenvalues.size());
    const Matrix a = decomposition_test::SymmetricWithEigenvalues(rng, c.eigenvalues);
    const EigenRun run = Decompose(a, n, c.m, c.sweepLimit);
    EXPECT_EQ(run.result, c.expectedResult) << c.name;
    ExpectGoodDecomposition(a, n, c.m, run, c.name);
  }
}

// The bisection fallback delivers the same eigenvalues in the same order,
// tagged by block.
TEST(SymmetricEigenTest, FallbackMatchesQL) {
  std::mt19937_64 rng(5);
  const std::vector<double> values{3.0, -2.0, 1.0, 0.5, 8.0, -4.0};
  const int n = static_cast<int>(values.size());
  const Matrix a = decomposition_test::SymmetricWithEigenvalues(rng, values);
  const EigenRun ql = Decompose(a, n, 0);
  const EigenRun bisection = Decompose(a, n, 0, 0);
  EXPECT_EQ(ql.result, 0);
  EXPECT_EQ(bisection.result, kEigenBisectionUsed);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(bisection.w[i], ql.w[i], 1e-13);
    EXPECT_EQ(SymmetricEigenTag(bisection.work, n, i), 1);
  }
}

}  // namespace
}  // namespace kestrel
