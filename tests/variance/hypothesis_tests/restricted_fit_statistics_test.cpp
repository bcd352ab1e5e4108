// Likelihood-ratio statistics of TEST and RESTRICT from the restricted fit:
// formed from the higher restricted maximum, left missing (with the reason)
// when a higher point is known or the restricted fit stopped short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "kernels/vector_kernels.h"
#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/nelder_mead_maximum.h"
#include "variance/likelihood_hypothesis_statistics.h"

// The restricted fit behind a TEST's LR statistic on a likelihood with two
// maxima. Under the hypothesis x = 0.45, intercept = 1 the GARCH(1,1)
// likelihood of the changing-spread series has a maximum with GARCH1 at its
// bound 0 (log L -273.48) and a higher one inside (-273.07); the first run
// ends at the lower one, and a second start from the interior reaches the
// higher one.
//  - With room to converge, the LR statistic is 2 (log L of the model -
//    the restricted maximum), the maximum found here by a likelihood written
//    from its definition and a derivative-free maximiser.
//  - With MAXITER=2 the restricted run converges at the lower maximum and
//    the second start reaches a higher point without converging: the end
//    is known not to be the restricted maximum, so LR and LM are missing and
//    warning 328/662 says why, instead of an LR from the lower maximum.
namespace restricted_fit_second_start {
namespace {

constexpr int kRows = 200;
constexpr int kRestrictedFitNotConverged = 662;
constexpr int kSecondStartHigherUnconverged = 571;
constexpr double kHypothesisIntercept = 1.0;
constexpr double kHypothesisSlope = 0.45;
const char* const kHypothesis = "test x = 0.45, intercept = 1 / all;";

// The series as the data set holds it (the same formula as the file).
struct Series {
  std::vector<double> x, y;
};

Series ChangingSpreadSeries() {
  Series s;
  double e = 0;
  for (int t = 0; t < kRows; ++t) {
    const double x = std::cos(0.37 * t) * 2 + 0.01 * t;
    e = 0.3 * e + std::sin(1.9 * t + 0.2) * (1.0 + 0.8 * std::abs(std::sin(0.05 * t)));
    s.x.push_back(x);
    s.y.push_back(1 + 0.5 * x + e);
  }
  return s;
}

// The pre-sample variance of the GARCH recursion under the hypothesis: as
// for the model with the hypothesis written as RESTRICT, the mean square
// error of the least-squares fit under it. Both coefficients are fixed, so
// its residuals are e_t = y_t - 1 - 0.45 x_t and its error degrees of
// freedom n - 2 + 2 = n.
double RestrictedLeastSquaresMse(const Series& s) {
  double sse = 0;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    const double r = s.y[t] - kHypothesisIntercept - kHypothesisSlope * s.x[t];
    sse += r * r;
  }
  return sse / static_cast<double>(s.y.size());
}

// The normal GARCH(1,1) log-likelihood with the hypothesis' mean
// (e_t = y_t - 1 - 0.45 x_t): h_t = omega + arch e_(t-1)^2 + garch h_(t-1),
// before the first row e^2 = s0 and h = (omega + arch s0) / (1 - garch).
// -inf off the model's domain.
double RestrictedLogLikelihood(const Series& s, double s0, double omega, double arch, double garch) {
  const double undefined = -std::numeric_limits<double>::infinity();
  if (!(omega > 0) || !(arch >= 0) || !(garch >= 0) || !(garch < 1)) return undefined;
  double previous_square = s0;
  double previous_h = (omega + arch * s0) / (1 - garch);
  double log_likelihood = 0;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    const double h = omega + arch * previous_square + garch * previous_h;
    const double e = s.y[t] - kHypothesisIntercept - kHypothesisSlope * s.x[t];
    log_likelihood -= 0.5 * (std::log(2 * std::numbers::pi) + std::log(h) + e * e / h);
    previous_square = e * e;
    previous_h = h;
  }
  return log_likelihood;
}

// The restricted maximum: Nelder-Mead over (log omega, sqrt arch, sqrt
// garch), which keeps the bounds 0 reachable, from a start in the interior
// and from one at the lower maximum's corner; the higher end.
double RestrictedMaximum(const Series& s, double s0) {
  const auto log_likelihood = [&](const std::vector<double>& p) {
    return RestrictedLogLikelihood(s, s0, std::exp(p[0]), p[1] * p[1], p[2] * p[2]);
  };
  double best = -std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> starts = {{std::log(0.09), std::sqrt(0.1), std::sqrt(0.8)},
                                                   {std::log(0.9), std::sqrt(0.01), std::sqrt(0.01)}};
  for (const std::vector<double>& start : starts) {
    best = std::max(best, kestrel::garch_fit::NelderMeadMaximum(log_likelihood, start, 30));
  }
  return best;
}

class RestrictedFitSecondStart : public testing_support::ProgramTest {
 protected:
  RestrictedFitSecondStart() : ProgramTest("restricted_fit_second_start") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }

  const nuvhost::StepRecord& RunWithLimit(const std::string& limit) {
    return Run("proc kestrel data=series; model y = x / garch=(q=1,p=1)" + limit + "; " + kHypothesis +
               " run;");
  }

  // The kinds of the final model's LR and LM cells.
  static std::vector<nuvhost::CellKind> LikelihoodCellKinds(const nuvhost::StepRecord& step) {
    std::vector<nuvhost::CellKind> kinds;
    const nuvhost::OutputItem* results = FinalItem(step, "TestResults");
    if (results == nullptr) return kinds;
    const std::size_t type = Column(*results, "Type");
    const std::size_t statistic = Column(*results, "Statistic");
    for (const auto& row : results->rows) {
      if (row[type].text == "LR" || row[type].text == "LM") kinds.push_back(row[statistic].kind);
    }
    return kinds;
  }

  static std::vector<std::string> NotConvergedWarnings(const nuvhost::StepRecord& step) {
    std::vector<std::string> texts;
    for (const auto& entry : step.log) {
      if (entry.group == 328 && entry.number == kRestrictedFitNotConverged) texts.push_back(entry.text);
    }
    return texts;
  }
};

TEST_F(RestrictedFitSecondStart, LikelihoodRatioFromTheHigherRestrictedMaximum) {
  const nuvhost::StepRecord& step = RunWithLimit("");
  const Series series = ChangingSpreadSeries();
  const double restricted_maximum = RestrictedMaximum(series, RestrictedLeastSquaresMse(series));
  // The maximum at GARCH1 = 0 lies below, so an LR from it would be 0.8 larger.
  ASSERT_GT(restricted_maximum, -273.1);
  const double full = LogLikelihood(step);
  ASSERT_TRUE(std::isfinite(full)) << Log(step);
  const auto statistics = FinalTestStatistics(step);
  EXPECT_NEAR(statistics.lr, 2 * (full - restricted_maximum), 1e-6) << Log(step);
  EXPECT_TRUE(NotConvergedWarnings(step).empty()) << Log(step);
}

TEST_F(RestrictedFitSecondStart, LowerMaximumWithAHigherPointKnownGivesNoStatistic) {
  const nuvhost::StepRecord& step = RunWithLimit(" maxiter=2");
  const std::vector<nuvhost::CellKind> kinds = LikelihoodCellKinds(step);
  ASSERT_EQ(kinds.size(), 2u) << Log(step);
  EXPECT_EQ(kinds[0], nuvhost::CellKind::Missing) << "LR " << FinalTestStatistics(step).lr << "\n"
                                                  << Log(step);
  EXPECT_EQ(kinds[1], nuvhost::CellKind::Missing) << "LM " << FinalTestStatistics(step).lm;
  const std::vector<std::string> warnings = NotConvergedWarnings(step);
  ASSERT_EQ(warnings.size(), 1u) << Log(step);
  EXPECT_NE(warnings[0].find("TEST 1 "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("second start"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("MAXITER="), std::string::npos) << warnings[0];
}

// The model's own fit, restricted to the hypothesis of the test above,
// converges at MAXITER=2 at the lower maximum while a second start reaches
// the higher one without converging (warning 328/571). An LR from it is
// understated by an unknown amount (it read 7.42 for ARCH0 = 1.2, and a
// TEST near the estimate came out negative and was dropped without a word):
// LR and LM are missing, with warning 328/662 naming both log-likelihoods.
TEST_F(RestrictedFitSecondStart, OwnFitWithAHigherPointKnownGivesNoStatistic) {
  for (const char* hypothesis : {"arch0 = 1.2", "arch0 = 0.9"}) {
    SCOPED_TRACE(hypothesis);
    const nuvhost::StepRecord& step = Run(
        std::string("proc kestrel data=series; model y = x / garch=(q=1,p=1) maxiter=2; "
                    "restrict x = 0.45, intercept = 1; test ") +
        hypothesis + " / all; run;");
    const auto own = std::find_if(step.log.begin(), step.log.end(), [](const auto& entry) {
      return entry.group == 328 && entry.number == kSecondStartHigherUnconverged;
    });
    ASSERT_NE(own, step.log.end()) << Log(step);
    const std::vector<nuvhost::CellKind> kinds = LikelihoodCellKinds(step);
    ASSERT_EQ(kinds.size(), 2u) << Log(step);
    EXPECT_EQ(kinds[0], nuvhost::CellKind::Missing) << "LR " << FinalTestStatistics(step).lr;
    EXPECT_EQ(kinds[1], nuvhost::CellKind::Missing) << "LM " << FinalTestStatistics(step).lm;
    EXPECT_TRUE(std::isfinite(FinalTestStatistics(step).wald)) << Log(step);
    const std::vector<std::string> warnings = NotConvergedWarnings(step);
    ASSERT_EQ(warnings.size(), 1u) << Log(step);
    EXPECT_NE(warnings[0].find("TEST 1 "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("own fit"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("-273.480236"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("-273.073056"), std::string::npos) << warnings[0];
  }
}

}  // namespace
}  // namespace restricted_fit_second_start

// A restricted fit that converged while a second start reached a clearly
// higher point without converging ended at a lower maximum of its
// likelihood: LR from it would be too large by twice the gap, so the
// statistics are missing, and both log-likelihoods are kept for the reason
// the warning gives. The same fit without such a point gives
// LR = 2 (log L - restricted log L).
namespace restricted_fit_higher_point {
namespace {

namespace variance = kestrel::variance;

constexpr double kMissing = nuv::kOrdinaryMissing;
constexpr double kFullLogLikelihood = -271.925236;
constexpr double kRestrictedLogLikelihood = -273.480236;
constexpr double kHigherPoint = -273.135811;

// A converged restricted fit of two parameters, the first held at 0.45.
variance::LikelihoodFitResult ConvergedRestrictedFit(bool higher_point_known) {
  variance::LikelihoodFitResult result;
  result.status = variance::DriverStatus::kEstimatesStand;
  result.estimates_stand = true;
  result.estimates = {0.45, 0.2};
  result.log_likelihood = kRestrictedLogLikelihood;
  result.parameter_state = {variance::GarchParameterState::kFree, variance::GarchParameterState::kFree};
  result.convergence.reason = variance::RunEndReason::kConverged;
  result.higher_point_known = higher_point_known;
  result.higher_point_log_likelihood = kHigherPoint;
  return result;
}

variance::LikelihoodTests TestsOf(const variance::LikelihoodFitResult& result) {
  static const std::vector<double> coefficients = {1.0, 0.0};
  const variance::RestrictionRelation equation{coefficients, variance::RelationKind::kEqual, 0.45};
  variance::LikelihoodTestModel model;
  model.multiplier_covariance = false;  // LR alone
  return variance::LikelihoodTestsFromRestrictedFit(
      kFullLogLikelihood, std::span<const variance::RestrictionRelation>(&equation, 1),
      variance::RestrictedFitOf(result, 200), model, kMissing);
}

TEST(RestrictedFitHigherPoint, AHigherPointKnownLeavesTheStatisticsMissing) {
  const variance::LikelihoodTests tests = TestsOf(ConvergedRestrictedFit(true));
  EXPECT_EQ(tests.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_FALSE(tests.restricted_converged);
  EXPECT_TRUE(tests.restricted_higher_point_known);
  EXPECT_TRUE(kestrel::IsMissingValue(tests.lr)) << tests.lr;
  EXPECT_TRUE(kestrel::IsMissingValue(tests.lr_p)) << tests.lr_p;
  EXPECT_TRUE(kestrel::IsMissingValue(tests.lm)) << tests.lm;
  // The reason's text needs the host's catalogue: the program test reads it.
  EXPECT_EQ(tests.restricted_higher_point, kHigherPoint);
  EXPECT_EQ(tests.restricted_log_likelihood, kRestrictedLogLikelihood);
}

TEST(RestrictedFitHigherPoint, WithoutOneTheRatioIsFormed) {
  const variance::LikelihoodTests tests = TestsOf(ConvergedRestrictedFit(false));
  EXPECT_TRUE(tests.restricted_converged);
  EXPECT_FALSE(tests.restricted_higher_point_known);
  EXPECT_NEAR(tests.lr, 2 * (kFullLogLikelihood - kRestrictedLogLikelihood), 1e-12);
}

}  // namespace
}  // namespace restricted_fit_higher_point

// The LR and LM statistics of a TEST after a likelihood fit come from the
// model fitted again under the hypothesis. When that restricted fit stops
// short of its maximum (MAXITER=, NLOPTIONS MAXTIME=), its log L is below
// the restricted maximum by an unknown amount: LR from it overstates the
// statistic (11.56 against 0.49 for the GARCH case below), and the score
// there is not the multipliers'. Both are missing then, and warning 328/662
// says why, once per test, with the reason the run ended. The row used to
// show the overstated LR, or (under MAXTIME=, where LR came out negative) a
// missing LR and an LM with no message.
namespace restricted_fit_short {
namespace {

constexpr int kRows = 200;
constexpr int kRestrictedFitNotConverged = 662;

struct ShortCase {
  const char* name;
  const char* statements;  // after "proc kestrel data=series;"
  const char* reason;      // what the message names; empty: the fit converges
  int tests;               // TEST statements
};

void PrintTo(const ShortCase& c, std::ostream* out) { *out << c.name; }

const ShortCase kCases[] = {
    {"GarchAtMaxiter", "model y = x / garch=(q=1,p=1) maxiter=2; test x = 0.4 / all;", "MAXITER=2", 1},
    {"GarchAtMaxtime",
     "nloptions maxtime=1e-300; model y = x / garch=(q=1,p=1); restrict arch1 + garch1 = 0.9; "
     "test _ah_1 = 0.1 / all;",
     "MAXTIME=1e-300", 1},
    // (A hypothesis fixing both regression coefficients starts from the
    // least-squares fit under it and converges at once; its shortfall is
    // the second start's, RestrictedFitSecondStart above.)
    {"GarchTwoTestsAtMaxiter",
     "model y = x / garch=(q=1,p=1) maxiter=1; test x = 0.4 / all; test x = 0.45, arch0 = 0.5 / all;",
     "MAXITER=1", 2},
    {"HeteroAtMaxiter", "model y = x / maxiter=1; hetero z / link=exp; test x = 0.4 / all;", "MAXITER=1", 1},
    {"GarchConverged", "model y = x / garch=(q=1,p=1); test x = 0.4 / all;", "", 1},
};

class RestrictedFitShort : public testing_support::ProgramTest,
                           public ::testing::WithParamInterface<ShortCase> {
 protected:
  RestrictedFitShort() : ProgramTest("restricted_fit_short") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }

  // The statistic cells of one type (LR, LM, Wald) in the step's test
  // tables, in order: LR and LM rows belong to the likelihood fit alone.
  static std::vector<nuvhost::OutputCell> Statistics(const nuvhost::StepRecord& step,
                                                     const std::string& kind) {
    std::vector<nuvhost::OutputCell> found;
    for (const nuvhost::OutputItem* results : Named(step, "TestResults")) {
      const std::size_t type = Column(*results, "Type");
      const std::size_t statistic = Column(*results, "Statistic");
      for (const auto& row : results->rows) {
        if (row[type].text == kind) found.push_back(row[statistic]);
      }
    }
    return found;
  }
};

TEST_P(RestrictedFitShort, StatisticsMissingWithTheReason) {
  const ShortCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series; ") + c.statements + " run;");
  const std::vector<nuvhost::OutputCell> lr = Statistics(step, "LR");
  const std::vector<nuvhost::OutputCell> lm = Statistics(step, "LM");
  const std::vector<nuvhost::OutputCell> wald = Statistics(step, "Wald");
  ASSERT_EQ(lr.size(), static_cast<std::size_t>(c.tests));
  ASSERT_EQ(lm.size(), static_cast<std::size_t>(c.tests));
  ASSERT_FALSE(wald.empty());

  std::vector<std::string> messages;
  for (const auto& entry : step.log) {
    if (entry.group == 328 && entry.number == kRestrictedFitNotConverged) {
      EXPECT_EQ(entry.level, nuvhost::LogLevel::Warning);
      messages.push_back(entry.text);
    }
  }
  // The unrestricted fit's own tests stand either way.
  for (const nuvhost::OutputCell& cell : wald) EXPECT_EQ(cell.kind, nuvhost::CellKind::Number);
  const bool converges = *c.reason == '\0';
  for (int t = 0; t < c.tests; ++t) {
    const auto i = static_cast<std::size_t>(t);
    SCOPED_TRACE(t + 1);
    EXPECT_EQ(lr[i].kind, converges ? nuvhost::CellKind::Number : nuvhost::CellKind::Missing) << lr[i].number;
    // (LM of a converged restricted fit may be missing for its own reason,
    // a covariance that cannot be inverted there: warning 328/656.)
    if (!converges) {
      EXPECT_EQ(lm[i].kind, nuvhost::CellKind::Missing) << lm[i].number;
    }
  }
  if (converges) {
    EXPECT_TRUE(messages.empty()) << Log(step);
    return;
  }
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(c.tests)) << Log(step);
  for (int t = 0; t < c.tests; ++t) {
    const std::string& text = messages[static_cast<std::size_t>(t)];
    EXPECT_NE(text.find("TEST " + std::to_string(t + 1) + " "), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, RestrictedFitShort, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShortCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace restricted_fit_short

// The LR statistic of a TEST after a GARCH fit compares the model's maximum
// with the maximum under the hypothesis. The model with the same equations
// written as RESTRICT reaches that restricted maximum itself, so
//   LR / 2 = log L (model) - log L (model with RESTRICT).
// Both restricted fits start the GARCH recursion from the same pre-sample
// variance: the mean squared error of the least-squares fit under the
// equations that name regression coefficients. Before, the fit under a TEST
// on a regression coefficient kept the unrestricted fit's mean squared
// error and reached another maximum (log L 1e-3 apart on examples/data's
// GARCH series). With AR errors the rule is the preliminary Yule-Walker
// fit's, formed again under the hypothesis as under RESTRICT.
namespace test_restrict_same_maximum {
namespace {

constexpr int kRows = 200;
// Both restricted fits converge to the default criterion: their maxima
// agree far closer than this.
constexpr double kSameMaximum = 1e-6;

struct EquationCase {
  const char* name;
  const char* equations;    // as TEST and RESTRICT write them
  const char* errors = "";  // MODEL options before GARCH=: NLAG= for AR errors
};

void PrintTo(const EquationCase& c, std::ostream* out) { *out << c.name; }

const EquationCase kCases[] = {
    {"RegressionCoefficient", "x = 0.4"},
    {"TwoRegressionCoefficients", "intercept = 1, x = 0.45"},
    {"VarianceParameters", "arch1 + garch1 = 0.9"},
    {"RegressionAndVariance", "x = 0.4, arch1 + garch1 = 0.9"},
    // With AR errors the pre-sample variance is the MSE of the preliminary
    // Yule-Walker fit, which the equations on regression coefficients
    // change at every step (least squares, AR estimates, transformed fit).
    {"ArErrorsRegressionCoefficient", "x = 0.4", "nlag=2 "},
    {"ArErrorsTwoRegressionCoefficients", "intercept = 1, x = 0.45", "nlag=1 "},
    {"ArErrorsRegressionAndVariance", "x = 0.4, arch1 + garch1 = 0.9", "nlag=3 "},
    {"ArErrorsVarianceParameters", "arch1 + garch1 = 0.9", "nlag=2 "},
};

class TestRestrictSameMaximum : public testing_support::ProgramTest,
                                public ::testing::WithParamInterface<EquationCase> {
 protected:
  TestRestrictSameMaximum() : ProgramTest("test_restrict_same_maximum") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }
};

TEST_P(TestRestrictSameMaximum, LikelihoodRatioFromTheRestrictModelsMaximum) {
  const EquationCase& c = GetParam();
  const std::string model = std::string("proc kestrel data=series; model y = x / ") + c.errors +
                            "garch=(q=1,p=1); ";
  const nuvhost::StepRecord& tested = Run(model + "test " + c.equations + " / lr; run;");
  const double full = LogLikelihood(tested);
  const double lr = FinalTestStatistics(tested).lr;
  ASSERT_TRUE(std::isfinite(full)) << Log(tested);
  ASSERT_TRUE(std::isfinite(lr)) << Log(tested);
  const nuvhost::StepRecord& restricted = Run(model + "restrict " + c.equations + "; run;");
  const double restricted_maximum = LogLikelihood(restricted);
  ASSERT_TRUE(std::isfinite(restricted_maximum)) << Log(restricted);
  EXPECT_NEAR(full - lr / 2, restricted_maximum, kSameMaximum) << "LR " << lr;
}

INSTANTIATE_TEST_SUITE_P(Equations, TestRestrictSameMaximum, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EquationCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace test_restrict_same_maximum
