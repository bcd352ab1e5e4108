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
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/nelder_mead_maximum.h"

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
