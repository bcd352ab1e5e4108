// The statistics a model publishes for its fit summary are its own: once
// published they do not change when the estimation they came from is
// reused (the next BY group's fit) or gone. They are held once, in the kept
// fit's record, which the tables, OUTEST, OUTPUT and the graphs read.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "estimation/model_estimation.h"
#include "procedure/fit/keep_fit.h"
#include "procedure/run_state.h"

namespace {

TEST(PublishedFitStatistics, LeastSquaresDurbinWatsonStaysWhenTheEstimationIsReused) {
  kestrel::ByGroupRunState group;
  auto estimation = std::make_unique<kestrel::ModelEstimation>();
  estimation->residuals.durbin_watson = {1.75, 2.25};
  kestrel::PublishLeastSquaresStatistics(group, *estimation);
  // The next BY group's residual pass writes over the same storage.
  estimation->residuals.durbin_watson.assign({0.5, 0.25});
  const kestrel::FitStatistics& published = group.fitted_model.statistics;
  ASSERT_EQ(published.durbin_watson.size(), 2u);
  EXPECT_EQ(published.durbin_watson[0], 1.75);
  EXPECT_EQ(published.durbin_watson[1], 2.25);
}

// OUTEST and OUTPUT read a fit's SSE and error degrees of freedom from the
// kept fit, for every kind of fit: keeping the record after the fit
// published its statistics leaves them as published.
TEST(PublishedFitStatistics, KeepingTheRecordLeavesThePublishedStatistics) {
  kestrel::ByGroupRunState group;
  const kestrel::ModelRunState model;
  auto estimation = std::make_unique<kestrel::ModelEstimation>();
  estimation->ols.statistics.sse = 12.5;
  estimation->ols.statistics.error_df = 9;
  estimation->ols.statistics.mse = 12.5 / 9;
  kestrel::PublishLeastSquaresStatistics(group, *estimation);
  kestrel::ArErrorsFitRecord record{{1}, {0.4}};
  record.regression = {1.0, 2.0};
  kestrel::KeepFitRecord(group, model, estimation->ols, std::move(record));
  const kestrel::FittedModel& kept = group.fitted_model;
  EXPECT_EQ(kept.statistics.sse, 12.5);
  EXPECT_EQ(kept.statistics.error_df, 9);
  EXPECT_EQ(kept.statistics.mse, 12.5 / 9);
  ASSERT_NE(kestrel::FitRecordOf<kestrel::ArErrorsFitRecord>(kept), nullptr);
}

// At the end of the model the published MSE becomes the error variance the
// model carries on: 0 after a perfect fit, whose least-squares MSE is
// rounding noise; the SSE and degrees of freedom stay the fit's.
TEST(PublishedFitStatistics, TheModelEndCarriesTheEstimationsErrorVariance) {
  auto run = std::make_unique<kestrel::RunState>();
  auto estimation = std::make_unique<kestrel::ModelEstimation>();
  estimation->ols.statistics.sse = 1e-28;
  estimation->ols.statistics.error_df = 4;
  estimation->ols.statistics.mse = 2.5e-29;
  estimation->ols.observations_used = 6;
  estimation->ols.parameters = {0.0, 1.0};
  estimation->mse = 0.0;
  kestrel::KeepFittedModel(*run, *estimation);
  const kestrel::FittedModel& kept = run->fitted_model;
  EXPECT_TRUE(kept.present);
  EXPECT_EQ(kept.statistics.mse, 0.0);
  EXPECT_EQ(kept.statistics.sse, 1e-28);
  EXPECT_EQ(kept.statistics.error_df, 4);
  EXPECT_NE(kestrel::FitRecordOf<kestrel::LeastSquaresFitRecord>(kept), nullptr);
}

}  // namespace
