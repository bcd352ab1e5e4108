// GARCH models whose ARCH(infinity) weights are kept nonnegative by
// nonlinear constraints (NELSONCAO with several ARCH lags and one GARCH
// lag, fitted by sequential quadratic programming), at the default
// CONVERGE=0.001 on a batch of simulated series (fixed seeds, 150 per
// model). Every run must end "converged", and at a point the test's own
// likelihood (garch_fit_cases.h) accepts: no active bound or constraint
// whose multiplier has the wrong sign, and a relative projected gradient
// of the order of the tolerance asked for, not above it. Before the
// optimiser checked such stops at the point itself, about one run in seven
// ended "converged" on a bound that pulled the wrong way, and most ended
// with relative gradients of 1e-2 to 1e-1, several log-likelihood units
// below the maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

constexpr double kBatchConverge = 0.001;
constexpr int kSeriesPerModel = 150;
constexpr unsigned kFirstSeed = 1000;
// The optimiser judges the gradient of its scaled parameters; the oracle
// reads the model's own, which differ by the response's scale.
constexpr double kBatchGradientAllowance = 5 * kBatchConverge;

struct BatchModel {
  FitCase fit;
};

void PrintTo(const BatchModel& m, std::ostream* os) { *os << m.fit.name; }

struct BatchModelNamer {
  template <class Info>
  std::string operator()(const Info& i) const {
    return i.param.fit.name;
  }
};

std::vector<BatchModel> BatchModels() {
  std::vector<BatchModel> models;
  const auto add = [&](const char* name, std::vector<std::int32_t> arch) -> FitCase& {
    models.push_back({});
    models.back().fit.name = name;
    models.back().fit.arch = std::move(arch);
    return models.back().fit;
  };
  add("ArchOneToThree", {1, 2, 3});
  add("ArchOneAndThree", {1, 3});
  {
    FitCase& c = add("ArchOneTwoInMeanLog", {1, 2});
    c.in_mean = true;
    c.mean_form = variance::ArchMeanForm::kLog;
  }
  add("ArchOneToThreeStudentData", {1, 2, 3}).student_data = true;
  return models;
}

class GarchWeightConstraintBatch : public ::testing::TestWithParam<BatchModel> {};

TEST_P(GarchWeightConstraintBatch, EveryConvergedRunStandsAtAMaximum) {
  const FitCase& c = GetParam().fit;
  int converged = 0;
  int wrong_sign = 0;
  int far_gradient = 0;
  double worst_gradient = 0;
  for (int s = 0; s < kSeriesPerModel; ++s) {
    const unsigned seed = kFirstSeed + static_cast<unsigned>(s);
    const FitData d = SimulateFitData(600, c.student_data, seed);
    variance::GarchEstimationRequest request = RequestFor(c, d);
    request.converge = kBatchConverge;
    const std::vector<double> start = PreliminaryFor(c, d);
    request.start = start;
    const variance::GarchEstimationResult result = variance::EstimateGarch(request);
    if (result.status != kestrel::variance::DriverStatus::kEstimatesStand || !result.estimates_stand ||
        result.status_text != OutestStatus::kConverged) {
      ADD_FAILURE() << "seed " << seed << " did not converge: reason "
                    << static_cast<int>(result.convergence.reason);
      continue;
    }
    ++converged;
    const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                         request.hetero_coefficients, false);
    const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
    const Optimality opt = CheckOptimality(c, d, shape, set, result.active, result.estimates);
    if (opt.worst_multiplier < -1e-7) {
      ++wrong_sign;
      ADD_FAILURE() << "seed " << seed << ": multiplier " << opt.worst_multiplier << " at LL "
                    << result.log_likelihood;
    }
    if (opt.projected_gradient > kBatchGradientAllowance) {
      ++far_gradient;
      ADD_FAILURE() << "seed " << seed << ": relative projected gradient " << opt.projected_gradient
                    << " at LL " << result.log_likelihood;
    }
    worst_gradient = std::max(worst_gradient, opt.projected_gradient);
  }
  EXPECT_EQ(converged, kSeriesPerModel);
  EXPECT_EQ(wrong_sign, 0);
  EXPECT_EQ(far_gradient, 0);
  RecordProperty("worst_relative_gradient", std::to_string(worst_gradient));
}

INSTANTIATE_TEST_SUITE_P(Models, GarchWeightConstraintBatch, ::testing::ValuesIn(BatchModels()),
                         BatchModelNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
