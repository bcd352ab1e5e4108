// The statistics a model publishes for its fit summary are its own: once
// published they do not change when the estimation they came from is
// reused (the next BY group's fit) or gone.
#include <gtest/gtest.h>

#include <memory>

#include "estimation/model_estimation.h"
#include "procedure/run_state.h"

namespace {

TEST(PublishedFitStatistics, LeastSquaresDurbinWatsonStaysWhenTheEstimationIsReused) {
  kestrel::ModelRunState run;
  auto estimation = std::make_unique<kestrel::ModelEstimation>();
  estimation->residuals.durbin_watson = {1.75, 2.25};
  kestrel::PublishLeastSquaresStatistics(run, *estimation);
  // The next BY group's residual pass writes over the same storage.
  estimation->residuals.durbin_watson.assign({0.5, 0.25});
  ASSERT_EQ(run.fit.durbin_watson.size(), 2u);
  EXPECT_EQ(run.fit.durbin_watson[0], 1.75);
  EXPECT_EQ(run.fit.durbin_watson[1], 2.25);
}

// OUTEST and OUTPUT read a fit's SSE and error degrees of freedom from the
// kept fit, for every kind of fit: they are those the fit published.
TEST(PublishedFitStatistics, TheKeptFitCarriesThePublishedSseAndErrorDegreesOfFreedom) {
  kestrel::ByGroupRunState group;
  kestrel::ModelRunState model;
  model.fit.sse = 12.5;
  model.fit.error_df = 9;
  const kestrel::OlsFit ols;
  kestrel::KeepFitRecord(group, model, ols, {1.0, 2.0}, kestrel::ArErrorsFitRecord{{1}, {0.4}});
  EXPECT_EQ(group.fitted_model.sse, 12.5);
  EXPECT_EQ(group.fitted_model.error_df, 9);
}

}  // namespace
