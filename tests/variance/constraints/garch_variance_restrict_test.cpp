// RESTRICT and TEST naming the autoregressive, variance-model and HETERO
// parameters of a GARCH model, through the whole host on both optimisation
// paths (the host's engine through the bridge, and OPTIMIZER=NLP):
// - the restriction holds at the estimates, and the test's own maximiser
//   (tests/support/pattern_search.h on the likelihood of
//   tests/variance/garch_oracle.h, written from the model's definition)
//   finds no better point on the restricted set;
// - the long and the short name reach the same parameter;
// - the Wald statistic of a hypothesis on ARCH1 is the one the oracle's
//   outer-product covariance gives, and LR is 2 (log L - log L restricted)
//   with the restricted log L from a separate run under RESTRICT;
// - a name that is not a parameter (and a variance name in a model
//   without GARCH part) still ends the model with 720/71.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pattern_search.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace {

namespace go = kestrel::garch_oracle;

constexpr int kRows = 400;
constexpr double kHeld = 1e-8;           // a restriction holds at the estimates
constexpr double kNoBetterPoint = 1e-8;  // relative rise the oracle's maximiser may find
constexpr double kPathsAgree = 1e-5;     // relative difference of the two paths' estimates

std::string RoadName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Nlp" : "Engine"; }

// Public: the table-driven checks below are free functions that take it.
class GarchVarianceRestrict : public testing_support::ProgramTest {
 public:
  using ProgramTest::FinalItem;
  using ProgramTest::Log;
  using ProgramTest::LogLikelihood;

  const nuvhost::StepRecord& RunModel(bool nlp, const std::string& model, const std::string& statements) {
    return Run(Program(nlp, model, statements));
  }

  GarchVarianceRestrict() : ProgramTest("garch_variance_restrict") {
    // A GARCH(1,1) process around 0.5 + 0.3 x, normal innovations.
    std::mt19937_64 engine(20261217);
    std::normal_distribution<double> normal;
    std::ofstream out(directory_ / "d.csv");
    out << "r,x,z\n";
    double h = 1, e = 0;
    for (int t = 0; t < kRows; ++t) {
      h = 0.2 + 0.12 * e * e + 0.8 * h;
      e = std::sqrt(h) * normal(engine);
      const double x = normal(engine);
      const double z = std::fabs(normal(engine));
      const double y = 0.5 + 0.3 * x + e;
      out << testing_support::ExactNumber(y) << "," << testing_support::ExactNumber(x) << ","
          << testing_support::ExactNumber(z) << "\n";
      data_.x.push_back({1.0, x});
      data_.y.push_back(y);
    }
    // The pre-sample variance: the least-squares mean squared error.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int t = 0; t < kRows; ++t) {
      const double x = data_.x[static_cast<std::size_t>(t)][1], y = data_.y[static_cast<std::size_t>(t)];
      sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double slope = (kRows * sxy - sx * sy) / (kRows * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / kRows;
    double sse = 0;
    for (int t = 0; t < kRows; ++t) {
      const double u = data_.y[static_cast<std::size_t>(t)] - intercept -
                       slope * data_.x[static_cast<std::size_t>(t)][1];
      sse += u * u;
    }
    mse_ = sse / (kRows - 2);
  }

  static std::string Program(bool nlp, const std::string& model, const std::string& statements) {
    return std::string("proc kestrel data=d") + (nlp ? " optimizer=nlp" : "") + ";\nmodel " + model +
           " converge=1e-10 maxiter=500;\n" + statements + "run;\n";
  }

  static std::vector<double> Estimates(const nuvhost::StepRecord& step, const char* column = "Estimate") {
    std::vector<double> values;
    const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
    if (table == nullptr) return values;
    const std::size_t c = Column(*table, column);
    for (const auto& row : table->rows) values.push_back(row[c].number);
    return values;
  }

  static int LogCount(const nuvhost::StepRecord& step, int group, int number) {
    int count = 0;
    for (const auto& entry : step.log) count += entry.group == group && entry.number == number ? 1 : 0;
    return count;
  }

  // The oracle's GARCH(1,1) (TYPE=NELSONCAO, the default) at
  // (b0, b1, omega, alpha, beta); -inf outside the feasible set.
  double GarchLogLikelihood(const std::vector<double>& x) const {
    if (x[2] <= 0 || x[3] < 0 || x[4] < 0) return -HUGE_VAL;
    go::Model m;
    m.arch_lags = {1};
    m.garch_lags = {1};
    m.b = {x[0], x[1]};
    m.omega = x[2];
    m.alpha = {x[3]};
    m.beta = {x[4]};
    m.s0 = mse_;
    m.whiten = false;
    const go::Answer a = go::Evaluate(m, data_);
    return a.ok ? a.ll : -HUGE_VAL;
  }

  // The oracle's PGARCH(1,1) at (b0, b1, omega, alpha, psi, beta, lambda).
  double PgarchLogLikelihood(const std::vector<double>& x) const {
    if (x[2] < 0 || x[3] < 0 || x[5] < 0 || x[6] <= 0 || std::fabs(x[4]) > 1) return -HUGE_VAL;
    go::Model m;
    m.kind = go::Kind::kPgarch;
    m.arch_lags = {1};
    m.garch_lags = {1};
    m.b = {x[0], x[1]};
    m.omega = x[2];
    m.alpha = {x[3]};
    m.psi = {x[4]};
    m.beta = {x[5]};
    m.lambda = x[6];
    m.s0 = mse_;
    m.whiten = false;
    const go::Answer a = go::Evaluate(m, data_);
    return a.ok ? a.ll : -HUGE_VAL;
  }

  // The inverse outer product of the oracle's per-row scores (central
  // differences of the running log L): COVEST=OP at x.
  std::vector<double> OuterProductCovariance(const std::vector<double>& x) const {
    const auto n = static_cast<int>(x.size());
    const auto rows = [&](const std::vector<double>& at) {
      go::Model m;
      m.arch_lags = {1};
      m.garch_lags = {1};
      m.b = {at[0], at[1]};
      m.omega = at[2];
      m.alpha = {at[3]};
      m.beta = {at[4]};
      m.s0 = mse_;
      m.whiten = false;
      const go::Answer a = go::Evaluate(m, data_);
      std::vector<double> terms(data_.y.size());
      for (std::size_t t = 0; t < terms.size(); ++t) {
        terms[t] = -0.5 * (std::log(a.h[t]) + a.e[t] * a.e[t] / a.h[t] + std::log(2 * std::numbers::pi));
      }
      return terms;
    };
    std::vector<std::vector<double>> scores(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::vector<double> up = x, down = x;
      const double step = 1e-6 * std::max(1.0, std::fabs(x[static_cast<std::size_t>(i)]));
      up[static_cast<std::size_t>(i)] += step;
      down[static_cast<std::size_t>(i)] -= step;
      const std::vector<double> a = rows(up), b = rows(down);
      for (std::size_t t = 0; t < a.size(); ++t)
        scores[static_cast<std::size_t>(i)].push_back((a[t] - b[t]) / (2 * step));
    }
    std::vector<double> op(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (std::size_t t = 0; t < data_.y.size(); ++t) {
          s += scores[static_cast<std::size_t>(i)][t] * scores[static_cast<std::size_t>(j)][t];
        }
        op[static_cast<std::size_t>(j * n + i)] = s;
      }
    }
    int info = 0;
    dpotrf_("L", &n, op.data(), &n, &info);
    EXPECT_EQ(info, 0);
    dpotri_("L", &n, op.data(), &n, &info);
    EXPECT_EQ(info, 0);
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j)
        op[static_cast<std::size_t>(j * n + i)] = op[static_cast<std::size_t>(i * n + j)];
    }
    return op;
  }

  go::Data data_;
  double mse_ = 0;
};

class VarianceRestrictionOnEachRoad : public GarchVarianceRestrict,
                                      public ::testing::WithParamInterface<bool> {};

// ARCH1 + GARCH1 = 0.9: the estimates keep the equation, and on that line
// (GARCH1 = 0.9 - ARCH1) the oracle's maximiser finds nothing better.
TEST_P(VarianceRestrictionOnEachRoad, ArchPlusGarchHoldsAtAMaximumOnTheRestrictedSet) {
  const nuvhost::StepRecord& step = Run(
      Program(GetParam(), "r = x / garch=(q=1,p=1)", "restrict arch1 + garch1 = 0.9;\n"));
  ASSERT_EQ(step.completion, 0) << Log(step);
  const std::vector<double> b = Estimates(step);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_NEAR(b[3] + b[4], 0.9, kHeld);
  EXPECT_NEAR(GarchLogLikelihood(b), LogLikelihood(step), 1e-8 * std::fabs(LogLikelihood(step)));
  const auto on_the_line = [this](const std::vector<double>& y) {
    return GarchLogLikelihood({y[0], y[1], y[2], y[3], 0.9 - y[3]});
  };
  const std::vector<double> start{b[0], b[1], b[2], b[3]};
  const double found = testing_support::PatternSearchMaximum(on_the_line, start);
  const double at = on_the_line(start);
  EXPECT_LE(found - at, kNoBetterPoint * std::fabs(at));
}

// LAMBDA = 1 on a PGARCH model fixes the power at 1; the other parameters
// maximise the likelihood with it held.
TEST_P(VarianceRestrictionOnEachRoad, LambdaFixedOnPgarchIsAMaximumWithTheRestHeldFree) {
  const nuvhost::StepRecord& step = Run(
      Program(GetParam(), "r = x / garch=(q=1,p=1,type=pgarch)", "restrict lambda = 1;\n"));
  ASSERT_EQ(step.completion, 0) << Log(step);
  const std::vector<double> b = Estimates(step);
  ASSERT_EQ(b.size(), 7u);
  EXPECT_EQ(b[6], 1.0);
  const auto held = [this](const std::vector<double>& y) {
    return PgarchLogLikelihood({y[0], y[1], y[2], y[3], y[4], y[5], 1.0});
  };
  const std::vector<double> start(b.begin(), b.begin() + 6);
  const double at = held(start);
  EXPECT_NEAR(at, LogLikelihood(step), 1e-8 * std::fabs(at));
  const double found = testing_support::PatternSearchMaximum(held, start);
  EXPECT_LE(found - at, kNoBetterPoint * std::fabs(at));
}

// An inequality on a variance parameter stays an inequality: `statement`
// binds (the unrestricted estimate at `position` lies below `bound`), and
// on the set it allows the oracle's maximiser finds nothing better.
void ExpectBindingLowerBound(GarchVarianceRestrict& test, bool nlp, const std::string& statement,
                             std::size_t position, double bound) {
  SCOPED_TRACE(statement);
  const nuvhost::StepRecord& free_fit = test.RunModel(nlp, "r = x / garch=(q=1,p=1)", "");
  ASSERT_EQ(free_fit.completion, 0);
  ASSERT_LT(GarchVarianceRestrict::Estimates(free_fit)[position], bound);
  const nuvhost::StepRecord& step = test.RunModel(nlp, "r = x / garch=(q=1,p=1)", statement);
  ASSERT_EQ(step.completion, 0) << GarchVarianceRestrict::Log(step);
  const std::vector<double> b = GarchVarianceRestrict::Estimates(step);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_NEAR(b[position], bound, kHeld);
  const auto inside = [&test, position, bound](const std::vector<double>& y) {
    return y[position] < bound ? -HUGE_VAL : test.GarchLogLikelihood(y);
  };
  const double at = inside(b);
  const double found = testing_support::PatternSearchMaximum(inside, b);
  EXPECT_LE(found - at, kNoBetterPoint * std::fabs(at));
}

TEST_P(VarianceRestrictionOnEachRoad, AnInequalityOnArch1BindsAtTheMaximumOfTheRestrictedSet) {
  ExpectBindingLowerBound(*this, GetParam(), "restrict _ah_1 >= 0.2;\n", 3, 0.2);
}

// The own optimiser starts GARCH1 at 0.1: the start is put on the bound
// 0.85, where the likelihood can be evaluated.
TEST_P(VarianceRestrictionOnEachRoad, AnInequalityOnGarch1BindsAtTheMaximumOfTheRestrictedSet) {
  ExpectBindingLowerBound(*this, GetParam(), "restrict garch1 >= 0.85;\n", 4, 0.85);
}

INSTANTIATE_TEST_SUITE_P(Roads, VarianceRestrictionOnEachRoad, ::testing::Bool(), RoadName);

TEST_F(GarchVarianceRestrict, BothRoadsAgreeOnARestrictedVarianceModel) {
  const std::string model = "r = x / garch=(q=1,p=1)";
  const nuvhost::StepRecord& engine = Run(Program(false, model, "restrict arch1 + garch1 = 0.9;\n"));
  ASSERT_EQ(engine.completion, 0) << Log(engine);
  const std::vector<double> by_engine = Estimates(engine);
  const nuvhost::StepRecord& own = Run(Program(true, model, "restrict arch1 + garch1 = 0.9;\n"));
  ASSERT_EQ(own.completion, 0) << Log(own);
  const std::vector<double> by_own = Estimates(own);
  ASSERT_EQ(by_engine.size(), by_own.size());
  for (std::size_t i = 0; i < by_own.size(); ++i) {
    EXPECT_NEAR(by_engine[i], by_own[i], kPathsAgree * std::max(1.0, std::fabs(by_own[i]))) << i;
  }
}

// ARCH1 and _AH_1, ARCH0 and _AH_0 name the same parameters.
TEST_F(GarchVarianceRestrict, TheShortNameReachesTheSameParameterAsTheLongName) {
  const std::string model = "r = x / garch=(q=1,p=1)";
  const nuvhost::StepRecord& by_long = Run(Program(true, model, "restrict arch1 = 0.1, arch0 = 0.25;\n"));
  ASSERT_EQ(by_long.completion, 0) << Log(by_long);
  const std::vector<double> long_estimates = Estimates(by_long);
  const nuvhost::StepRecord& by_short = Run(Program(true, model, "restrict _ah_1 = 0.1, _AH_0 = 0.25;\n"));
  ASSERT_EQ(by_short.completion, 0) << Log(by_short);
  const std::vector<double> short_estimates = Estimates(by_short);
  ASSERT_EQ(long_estimates.size(), 5u);
  EXPECT_EQ(long_estimates[3], 0.1);
  EXPECT_EQ(long_estimates[2], 0.25);
  EXPECT_EQ(short_estimates, long_estimates);
}

// TEST ARCH1 = 0.1 / ALL on the default engine: Wald from the oracle's
// outer-product covariance at the printed estimates, LR from a separate
// run under RESTRICT (the same pre-sample variance: least squares does not
// see a restriction on a variance parameter).
TEST_F(GarchVarianceRestrict, TestOnArch1GivesWaldAndLrOfItsDefinitions) {
  const std::string model = "r = x / garch=(q=1,p=1)";
  const nuvhost::StepRecord& step = Run(Program(false, model, "test arch1 = 0.1 / all;\n"));
  ASSERT_EQ(step.completion, 0) << Log(step);
  ASSERT_NE(FinalItem(step, "TestResults"), nullptr);
  const auto [lr, lm, wald] = FinalTestStatistics(step);
  ASSERT_FALSE(std::isnan(wald));
  ASSERT_FALSE(std::isnan(lr));
  ASSERT_FALSE(std::isnan(lm));
  // The least-squares stage has no ARCH1: no row of this hypothesis there.
  for (const nuvhost::OutputItem* item : Named(step, "TestResults")) {
    EXPECT_NE(std::find(item->path.begin(), item->path.end(), "FinalModel"), item->path.end());
  }

  const std::vector<double> b = Estimates(step);
  ASSERT_EQ(b.size(), 5u);
  const std::vector<double> v = OuterProductCovariance(b);
  const double d = b[3] - 0.1;
  const double oracle_wald = d * d / v[3 * 5 + 3];
  EXPECT_NEAR(wald, oracle_wald, 1e-3 * oracle_wald);

  const nuvhost::StepRecord& restricted = Run(Program(true, model, "restrict arch1 = 0.1;\n"));
  ASSERT_EQ(restricted.completion, 0) << Log(restricted);
  EXPECT_EQ(Estimates(restricted)[3], 0.1);
  const double oracle_lr = 2 * (LogLikelihood(step) - LogLikelihood(restricted));
  EXPECT_NEAR(lr, oracle_lr, 1e-5 * std::max(1.0, oracle_lr));
  EXPECT_GT(lm, 0.0);
}

// Names that are not parameters of the model end it with 720/71: a lag the
// GARCH part does not have, and a variance or HETERO name in a model
// without GARCH part.
struct BadNameCase {
  std::string name;
  std::string model;
  std::string statement;
  std::string statements;
};

void PrintTo(const BadNameCase& c, std::ostream* os) { *os << c.name; }

class BadNameStillRefused : public GarchVarianceRestrict,
                            public ::testing::WithParamInterface<BadNameCase> {};

TEST_P(BadNameStillRefused, Message720Slash71) {
  const BadNameCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=d;\nmodel ") + c.model + ";\n" +
                                        c.statements + "run;\n");
  EXPECT_EQ(step.completion, 1012) << Log(step);
  EXPECT_EQ(LogCount(step, 720, 71), 1) << Log(step);
  EXPECT_NE(Log(step).find(c.statement), std::string::npos) << Log(step);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadNameStillRefused,
    ::testing::Values(
        BadNameCase{"ArchLagNotInTheModel", "r = x / garch=(q=1,p=1)", "arch2", "restrict arch2 = 0;\n"},
        BadNameCase{"SecondSetOfAnotherType", "r = x / garch=(q=1,p=1)", "_ahq_1", "restrict _ahq_1 = 0;\n"},
        BadNameCase{"ArchWithoutGarchPart", "r = x", "arch1", "restrict arch1 = 0;\n"},
        BadNameCase{"ArWithoutGarchPart", "r = x / nlag=1", "ar1", "restrict ar1 = 0;\n"},
        BadNameCase{"HeteroWithoutGarchPart", "r = x;\nhetero z", "het1", "restrict het1 = 0;\n"}),
    [](const ::testing::TestParamInfo<BadNameCase>& param_info) { return param_info.param.name; });

// BACKSTEP drops every AR lag of this series: a RESTRICT equation on one of
// them names no parameter of the likelihood (720/71, no final fit); a TEST
// on one is refused the same way, and the model is still fitted.
TEST_F(GarchVarianceRestrict, ALagDroppedByBackstepIsNoLongerAParameter) {
  const std::string model = "r = x / nlag=3 backstep garch=(q=1,p=1)";
  const nuvhost::StepRecord& restricted = Run(Program(true, model, "restrict ar3 = 0;\n"));
  EXPECT_EQ(restricted.completion, 1012) << Log(restricted);
  EXPECT_EQ(LogCount(restricted, 720, 71), 1) << Log(restricted);
  EXPECT_EQ(FinalItem(restricted, "ParameterEstimates"), nullptr);
  const nuvhost::StepRecord& tested = Run(Program(true, model, "test ar1 = 0 / wald;\n"));
  EXPECT_EQ(tested.completion, 1012) << Log(tested);
  EXPECT_EQ(LogCount(tested, 720, 71), 1) << Log(tested);
  EXPECT_EQ(Estimates(tested).size(), 5u);
}

// The autoregressive and HETERO parameters of a GARCH model are parameters
// of RESTRICT too, by either name.
TEST_F(GarchVarianceRestrict, ArAndHeteroParametersOfAGarchModelCanBeRestricted) {
  const nuvhost::StepRecord& step = Run(
      Program(true, "r = x / nlag=1 garch=(q=1,p=1)", "hetero z;\nrestrict _a_1 = 0, het1 = 0.05;\n"));
  ASSERT_EQ(step.completion, 0) << Log(step);
  // Intercept, x, AR1, ARCH0, ARCH1, GARCH1, HET1.
  const std::vector<double> b = Estimates(step);
  ASSERT_EQ(b.size(), 7u);
  EXPECT_EQ(b[2], 0.0);
  EXPECT_EQ(b[6], 0.05);
}

}  // namespace
