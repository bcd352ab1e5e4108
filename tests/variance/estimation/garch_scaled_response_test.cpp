// Fits of responses on very different scales, on both optimisation paths
// (the host's engine through the bridge, and the module's own optimiser),
// at CONVERGE=1e-8. Multiplying the response by s maps every model of the
// family onto itself (regression coefficients and sqrt-variance terms scale
// by s, the variance constant by s^2 or, for EGARCH, shifts by log s^2,
// everything else stays), and the density of s y is that of y over s: the
// maximum of the log-likelihood falls by exactly N ln s. A fit of the
// scaled series that stops short of its maximum, or one that runs to
// another, shows as a difference from the unscaled fit's maximum (itself
// checked for optimality against the test's own likelihood in
// garch_estimation_test.cpp and garch_bridge_parity_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bridge_step.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

constexpr double kConverge = 1e-8;
// The scales of the response. The variance parameters' lower bound
// (1.05e-8) is absolute: a series scaled by 1e-4 would put the variance
// constant of these series (about 0.2 s^2) below it, and the scaled model
// would be another, bounded one; 1e-3 keeps it clear of the bound.
constexpr std::array<double, 2> kScales = {1e-3, 1e4};
// The maximum of the scaled fit within this of the unscaled one, relative.
constexpr double kLikelihoodTolerance = 1e-8;

// The series of `d` with the response multiplied by `s`.
FitData ScaledResponse(const FitData& d, double s) {
  FitData scaled;
  scaled.data = d.data;
  for (double& y : scaled.data.y) y *= s;
  scaled.hetero_count = d.hetero_count;
  scaled.hetero_means = d.hetero_means;
  FinishFitData(scaled);
  return scaled;
}

// One model per type, with Student t, ARCH-in-mean, AR errors and HETERO
// terms.
std::vector<FitCase> ScaledCases() {
  std::vector<FitCase> cases;
  for (const FitCase& c : GarchModelTable()) {
    for (const char* name : {"NelsonCaoDefault", "Egarch", "Qgarch", "Tgarch", "Pgarch", "StudentT",
                             "ArchInMeanSqrt", "TwoArLags", "NelsonCaoHetero"}) {
      if (c.name == name) cases.push_back(c);
    }
  }
  return cases;
}

struct ScaledFit {
  double log_likelihood = 0;
  std::int64_t used = 0;
  bool converged = false;
};

class GarchScaledResponse : public ::testing::TestWithParam<FitCase> {
 protected:
  // One fit of `d` on the own optimiser (engine false) or the bridge.
  ScaledFit Fit(const FitCase& c, const FitData& d, bool engine) {
    const std::vector<double> start = PreliminaryFor(c, d);
    variance::GarchEstimationRequest request = RequestFor(c, d);
    request.start = start;
    request.converge = kConverge;
    request.max_iterations = 500;
    variance::EngineBridgeSettings settings;
    settings.bridge = step_.bridge();
    settings.model_converge = kConverge;
    variance::EngineBridgeSolver solver(settings);
    if (engine) request.engine = &solver;
    const variance::GarchEstimationResult r = variance::EstimateGarch(request);
    ScaledFit out;
    EXPECT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
    out.log_likelihood = r.log_likelihood;
    out.used = r.statistics.used;
    out.converged = r.status_text == OutestStatus::kConverged;
    return out;
  }

  testing_support::BridgeStep step_;
};

TEST_P(GarchScaledResponse, BothPathsReachTheMaximumAtEveryScale) {
  ASSERT_TRUE(step_.loaded());
  const FitCase& c = GetParam();
  const FitData d = FitTableDataFor(c);
  for (const bool engine : {false, true}) {
    const ScaledFit base = Fit(c, d, engine);
    ASSERT_TRUE(base.converged) << (engine ? "engine" : "own optimiser");
    for (const double s : kScales) {
      const ScaledFit scaled = Fit(c, ScaledResponse(d, s), engine);
      const std::string where = std::string(engine ? "engine" : "own optimiser") + " at scale " +
                                std::to_string(s);
      // The run's own status may say questionable where it stopped (the
      // engine does on PGARCH); the maximum must be reached all the same.
      RecordProperty(where + " converged", scaled.converged ? "yes" : "no");
      ASSERT_EQ(scaled.used, base.used) << where;
      const double shifted = scaled.log_likelihood + static_cast<double>(scaled.used) * std::log(s);
      EXPECT_NEAR(shifted, base.log_likelihood, kLikelihoodTolerance * std::fabs(base.log_likelihood))
          << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GarchScaledResponse, ::testing::ValuesIn(ScaledCases()), FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
