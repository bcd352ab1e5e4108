// Rows stored without their intercept value of 1.0 (a block of the fit's
// own, variance_rows.h) give every pass the numbers of the rows stored in
// full: the log-likelihood agrees with the independent oracle of
// garch_oracle.h, and the likelihood and derivative passes (log L, the fit
// statistics, gradient, outer product, score rows) give the very bits they
// give on the full rows, for every variance type of the oracle's cases,
// through the general loop, the one-lag loop and the plain GARCH(1,1) loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/garch_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_workspace.h"

namespace implicit_intercept_rows_test {

namespace garch_cases = kestrel::garch_cases;
namespace garch_oracle = kestrel::garch_oracle;
namespace variance = kestrel::variance;
using garch_cases::ModelCase;
using garch_cases::ModuleModel;
using kestrel::MissingValue;

bool SameBits(double left, double right) { return std::memcmp(&left, &right, sizeof(double)) == 0; }

bool SameBits(const std::vector<double>& left, const std::vector<double>& right) {
  return left.size() == right.size() &&
         (left.empty() || std::memcmp(left.data(), right.data(), left.size() * sizeof(double)) == 0);
}

// The full rows without their first value, which is the intercept's 1.0 in
// every row of the cases' series.
std::vector<double> WithoutIntercept(const ModuleModel& mm) {
  const auto stride = static_cast<std::size_t>(mm.row_block.stride);
  std::vector<double> stored;
  for (std::size_t at = 0; at < mm.rows.size(); at += stride) {
    EXPECT_EQ(mm.rows[at], 1.0);
    stored.insert(stored.end(), mm.rows.begin() + static_cast<std::ptrdiff_t>(at + 1),
                  mm.rows.begin() + static_cast<std::ptrdiff_t>(at + stride));
  }
  return stored;
}

struct Derivatives {
  variance::DerivativeResult result;
  std::vector<double> gradient, outer_product, score_rows;
};

// With `gradient_only` the optimiser's pass (the plain GARCH(1,1) loop
// where the model has that form); else with the outer product and the
// score rows as well.
Derivatives DerivativesOn(const ModuleModel& mm, const variance::VarianceRows& rows, bool gradient_only) {
  const std::size_t n = mm.parameters.size();
  Derivatives d;
  d.gradient.assign(n, 0.0);
  if (!gradient_only) {
    d.outer_product.assign(n * (n + 1) / 2, 0.0);
    d.score_rows.assign(static_cast<std::size_t>(rows.count) * (n + 1), 0.0);
  }
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  variance::DerivativeOutputs out;
  out.gradient = d.gradient;
  out.outer_product = d.outer_product;
  out.score_rows = d.score_rows;
  d.result = variance::ComputeLikelihoodDerivatives(mm.settings, mm.parameters, rows, work, out);
  return d;
}

class ImplicitInterceptRowsTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ImplicitInterceptRowsTest, GiveThePassesTheNumbersOfTheFullRows) {
  const ModelCase& c = GetParam();
  const garch_oracle::Data data = garch_cases::MakeSeries();
  ModuleModel mm;
  garch_cases::BuildModule(c, data, mm);
  garch_cases::UseMissingValue(mm, MissingValue());
  ASSERT_GE(mm.settings.regression_count, 1);
  const std::vector<double> stored = WithoutIntercept(mm);
  const variance::VarianceRows full = mm.row_block;
  variance::VarianceRows implicit = full;
  implicit.values = stored.data();
  implicit.stride = full.stride - 1;
  implicit.implicit_intercept = true;

  const garch_oracle::Answer expected = garch_oracle::Evaluate(c.model, data);
  ASSERT_TRUE(expected.ok);
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  const variance::LikelihoodResult on_full = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                                  full, work, true);
  const variance::LikelihoodResult on_implicit = variance::EvaluateVarianceLikelihood(
      mm.settings, mm.parameters, implicit, work, true);
  ASSERT_TRUE(on_implicit.ok);
  EXPECT_NEAR(on_implicit.log_likelihood, expected.ll, 1e-10 * std::max(1.0, std::abs(expected.ll)));
  EXPECT_EQ(on_implicit.statistics.used, expected.n);
  EXPECT_TRUE(SameBits(on_full.log_likelihood, on_implicit.log_likelihood));
  for (const auto member :
       {&variance::FitStatistics::sse, &variance::FitStatistics::mae, &variance::FitStatistics::mape,
        &variance::FitStatistics::skewness, &variance::FitStatistics::kurtosis}) {
    EXPECT_TRUE(SameBits(on_full.statistics.*member, on_implicit.statistics.*member));
  }
  const variance::LikelihoodResult alone = variance::EvaluateVarianceLogLikelihood(mm.settings, mm.parameters,
                                                                                   implicit, work);
  EXPECT_TRUE(SameBits(on_full.log_likelihood, alone.log_likelihood));

  for (const bool gradient_only : {true, false}) {
    SCOPED_TRACE(gradient_only ? "gradient alone" : "gradient, outer product and score rows");
    const Derivatives want = DerivativesOn(mm, full, gradient_only);
    const Derivatives got = DerivativesOn(mm, implicit, gradient_only);
    ASSERT_TRUE(want.result.ok);
    ASSERT_TRUE(got.result.ok);
    EXPECT_TRUE(SameBits(want.result.log_likelihood, got.result.log_likelihood));
    EXPECT_TRUE(SameBits(on_full.log_likelihood, got.result.log_likelihood));
    EXPECT_EQ(want.result.scored_rows, got.result.scored_rows);
    EXPECT_EQ(want.result.score_rows_written, got.result.score_rows_written);
    EXPECT_TRUE(SameBits(want.gradient, got.gradient));
    EXPECT_TRUE(SameBits(want.outer_product, got.outer_product));
    EXPECT_TRUE(SameBits(want.score_rows, got.score_rows));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOracleCase, ImplicitInterceptRowsTest,
                         ::testing::ValuesIn(garch_cases::AllCases()), garch_cases::CaseName);

}  // namespace implicit_intercept_rows_test
