// Named edge cases of the variance recursion and the likelihood, with
// values computed by hand from the definitions, and a table of parameter
// points at which an evaluation must fail cleanly (missing result, no
// number).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/fit_statistics.h"
#include "variance/garch_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/nelson_cao_checks.h"
#include "variance/presample.h"
#include "variance/variance_step.h"
#include "variance/variance_workspace.h"

namespace kestrel {
namespace {

namespace gc = garch_cases;
namespace go = garch_oracle;
using variance::GarchKind;
using variance::StartupKind;
using variance::VarianceModelType;

// Compares bits, because a NaN is unequal even to itself and std::isnan would accept a NaN of
// another pattern that arithmetic happened to produce.
bool IsTheMissingValue(double v) { return std::bit_cast<std::uint64_t>(v) == kMissingValueBits; }

// A GARCH(1,1) model without regressors or AR lags unless asked.
struct SmallModel {
  // SetAr must assign s.ar_lags again after it changes ar: the constructor's assignment saw the
  // list while it was still empty.
  std::vector<std::int32_t> arch{1}, garch{1}, ar;
  variance::VarianceModelSettings s;
  SmallModel() {
    s.arch_lags = arch;
    s.garch_lags = garch;
    s.ar_lags = ar;
    s.regression_count = 0;
    // This is the s0 of the hand computations below: with omega 0.4, alpha 0.2 and beta 0.7 the
    // first variance is (0.4 + 0.2 * 1.5) / 0.3 = 2.3333.
    s.startup_variance = 1.5;
  }
  void SetAr(std::vector<std::int32_t> lags) {
    ar = std::move(lags);
    s.ar_lags = ar;
  }
};

TEST(GarchRecursion, FirstVarianceUnderNelsonCaoIsThePresampleVariance) {
  SmallModel m;
  const std::vector<double> theta{0.4, 0.2, 0.7};  // omega, alpha, beta
  const auto layout = variance::ParameterLayout::For(m.s);
  const auto p = variance::VarianceParameters::Read(m.s, layout, theta);
  variance::RecursionState st;
  st.Size(m.s);
  // The state has to be sized for the settings and started before the first step; a failed start
  // would leave the steps below nothing to build on, hence ASSERT.
  ASSERT_TRUE(variance::StartRecursion(m.s, p, st).ok);
  double e = 0.3, u = 0.3;
  ASSERT_EQ(variance::StepConditionalVariance(m.s, p, {}, st, {}, e, u, 0), NumericStatus::kSuccess);
  // h_1 = omega + alpha s0 + beta (omega + alpha s0) / (1 - beta) = (omega + alpha s0) / (1 - beta)
  EXPECT_NEAR(st.variance_window[0], (0.4 + 0.2 * 1.5) / (1 - 0.7), 1e-14);
  // The next row: h_2 = omega + alpha e_1^2 + beta h_1, the gap counter back at 1.
  const double h1 = st.variance_window[0];
  // The step works out a row's variance from earlier rows only, so this -1.1 must not show in h_2.
  // The 0.09 expected below is the square of the 0.3 given with the first row: 0.4 + 0.018 + 0.7 *
  // 2.3333 = 2.0513. The step also replaces variance_window[0], which is why h_1 was copied out
  // first.
  e = u = -1.1;
  ASSERT_EQ(variance::StepConditionalVariance(m.s, p, {}, st, {}, e, u, 0), NumericStatus::kSuccess);
  EXPECT_NEAR(st.variance_window[0], 0.4 + 0.2 * 0.09 + 0.7 * h1, 1e-14);
  EXPECT_EQ(st.gap_counter, 1);
}

TEST(GarchRecursion, PredictionErrorVarianceOfAnArOneGap) {
  SmallModel m;
  m.SetAr({1});
  const double phi = -0.6;
  // With an AR lag in the model its coefficient comes first, ahead of omega, alpha and beta.
  const std::vector<double> theta{phi, 0.4, 0.2, 0.7};
  const auto layout = variance::ParameterLayout::For(m.s);
  const auto p = variance::VarianceParameters::Read(m.s, layout, theta);
  variance::RecursionState st;
  st.Size(m.s);
  ASSERT_TRUE(variance::StartRecursion(m.s, p, st).ok);
  // The step leaves the prediction error variance in the first element of this buffer. The test
  // above has no AR lag and passes an empty one.
  std::vector<double> work(variance::PredictionWorkSize(m.s));
  const double missing = MissingValue();
  std::vector<double> h;
  const std::vector<double> innovations{0.5, -0.8, missing, missing, missing};
  std::int32_t P = 0;
  for (double value : innovations) {
    double e = value, u = value;
    ASSERT_EQ(variance::StepConditionalVariance(m.s, p, {}, st, work, e, u, P), NumericStatus::kSuccess);
    h.push_back(st.variance_window[0]);
    // The first row has no row before it, so P starts at 0; from the second row on it is 1, the
    // single AR lag.
    P = 1;
  }
  // Third gap row: K = 3, w_v = (-phi)^v.
  EXPECT_EQ(st.gap_counter, 3);
  // The weights enter squared, so the sign of phi drops out: 1, 0.36 and 0.1296 for phi = -0.6.
  // The newest row has weight 1, and the sum stops at h[2], the first row of the gap, because the
  // row before it has a known innovation.
  const double expected = h[4] + phi * phi * h[3] + std::pow(phi, 4) * h[2];
  EXPECT_NEAR(work[0], expected, 1e-13 * expected);
  // Inside the gap the variance replaces the missing squared innovation:
  // h_t = omega + (alpha + beta) h_(t-1).
  EXPECT_NEAR(h[4], 0.4 + 0.9 * h[3], 1e-13);
}

TEST(GarchFitStatistics, UnconditionalVarianceTwoAndMissingNearUnitSum) {
  SmallModel m;
  m.s.garch_kind = GarchKind::kNonnegative;
  // 0.5 / (1 - 0.25 - 0.5) = 2.
  EXPECT_DOUBLE_EQ(variance::UnconditionalVariance(m.s, std::vector<double>{0.5, 0.25, 0.5}), 2.0);
  // The denominator here is about 1e-14, still positive, yet the result must be missing and not a
  // huge number near 5e13. The function therefore needs a tolerance around a unit sum, not a plain
  // test for zero.
  EXPECT_TRUE(
      IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.5, 0.5, 0.5 - 1e-14})));
  m.s.garch_kind = GarchKind::kIntegrated;
  // The same parameters gave 2.0 above, so the integrated kind alone makes the result missing.
  EXPECT_TRUE(IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.5, 0.25, 0.5})));
}

// The unconditional variance of an asymmetric model is the level that its
// one-step expected variance, E h_t = omega + E(ARCH term) + beta E h_(t-1),
// settles at for symmetric standardised innovations of variance 1. The
// oracle iterates that expectation written from each model's definition
// until it is still (PGARCH with power 1, where E h has that form).
struct LongRunCase {
  const char* name;
  VarianceModelType type;
  // The order must match what UnconditionalVariance reads, since the vector is passed to it
  // unchanged. IteratedLongRunLevel does not read lambda, so a PGARCH case has to give 1.0 there
  // to be comparable.
  std::vector<double> parameters;  // omega, alpha, psi, beta[, lambda]
};

// Repeats the expectation as a fixed-point iteration. It settles only if the factor on level is
// below 1 in size; the error shrinks by that factor each round, so at 0.9, the largest among the
// cases below, 20000 rounds leave no trace of the starting level. A case with a factor of 1 or
// more would not settle and does not belong in the table.
double IteratedLongRunLevel(const LongRunCase& c) {
  const double omega = c.parameters[0], alpha = c.parameters[1], psi = c.parameters[2];
  const double beta = c.parameters[3];
  double level = 1.0;  // h for QGARCH and TGARCH, h^lambda for PGARCH
  for (int i = 0; i < 20000; ++i) {
    switch (c.type) {
      case VarianceModelType::kQgarch:  // E alpha (e - psi)^2 = alpha (h + psi^2)
        // The shift adds the constant alpha psi^2 and leaves the factor on level at alpha + beta.
        // That is why a psi of 1.2 still has a long-run level here.
        level = omega + alpha * (level + psi * psi) + beta * level;
        break;
      case VarianceModelType::kTgarch:  // the (alpha + psi) branch half the time
        level = omega + (alpha + 0.5 * psi) * level + beta * level;
        break;
      default:  // PGARCH, power 1: alpha ((1 - psi) e)^2 or alpha ((1 + psi) e)^2 by the sign of e
        // The two halves average to 1 + psi^2, so only the size of psi matters: for psi = -0.3 the
        // factor on level is 0.1 * 1.09 + 0.7 = 0.809.
        level = omega + alpha * 0.5 * ((1 - psi) * (1 - psi) + (1 + psi) * (1 + psi)) * level + beta * level;
    }
  }
  return level;
}

TEST(GarchFitStatistics, AsymmetricUnconditionalVarianceIsTheLongRunExpectedVariance) {
  // The levels, in order: 0.225 / 0.2 = 1.125, 0.316 / 0.25 = 1.264, 0.2 / 0.1 = 2 and 0.3 / 0.191
  // = 1.5707. Counting the whole threshold term in the TGARCH case would bring its denominator
  // down to 0.05 and double the level.
  const std::vector<LongRunCase> cases{
      {"qgarch_shift_raises_the_level", VarianceModelType::kQgarch, {0.2, 0.1, 0.5, 0.7}},
      {"qgarch_shift_beyond_one", VarianceModelType::kQgarch, {0.1, 0.15, 1.2, 0.6}},
      {"tgarch_counts_half_the_threshold_term", VarianceModelType::kTgarch, {0.2, 0.05, 0.1, 0.8}},
      {"pgarch_power_one", VarianceModelType::kPgarch, {0.3, 0.1, -0.3, 0.7, 1.0}},
  };
  for (const LongRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmallModel m;
    m.s.type = c.type;
    const double expected = IteratedLongRunLevel(c);
    EXPECT_NEAR(variance::UnconditionalVariance(m.s, c.parameters), expected, 1e-10 * expected);
  }
}

TEST(GarchFitStatistics, AsymmetricUnconditionalVarianceMissingWithoutALongRunLevel) {
  SmallModel m;
  m.s.type = VarianceModelType::kTgarch;  // alpha + psi/2 + beta = 1
  EXPECT_TRUE(
      IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.2, 0.1, 0.2, 0.8})));
  // Persistence is not the cause in either PGARCH point: 0.1 * 1.04 + 0.5 = 0.604 here and 0.1 * 2
  // + 0.5 = 0.7 in the next both stay below 1. The power, and then psi, must be what makes the
  // result missing.
  m.s.type = VarianceModelType::kPgarch;  // a power other than 1: E h has no closed form
  EXPECT_TRUE(
      IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.2, 0.1, 0.2, 0.5, 0.5})));
  // |psi| >= 1: no expected ARCH term
  EXPECT_TRUE(
      IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.2, 0.1, 1.0, 0.5, 1.0})));
}

TEST(GarchFitStatistics, OneObservationGivesAicAndSbcButNoHqc) {
  const variance::InformationCriteria c = variance::ComputeInformationCriteria(10.0, 1, 3);
  // 2 * 3 + 2 * 10: the first argument is added twice, so it is the negated log likelihood.
  EXPECT_DOUBLE_EQ(c.aic, 26.0);
  EXPECT_DOUBLE_EQ(c.sbc, 20.0);  // 3 ln 1 + 20
  // HQC needs ln(ln n), and at n = 1 that is the logarithm of zero.
  EXPECT_TRUE(IsTheMissingValue(c.hqc));
  const variance::InformationCriteria two = variance::ComputeInformationCriteria(10.0, 20, 3);
  EXPECT_NEAR(two.hqc, 6 * std::log(std::log(20.0)) + 20, 1e-12);
  // AIC does not use the count in its formula, but without observations it must be missing as
  // well.
  EXPECT_TRUE(IsTheMissingValue(variance::ComputeInformationCriteria(10.0, 0, 3).aic));
}

TEST(GarchNelsonCao, UnitGarchSumFailsAndANearOnePasses) {
  SmallModel m;
  std::vector<double> weights(4);
  const auto check = [&](double beta) {
    const std::vector<double> theta{0.4, 0.2, beta};
    const auto p = variance::VarianceParameters::Read(m.s, variance::ParameterLayout::For(m.s), theta);
    return variance::PassesNelsonCaoChecks(m.s, p, weights);
  };
  EXPECT_FALSE(check(1.0));
  // Only 2e-11 below 1, so any tolerance in the check has to be narrower than that.
  EXPECT_TRUE(check(0.99999999998));
  // Comparisons with a NaN are false, so a check written to fail when beta >= 1 would let it pass;
  // the condition has to be one that a NaN cannot satisfy.
  EXPECT_FALSE(check(std::numeric_limits<double>::quiet_NaN()));
  // GARCH lags {1, 2} with b1^2 + 4 b2 < 0 fail.
  std::vector<std::int32_t> two{1, 2};
  // The lags must change before the layout is made below, which then has places for two GARCH
  // coefficients. With 0.2 and -0.3 the discriminant is 0.04 - 1.2 = -1.16, so the roots are
  // complex.
  m.s.garch_lags = two;
  const std::vector<double> theta{0.4, 0.2, 0.2, -0.3};
  const auto p = variance::VarianceParameters::Read(m.s, variance::ParameterLayout::For(m.s), theta);
  EXPECT_FALSE(variance::PassesNelsonCaoChecks(m.s, p, weights));
}

// A model case with the series, changed by `edit`.
struct Evaluated {
  variance::LikelihoodResult likelihood;
  variance::DerivativeResult derivatives;
};

// Takes one case through the module's own path: build the settings, parameters and rows, set the
// missing value, configure the workspace, then run the likelihood and the derivatives on that same
// workspace. The derivatives run even if the likelihood failed, so a test can require each of them
// to fail by itself. The gradient is local and dropped on return.
Evaluated EvaluateCase(const gc::ModelCase& c, const go::Data& data) {
  gc::ModuleModel mm;
  gc::BuildModule(c, data, mm);
  gc::UseMissingValue(mm, MissingValue());
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  Evaluated out;
  out.likelihood = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters, mm.row_block, work, true);
  std::vector<double> gradient(mm.parameters.size());
  out.derivatives = variance::ComputeLikelihoodDerivatives(mm.settings, mm.parameters, mm.row_block, work,
                                                           {gradient, {}, {}});
  return out;
}

// Each case starts from the Nelson-Cao start and the default constraint kind; a test that needs
// another has to set c.model.start and c.kind itself.
gc::ModelCase CaseOf(go::Kind kind) {
  gc::ModelCase c;
  c.name = "case";
  c.model = gc::Base(kind);
  c.model.start = go::Start::kNelsonCao;
  return c;
}

TEST(GarchLikelihood, StudentTWithTwoDegreesOfFreedomFails) {
  gc::ModelCase c = CaseOf(go::Kind::kGarch);
  c.model.student = true;
  // A t distribution has a finite variance only above two degrees of freedom, so at exactly 2 it
  // cannot be scaled to a given variance. The bound itself must fail.
  c.model.nu = 2.0;  // TDFI = 0.5
  const Evaluated r = EvaluateCase(c, gc::MakeSeries());
  EXPECT_FALSE(r.likelihood.ok);
  EXPECT_TRUE(IsTheMissingValue(r.likelihood.log_likelihood));
  EXPECT_FALSE(r.derivatives.ok);
}

TEST(GarchLikelihood, ZeroTdfiEvaluatesTheNormalDensity) {
  gc::ModelCase normal = CaseOf(go::Kind::kTgarch);
  gc::ModelCase t = normal;
  t.model.student = true;
  t.model.nu = std::numeric_limits<double>::infinity();  // TDFI = 1 / inf = 0
  const go::Data data = gc::MakeSeries();
  const Evaluated a = EvaluateCase(normal, data);
  const Evaluated b = EvaluateCase(t, data);
  ASSERT_TRUE(a.likelihood.ok && b.likelihood.ok);
  // Exact equality is intended: a TDFI of 0 must go through the same arithmetic as the normal
  // model, since a t formula taken near its limit would differ in the last bits.
  EXPECT_EQ(a.likelihood.log_likelihood, b.likelihood.log_likelihood);
  EXPECT_EQ(a.derivatives.log_likelihood, b.derivatives.log_likelihood);
}

TEST(GarchLikelihood, AllResponsesMissing) {
  go::Data data = gc::MakeSeries(12);
  for (double& y : data.y) y = go::kNaN;
  for (go::Kind kind : {go::Kind::kGarch, go::Kind::kEgarch, go::Kind::kPgarch}) {
    const Evaluated normal = EvaluateCase(CaseOf(kind), data);
    ASSERT_TRUE(normal.likelihood.ok);
    // A normal likelihood over no rows is an empty sum, so 0.0 with ok set is the right result and
    // not a failure.
    EXPECT_EQ(normal.likelihood.log_likelihood, 0.0);
    EXPECT_EQ(normal.likelihood.statistics.used, 0);
    EXPECT_EQ(normal.likelihood.statistics.mse, 0.0);  // no division by a zero count
    EXPECT_TRUE(IsTheMissingValue(normal.likelihood.statistics.mae));
    EXPECT_TRUE(IsTheMissingValue(normal.likelihood.statistics.mape));
    EXPECT_TRUE(IsTheMissingValue(normal.likelihood.statistics.skewness));
    EXPECT_TRUE(normal.derivatives.ok);
  }
  gc::ModelCase t = CaseOf(go::Kind::kGarch);
  t.model.student = true;
  t.model.nu = 6;
  const Evaluated student = EvaluateCase(t, data);
  // Six degrees of freedom are valid, so the lack of used rows causes this failure. Unlike the
  // normal model above, the t model must not report an empty sum of 0.0.
  EXPECT_FALSE(student.likelihood.ok);
  EXPECT_TRUE(IsTheMissingValue(student.likelihood.log_likelihood));
}

// A parameter point at which every evaluation must fail.
struct FailingPoint {
  std::string name;
  gc::ModelCase model;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailingPoint. Without it a failure would print the object's raw bytes.
void PrintTo(const FailingPoint& f, std::ostream* os) { *os << f.name; }

std::vector<FailingPoint> FailingPoints() {
  std::vector<FailingPoint> points;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each edit changes a fresh CaseOf(kind), so a point differs from its base only in the fields
  // its lambda sets. The parameter is auto because every lambda has a type of its own.
  const auto add = [&](std::string name, go::Kind kind, auto edit) {
    FailingPoint f{std::move(name), CaseOf(kind)};
    edit(f.model);
    points.push_back(std::move(f));
  };
  add("VarianceAboveRange", go::Kind::kGarch, [](gc::ModelCase& c) { c.model.omega = 2e12; });
  // The kind and the start change along with omega, so that this point does not run under the
  // Nelson-Cao settings of the other GARCH points.
  add("NegativeVariance", go::Kind::kGarch, [](gc::ModelCase& c) {
    c.kind = GarchKind::kNoConstraint;
    c.model.start = go::Start::kPlain;
    c.model.omega = -5;
  });
  // With all three at zero the variance is exactly 0 whatever the data, and neither its logarithm
  // nor a division by it gives a finite number.
  add("VarianceBelowRange", go::Kind::kQgarch, [](gc::ModelCase& c) {
    c.model.omega = 0;
    c.model.alpha = {0};
    c.model.beta = {0};
  });
  add("NaNVarianceConstant", go::Kind::kGarch, [&](gc::ModelCase& c) { c.model.omega = nan; });
  add("NaNArchCoefficientTgarch", go::Kind::kTgarch, [&](gc::ModelCase& c) { c.model.alpha = {nan}; });
  add("NaNStartupVariance", go::Kind::kQgarch, [&](gc::ModelCase& c) { c.model.s0 = nan; });
  // EGARCH models the logarithm of the variance. A double overflows in exp above about 709 and
  // reaches 0 below about -745, so 800 and -800 lie outside at either end.
  add("EgarchExpArgumentAboveRange", go::Kind::kEgarch, [](gc::ModelCase& c) { c.model.omega = 800; });
  add("EgarchExpArgumentBelowRange", go::Kind::kEgarch, [](gc::ModelCase& c) { c.model.omega = -800; });
  add("EgarchNaNTheta", go::Kind::kEgarch, [&](gc::ModelCase& c) { c.model.theta = nan; });
  // This lambda is positive and so differs from the zero and negative points below; what fails is
  // the power 1 / lambda = 1000, which turns a logarithm of 0.8 into an exponent of 800.
  add("PgarchPowerArgumentOutOfRange", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.lambda = 1e-3; });
  // The bound excludes its ends: at 1 the factor 1 - psi vanishes, and at -1 the factor 1 + psi
  // does.
  add("PgarchPsiOne", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.psi = {1.0}; });
  add("PgarchPsiMinusOne", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.psi = {-1.0}; });
  add("PgarchPsiBeyondOne", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.psi = {1.5}; });
  add("PgarchLambdaZero", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.lambda = 0; });
  add("PgarchLambdaNegative", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.lambda = -0.5; });
  add("PgarchNaNLambda", go::Kind::kPgarch, [&](gc::ModelCase& c) { c.model.lambda = nan; });
  // 1 - 0.5 - 0.5 is exactly 0 in binary, so this hits the boundary itself without rounding. The
  // start has to be changed too, because CaseOf sets the Nelson-Cao one.
  add("StationaryDenominatorNotPositive", go::Kind::kGarch, [](gc::ModelCase& c) {
    c.kind = GarchKind::kStationary;
    c.model.start = go::Start::kStationary;
    c.model.alpha = {0.5};
    c.model.beta = {0.5};
  });
  // The first variance divides by 1 - beta under this start, which is 0 here.
  add("NelsonCaoUnitGarchSum", go::Kind::kGarch, [](gc::ModelCase& c) {
    c.model.alpha = {0.1};
    c.model.beta = {1.0};
  });
  add("NaNRegressionCoefficient", go::Kind::kGarch, [&](gc::ModelCase& c) { c.model.b = {nan, 0.6}; });
  return points;
}

class FailingPointTest : public ::testing::TestWithParam<FailingPoint> {};

TEST_P(FailingPointTest, EvaluationFailsCleanly) {
  const Evaluated r = EvaluateCase(GetParam().model, gc::MakeSeries());
  EXPECT_FALSE(r.likelihood.ok);
  EXPECT_TRUE(IsTheMissingValue(r.likelihood.log_likelihood));
  EXPECT_FALSE(r.derivatives.ok);
  EXPECT_TRUE(IsTheMissingValue(r.derivatives.log_likelihood));
}

// The table is built when the tests are registered, before any of them runs. GoogleTest requires
// the generated names to be unique and made of letters, digits and underscores, so a new point
// needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Table, FailingPointTest, ::testing::ValuesIn(FailingPoints()), gc::CaseName);

}  // namespace
}  // namespace kestrel
