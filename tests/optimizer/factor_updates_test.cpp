// The quasi-Newton factor updates against the explicit DFP and BFGS
// formulas applied to B = L D L' or L L' (formed densely here), and their
// skip and damping rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/techniques/factor_updates.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;
constexpr int kM = 4;

// A fixed positive definite matrix (dense, row major).
Vec StartMatrix() {
  // Symmetric, and each diagonal entry exceeds the sum of the absolute values of the others in its
  // row (4 > 1.8, 3 > 1.3, 2.5 > 1.1, 1.8 > 0.8), which with a positive diagonal makes it positive
  // definite.
  return {4.0, 1.0, 0.5, -0.3, 1.0, 3.0, 0.2, 0.1, 0.5, 0.2, 2.5, 0.4, -0.3, 0.1, 0.4, 1.8};
}

double& At(Vec& a, int i, int j) { return a[static_cast<std::size_t>(i * kM + j)]; }

// Packed LDL' (mode 2) or Cholesky (mode 3) factor of a dense SPD matrix.
Vec FactorOf(Vec a, int mode) {
  // Factors column by column without pivoting, which is enough for a positive definite matrix
  // because every pivot stays positive. Both packed forms are then written from the same L and D.
  Vec f(PackedSize(kM), 0.0);
  Vec d(kM, 0.0);
  Vec l(kM * kM, 0.0);
  for (int j = 0; j < kM; ++j) {
    double dj = At(a, j, j);
    // Column j needs only the columns before it. For StartMatrix, d0 = 4 and l10 = 1 / 4 = 0.25,
    // so d1 = 3 - 0.25 * 0.25 * 4 = 2.75.
    for (int k = 0; k < j; ++k) dj -= At(l, j, k) * At(l, j, k) * d[k];
    d[j] = dj;
    At(l, j, j) = 1.0;
    for (int i = j + 1; i < kM; ++i) {
      double v = At(a, i, j);
      for (int k = 0; k < j; ++k) v -= At(l, i, k) * At(l, j, k) * d[k];
      At(l, i, j) = v / dj;
    }
  }
  for (int i = 0; i < kM; ++i) {
    for (int j = 0; j <= i; ++j) {
      if (mode == kUpdateModeLdl) {
        // The ones on the diagonal of L are not stored; their places hold D. MatrixOf has to put
        // the ones back.
        f[PackedIndex(i, j)] = i == j ? d[i] : At(l, i, j);
      } else {
        // The Cholesky factor is L times the square root of D, column by column: the first column
        // of StartMatrix begins 2, 0.25 * 2 = 0.5. The square root needs a positive pivot.
        f[PackedIndex(i, j)] = At(l, i, j) * std::sqrt(d[j]);
      }
    }
  }
  return f;
}

// The dense matrix that a packed factor represents.
Vec MatrixOf(const Vec& f, int mode) {
  Vec b(kM * kM, 0.0);
  for (int i = 0; i < kM; ++i) {
    for (int j = 0; j < kM; ++j) {
      double s = 0.0;
      // L is lower triangular, so terms past the smaller index are zero, and the packed form has
      // no cell for them.
      for (int k = 0; k <= std::min(i, j); ++k) {
        if (mode == kUpdateModeLdl) {
          const double li = i == k ? 1.0 : f[PackedIndex(i, k)];
          const double lj = j == k ? 1.0 : f[PackedIndex(j, k)];
          s += li * f[PackedIndex(k, k)] * lj;
        } else {
          s += f[PackedIndex(i, k)] * f[PackedIndex(j, k)];
        }
      }
      At(b, i, j) = s;
    }
  }
  return b;
}

// The matrix is taken by value because At needs a modifiable reference.
Vec Times(Vec b, const Vec& v) {
  Vec out(kM, 0.0);
  for (int i = 0; i < kM; ++i) {
    for (int j = 0; j < kM; ++j) out[i] += At(b, i, j) * v[j];
  }
  return out;
}

double Dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (int i = 0; i < kM; ++i) s += a[i] * b[i];
  return s;
}

// B - (Bs)(Bs)' / s'Bs + y y' / s'y, computed densely as the reference. It has no skip or damping
// rule of its own, so callers must pass vectors for which both denominators are nonzero.
Vec Bfgs(const Vec& b, const Vec& s, const Vec& y) {
  const Vec bs = Times(b, s);
  const double sbs = Dot(s, bs);
  const double sy = Dot(s, y);
  Vec out = b;
  for (int i = 0; i < kM; ++i) {
    for (int j = 0; j < kM; ++j) At(out, i, j) += -bs[i] * bs[j] / sbs + y[i] * y[j] / sy;
  }
  return out;
}

// DFP is written as the BFGS result plus s'Bs w w' with w = y / s'y - Bs / s'Bs. Since w's = 1 - 1
// = 0, the added term does not disturb B+ s = y.
Vec Dfp(const Vec& b, const Vec& s, const Vec& y) {
  const Vec bs = Times(b, s);
  const double sbs = Dot(s, bs);
  const double sy = Dot(s, y);
  Vec out = Bfgs(b, s, y);
  for (int i = 0; i < kM; ++i) {
    const double wi = y[i] / sy - bs[i] / sbs;
    for (int j = 0; j < kM; ++j) At(out, i, j) += sbs * wi * (y[j] / sy - bs[j] / sbs);
  }
  return out;
}

struct UpdateCase {
  std::string name;
  bool dfp;
  int mode;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const UpdateCase& test_case, std::ostream* out) { *out << test_case.name; }

class FactorUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(FactorUpdate, MatchesTheExplicitFormula) {
  const UpdateCase& c = GetParam();
  OptimizerContext ctx;
  ctx.paramCount = kM;
  ctx.stepLength = 1.0;
  const Vec b = StartMatrix();
  Vec factor = FactorOf(b, c.mode);
  const Vec s0 = {0.3, -0.2, 0.5, 0.1};
  const Vec y0 = {1.1, -0.4, 1.6, 0.5};
  // Here s'y = 1.26 and s'Bs = 1.131, so s'y is well above 0.1 s'Bs and neither the skip nor the
  // damping rule should interfere with the plain formula.
  ASSERT_GT(Dot(s0, y0), 0.0);
  // The update gets its own copies, so whatever it leaves in them cannot reach the expected
  // matrix, which is built from s0 and y0.
  Vec s = s0;
  Vec y = y0;
  Vec w1(kM), w2(kM), w3(kM);
  const int result = c.dfp ? UpdateFactorDfp(*FactorFormOf(c.mode), {s, y, factor, w1, w2, w3}, false,
                                             ctx.stepLength, ctx.Counters())
                           : UpdateFactorBfgs(*FactorFormOf(c.mode), {s, y, factor, w1, w2, w3}, false,
                                              ctx.stepLength, ctx.Counters());
  ASSERT_EQ(result, 0);
  const Vec expected = c.dfp ? Dfp(b, s0, y0) : Bfgs(b, s0, y0);
  // Factors are compared through the matrix they represent, so one dense reference serves both
  // storage forms.
  const Vec got = MatrixOf(factor, c.mode);
  for (int k = 0; k < kM * kM; ++k)
    EXPECT_NEAR(got[k], expected[k], 1e-12 * std::fabs(expected[k]) + 1e-12) << k;
  // The secant condition B+ s = y.
  const Vec bs = Times(got, s0);
  for (int i = 0; i < kM; ++i) EXPECT_NEAR(bs[i], y0[i], 1e-12);
  // The counter is expected to move in the LDL form only; a successful Cholesky update leaves it
  // at zero.
  EXPECT_EQ(ctx.updateCount, c.mode == kUpdateModeLdl ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, FactorUpdate,
                         ::testing::Values(UpdateCase{"DfpLdl", true, kUpdateModeLdl},
                                           UpdateCase{"DfpCholesky", true, kUpdateModeCholesky},
                                           UpdateCase{"BfgsLdl", false, kUpdateModeLdl},
                                           UpdateCase{"BfgsCholesky", false, kUpdateModeCholesky}),
                         [](const ::testing::TestParamInfo<UpdateCase>& case_info) {
                           return case_info.param.name;
                         });

TEST(FactorUpdateSkips, NegativeCurvatureSkipsDfpAndLdlBfgs) {
  OptimizerContext ctx;
  ctx.paramCount = kM;
  const Vec s0 = {0.3, -0.2, 0.5, 0.1};
  const Vec y0 = {-1.1, 0.4, -1.6, -0.5};  // s'y < 0
  for (int mode : {kUpdateModeLdl, kUpdateModeCholesky}) {
    Vec factor = FactorOf(StartMatrix(), mode);
    // A skipped update must leave the factor exactly as it was, so the comparison below has no
    // tolerance.
    const Vec before = factor;
    Vec s = s0, y = y0, w1(kM), w2(kM), w3(kM);
    EXPECT_EQ(UpdateFactorDfp(*FactorFormOf(mode), {s, y, factor, w1, w2, w3}, false, ctx.stepLength,
                              ctx.Counters()),
              kUpdateSkippedZero);
    EXPECT_EQ(factor, before);
  }
  // Only the LDL form is tried for BFGS, because the Cholesky form damps the same pair and updates
  // instead of skipping.
  Vec factor = FactorOf(StartMatrix(), kUpdateModeLdl);
  Vec s = s0, y = y0, w1(kM), w2(kM), w3(kM);
  EXPECT_EQ(UpdateFactorBfgs(*FactorFormOf(kUpdateModeLdl), {s, y, factor, w1, w2, w3}, false, ctx.stepLength,
                             ctx.Counters()),
            kUpdateSkippedZero);
}

TEST(FactorUpdateSkips, OrthogonalStepAndChangeSkipWithOne) {
  OptimizerContext ctx;
  ctx.paramCount = kM;
  Vec factor = FactorOf(StartMatrix(), kUpdateModeLdl);
  Vec s = {1.0, 0.0, 0.0, 0.0};
  // The product is positive, so it is its size relative to |s| |y|, not its sign, that must cause
  // this skip, and the result code differs from the one for negative curvature.
  Vec y = {1e-17, 1.0, 0.0, 0.0};  // s'y = 1e-17 |s| |y|
  Vec w1(kM), w2(kM), w3(kM);
  EXPECT_EQ(UpdateFactorBfgs(*FactorFormOf(kUpdateModeLdl), {s, y, factor, w1, w2, w3}, false, ctx.stepLength,
                             ctx.Counters()),
            kUpdateSkippedOrthogonal);
}

// With s'y < 0.1 s'Bs the Cholesky BFGS update uses Powell's damped change
// y~ = theta y + (1 - theta) Bs, theta = 0.9 s'Bs / (s'Bs - s'y), so that
// s'y~ = 0.1 s'Bs and the factor stays positive definite.
TEST(FactorUpdateSkips, CholeskyBfgsDampsNegativeCurvature) {
  OptimizerContext ctx;
  ctx.paramCount = kM;
  const Vec b = StartMatrix();
  Vec factor = FactorOf(b, kUpdateModeCholesky);
  const Vec s0 = {0.3, -0.2, 0.5, 0.1};
  const Vec y0 = {-1.1, 0.4, -1.6, -0.5};
  const Vec bs = Times(b, s0);
  const double sbs = Dot(s0, bs);
  // With s'Bs = 1.131 and s'y = -1.26, theta = 1.0179 / 2.391, about 0.426. Then s'y~ = 0.426 *
  // (-1.26) + 0.574 * 1.131, about 0.113, a tenth of s'Bs.
  const double theta = 0.9 * sbs / (sbs - Dot(s0, y0));
  Vec damped(kM);
  for (int i = 0; i < kM; ++i) damped[i] = theta * y0[i] + (1 - theta) * bs[i];
  EXPECT_NEAR(Dot(s0, damped), 0.1 * sbs, 1e-12);
  Vec s = s0, y = y0, w1(kM), w2(kM), w3(kM);
  ASSERT_EQ(UpdateFactorBfgs(*FactorFormOf(kUpdateModeCholesky), {s, y, factor, w1, w2, w3}, false,
                             ctx.stepLength, ctx.Counters()),
            0);
  // The reference is the undamped formula fed with the damped change, so the new matrix maps s0 to
  // `damped` and not to y0.
  const Vec expected = Bfgs(b, s0, damped);
  const Vec got = MatrixOf(factor, kUpdateModeCholesky);
  for (int k = 0; k < kM * kM; ++k) EXPECT_NEAR(got[k], expected[k], 1e-12) << k;
}

TEST(ModifyFactorRankOne, SingleElementAddsSigmaZSquared) {
  double factor = 2.0;
  double z = 3.0;
  double w = 0.0;
  // For order one the factor is the single number itself: 2 + 0.5 * 3 * 3 = 6.5. The expected
  // return value here is 1, unlike the 0 of a successful quasi-Newton update.
  EXPECT_EQ(ModifyFactorRankOne(1, 0.5, {&factor, 1}, {&z, 1}, {&w, 1}), 1);
  EXPECT_DOUBLE_EQ(factor, 6.5);
}

}  // namespace
}  // namespace kestrel::optimizer
