// The GARCH-family likelihood against the test's own (garch_oracle.h,
// written from the models' definitions): every TYPE= evaluated directly and
// through the printing harness, the recursions' edge cases, the fit
// statistics and the points where the evaluation must fail.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "support/csv_rows.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/fit_statistics.h"
#include "variance/garch_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/nelson_cao_checks.h"
#include "variance/presample.h"
#include "variance/variance_step.h"
#include "variance/variance_workspace.h"

// The module's GARCH-family likelihoods against the independent oracle of
// garch_oracle.h at fixed parameters: log-likelihood, N, SSE, MAE, MAPE,
// skewness and kurtosis to 1e-10 relative, for every variance type.
namespace kestrel {
namespace {

using garch_cases::ModelCase;
using garch_cases::ModuleModel;

void ExpectRelative(double module, double oracle, const char* what) {
  EXPECT_NEAR(module, oracle, 1e-10 * std::max(1.0, std::abs(oracle))) << what;
}

class LikelihoodOracleTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(LikelihoodOracleTest, AgreesWithOracle) {
  const ModelCase& c = GetParam();
  const garch_oracle::Data data = garch_cases::MakeSeries();
  const garch_oracle::Answer expected = garch_oracle::Evaluate(c.model, data);
  ASSERT_TRUE(expected.ok);
  ModuleModel mm;
  garch_cases::BuildModule(c, data, mm);
  garch_cases::UseMissingValue(mm, MissingValue());
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  const variance::LikelihoodResult got = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                              mm.row_block, work, true);
  ASSERT_TRUE(got.ok);
  ExpectRelative(got.log_likelihood, expected.ll, "log-likelihood");
  EXPECT_EQ(got.statistics.used, expected.n);
  ExpectRelative(got.statistics.sse, expected.sse, "SSE");
  ExpectRelative(got.statistics.mse, expected.sse / static_cast<double>(expected.n), "MSE");
  ExpectRelative(got.statistics.mae, expected.mae, "MAE");
  ExpectRelative(got.statistics.mape, expected.mape, "MAPE");
  ExpectRelative(got.statistics.skewness, expected.skewness, "skewness");
  ExpectRelative(got.statistics.kurtosis, expected.kurtosis, "kurtosis");
  // The same numbers with the statistics switch off, MAE and MAPE included.
  const variance::LikelihoodResult quick = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                                mm.row_block, work, false);
  ASSERT_TRUE(quick.ok);
  EXPECT_EQ(quick.log_likelihood, got.log_likelihood);
  EXPECT_EQ(quick.statistics.mae, got.statistics.mae);
  // log L alone (the optimiser's objective): the same bits, no statistic.
  const variance::LikelihoodResult alone = variance::EvaluateVarianceLogLikelihood(mm.settings, mm.parameters,
                                                                                   mm.row_block, work);
  ASSERT_TRUE(alone.ok);
  EXPECT_EQ(alone.log_likelihood, got.log_likelihood);
  EXPECT_EQ(alone.statistics.mae, 0.0);
  EXPECT_EQ(alone.statistics.used, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryType, LikelihoodOracleTest, ::testing::ValuesIn(garch_cases::AllCases()),
                         garch_cases::CaseName);

}  // namespace
}  // namespace kestrel

// A harness: for a CSV series (columns x, y and z: regressor, response and
// HETERO variable; an empty cell is missing) and the parameters of every
// model of garch_model_cases.h, prints the log-likelihood and the fit
// statistics of each variance type, and checks each against the oracle.
//   build/test_variance --gtest_filter='GarchHarness*'
// reads tests/variance/data/garch_series.csv (made by a Python generator:
// GARCH(1,1) innovations with AR(1) errors, seed 36, with missing responses
// at rows 18 and 41-43, a missing regressor and a missing HETERO value);
// KESTREL_GARCH_SERIES=FILE reads another series.
namespace kestrel {
namespace {

double CellValue(const std::string& cell) {
  if (cell.empty() || cell == ".") return garch_oracle::kNaN;
  return std::stod(cell);
}

garch_oracle::Data ReadSeries(const std::string& path) {
  garch_oracle::Data d;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // x,y,z
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> cells = testing_support::SplitCsv(line);
    d.x.push_back({1.0, CellValue(cells.at(0))});
    d.y.push_back(CellValue(cells.at(1)));
    d.z.push_back({CellValue(cells.at(2))});
  }
  return d;
}

TEST(GarchHarness, PrintsEveryTypeInAgreementWithTheOracle) {
  const char* override_path = std::getenv("KESTREL_GARCH_SERIES");
  const std::string path = override_path != nullptr
                               ? std::string(override_path)
                               : std::string(KESTREL_SOURCE_DIR) + "/tests/variance/data/garch_series.csv";
  const garch_oracle::Data data = ReadSeries(path);
  ASSERT_GT(data.y.size(), 10u) << path;
  std::printf("%-28s %16s %5s %14s %12s %12s %12s %12s\n", "model", "log L", "N", "SSE", "MAE", "MAPE",
              "skewness", "kurtosis");
  for (const garch_cases::ModelCase& c : garch_cases::AllCases()) {
    garch_cases::ModuleModel mm;
    garch_cases::BuildModule(c, data, mm);
    garch_cases::UseMissingValue(mm, MissingValue());
    variance::VarianceWorkspace work;
    work.Configure(mm.settings);
    const variance::LikelihoodResult r = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                              mm.row_block, work, true);
    const garch_oracle::Answer o = garch_oracle::Evaluate(c.model, data);
    ASSERT_EQ(r.ok, o.ok) << c.name;
    if (!r.ok) {
      std::printf("%-28s %16s\n", c.name.c_str(), "fails");
      continue;
    }
    const variance::FitStatistics& f = r.statistics;
    std::printf("%-28s %16.10f %5lld %14.8f %12.8f %12.6f %12.8f %12.8f\n", c.name.c_str(), r.log_likelihood,
                static_cast<long long>(f.used), f.sse, f.mae, f.mape, f.skewness, f.kurtosis);
    const auto near = [](double a, double b) {
      return std::abs(a - b) <= 1e-10 * std::max(1.0, std::abs(b));
    };
    EXPECT_TRUE(near(r.log_likelihood, o.ll)) << c.name;
    EXPECT_EQ(f.used, o.n) << c.name;
    EXPECT_TRUE(near(f.sse, o.sse) && near(f.mae, o.mae) && near(f.mape, o.mape)) << c.name;
    EXPECT_TRUE(near(f.skewness, o.skewness) && near(f.kurtosis, o.kurtosis)) << c.name;
  }
}

}  // namespace
}  // namespace kestrel

// Named edge cases of the variance recursion and the likelihood, with
// values computed by hand from the definitions, and a table of parameter
// points at which an evaluation must fail cleanly (missing result, no
// number).
namespace kestrel {
namespace {

namespace gc = garch_cases;
namespace go = garch_oracle;
using variance::GarchKind;
using variance::StartupKind;
using variance::VarianceModelType;

bool IsTheMissingValue(double v) { return std::bit_cast<std::uint64_t>(v) == kMissingValueBits; }

// A GARCH(1,1) model without regressors or AR lags unless asked.
struct SmallModel {
  std::vector<std::int32_t> arch{1}, garch{1}, ar;
  variance::VarianceModelSettings s;
  SmallModel() {
    s.arch_lags = arch;
    s.garch_lags = garch;
    s.ar_lags = ar;
    s.regression_count = 0;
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
  ASSERT_TRUE(variance::StartRecursion(m.s, p, st).ok);
  double e = 0.3, u = 0.3;
  ASSERT_EQ(variance::StepConditionalVariance(m.s, p, {}, st, {}, e, u, 0), NumericStatus::kSuccess);
  // h_1 = omega + alpha s0 + beta (omega + alpha s0) / (1 - beta) = (omega + alpha s0) / (1 - beta)
  EXPECT_NEAR(st.variance_window[0], (0.4 + 0.2 * 1.5) / (1 - 0.7), 1e-14);
  // The next row: h_2 = omega + alpha e_1^2 + beta h_1, the gap counter back at 1.
  const double h1 = st.variance_window[0];
  e = u = -1.1;
  ASSERT_EQ(variance::StepConditionalVariance(m.s, p, {}, st, {}, e, u, 0), NumericStatus::kSuccess);
  EXPECT_NEAR(st.variance_window[0], 0.4 + 0.2 * 0.09 + 0.7 * h1, 1e-14);
  EXPECT_EQ(st.gap_counter, 1);
}

TEST(GarchRecursion, PredictionErrorVarianceOfAnArOneGap) {
  SmallModel m;
  m.SetAr({1});
  const double phi = -0.6;
  const std::vector<double> theta{phi, 0.4, 0.2, 0.7};
  const auto layout = variance::ParameterLayout::For(m.s);
  const auto p = variance::VarianceParameters::Read(m.s, layout, theta);
  variance::RecursionState st;
  st.Size(m.s);
  ASSERT_TRUE(variance::StartRecursion(m.s, p, st).ok);
  std::vector<double> work(variance::PredictionWorkSize(m.s));
  const double missing = MissingValue();
  std::vector<double> h;
  const std::vector<double> innovations{0.5, -0.8, missing, missing, missing};
  std::int32_t P = 0;
  for (double value : innovations) {
    double e = value, u = value;
    ASSERT_EQ(variance::StepConditionalVariance(m.s, p, {}, st, work, e, u, P), NumericStatus::kSuccess);
    h.push_back(st.variance_window[0]);
    P = 1;
  }
  // Third gap row: K = 3, w_v = (-phi)^v.
  EXPECT_EQ(st.gap_counter, 3);
  const double expected = h[4] + phi * phi * h[3] + std::pow(phi, 4) * h[2];
  EXPECT_NEAR(work[0], expected, 1e-13 * expected);
  // Inside the gap the variance replaces the missing squared innovation:
  // h_t = omega + (alpha + beta) h_(t-1).
  EXPECT_NEAR(h[4], 0.4 + 0.9 * h[3], 1e-13);
}

TEST(GarchFitStatistics, UnconditionalVarianceTwoAndMissingNearUnitSum) {
  SmallModel m;
  m.s.garch_kind = GarchKind::kNonnegative;
  EXPECT_DOUBLE_EQ(variance::UnconditionalVariance(m.s, std::vector<double>{0.5, 0.25, 0.5}), 2.0);
  EXPECT_TRUE(
      IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.5, 0.5, 0.5 - 1e-14})));
  m.s.garch_kind = GarchKind::kIntegrated;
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
  std::vector<double> parameters;  // omega, alpha, psi, beta[, lambda]
};

double IteratedLongRunLevel(const LongRunCase& c) {
  const double omega = c.parameters[0], alpha = c.parameters[1], psi = c.parameters[2];
  const double beta = c.parameters[3];
  double level = 1.0;  // h for QGARCH and TGARCH, h^lambda for PGARCH
  for (int i = 0; i < 20000; ++i) {
    switch (c.type) {
      case VarianceModelType::kQgarch:  // E alpha (e - psi)^2 = alpha (h + psi^2)
        level = omega + alpha * (level + psi * psi) + beta * level;
        break;
      case VarianceModelType::kTgarch:  // the (alpha + psi) branch half the time
        level = omega + (alpha + 0.5 * psi) * level + beta * level;
        break;
      default:  // PGARCH, power 1: alpha ((1 - psi) e)^2 or alpha ((1 + psi) e)^2 by the sign of e
        level = omega + alpha * 0.5 * ((1 - psi) * (1 - psi) + (1 + psi) * (1 + psi)) * level + beta * level;
    }
  }
  return level;
}

TEST(GarchFitStatistics, AsymmetricUnconditionalVarianceIsTheLongRunExpectedVariance) {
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
  m.s.type = VarianceModelType::kPgarch;  // a power other than 1: E h has no closed form
  EXPECT_TRUE(
      IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.2, 0.1, 0.2, 0.5, 0.5})));
  // |psi| >= 1: no expected ARCH term
  EXPECT_TRUE(
      IsTheMissingValue(variance::UnconditionalVariance(m.s, std::vector<double>{0.2, 0.1, 1.0, 0.5, 1.0})));
}

TEST(GarchFitStatistics, OneObservationGivesAicAndSbcButNoHqc) {
  const variance::InformationCriteria c = variance::ComputeInformationCriteria(10.0, 1, 3);
  EXPECT_DOUBLE_EQ(c.aic, 26.0);
  EXPECT_DOUBLE_EQ(c.sbc, 20.0);  // 3 ln 1 + 20
  EXPECT_TRUE(IsTheMissingValue(c.hqc));
  const variance::InformationCriteria two = variance::ComputeInformationCriteria(10.0, 20, 3);
  EXPECT_NEAR(two.hqc, 6 * std::log(std::log(20.0)) + 20, 1e-12);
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
  EXPECT_TRUE(check(0.99999999998));
  EXPECT_FALSE(check(std::numeric_limits<double>::quiet_NaN()));
  // GARCH lags {1, 2} with b1^2 + 4 b2 < 0 fail.
  std::vector<std::int32_t> two{1, 2};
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
  EXPECT_EQ(a.likelihood.log_likelihood, b.likelihood.log_likelihood);
  EXPECT_EQ(a.derivatives.log_likelihood, b.derivatives.log_likelihood);
}

TEST(GarchLikelihood, AllResponsesMissing) {
  go::Data data = gc::MakeSeries(12);
  for (double& y : data.y) y = go::kNaN;
  for (go::Kind kind : {go::Kind::kGarch, go::Kind::kEgarch, go::Kind::kPgarch}) {
    const Evaluated normal = EvaluateCase(CaseOf(kind), data);
    ASSERT_TRUE(normal.likelihood.ok);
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
  EXPECT_FALSE(student.likelihood.ok);
  EXPECT_TRUE(IsTheMissingValue(student.likelihood.log_likelihood));
}

// A parameter point at which every evaluation must fail.
struct FailingPoint {
  std::string name;
  gc::ModelCase model;
};
void PrintTo(const FailingPoint& f, std::ostream* os) { *os << f.name; }

std::vector<FailingPoint> FailingPoints() {
  std::vector<FailingPoint> points;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto add = [&](std::string name, go::Kind kind, auto edit) {
    FailingPoint f{std::move(name), CaseOf(kind)};
    edit(f.model);
    points.push_back(std::move(f));
  };
  add("VarianceAboveRange", go::Kind::kGarch, [](gc::ModelCase& c) { c.model.omega = 2e12; });
  add("NegativeVariance", go::Kind::kGarch, [](gc::ModelCase& c) {
    c.kind = GarchKind::kNoConstraint;
    c.model.start = go::Start::kPlain;
    c.model.omega = -5;
  });
  add("VarianceBelowRange", go::Kind::kQgarch, [](gc::ModelCase& c) {
    c.model.omega = 0;
    c.model.alpha = {0};
    c.model.beta = {0};
  });
  add("NaNVarianceConstant", go::Kind::kGarch, [&](gc::ModelCase& c) { c.model.omega = nan; });
  add("NaNArchCoefficientTgarch", go::Kind::kTgarch, [&](gc::ModelCase& c) { c.model.alpha = {nan}; });
  add("NaNStartupVariance", go::Kind::kQgarch, [&](gc::ModelCase& c) { c.model.s0 = nan; });
  add("EgarchExpArgumentAboveRange", go::Kind::kEgarch, [](gc::ModelCase& c) { c.model.omega = 800; });
  add("EgarchExpArgumentBelowRange", go::Kind::kEgarch, [](gc::ModelCase& c) { c.model.omega = -800; });
  add("EgarchNaNTheta", go::Kind::kEgarch, [&](gc::ModelCase& c) { c.model.theta = nan; });
  add("PgarchPowerArgumentOutOfRange", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.lambda = 1e-3; });
  add("PgarchPsiOne", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.psi = {1.0}; });
  add("PgarchPsiMinusOne", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.psi = {-1.0}; });
  add("PgarchPsiBeyondOne", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.psi = {1.5}; });
  add("PgarchLambdaZero", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.lambda = 0; });
  add("PgarchLambdaNegative", go::Kind::kPgarch, [](gc::ModelCase& c) { c.model.lambda = -0.5; });
  add("PgarchNaNLambda", go::Kind::kPgarch, [&](gc::ModelCase& c) { c.model.lambda = nan; });
  add("StationaryDenominatorNotPositive", go::Kind::kGarch, [](gc::ModelCase& c) {
    c.kind = GarchKind::kStationary;
    c.model.start = go::Start::kStationary;
    c.model.alpha = {0.5};
    c.model.beta = {0.5};
  });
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

INSTANTIATE_TEST_SUITE_P(Table, FailingPointTest, ::testing::ValuesIn(FailingPoints()), gc::CaseName);

}  // namespace
}  // namespace kestrel
