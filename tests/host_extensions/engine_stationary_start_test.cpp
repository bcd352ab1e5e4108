// A GARCH(1,1) model with TYPE=STATIONARY started beyond its stationarity
// row (INITIAL= ARCH1 + GARCH1 = 1.2), fitted on the default path: the
// engine itself starts from within the rows, so it needs no help from the
// procedure's own optimiser. With MAXITER=1 the fit ends at the limit with
// estimates (as under OPTIMIZER=NLP), not as a fit without estimates; at
// the default MAXITER it converges to a maximum of the test's own
// likelihood (tests/variance/garch_oracle.h): no better feasible point
// along the axes nor along random directions, and the gradient zero at
// every free parameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/no_better_point_nearby.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

namespace engine_stationary_start {

namespace oracle = kestrel::garch_oracle;

constexpr int kRows = 120;
constexpr int kGroup = 328;
constexpr int kNotEstimated = 104;
constexpr int kNoEstimatesCompletion = 1012;
// The procedure's stationarity row: ARCH1 + GARCH1 <= 0.999999989.
constexpr double kStationaryLimit = 0.999999989;

const std::string kModel = " model y = x / garch=(q=1,p=1,type=stationary) initial=(0 1 1 0.6 0.6)";

class EngineStationaryStart : public testing_support::ProgramTest {
 protected:
  EngineStationaryStart() : ProgramTest("engine_stationary_start") {
    testing_support::WriteChangingSpreadSeries(directory_ / "d.csv", kRows);
  }

  static bool SaysNotEstimated(const nuvhost::StepRecord& step) {
    return std::any_of(step.log.begin(), step.log.end(), [](const nuvhost::LogEntry& entry) {
      return entry.group == kGroup && entry.number == kNotEstimated;
    });
  }

  // The rows of d.csv, read back as the procedure reads them.
  oracle::Data ReadData() const {
    oracle::Data data;
    std::ifstream in(directory_ / "d.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::stringstream fields(line);
      std::string y, x;
      std::getline(fields, y, ',');
      std::getline(fields, x, ',');
      data.y.push_back(std::stod(y));
      data.x.push_back({1.0, std::stod(x)});
      data.z.emplace_back();
    }
    return data;
  }
};

TEST_F(EngineStationaryStart, OneIterationEndsAtTheLimitWithEstimatesAsTheOwnOptimiserDoes) {
  const auto& own = Run("proc kestrel data=d optimizer=nlp;" + kModel + " maxiter=1; run;");
  ASSERT_NE(own.completion, kNoEstimatesCompletion) << Log(own);
  ASSERT_EQ(FinalEstimates(own).size(), 5u) << Log(own);

  const auto& step = Run("proc kestrel data=d;" + kModel + " maxiter=1; run;");
  EXPECT_NE(step.completion, kNoEstimatesCompletion) << Log(step);
  EXPECT_FALSE(SaysNotEstimated(step)) << Log(step);
  const std::vector<double> estimates = FinalEstimates(step);
  ASSERT_EQ(estimates.size(), 5u) << Log(step);
  for (double v : estimates) EXPECT_TRUE(std::isfinite(v));
  EXPECT_LE(estimates[3] + estimates[4], kStationaryLimit);
  EXPECT_TRUE(std::isfinite(LogLikelihood(step))) << Log(step);
}

TEST_F(EngineStationaryStart, TheEngineConvergesToAMaximumOfTheLikelihood) {
  const auto& step = Run("proc kestrel data=d;" + kModel + "; run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  // The engine's own end: the procedure's optimiser was not needed.
  EXPECT_EQ(Log(step).find("stopped short"), std::string::npos) << Log(step);
  const std::vector<double> theta = FinalEstimates(step);
  ASSERT_EQ(theta.size(), 5u) << Log(step);

  const oracle::Data data = ReadData();
  ASSERT_EQ(data.y.size(), static_cast<std::size_t>(kRows));
  const double s0 = oracle::FitLine(data).mse;
  const auto log_likelihood = [&](const std::vector<double>& p, bool& ok) {
    ok = p[2] > 0 && p[3] >= 0 && p[4] >= 0 && p[3] + p[4] <= kStationaryLimit;
    if (!ok) return 0.0;
    oracle::Model m = oracle::OneLagOfEach(oracle::Kind::kGarch, {p[0], p[1]}, p[2], p[3], p[4], s0);
    m.start = oracle::Start::kStationary;
    const oracle::Answer a = oracle::Evaluate(m, data);
    ok = a.ok && std::isfinite(a.ll);
    return a.ll;
  };
  bool ok = false;
  const double best = log_likelihood(theta, ok);
  ASSERT_TRUE(ok) << "the estimates are not a feasible point of the likelihood";
  EXPECT_NEAR(best, LogLikelihood(step), 1e-8 * std::fabs(best));
  const double scale = std::max(1.0, std::fabs(best));

  // The gradient: zero at a free parameter; at a bound it may only point out.
  for (std::size_t j = 0; j < theta.size(); ++j) {
    const double h = 1e-6 * std::max(1e-2, std::fabs(theta[j]));
    std::vector<double> up = theta;
    std::vector<double> down = theta;
    up[j] += h;
    down[j] -= h;
    bool up_ok = false;
    bool down_ok = false;
    const double f_up = log_likelihood(up, up_ok);
    const double f_down = log_likelihood(down, down_ok);
    const double weight = std::max(1.0, std::fabs(theta[j]));
    if (up_ok && down_ok) {
      EXPECT_LE(std::fabs((f_up - f_down) / (2 * h)) * weight, 1e-4 * scale) << "parameter " << j;
    } else if (up_ok) {
      EXPECT_LE((f_up - best) / h * weight, 1e-4 * scale) << "parameter " << j << " at its lower bound";
    } else if (down_ok) {
      EXPECT_LE((f_down - best) / h * weight, 1e-4 * scale) << "parameter " << j << " at its upper bound";
    }
  }

  // No better feasible point close by: along the axes, then random directions.
  testing_support::ExpectNoBetterPointNearby(log_likelihood, theta, best, scale, 20261217);
}

}  // namespace engine_stationary_start
