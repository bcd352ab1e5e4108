// The engine's dense quasi-Newton matrix against the compact representation
// of the limited-memory BFGS matrix (Byrd, Nocedal and Schnabel (1994),
// "Representations of quasi-Newton matrices and their use in limited memory
// methods", Math. Programming 63, theorem 2.3), formed here from the same
// pairs and solved with LAPACK: B = sigma I - W M^-1 W', W = [sigma S, Y],
// M = [[sigma S'S, L], [L', -D]], L the strictly lower part of S'Y, D its
// diagonal.
#include "host/extensions/nuvnlobr/dense_quasi_newton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

extern "C" {
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
}

namespace {

using nuvhost::nuvnlobr::DenseQuasiNewton;
using Matrix = std::vector<double>;  // row-major n x n

struct QuasiNewtonPair {
  std::vector<double> s;
  std::vector<double> y;
};

double PairDot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// The compact form from the pairs, oldest first; sigma from the newest.
Matrix CompactBfgs(const std::vector<QuasiNewtonPair>& pairs, std::size_t n) {
  Matrix b(n * n, 0.0);
  if (pairs.empty()) {
    for (std::size_t i = 0; i < n; ++i) b[i * n + i] = 1.0;
    return b;
  }
  const QuasiNewtonPair& newest = pairs.back();
  const double sigma = PairDot(newest.s, newest.y) / PairDot(newest.s, newest.s);
  const std::size_t k = pairs.size();
  const std::size_t w = 2 * k;
  // M, column-major for LAPACK.
  std::vector<double> m(w * w, 0.0);
  auto at = [&](std::size_t r, std::size_t c) -> double& { return m[c * w + r]; };
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      at(i, j) = sigma * PairDot(pairs[i].s, pairs[j].s);
      const double l = i > j ? PairDot(pairs[i].s, pairs[j].y) : 0.0;
      at(i, k + j) = l;
      at(k + j, i) = l;
    }
    at(k + i, k + i) = -PairDot(pairs[i].s, pairs[i].y);
  }
  // Right-hand side W' (w x n), column-major: column c is W's row c.
  std::vector<double> rhs(w * n);
  auto wentry = [&](std::size_t row, std::size_t col) {
    return col < k ? sigma * pairs[col].s[row] : pairs[col - k].y[row];
  };
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = 0; r < w; ++r) rhs[c * w + r] = wentry(c, r);
  }
  const int iw = static_cast<int>(w);
  const int in = static_cast<int>(n);
  std::vector<int> pivots(w);
  int info = 0;
  dgesv_(&iw, &in, m.data(), &iw, pivots.data(), rhs.data(), &iw, &info);
  EXPECT_EQ(info, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      double wmw = 0;
      for (std::size_t r = 0; r < w; ++r) wmw += wentry(i, r) * rhs[j * w + r];
      b[i * n + j] = (i == j ? sigma : 0.0) - wmw;
    }
  }
  return b;
}

Matrix Unpacked(const DenseQuasiNewton& qn, std::size_t n) {
  std::vector<double> packed(n * (n + 1) / 2);
  qn.Packed(packed);
  Matrix full(n * n);
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j, ++k) {
      full[i * n + j] = packed[k];
      full[j * n + i] = packed[k];
    }
  }
  return full;
}

void ExpectSameMatrix(const Matrix& got, const Matrix& want, double tolerance) {
  double size = 0;
  for (double v : want) size = std::max(size, std::fabs(v));
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tolerance * size) << "entry " << i;
}

// Iterates of a random walk and the gradient of a smooth convex function
// there (a quadratic plus quartic terms): pairs with positive curvature.
struct ConvexWalk {
  explicit ConvexWalk(std::size_t n) : n(n), x(n, 0.3), rng(20261216) {}
  std::vector<double> Gradient() const {
    std::vector<double> g(n);
    for (std::size_t i = 0; i < n; ++i) {
      g[i] = (1.0 + static_cast<double>(i)) * x[i] + x[i] * x[i] * x[i];
      if (i + 1 < n) g[i] += 0.5 * x[i + 1];
      if (i > 0) g[i] += 0.5 * x[i - 1];
    }
    return g;
  }
  void Step() {
    std::normal_distribution<double> step(0.0, 0.2);
    for (double& v : x) v += step(rng);
  }
  std::size_t n;
  std::vector<double> x;
  std::mt19937 rng;
};

TEST(DenseQuasiNewton, FirstMatrixIsTheIdentity) {
  DenseQuasiNewton qn(3, 20, std::vector<bool>(3, false));
  ExpectSameMatrix(Unpacked(qn, 3), CompactBfgs({}, 3), 0.0);
  const std::vector<double> x = {1, 2, 3};
  qn.Observe(x, x);
  EXPECT_EQ(qn.pairs(), 0u);
  ExpectSameMatrix(Unpacked(qn, 3), CompactBfgs({}, 3), 0.0);
}

TEST(DenseQuasiNewton, EqualsTheCompactFormOfTheLastPairsAndMeetsTheNewestSecant) {
  constexpr std::size_t kN = 5;
  constexpr std::size_t kMemory = 20;
  DenseQuasiNewton qn(kN, kMemory, std::vector<bool>(kN, false));
  ConvexWalk walk(kN);
  std::vector<QuasiNewtonPair> pairs;
  std::vector<double> last_x = walk.x;
  std::vector<double> last_g = walk.Gradient();
  qn.Observe(last_x, last_g);
  // 27 steps: the memory overflows and keeps the newest 20 only.
  for (int step = 0; step < 27; ++step) {
    walk.Step();
    const std::vector<double> g = walk.Gradient();
    QuasiNewtonPair p{std::vector<double>(kN), std::vector<double>(kN)};
    for (std::size_t i = 0; i < kN; ++i) {
      p.s[i] = walk.x[i] - last_x[i];
      p.y[i] = g[i] - last_g[i];
    }
    ASSERT_GT(PairDot(p.s, p.y), 0.0);
    pairs.push_back(p);
    if (pairs.size() > kMemory) pairs.erase(pairs.begin());
    qn.Observe(walk.x, g);
    last_x = walk.x;
    last_g = g;
    SCOPED_TRACE(step);
    ASSERT_EQ(qn.pairs(), pairs.size());
    EXPECT_NEAR(qn.scale(), PairDot(p.s, p.y) / PairDot(p.s, p.s), 1e-12 * qn.scale());
    const Matrix b = Unpacked(qn, kN);
    ExpectSameMatrix(b, CompactBfgs(pairs, kN), 1e-9);
    for (std::size_t i = 0; i < kN; ++i) {
      double bs = 0;
      for (std::size_t j = 0; j < kN; ++j) bs += b[i * kN + j] * p.s[j];
      EXPECT_NEAR(bs, p.y[i], 1e-9 * (1.0 + std::fabs(p.y[i])));
    }
  }
  EXPECT_EQ(qn.skipped(), 0u);
}

TEST(DenseQuasiNewton, SkipsAPairWithoutCurvatureAndStartsAfreshAfterTwoSkipsInARow) {
  DenseQuasiNewton qn(2, 20, std::vector<bool>(2, false));
  qn.Observe(std::vector<double>{0, 0}, std::vector<double>{0, 0});
  qn.Observe(std::vector<double>{1, 0}, std::vector<double>{2, 1});  // s'y = 2: kept
  const std::vector<QuasiNewtonPair> kept = {{{1, 0}, {2, 1}}};
  ExpectSameMatrix(Unpacked(qn, 2), CompactBfgs(kept, 2), 1e-12);
  // Negative curvature, then none: both skipped, the matrix as it was.
  qn.Observe(std::vector<double>{2, 0}, std::vector<double>{1, 1});
  ExpectSameMatrix(Unpacked(qn, 2), CompactBfgs(kept, 2), 1e-12);
  qn.Observe(std::vector<double>{2, 1}, std::vector<double>{1, 1});
  ExpectSameMatrix(Unpacked(qn, 2), CompactBfgs(kept, 2), 1e-12);
  EXPECT_EQ(qn.skipped(), 2u);
  EXPECT_EQ(qn.pairs(), 1u);
  // The next iterate starts the memory afresh: the identity, no pair ...
  qn.Observe(std::vector<double>{3, 1}, std::vector<double>{5, 1});
  EXPECT_EQ(qn.pairs(), 0u);
  ExpectSameMatrix(Unpacked(qn, 2), CompactBfgs({}, 2), 0.0);
  // ... and the pair after it is formed from that iterate.
  qn.Observe(std::vector<double>{3, 2}, std::vector<double>{5, 4});
  ExpectSameMatrix(Unpacked(qn, 2), CompactBfgs({{{0, 1}, {0, 3}}}, 2), 1e-12);
}

TEST(DenseQuasiNewton, AFixedParameterTakesNoPartInThePairs) {
  // Parameter 1 is fixed: its gradient changes, its value does not. The
  // other two see the BFGS matrix of their own pairs; the fixed one's row
  // and column are sigma e_1.
  DenseQuasiNewton qn(3, 20, std::vector<bool>{false, true, false});
  ConvexWalk walk(3);
  std::vector<QuasiNewtonPair> reduced;
  std::vector<double> last_x = walk.x;
  std::vector<double> last_g = walk.Gradient();
  qn.Observe(last_x, last_g);
  for (int step = 0; step < 6; ++step) {
    walk.Step();
    walk.x[1] = last_x[1];
    const std::vector<double> g = walk.Gradient();
    reduced.push_back({{walk.x[0] - last_x[0], walk.x[2] - last_x[2]}, {g[0] - last_g[0], g[2] - last_g[2]}});
    qn.Observe(walk.x, g);
    last_x = walk.x;
    last_g = g;
  }
  const Matrix b = Unpacked(qn, 3);
  const Matrix want = CompactBfgs(reduced, 2);
  const std::size_t free[2] = {0, 2};
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(b[free[i] * 3 + free[j]], want[i * 2 + j], 1e-9);
  }
  const QuasiNewtonPair& newest = reduced.back();
  EXPECT_NEAR(b[1 * 3 + 1], PairDot(newest.s, newest.y) / PairDot(newest.s, newest.s), 1e-12);
  EXPECT_EQ(b[1 * 3 + 0], 0.0);
  EXPECT_EQ(b[1 * 3 + 2], 0.0);
}

}  // namespace
