// The map between the model's parameters x and the optimiser's scaled z.
// PGARCH's constant is added to h^lambda, so its unit is c^(2 lambda) and
// its scale follows the power: omega = c^(2 lambda) z_omega. The chain rule
// of that map is checked against central differences of a function written
// here, its inverse against the forward map, and the quasi-Newton factor's
// change of units against the dense product J'^-1 M_z J^-1. Where the
// constant's bounds or rows would change meaning with the scale, it keeps
// the fixed c^2 that every other model uses.
#include "variance/parameter_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/packed_storage.h"
#include "optimizer/framework/optimizer_context.h"

namespace kestrel::variance {
namespace {

// Parameters: b (0), omega (1), alpha (2), psi (3), beta (4), lambda (5).
constexpr int kOmega = 1;
constexpr int kLambda = 5;
constexpr int kCount = 6;
const double kTwoLogUnit = 2.0 * std::log(1e-4);

ParameterScaling PgarchMap() {
  ParameterScaling map({1e-4, 1e-8, 1.0, 1.0, 1.0, 1.0});
  map.LinkToPower(kOmega, kLambda, kTwoLogUnit);
  return map;
}

// A smooth function of x whose gradient is known.
double F(const std::vector<double>& x) {
  double f = 0;
  for (int i = 0; i < kCount; ++i) f += (i + 1) * std::sin(x[i] * (i + 2) * 1e3) + x[i] * x[i] * 0.5;
  return f + x[kOmega] * x[kLambda] * 1e6;
}

std::vector<double> GradientF(const std::vector<double>& x) {
  std::vector<double> g(kCount);
  for (int i = 0; i < kCount; ++i) g[i] = (i + 1) * (i + 2) * 1e3 * std::cos(x[i] * (i + 2) * 1e3) + x[i];
  g[kOmega] += x[kLambda] * 1e6;
  g[kLambda] += x[kOmega] * 1e6;
  return g;
}

const std::vector<double> kX = {3e-4, 2e-6, 0.12, 0.3, 0.8, 0.7};

TEST(ParameterScaling, ConstantFollowsThePower) {
  const ParameterScaling map = PgarchMap();
  const std::vector<double> z = map.ToScaled(kX);
  EXPECT_NEAR(z[kOmega], 2e-6 / std::pow(1e-4, 2 * 0.7), 1e-12 * std::fabs(z[kOmega]));
  EXPECT_DOUBLE_EQ(z[0], 3.0);
  std::vector<double> x(kCount);
  ASSERT_TRUE(map.ToParameters(z, x));
  for (int i = 0; i < kCount; ++i) EXPECT_NEAR(x[i], kX[i], 1e-15 * std::fabs(kX[i])) << i;
  // At lambda = 1 the unit is the c^2 of the other models.
  std::vector<double> at_one = kX;
  at_one[kLambda] = 1.0;
  std::vector<double> s(kCount);
  map.ScalesAt(at_one, s);
  EXPECT_NEAR(s[kOmega], 1e-8, 1e-22);
}

TEST(ParameterScaling, GradientInZByTheChainRule) {
  const ParameterScaling map = PgarchMap();
  const std::vector<double> z = map.ToScaled(kX);
  std::vector<double> g = GradientF(kX);
  map.DerivativeToScaled(kX, g);
  for (int j = 0; j < kCount; ++j) {
    const double h = 1e-6 * std::max(std::fabs(z[j]), 1.0);
    std::vector<double> zp = z;
    std::vector<double> zm = z;
    zp[j] += h;
    zm[j] -= h;
    std::vector<double> xp(kCount);
    std::vector<double> xm(kCount);
    ASSERT_TRUE(map.ToParameters(zp, xp));
    ASSERT_TRUE(map.ToParameters(zm, xm));
    const double difference = (F(xp) - F(xm)) / (2 * h);
    EXPECT_NEAR(g[j], difference, 1e-5 * std::max(std::fabs(difference), 1.0)) << "parameter " << j;
  }
  // And back.
  map.DerivativeToParameters(kX, g);
  const std::vector<double> original = GradientF(kX);
  for (int j = 0; j < kCount; ++j) EXPECT_NEAR(g[j], original[j], 1e-12 * std::fabs(original[j])) << j;
}

// J = dx/dz at x, dense.
std::vector<double> Jacobian(const ParameterScaling& map, const std::vector<double>& x) {
  std::vector<double> j(kCount * kCount, 0.0);
  std::vector<double> s(kCount);
  map.ScalesAt(x, s);
  for (int i = 0; i < kCount; ++i) j[i * kCount + i] = s[i];
  j[kOmega * kCount + kLambda] = kTwoLogUnit * x[kOmega];
  return j;
}

// Solves J' a = b for each column of B (J' lower triangular).
std::vector<double> SolveTransposed(const std::vector<double>& jac, std::vector<double> b) {
  for (int col = 0; col < kCount; ++col) {
    for (int i = 0; i < kCount; ++i) {
      double v = b[i * kCount + col];
      for (int k = 0; k < i; ++k) v -= jac[k * kCount + i] * b[k * kCount + col];
      b[i * kCount + col] = v / jac[i * kCount + i];
    }
  }
  return b;
}

// M = F G F' from a packed unit-lower (or Cholesky) factor.
std::vector<double> FromFactor(const std::vector<double>& packed, bool holds_d) {
  std::vector<double> l(kCount * kCount, 0.0);
  std::vector<double> d(kCount, 1.0);
  for (int i = 0; i < kCount; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double v = packed[PackedIndex(i, j)];
      if (holds_d && i == j) {
        l[i * kCount + i] = 1.0;
        d[i] = v;
      } else {
        l[i * kCount + j] = v;
      }
    }
  }
  std::vector<double> m(kCount * kCount, 0.0);
  for (int i = 0; i < kCount; ++i) {
    for (int j = 0; j < kCount; ++j) {
      for (int k = 0; k < kCount; ++k) m[i * kCount + j] += l[i * kCount + k] * d[k] * l[j * kCount + k];
    }
  }
  return m;
}

class FactorUnits : public ::testing::TestWithParam<bool> {};

TEST_P(FactorUnits, FactorOfZBecomesFactorOfX) {
  const bool holds_d = GetParam();
  const ParameterScaling map = PgarchMap();
  std::vector<double> packed(PackedSize(kCount));
  for (int i = 0; i < kCount; ++i) {
    for (int j = 0; j <= i; ++j)
      packed[PackedIndex(i, j)] = i == j ? 1.5 + 0.25 * i : 0.1 * (i - j) - 0.05 * j;
  }
  const std::vector<double> m_z = FromFactor(packed, holds_d);
  // M_x = J'^-1 M_z J^-1 = (J'^-1 (J'^-1 M_z)')' since M_z is symmetric.
  const std::vector<double> jac = Jacobian(map, kX);
  std::vector<double> half = SolveTransposed(jac, m_z);
  std::vector<double> transposed(kCount * kCount);
  for (int i = 0; i < kCount; ++i) {
    for (int j = 0; j < kCount; ++j) transposed[j * kCount + i] = half[i * kCount + j];
  }
  const std::vector<double> m_x = SolveTransposed(jac, transposed);

  map.FactorToParameters(kX, holds_d, packed);
  const std::vector<double> got = FromFactor(packed, holds_d);
  for (int i = 0; i < kCount; ++i) {
    for (int j = 0; j < kCount; ++j) {
      const double want = m_x[i * kCount + j];
      EXPECT_NEAR(got[i * kCount + j], want, 1e-10 * std::max(std::fabs(want), 1.0)) << i << "," << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, FactorUnits, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "LdlT" : "Cholesky";
                         });

// The GARCH-family map: PGARCH's constant is linked only when its bounds
// and rows keep their meaning in z.
class GarchMap : public ::testing::Test {
 protected:
  GarchMap() {
    settings_.type = VarianceModelType::kPgarch;
    settings_.arch_lags = arch_;
    settings_.garch_lags = garch_;
    settings_.regression_count = 2;
    layout_ = ParameterLayout::For(settings_);
    start_.assign(static_cast<std::size_t>(layout_.count), 0.1);
    start_[static_cast<std::size_t>(layout_.lambda)] = 1.0;
    set_.has_bounds = true;
    set_.lower.assign(start_.size(), optimizer::kNoLowerBound);
    set_.upper.assign(start_.size(), optimizer::kNoUpperBound);
    set_.lower[static_cast<std::size_t>(layout_.omega)] = 0.0;
  }
  bool Linked() const { return LikelihoodParameterScaling(settings_, kMse, set_, start_).linked(); }

  static constexpr double kMse = 4e-8;
  const std::int32_t arch_[1] = {1};
  const std::int32_t garch_[1] = {1};
  VarianceModelSettings settings_;
  ParameterLayout layout_;
  std::vector<double> start_;
  VarianceConstraintSet set_;
};

TEST_F(GarchMap, PgarchConstantLinkedUnderItsZeroBound) {
  EXPECT_TRUE(Linked());
  const ParameterScaling map = LikelihoodParameterScaling(settings_, kMse, set_, start_);
  const std::vector<double> fixed = LikelihoodParameterScales(settings_, kMse);
  const auto got = map.FixedScales();
  ASSERT_EQ(got.size(), fixed.size());
  for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(got[i], fixed[i]) << i;
}

TEST_F(GarchMap, ConstantKeepsFixedScaleUnderBoundWithUnit) {
  set_.lower[static_cast<std::size_t>(layout_.omega)] = 0.05;
  EXPECT_FALSE(Linked());
}

TEST_F(GarchMap, ConstantKeepsFixedScaleWhenRowNamesIt) {
  std::vector<double> row(start_.size(), 0.0);
  row[static_cast<std::size_t>(layout_.omega)] = 1.0;
  row[static_cast<std::size_t>(layout_.arch)] = -1.0;
  set_.rows = row;
  set_.rhs = {0.0};
  EXPECT_FALSE(Linked());
  // A row that leaves the constant out does not matter.
  std::swap(row[static_cast<std::size_t>(layout_.omega)], row[0]);
  set_.rows = row;
  EXPECT_TRUE(Linked());
}

TEST_F(GarchMap, ConstantKeepsFixedScaleWithHeteroTerms) {
  settings_.hetero_count = 1;
  const ParameterLayout layout = ParameterLayout::For(settings_);
  start_.assign(static_cast<std::size_t>(layout.count), 0.1);
  start_[static_cast<std::size_t>(layout.lambda)] = 1.0;
  set_.lower.assign(start_.size(), optimizer::kNoLowerBound);
  set_.upper.assign(start_.size(), optimizer::kNoUpperBound);
  EXPECT_FALSE(Linked());
}

TEST_F(GarchMap, OtherTypesKeepTheirDiagonalScales) {
  for (const VarianceModelType type : {VarianceModelType::kGarch, VarianceModelType::kQgarch,
                                       VarianceModelType::kTgarch, VarianceModelType::kEgarch}) {
    settings_.type = type;
    const ParameterLayout layout = ParameterLayout::For(settings_);
    start_.assign(static_cast<std::size_t>(layout.count), 0.1);
    set_.lower.assign(start_.size(), optimizer::kNoLowerBound);
    set_.upper.assign(start_.size(), optimizer::kNoUpperBound);
    EXPECT_FALSE(Linked()) << static_cast<int>(type);
  }
}

}  // namespace
}  // namespace kestrel::variance
