// The analytic gradient, outer-product matrix and score rows against
// central differences of the module's own likelihood, for every variance
// type with AR(2) errors, ARCH-in-mean, Student t, HETERO terms,
// STARTUP=ESTIMATE and rows with missing values. Per-row scores come from
// differences of the likelihood of the first t rows: the recursion is
// causal, so the log-likelihood of row t is LL(rows < t+1) - LL(rows < t).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/garch_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_workspace.h"

namespace kestrel {
namespace {

using garch_cases::ModelCase;
using garch_cases::ModuleModel;

// Log-likelihood of the first `rows` rows (0 when none is used).
double PrefixLikelihood(const ModuleModel& mm, const std::vector<double>& theta, std::int64_t rows,
                        variance::VarianceWorkspace& work) {
  variance::VarianceRows block = mm.row_block;
  block.count = rows;
  const variance::LikelihoodResult r = variance::EvaluateVarianceLikelihood(mm.settings, theta, block, work,
                                                                            false);
  if (!r.ok && r.statistics.used == 0 && rows <= 3) return 0.0;
  EXPECT_TRUE(r.ok) << "rows " << rows;
  return r.log_likelihood;
}

// The module's model of a case over the series (missing values as the
// host codes them) and a workspace sized for it.
void PrepareModule(const ModelCase& c, const garch_oracle::Data& data, ModuleModel& mm,
                   variance::VarianceWorkspace& work) {
  garch_cases::BuildModule(c, data, mm);
  garch_cases::UseMissingValue(mm, MissingValue());
  work.Configure(mm.settings);
}

double StepFor(double x) { return 1e-5 * std::max(1.0, std::abs(x)); }

class DerivativeDifferenceTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DerivativeDifferenceTest, GradientOuterProductAndScoresMatchDifferences) {
  const ModelCase& c = GetParam();
  const garch_oracle::Data data = garch_cases::MakeSeries();
  ModuleModel mm;
  variance::VarianceWorkspace work;
  PrepareModule(c, data, mm, work);
  const std::size_t n = mm.parameters.size();
  const std::int64_t T = mm.row_block.count;

  std::vector<double> gradient(n), packed(n * (n + 1) / 2), score_rows(static_cast<std::size_t>(T) * (n + 1));
  const variance::DerivativeResult d = variance::ComputeLikelihoodDerivatives(
      mm.settings, mm.parameters, mm.row_block, work, {gradient, packed, score_rows});
  ASSERT_TRUE(d.ok);
  const variance::LikelihoodResult ll = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                             mm.row_block, work, true);
  ASSERT_TRUE(ll.ok);
  EXPECT_NEAR(d.log_likelihood, ll.log_likelihood, 1e-10 * std::abs(ll.log_likelihood));
  EXPECT_EQ(d.scored_rows, ll.statistics.used);
  EXPECT_EQ(d.score_rows_written, d.scored_rows);

  // Per-row central differences: fd_rows[t][j] = d l_t / d theta_j.
  std::vector<std::vector<double>> prefix_gradients(static_cast<std::size_t>(T) + 1,
                                                    std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> plus = mm.parameters, minus = mm.parameters;
    const double step = StepFor(mm.parameters[j]);
    plus[j] += step;
    minus[j] -= step;
    for (std::int64_t rows = 1; rows <= T; ++rows) {
      prefix_gradients[static_cast<std::size_t>(rows)][j] = (PrefixLikelihood(mm, plus, rows, work) -
                                                             PrefixLikelihood(mm, minus, rows, work)) /
                                                            (2 * step);
    }
  }
  const std::vector<double>& full = prefix_gradients.back();
  double scale = 1;
  for (double g : full) scale = std::max(scale, std::abs(g));
  for (std::size_t j = 0; j < n; ++j) {
    EXPECT_NEAR(gradient[j], full[j], 1e-6 * std::max(1.0, std::abs(full[j]))) << "gradient " << j;
  }
  // Score rows: the rows with a used innovation, in order; their sum is the gradient.
  std::vector<double> fd_packed(packed.size(), 0.0), row_sum(n, 0.0);
  std::size_t written = 0;
  for (std::int64_t t = 0; t < T; ++t) {
    std::vector<double> s(n);
    double size = 0;
    for (std::size_t j = 0; j < n; ++j) {
      s[j] = prefix_gradients[static_cast<std::size_t>(t) + 1][j] -
             prefix_gradients[static_cast<std::size_t>(t)][j];
      size = std::max(size, std::abs(s[j]));
    }
    if (size == 0) continue;  // an unused row scores nothing
    ASSERT_LT(written, static_cast<std::size_t>(d.score_rows_written));
    const double* module_row = &score_rows[written * (n + 1)];
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_NEAR(module_row[j], s[j], 1e-6 * std::max(1.0, std::abs(s[j])))
          << "row " << t << " parameter " << j;
    }
    EXPECT_EQ(module_row[n], 1.0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k <= i; ++k) fd_packed[at++] += s[i] * s[k];
    ++written;
  }
  EXPECT_EQ(written, static_cast<std::size_t>(d.score_rows_written));
  for (std::size_t r = 0; r < written; ++r)
    for (std::size_t j = 0; j < n; ++j) row_sum[j] += score_rows[r * (n + 1) + j];
  for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(row_sum[j], gradient[j], 1e-10 * scale) << "row sum " << j;
  double opg_scale = 1;
  for (double v : fd_packed) opg_scale = std::max(opg_scale, std::abs(v));
  for (std::size_t k = 0; k < packed.size(); ++k) {
    EXPECT_NEAR(packed[k], fd_packed[k], 1e-6 * std::max(std::abs(fd_packed[k]), 1e-2 * opg_scale))
        << "OPG " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, DerivativeDifferenceTest, ::testing::ValuesIn(garch_cases::AllCases()),
                         garch_cases::CaseName);

// The commonest models (GARCH(1,1) or ARCH(1), at most AR(1) errors, no
// ARCH-in-mean, no HETERO term) run their complete rows in a loop of their
// own. A HETERO term whose coefficient is 0 changes no number (omega + 0 z
// is omega) but sends the same model through the general loop: the two
// passes must agree bit for bit on everything but the HETERO entries.
bool RunsInTheOneLagLoop(const ModelCase& c) {
  const garch_oracle::Model& m = c.model;
  const auto lag_one_or_none = [](const std::vector<int>& lags) {
    return lags.empty() || (lags.size() == 1 && lags[0] == 1);
  };
  return m.kind == garch_oracle::Kind::kGarch && !m.in_mean && m.eta.empty() && m.arch_lags.size() == 1 &&
         m.arch_lags[0] == 1 && lag_one_or_none(m.garch_lags) && lag_one_or_none(m.ar_lags);
}

std::vector<ModelCase> OneLagCases() {
  std::vector<ModelCase> cases;
  for (const ModelCase& c : garch_cases::AllCases())
    if (RunsInTheOneLagLoop(c)) cases.push_back(c);
  // GARCH(1,1) without AR errors under the normal density: the optimiser's
  // gradient passes of these take the plain loop (plain_garch_rows.h).
  std::vector<ModelCase> plain;
  for (const ModelCase& c : cases) {
    if (c.model.ar_lags.empty() || c.model.garch_lags.empty() || !c.variance_constant) continue;
    ModelCase p = c;
    p.name = c.name + "WithoutAr";
    p.model.ar_lags.clear();
    p.model.phi.clear();
    if (p.model.student) continue;
    plain.push_back(p);
  }
  cases.insert(cases.end(), plain.begin(), plain.end());
  return cases;
}

struct PassOutputs {
  variance::DerivativeResult result;
  std::vector<double> gradient, packed, score_rows;
  variance::LikelihoodResult likelihood;
  // The pass with the gradient alone (the optimiser's; plain GARCH(1,1)
  // takes a loop of its own for it) and log L alone.
  variance::DerivativeResult gradient_only;
  std::vector<double> gradient_alone;
  variance::LikelihoodResult log_likelihood_alone;
};

PassOutputs RunPass(const ModelCase& c, const garch_oracle::Data& data) {
  ModuleModel mm;
  variance::VarianceWorkspace work;
  PrepareModule(c, data, mm, work);
  const std::size_t n = mm.parameters.size();
  PassOutputs out;
  out.gradient.assign(n, 0.0);
  out.packed.assign(n * (n + 1) / 2, 0.0);
  out.score_rows.assign(static_cast<std::size_t>(mm.row_block.count) * (n + 1), 0.0);
  out.result = variance::ComputeLikelihoodDerivatives(mm.settings, mm.parameters, mm.row_block, work,
                                                      {out.gradient, out.packed, out.score_rows});
  out.likelihood = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters, mm.row_block, work, true);
  out.gradient_alone.assign(n, 0.0);
  out.gradient_only = variance::ComputeLikelihoodDerivatives(mm.settings, mm.parameters, mm.row_block, work,
                                                             {out.gradient_alone, {}, {}});
  out.log_likelihood_alone = variance::EvaluateVarianceLogLikelihood(mm.settings, mm.parameters, mm.row_block,
                                                                     work);
  return out;
}

class OneLagLoopTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(OneLagLoopTest, PassesAgreeBitForBitWithTheGeneralLoop) {
  const ModelCase& c = GetParam();
  const garch_oracle::Data data = garch_cases::MakeSeries();
  ModelCase general = c;
  general.model.eta = {0.0};
  const PassOutputs fast = RunPass(c, data);
  const PassOutputs slow = RunPass(general, data);
  ASSERT_TRUE(fast.result.ok);
  ASSERT_TRUE(slow.result.ok);
  EXPECT_EQ(fast.result.log_likelihood, slow.result.log_likelihood);
  EXPECT_EQ(fast.result.scored_rows, slow.result.scored_rows);
  EXPECT_EQ(fast.result.score_rows_written, slow.result.score_rows_written);
  const std::size_t n = fast.gradient.size();
  ASSERT_EQ(slow.gradient.size(), n + 1);
  for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(fast.gradient[j], slow.gradient[j]) << "gradient " << j;
  // The packed lower triangle by rows: the HETERO row comes last.
  for (std::size_t k = 0; k < fast.packed.size(); ++k)
    EXPECT_EQ(fast.packed[k], slow.packed[k]) << "OPG " << k;
  for (std::int64_t r = 0; r < fast.result.score_rows_written; ++r) {
    const std::size_t at = static_cast<std::size_t>(r);
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_EQ(fast.score_rows[at * (n + 1) + j], slow.score_rows[at * (n + 2) + j])
          << "row " << r << " score " << j;
    }
    EXPECT_EQ(fast.score_rows[at * (n + 1) + n], 1.0);
  }
  // The likelihood pass and its fit statistics.
  ASSERT_TRUE(fast.likelihood.ok);
  ASSERT_TRUE(slow.likelihood.ok);
  EXPECT_EQ(fast.likelihood.log_likelihood, slow.likelihood.log_likelihood);
  const variance::FitStatistics& f = fast.likelihood.statistics;
  const variance::FitStatistics& g = slow.likelihood.statistics;
  EXPECT_EQ(f.used, g.used);
  EXPECT_EQ(f.sse, g.sse);
  EXPECT_EQ(f.mae, g.mae);
  EXPECT_EQ(f.mape, g.mape);
  EXPECT_EQ(f.skewness, g.skewness);
  EXPECT_EQ(f.kurtosis, g.kurtosis);
  // The gradient alone and log L alone: the same bits as the general loop's.
  ASSERT_TRUE(fast.gradient_only.ok);
  EXPECT_EQ(fast.gradient_only.log_likelihood, slow.result.log_likelihood);
  EXPECT_EQ(fast.gradient_only.scored_rows, slow.result.scored_rows);
  for (std::size_t j = 0; j < n; ++j)
    EXPECT_EQ(fast.gradient_alone[j], slow.gradient[j]) << "gradient alone " << j;
  ASSERT_TRUE(fast.log_likelihood_alone.ok);
  EXPECT_EQ(fast.log_likelihood_alone.log_likelihood, slow.likelihood.log_likelihood);
}

INSTANTIATE_TEST_SUITE_P(CommonModels, OneLagLoopTest, ::testing::ValuesIn(OneLagCases()),
                         garch_cases::CaseName);

}  // namespace
}  // namespace kestrel
