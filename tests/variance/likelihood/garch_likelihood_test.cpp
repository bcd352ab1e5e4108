// The module's GARCH-family likelihoods against the independent oracle of
// garch_oracle.h at fixed parameters: log-likelihood, N, SSE, MAE, MAPE,
// skewness and kurtosis to 1e-10 relative, for every variance type.
#include <gtest/gtest.h>

#include <cmath>

#include "garch_model_cases.h"
#include "kernels/vector_kernels.h"
#include "variance/garch_likelihood.h"
#include "variance/variance_workspace.h"

namespace kestrel {
namespace {

using garch_cases::ModelCase;
using garch_cases::ModuleModel;

void ExpectRelative(double module, double oracle, const char* what) {
  EXPECT_NEAR(module, oracle, 1e-10 * std::max(1.0, std::abs(oracle))) << what;
}

class LikelihoodOracleTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(LikelihoodOracleTest, AgreesWithOracle) {
  const ModelCase& c = GetParam();
  const garch_oracle::Data data = garch_cases::MakeSeries();
  const garch_oracle::Answer expected = garch_oracle::Evaluate(c.model, data);
  ASSERT_TRUE(expected.ok);
  ModuleModel mm;
  garch_cases::BuildModule(c, data, mm);
  garch_cases::UseMissingValue(mm, MissingValue());
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  const variance::LikelihoodResult got = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                              mm.row_block, work, true);
  ASSERT_TRUE(got.ok);
  ExpectRelative(got.log_likelihood, expected.ll, "log-likelihood");
  EXPECT_EQ(got.statistics.used, expected.n);
  ExpectRelative(got.statistics.sse, expected.sse, "SSE");
  ExpectRelative(got.statistics.mse, expected.sse / static_cast<double>(expected.n), "MSE");
  ExpectRelative(got.statistics.mae, expected.mae, "MAE");
  ExpectRelative(got.statistics.mape, expected.mape, "MAPE");
  ExpectRelative(got.statistics.skewness, expected.skewness, "skewness");
  ExpectRelative(got.statistics.kurtosis, expected.kurtosis, "kurtosis");
  // The same numbers with the statistics switch off, MAE and MAPE included.
  const variance::LikelihoodResult quick = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                                mm.row_block, work, false);
  ASSERT_TRUE(quick.ok);
  EXPECT_EQ(quick.log_likelihood, got.log_likelihood);
  EXPECT_EQ(quick.statistics.mae, got.statistics.mae);
  // log L alone (the optimiser's objective): the same bits, no statistic.
  const variance::LikelihoodResult alone = variance::EvaluateVarianceLogLikelihood(mm.settings, mm.parameters,
                                                                                   mm.row_block, work);
  ASSERT_TRUE(alone.ok);
  EXPECT_EQ(alone.log_likelihood, got.log_likelihood);
  EXPECT_EQ(alone.statistics.mae, 0.0);
  EXPECT_EQ(alone.statistics.used, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryType, LikelihoodOracleTest, ::testing::ValuesIn(garch_cases::AllCases()),
                         garch_cases::CaseName);

}  // namespace
}  // namespace kestrel
