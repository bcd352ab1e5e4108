// The LR and LM tests of a TEST hypothesis on a regression coefficient
// after a HETERO fit (LINK=EXP), on the default path (the host's engine
// through the bridge) and on the module's own optimiser. Oracles written
// here:
//  - LR: the restricted model fitted on its own with the restriction
//    substituted (b_1 = c: y - c x_1 regressed on the other columns, the
//    same variance model) gives log L_r; LR = 2 (log L_u - log L_r).
//  - LM: the score and the outer product of the per-row scores of the
//    test's own likelihood (hetero_oracle.h, central differences) at the
//    restricted estimates: LM = s' J^-1 s (LAPACK dposv).
//  - p-values: Boost.Math's chi-square distribution.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/bridge_step.h"
#include "tests/variance/hetero_oracle.h"
#include "variance/engine_bridge_solver.h"
#include "variance/hetero_estimation.h"
#include "variance/hetero_hypothesis_statistics.h"

extern "C" {
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, int* info);
}

namespace kestrel::hetero_hypothesis_statistics_test {
namespace {

namespace ho = hetero_oracle;

constexpr std::int64_t kHeteroTestRows = 800;
constexpr std::uint32_t kHeteroTestSeed = 3939;

double HeteroChiSquareTail(double x, int df) {
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x));
}

double HeteroTestClock() { return 0.0; }

// A HETERO fit's request over the data (the rows and the least-squares
// start kept here).
struct HeteroProblem {
  ho::Data data;
  std::vector<double> module_rows;
  estimation_test::LeastSquaresAnswer ols;
  variance::HeteroEstimationRequest request;
};

void PrepareProblem(HeteroProblem& p) {
  p.module_rows = p.data.values;
  for (double& v : p.module_rows)
    if (std::isnan(v)) v = MissingValue();
  estimation_test::Design d;
  d.columns = p.data.k;
  for (std::int64_t t = 0; t < p.data.Count(); ++t) {
    if (!ho::RowComplete(p.data, t)) continue;
    const double* row = p.data.Row(t);
    d.x.insert(d.x.end(), row, row + p.data.k);
    d.y.push_back(row[p.data.k]);
    ++d.rows;
  }
  p.ols = estimation_test::SolveLeastSquares(d);
  variance::HeteroEstimationRequest& r = p.request;
  r.settings.regression_count = p.data.k;
  r.settings.hetero_count = p.data.m;
  r.settings.link = variance::HeteroLink::kExp;
  r.rows = {p.module_rows.data(), p.data.Count(), p.data.k + 1 + p.data.m};
  r.start = p.ols.b;
  r.ols_sse = p.ols.sse;
  r.ols_used = d.rows;
  r.converge = 1e-10;
  r.max_iterations = 500;
  r.missing = MissingValue();
  r.printing = false;
  r.clock = &HeteroTestClock;
}

// The data with b_1 = c substituted: rows (1, x2, y - c x1, z1, z2).
ho::Data Substituted(const ho::Data& full, double c) {
  ho::Data out;
  out.k = full.k - 1;
  out.m = full.m;
  for (std::int64_t t = 0; t < full.Count(); ++t) {
    const double* row = full.Row(t);
    out.values.insert(out.values.end(), {row[0], row[2], row[3] - c * row[1], row[4], row[5]});
  }
  return out;
}

class HeteroLikelihoodTestStatistics : public ::testing::TestWithParam<bool> {
 protected:
  testing_support::BridgeStep step_;
};

// Hypotheses b_x1 = 0 (false: the data have 0.5) and b_x1 = 0.5.
TEST_P(HeteroLikelihoodTestStatistics, MatchTheSubstitutedFitAndTheScoreFormula) {
  ASSERT_TRUE(step_.loaded());
  const bool default_path = GetParam();
  HeteroProblem problem;
  problem.data = ho::HeteroscedasticData(kHeteroTestRows, 1.2, 0.0, kHeteroTestSeed, 97);
  PrepareProblem(problem);
  variance::EngineBridgeSettings settings;
  settings.bridge = step_.bridge();
  settings.model_converge = 1e-8;
  variance::EngineBridgeSolver solver(settings);
  if (default_path) problem.request.engine = &solver;
  const variance::HeteroEstimationResult unrestricted = variance::EstimateHetero(problem.request);
  ASSERT_EQ(unrestricted.status, kestrel::variance::DriverStatus::kEstimatesStand);
  const ho::Model model{ho::Link::kExp, false, false, 0};

  for (const double value : {0.0, 0.5}) {
    SCOPED_TRACE(value);
    std::vector<double> coefficients(unrestricted.estimates.size(), 0.0);
    coefficients[1] = 1.0;  // x1
    const variance::RestrictionRelation equation{coefficients, variance::RelationKind::kEqual, value};
    const variance::LikelihoodTests tests = variance::ComputeHeteroLikelihoodTests(
        problem.request, unrestricted.log_likelihood, {&equation, 1});
    ASSERT_EQ(tests.status, kestrel::variance::DriverStatus::kEstimatesStand);
    ASSERT_TRUE(tests.equations_held);
    EXPECT_EQ(tests.df, 1);
    EXPECT_NEAR(tests.restricted_estimates[1], value, 1e-12);

    HeteroProblem substituted;
    substituted.data = Substituted(problem.data, value);
    PrepareProblem(substituted);
    if (default_path) substituted.request.engine = &solver;
    const variance::HeteroEstimationResult fit = variance::EstimateHetero(substituted.request);
    ASSERT_EQ(fit.status, kestrel::variance::DriverStatus::kEstimatesStand);
    const double lr = 2 * (unrestricted.log_likelihood - fit.log_likelihood);
    EXPECT_NEAR(tests.lr, lr, 1e-6 * std::max(1.0, lr));
    EXPECT_NEAR(tests.lr_p, HeteroChiSquareTail(tests.lr, 1), 1e-10);

    // The restricted estimates are the substituted fit's.
    std::vector<double> x = fit.estimates;
    x.insert(x.begin() + 1, value);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(tests.restricted_estimates[i], x[i], 1e-4) << i;

    // LM = s' J^-1 s from the oracle's scores at the restricted estimates.
    const std::vector<double> s = ho::CentralGradient(model, problem.data, tests.restricted_estimates);
    const std::vector<double> packed = ho::OuterProduct(model, problem.data, tests.restricted_estimates);
    const int n = static_cast<int>(s.size());
    std::vector<double> j(static_cast<std::size_t>(n * n));
    std::size_t at = 0;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c)
        j[static_cast<std::size_t>(r * n + c)] = j[static_cast<std::size_t>(c * n + r)] = packed[at++];
    std::vector<double> solved = s;
    int one = 1, info = 0;
    dposv_("L", &n, &one, j.data(), &n, solved.data(), &n, &info);
    ASSERT_EQ(info, 0);
    double lm = 0;
    for (int i = 0; i < n; ++i) lm += s[static_cast<std::size_t>(i)] * solved[static_cast<std::size_t>(i)];
    EXPECT_NEAR(tests.lm, lm, 1e-3 * std::max(1.0, lm));
    EXPECT_NEAR(tests.lm_p, HeteroChiSquareTail(tests.lm, 1), 1e-10);
    if (value == 0.0) {
      EXPECT_LT(tests.lr_p, 1e-6);
      EXPECT_LT(tests.lm_p, 1e-6);
    } else {
      EXPECT_GT(tests.lr_p, 1e-3);
    }
  }
}

std::string HeteroPathName(const ::testing::TestParamInfo<bool>& path_info) {
  return path_info.param ? std::string("DefaultPath") : std::string("OwnOptimizer");
}

INSTANTIATE_TEST_SUITE_P(Paths, HeteroLikelihoodTestStatistics, ::testing::Values(true, false),
                         HeteroPathName);

}  // namespace
}  // namespace kestrel::hetero_hypothesis_statistics_test
