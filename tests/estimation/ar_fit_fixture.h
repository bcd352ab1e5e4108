#pragma once
// A regression with autoregressive errors fitted the way the estimation
// driver fits it: least squares on the rows [1, x, y], the residual
// autocovariances, then the AR fit of the plan the test gives.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "estimation/ar_errors_estimation.h"
#include "estimation/model_estimation.h"
#include "tests/support/test_host.h"

namespace kestrel {

class ArFitFixture : public ::testing::Test {
 protected:
  void FitArErrors(const std::vector<double>& rows, ArErrorsPlan plan) {
    source = std::make_unique<InMemoryModelRows>(rows, 3);
    model.raw_columns = model.design_columns = 3;
    model.largest_ar_lag = plan.lags.back();
    model.durbin_watson_order = 1;
    FitOrdinaryLeastSquares(model, *source, work, ols);
    ASSERT_EQ(ols.step_status, 0);
    ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, ols), *source, work, residual_work,
                                   residuals);
    EstimateArErrors(model, ols, residuals, plan, *source, work, ar_work, fit);
  }

  testing_support::TestHost host;
  std::unique_ptr<InMemoryModelRows> source;
  OlsModel model;
  OlsWork work;
  OlsFit ols;
  ResidualPassWork residual_work;
  ResidualAutocovariances residuals;
  ArErrorsWork ar_work;
  ArErrorsFit fit;
};

// The estimation driver's road for rows [1, x, y]: least squares, then the
// AR fit of `ar_plan` through the driver's hook, with an OUTPUT statement
// following so that the driver keeps its covariance.
inline ModelEstimation EstimateThroughDriver(ModelRowSource& rows, const ArErrorsPlan& ar_plan,
                                             ArErrorsFit& fit) {
  ModelEstimationPlan plan;
  plan.ols.raw_columns = plan.ols.design_columns = 3;
  plan.ols.largest_ar_lag = ar_plan.lags.back();
  plan.output_follows = true;
  OlsWork work;
  ResidualPassWork pass;
  ArErrorsWork ar_work;
  ModelEstimationHooks hooks;
  hooks.estimate_ar_errors = [&](ModelEstimation& estimation) {
    return LaterRoadEnd{EstimateArErrorsInModel(plan.ols, ar_plan, rows, work, ar_work, estimation, fit)};
  };
  ModelEstimation out;
  EstimateRegressionModel(plan, rows, hooks, work, pass, out);
  return out;
}

}  // namespace kestrel
