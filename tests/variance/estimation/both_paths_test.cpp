// Both optimisation paths (the host's engine through the bridge and the own
// optimiser) end at the same maximum of a GARCH-family likelihood: over the
// table of models, over batches of simulated series, on kinked likelihoods
// and at every scale of the response.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "tests/support/bridge_step.h"
#include "tests/support/pattern_search.h"
#include "tests/variance/both_paths.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"
#include "variance/variance_constraint_set.h"

// The default optimisation path (the host's engine through the bridge)
// against the module's own optimiser (OPTIMIZER=NLP) on the same models
// (the table of garch_fit_cases.h):
// both reach the same maximum, the log-likelihood to 1e-8 relative and the
// estimates to 1e-5 (relative to max(|x|, 1)); the bridge's estimates are
// optimal for the test's own likelihood (garch_fit_cases.h: projected
// gradient, multiplier signs, no better feasible point nearby), and a
// parameter on a bound carries a multiplier of the bound's sign.
namespace kestrel::garch_fit {
namespace {

using variance::GarchTechnique;

// The estimates agree to 1e-5 in every model, those under the ARCH(infinity)
// weight constraints (sequential quadratic programming) included. The
// EGARCH model with HETERO terms is flat along THETA: both paths pass the
// optimality checks and THETA differs by 1.05e-5.
double EstimateTolerance(const FitCase& c) {
  const bool flat_theta = c.hetero && c.type == VarianceModelType::kEgarch;
  return flat_theta ? 2e-5 : 1e-5;
}

// A step with the bridge module loaded as the statement pass loads it.
class GarchBridgeParity : public variance_test::BridgeStepTest<FitCase> {};

TEST_P(GarchBridgeParity, DefaultPathAndOwnOptimiserAgree) {
  const FitCase& c = GetParam();
  const FitData d = FitTableDataFor(c);
  const std::vector<double> start = PreliminaryFor(c, d);

  variance::GarchEstimationRequest own_request = RequestFor(c, d);
  own_request.start = start;
  const variance::GarchEstimationResult own = variance::EstimateGarch(own_request);
  ASSERT_EQ(own.status, kestrel::variance::DriverStatus::kEstimatesStand);

  variance::EngineBridgeSettings settings = variance_test::BridgeSettings(step_, 1e-8);
  settings.garch_trust_region = c.technique == GarchTechnique::kTrustRegion;
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest bridge_request = RequestFor(c, d);
  bridge_request.start = start;
  bridge_request.engine = &solver;
  const variance::GarchEstimationResult bridged = variance::EstimateGarch(bridge_request);
  ASSERT_NO_FATAL_FAILURE(variance_test::ExpectBridgedRunConverged(bridged, solver));

  double largest = 0;
  variance_test::ExpectOneMaximum(bridged, own, EstimateTolerance(c), largest);
  if (HasFatalFailure()) return;
  const double scale = std::max(std::fabs(own.log_likelihood), 1.0);
  RecordProperty("LargestEstimateDifference", std::to_string(largest));

  // Optimal for the test's own likelihood, with the active set the bridge
  // reported.
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(
      bridge_request.settings, bridge_request.hetero_coefficients,
      c.technique == GarchTechnique::kTrustRegion);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const Optimality opt = CheckOptimality(c, d, shape, set, bridged.active, bridged.estimates);
  EXPECT_LT(opt.projected_gradient, 1e-5);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  EXPECT_LE(opt.best_gain, 1e-9);
  // A held inequality's multiplier has the sign that keeps log L from
  // rising beyond it.
  for (const optimizer::ActiveConstraint& a : bridged.active) {
    if (IsMissingValue(a.multiplier) || IsEquality(set, a)) continue;
    EXPECT_GE(a.multiplier, -1e-7 * scale)
        << "constraint kind " << static_cast<int>(a.kind) << " " << a.index;
  }
  EXPECT_EQ(bridged.active_count, own.active_count);
  EXPECT_TRUE(bridged.covariance_computed);
  if (c.name == "NonnegativeSecondArchOnItsBound") {
    // ARCH2 (position 4: intercept, x, ARCH0, ARCH1, ARCH2) on its lower
    // bound with a multiplier of the bound's sign: -log L rises inside.
    ASSERT_EQ(bridged.parameter_state.size(), bridged.estimates.size());
    EXPECT_EQ(bridged.parameter_state[4], variance::GarchParameterState::kAtLower);
    EXPECT_EQ(bridged.estimates[4], 0.0);
    bool found = false;
    for (const optimizer::ActiveConstraint& a : bridged.active) {
      if (a.kind == optimizer::ActiveConstraint::Kind::kLowerBound && a.index == 4) {
        found = true;
        EXPECT_GT(a.multiplier, 0.0);
      }
    }
    EXPECT_TRUE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GarchBridgeParity, ::testing::ValuesIn(GarchModelTable()), FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit

// The fit batch: every GARCH TYPE=, Student t, ARCH-in-mean, AR errors and
// HETERO terms in the variance, with the response as simulated and
// multiplied by 1e-4 and 1e4, fitted on both optimisation paths (the
// host's engine through the bridge, and the module's own optimiser) at
// CONVERGE=1e-8. Each fit must end converged at a point where the test's
// own maximiser (a pattern search on the test's own likelihood,
// garch_oracle.h, kept inside the model's feasible set), started there,
// finds nothing better by more than 1e-8 relative; and both paths must
// end within 1e-6 relative of each other.
namespace kestrel::garch_fit {
namespace {

constexpr double kConverge = 1e-8;
constexpr int kBatchRows = 400;
constexpr double kNoBetterPoint = 1e-8;  // relative rise the maximiser may find
constexpr double kPathsAgree = 1e-6;     // relative difference of the two paths' maxima

struct BatchCase {
  std::string name;
  FitCase model;
  double scale = 1;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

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

FitData ScaledData(const FitCase& c, double s) {
  const FitData d = FitDataFor(c, kBatchRows, c.seed != 0 ? c.seed : kFitTableSeed);
  if (s == 1) return d;
  return ScaledResponse(d, s);
}

// The test's own maximiser (tests/support/pattern_search.h) on the
// oracle's likelihood inside the model's feasible set.
double PatternSearch(const FitCase& c, const FitData& d, const variance::VarianceModelShape& shape,
                     const variance::VarianceConstraintSet& set, const std::vector<double>& x) {
  const auto value = [&](const std::vector<double>& y) {
    if (!variance::InsideVarianceConstraintSet(shape, set, y, 0.0)) return -HUGE_VAL;
    const double ll = OracleLogLikelihood(c, d, y);
    return std::isnan(ll) ? -HUGE_VAL : ll;
  };
  return testing_support::PatternSearchMaximum(value, x);
}

// A fit of `d` at CONVERGE=1e-8 and at most 500 iterations from the
// preliminary start, on the own optimiser (engine false) or the bridge.
// Not copied: the request points at the start and the solver.
struct PathRun {
  std::vector<double> start;
  variance::GarchEstimationRequest request;
  variance::EngineBridgeSolver solver;

  PathRun(const FitCase& c, const FitData& d, testing_support::BridgeStep& step, bool engine)
      : start(PreliminaryFor(c, d)),
        request(RequestFor(c, d)),
        solver(variance_test::BridgeSettings(step, kConverge)) {
    request.start = start;
    request.converge = kConverge;
    request.max_iterations = 500;
    if (engine) request.engine = &solver;
  }
  PathRun(const PathRun&) = delete;
  PathRun& operator=(const PathRun&) = delete;
};

struct PathEnd {
  bool converged = false;
  double log_likelihood = 0;
  std::vector<double> estimates;
  std::string status;
};

class GarchFitBatch : public variance_test::BridgeStepTest<BatchCase> {
 protected:
  PathEnd Fit(const FitCase& c, const FitData& d, bool engine) {
    PathRun run(c, d, step_, engine);
    run.request.printing = false;
    const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(run.request);
    PathEnd out;
    out.converged = r.status == variance::DriverStatus::kEstimatesStand &&
                    r.status_text == OutestStatus::kConverged;
    out.log_likelihood = r.log_likelihood;
    out.estimates = r.estimates;
    out.status = "status " + std::to_string(static_cast<int>(r.status)) + " text " +
                 std::to_string(r.status_text ? static_cast<int>(*r.status_text) : -1) + " termination " +
                 std::to_string(static_cast<int>(r.termination)) + " iterations " +
                 std::to_string(r.iterations) + " log L " + std::to_string(r.log_likelihood);
    return out;
  }

  // The best log L the test's own maximiser finds from the estimates.
  static double BestNearby(const FitCase& c, const FitData& d, const std::vector<double>& estimates) {
    const variance::GarchEstimationRequest request = RequestFor(c, d);
    const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                         request.hetero_coefficients, false);
    const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
    return PatternSearch(c, d, shape, set, estimates);
  }
};

TEST_P(GarchFitBatch, BothPathsEndAtTheSameMaximum) {
  const BatchCase& b = GetParam();
  const FitCase& c = b.model;
  const FitData d = ScaledData(c, b.scale);
  double ends[2] = {0, 0};
  for (const bool engine : {false, true}) {
    const std::string path = engine ? "engine" : "own optimiser";
    const PathEnd end = Fit(c, d, engine);
    ASSERT_TRUE(end.converged) << path << ": " << end.status;
    const double ll = OracleLogLikelihood(c, d, end.estimates);
    const double scale = std::max(std::fabs(ll), 1.0);
    EXPECT_NEAR(end.log_likelihood, ll, 1e-9 * scale) << path;
    const double best = BestNearby(c, d, end.estimates);
    EXPECT_LE(best - ll, kNoBetterPoint * scale) << path << ": " << ll << " -> " << best;
    ends[engine ? 1 : 0] = ll;
  }
  EXPECT_NEAR(ends[0], ends[1], kPathsAgree * std::max(std::fabs(ends[0]), 1.0));
}

// Every case is in the batch. Two kinds were left out before:
//  - Egarch at scales 1 and 1e4: the own optimiser's first run stops where
//    a residual is 0, at a kink maximum of log L -731.833099 (-4415.969248
//    x 1e4) whose gradient in the regression coefficients is not 0, while
//    the engine reaches -731.810446 (-4415.946595). The own optimiser's
//    second run on a kinked likelihood (variance/likelihood_solve.h) now
//    reaches the higher one too.
//  - Pgarch x 1e-4 on the engine: it stopped at its 200 iterations at
//    2951.764839, below the own optimiser's 2951.768924, creeping along the
//    ridge that a fixed c^2 unit for a constant of unit c^(2 lambda) leaves.
//    Both paths now measure the constant in c^(2 lambda)
//    (variance/parameter_scaling.h).

std::vector<BatchCase> BatchCases() {
  std::vector<BatchCase> cases;
  const char* const models[] = {"NelsonCaoDefault", "Nonnegative", "NoConstraint",    "Stationary",
                                "Integrated",       "Egarch",      "Qgarch",          "Tgarch",
                                "Pgarch",           "StudentT",    "ArchInMeanSqrt",  "ArchInMeanLog",
                                "ArchInMeanLinear", "TwoArLags",   "NelsonCaoHetero", "EgarchHetero"};
  std::vector<FitCase> table = GarchModelTable();
  {
    // ARCH-in-mean in its third form, delta h.
    FitCase linear;
    linear.name = "ArchInMeanLinear";
    linear.in_mean = true;
    linear.mean_form = variance::ArchMeanForm::kLinear;
    table.push_back(linear);
  }
  for (const char* name : models) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const FitCase& c) { return c.name == name; });
    if (found == table.end()) {
      ADD_FAILURE() << "no model " << name;
      continue;
    }
    for (const auto& [scale, label] :
         {std::pair<double, const char*>{1.0, ""}, {1e-4, "Times1em4"}, {1e4, "Times1e4"}}) {
      cases.push_back({std::string(name) + label, *found, scale});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, GarchFitBatch, ::testing::ValuesIn(BatchCases()),
                         [](const ::testing::TestParamInfo<BatchCase>& case_info) {
                           return case_info.param.name;
                         });

// On a kinked likelihood the two methods can end at different maxima from
// one start; the default path then runs both and must end at least as high
// as the own optimiser alone, at a point nothing near improves. Before, the
// engine's converged end stood: 14.7 lower on PGARCH x 1e4.
class KinkedLikelihoodFit : public GarchFitBatch {};

TEST_P(KinkedLikelihoodFit, DefaultPathNotTheWorse) {
  const BatchCase& b = GetParam();
  const FitCase& c = b.model;
  const FitData d = ScaledData(c, b.scale);
  const PathEnd own = Fit(c, d, false);
  const PathEnd fallback = Fit(c, d, true);
  ASSERT_TRUE(fallback.converged) << fallback.status;
  const double ll = OracleLogLikelihood(c, d, fallback.estimates);
  const double scale = std::max(std::fabs(ll), 1.0);
  EXPECT_NEAR(fallback.log_likelihood, ll, 1e-9 * scale);
  EXPECT_GE(ll, own.log_likelihood - kPathsAgree * scale) << "own optimiser " << own.status;
  const double best = BestNearby(c, d, fallback.estimates);
  EXPECT_LE(best - ll, kNoBetterPoint * scale) << ll << " -> " << best;
}

std::vector<BatchCase> KinkedCases() {
  std::vector<BatchCase> cases;
  const std::vector<FitCase> table = GarchModelTable();
  for (const auto& [name, scale, label] : {std::tuple<const char*, double, const char*>{"Egarch", 1.0, ""},
                                           {"Egarch", 1e4, "Times1e4"},
                                           {"Pgarch", 1e4, "Times1e4"}}) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const FitCase& c) { return c.name == name; });
    if (found == table.end()) {
      ADD_FAILURE() << "no model " << name;
      continue;
    }
    cases.push_back({std::string(name) + label, *found, scale});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, KinkedLikelihoodFit, ::testing::ValuesIn(KinkedCases()),
                         [](const ::testing::TestParamInfo<BatchCase>& case_info) {
                           return case_info.param.name;
                         });

// The own optimiser alone on EGARCH: its first run stops at a kink maximum
// (a residual is 0 there) of log L -731.833099, and ended there before; the
// second run, from the preliminary regression coefficients with the first
// end's variance parameters, converges at -731.810446, a point nothing near
// improves. The note gives both values, and the iteration history ends with
// the kept run's rows.
class EgarchHistory final : public variance::GarchIterationSink {
 public:
  void Row(const variance::LikelihoodIterationRow& row) override {
    rows.push_back({row.iteration, row.log_likelihood});
  }
  std::vector<std::pair<int, double>> rows;
};

TEST(OwnOptimiserSecondRun, TakesTheHigherMaximumOfEgarchAndSaysSo) {
  FitCase model;
  for (const FitCase& c : GarchModelTable()) {
    if (c.name == "Egarch") model = c;
  }
  ASSERT_EQ(model.type, variance::VarianceModelType::kEgarch);
  RecordedFit f(model, kBatchRows, kFitTableSeed);
  EgarchHistory history;
  f.request.converge = kConverge;
  f.request.printing = false;
  f.request.history = &history;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(r.status_text, OutestStatus::kConverged);
  const double ll = OracleLogLikelihood(f.c, f.d, r.estimates);
  EXPECT_NEAR(r.log_likelihood, ll, 1e-9 * std::fabs(ll));
  EXPECT_NEAR(ll, -731.810446, 2e-6);
  const auto note = std::find_if(f.messages.begin(), f.messages.end(), [](const ReportedMessage& m) {
    return m.group == messages::kOwnOptimiserSecondRunHigherMaximum.group &&
           m.number == messages::kOwnOptimiserSecondRunHigherMaximum.number;
  });
  ASSERT_NE(note, f.messages.end());
  ASSERT_EQ(note->argument_count, 2u);
  EXPECT_NEAR(std::get<double>(note->arguments[0]), -731.833099, 2e-6);
  EXPECT_NEAR(std::get<double>(note->arguments[1]), ll, 1e-9 * std::fabs(ll));
  // Two runs in the history, each from its iteration 0; the last ends at
  // the estimates.
  ASSERT_FALSE(history.rows.empty());
  EXPECT_EQ(
      std::count_if(history.rows.begin(), history.rows.end(), [](const auto& row) { return row.first == 0; }),
      2);
  EXPECT_NEAR(history.rows.back().second, ll, 1e-9 * std::fabs(ll));
}

}  // namespace
}  // namespace kestrel::garch_fit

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
// garch_estimation_test.cpp and by GarchBridgeParity above).
namespace kestrel::garch_fit {
namespace {

// The scales of the response. The variance parameters' lower bound
// (1.05e-8) is absolute: a series scaled by 1e-4 would put the variance
// constant of these series (about 0.2 s^2) below it, and the scaled model
// would be another, bounded one; 1e-3 keeps it clear of the bound.
constexpr std::array<double, 2> kScales = {1e-3, 1e4};
// The maximum of the scaled fit within this of the unscaled one, relative.
constexpr double kLikelihoodTolerance = 1e-8;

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

class GarchScaledResponse : public variance_test::BridgeStepTest<FitCase> {
 protected:
  // One fit of `d` on the own optimiser (engine false) or the bridge.
  ScaledFit Fit(const FitCase& c, const FitData& d, bool engine) {
    const PathRun run(c, d, step_, engine);
    const variance::GarchEstimationResult r = variance::EstimateGarch(run.request);
    ScaledFit out;
    EXPECT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
    out.log_likelihood = r.log_likelihood;
    out.used = r.statistics.used;
    out.converged = r.status_text == OutestStatus::kConverged;
    return out;
  }
};

TEST_P(GarchScaledResponse, BothPathsReachTheMaximumAtEveryScale) {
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
