// HETERO estimation checked independently: the estimates by optimality
// under the oracle's log-likelihood (hetero_oracle.h: central-difference
// gradient, the signs of the multipliers at active bounds, no better point
// nearby), the Lagrange-multiplier test against g' S^-1 g formed here from
// the oracle's scores with LAPACK, and the COVEST=OP, HESSIAN and QML
// covariances against LAPACK inverses of the oracle's outer product and
// difference Hessian.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/bridge_step.h"
#include "tests/support/pattern_search.h"
#include "tests/variance/both_paths.h"
#include "tests/variance/fit_findings.h"
#include "tests/variance/fixed_answer_engine.h"
#include "tests/variance/hetero_module_rows.h"
#include "tests/variance/hetero_oracle.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_covariance_step.h"
#include "variance/hetero_estimation.h"
#include "variance/hetero_likelihood.h"
#include "variance/hetero_likelihood_model.h"

namespace kestrel::hetero_estimation_test {
namespace {

namespace ho = hetero_oracle;
using variance::HeteroCoefficients;
using variance::HeteroLink;
using variance::HeteroScale;

using ho::ModuleRows;
using ho::ModuleRowsOf;

// Least squares on the complete rows (LAPACK dgels).
estimation_test::LeastSquaresAnswer OlsOf(const ho::Data& data, std::int64_t& used) {
  estimation_test::Design d;
  d.columns = data.k;
  for (std::int64_t t = 0; t < data.Count(); ++t) {
    if (!ho::RowComplete(data, t)) continue;
    const double* row = data.Row(t);
    d.x.insert(d.x.end(), row, row + data.k);
    d.y.push_back(row[data.k]);
    ++d.rows;
  }
  used = d.rows;
  return estimation_test::SolveLeastSquares(d);
}

// The inverse of a packed symmetric positive definite matrix (LAPACK
// dsyev), packed.
std::vector<double> InversePacked(const std::vector<double>& packed, int n) {
  const std::vector<double> full = estimation_test::InverseOfPackedOracle(packed, n);
  std::vector<double> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) out.push_back(full[static_cast<std::size_t>(i * n + j)]);
  return out;
}

// No host here to read its clock.
double NoHostClock() { return 0.0; }

struct HeteroFit {
  ho::Data data;
  ModuleRows rows;
  estimation_test::LeastSquaresAnswer ols;
  std::int64_t used = 0;
  variance::HeteroEstimationRequest request;
  ho::Model model;
};

void Prepare(HeteroFit& s, ho::Link link, HeteroCoefficients coef = HeteroCoefficients::kUnrestricted) {
  s.rows = ModuleRowsOf(s.data);
  s.ols = OlsOf(s.data, s.used);
  s.request.settings.regression_count = s.data.k;
  s.request.settings.hetero_count = s.data.m;
  s.request.settings.link = static_cast<HeteroLink>(static_cast<int>(link));
  s.request.rows = s.rows.rows;
  s.request.start = s.ols.b;
  s.request.ols_sse = s.ols.sse;
  s.request.ols_used = s.used;
  s.request.coefficients = coef;
  s.request.converge = 1e-10;
  s.request.missing = MissingValue();
  s.request.printing = false;
  s.request.clock = &NoHostClock;
  s.model = ho::Model{link, false, false, 0};
}

// Optimality of the estimates under the oracle: at a free parameter the
// gradient of log L vanishes (relative to the curvature scale sqrt(n)); at
// an active lower bound it is at most 0 (the multiplier of the minimised
// -log L is nonnegative), at an upper bound at least 0; and no feasible
// point within a small step along each coordinate and along random
// directions has a larger log-likelihood.
void ExpectOptimal(const HeteroFit& s, const std::vector<double>& x, const std::vector<double>& lower,
                   const std::vector<double>& upper) {
  const ho::Answer at = ho::LogLikelihood(s.model, s.data, x);
  ASSERT_TRUE(at.ok);
  const std::vector<double> g = ho::CentralGradient(s.model, s.data, x);
  const double scale = std::sqrt(static_cast<double>(at.n));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool at_lower = !lower.empty() && std::abs(x[i] - lower[i]) < 1e-9;
    const bool at_upper = !upper.empty() && std::abs(x[i] - upper[i]) < 1e-9;
    if (at_lower && at_upper) continue;
    if (at_lower) {
      EXPECT_LT(g[i], 1e-6 * scale) << "parameter " << i << " at its lower bound";
    } else if (at_upper) {
      EXPECT_GT(g[i], -1e-6 * scale) << "parameter " << i << " at its upper bound";
    } else {
      EXPECT_NEAR(g[i], 0.0, 1e-4 * scale) << "parameter " << i;
    }
  }
  const auto feasible = [&](const std::vector<double>& y) {
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (!lower.empty() && y[i] < lower[i]) return false;
      if (!upper.empty() && y[i] > upper[i]) return false;
    }
    return true;
  };
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> y = x;
    if (trial < static_cast<int>(2 * x.size())) {
      y[static_cast<std::size_t>(trial / 2)] += (trial % 2 == 0 ? 1e-3 : -1e-3);
    } else {
      for (double& v : y) v += 1e-3 * normal(random);
    }
    if (!feasible(y)) continue;
    const ho::Answer near = ho::LogLikelihood(s.model, s.data, y);
    if (!near.ok) continue;
    EXPECT_LE(near.ll, at.ll + 1e-9 * std::abs(at.ll)) << "trial " << trial;
  }
}

struct LinkCase {
  std::string name;
  ho::Link link;
  HeteroCoefficients coef;
  double g1, g2;              // the true eta of the data
  bool trust_region = false;  // TRUST: the trust-region technique on both paths
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

std::string LinkCaseName(const ::testing::TestParamInfo<LinkCase>& test_case) { return test_case.param.name; }

// The links the tests fit, each with the true eta of its data.
const LinkCase kExpLink{"Exp", ho::Link::kExp, HeteroCoefficients::kUnrestricted, 1.2, -0.8};
const LinkCase kSquareLink{"Square", ho::Link::kSquare, HeteroCoefficients::kUnrestricted, 0.6, 0.3};
const LinkCase kLinearLink{"Linear", ho::Link::kLinear, HeteroCoefficients::kUnrestricted, 0.6, 0.3};
const LinkCase kExpNonnegative{"ExpNonnegative", ho::Link::kExp, HeteroCoefficients::kNonnegative, 1.2, -0.8};
const LinkCase kLinearNonnegative{"LinearNonnegative", ho::Link::kLinear, HeteroCoefficients::kNonnegative,
                                  1.2, -0.8};

// The case under another name, with TRUST on both paths where asked.
LinkCase Named(LinkCase c, const char* name, bool trust_region = false) {
  c.name = name;
  c.trust_region = trust_region;
  return c;
}

// The bounds of the case's n parameters: under COEF=NONNEG eta_1, eta_2 >= 0;
// otherwise none (both empty).
std::pair<std::vector<double>, std::vector<double>> BoundsOf(const LinkCase& c, std::size_t n) {
  std::vector<double> lower, upper;
  if (c.coef == HeteroCoefficients::kNonnegative) {
    lower.assign(n, -1e300);
    upper.assign(n, 1e300);
    lower[4] = lower[5] = 0.0;
  }
  return {lower, upper};
}

class HeteroOptimumTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(HeteroOptimumTest, EstimatesAreOptimalUnderTheOracle) {
  const LinkCase& c = GetParam();
  HeteroFit s;
  s.data = ho::HeteroscedasticData(400, c.g1, c.g2, 99, 11);
  Prepare(s, c.link, c.coef);
  const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand)
      << static_cast<int>(r.status_text.value_or(OutestStatus::kFailed));
  ASSERT_TRUE(r.estimates_stand);
  EXPECT_EQ(r.status_text, OutestStatus::kConverged);
  const std::size_t n = r.estimates.size();
  ASSERT_EQ(n, 6u);
  const auto [lower, upper] = BoundsOf(c, n);
  if (c.coef == HeteroCoefficients::kNonnegative) {
    // eta_2 < 0 in the data: the bound holds it at 0 with a positive
    // multiplier.
    EXPECT_EQ(r.estimates[5], 0.0);
    EXPECT_EQ(r.active_count, 1);
  }
  ExpectOptimal(s, r.estimates, lower, upper);
  // The log-likelihood, its statistics and the criteria are the oracle's.
  const ho::Answer want = ho::LogLikelihood(s.model, s.data, r.estimates);
  EXPECT_NEAR(r.log_likelihood, want.ll, 1e-10 * std::abs(want.ll));
  EXPECT_EQ(r.statistics.used, want.n);
  EXPECT_NEAR(r.statistics.sse, want.sse, 1e-10 * want.sse);
  const double p = static_cast<double>(r.df_parameters);
  EXPECT_EQ(r.df_parameters, static_cast<int>(n) - r.active_count);
  EXPECT_NEAR(r.criteria.aic, -2 * want.ll + 2 * p, 1e-9 * std::abs(want.ll));
  EXPECT_NEAR(r.criteria.sbc, -2 * want.ll + p * std::log(static_cast<double>(want.n)),
              1e-9 * std::abs(want.ll));
  EXPECT_NEAR(r.criteria.hqc, -2 * want.ll + 2 * p * std::log(std::log(static_cast<double>(want.n))),
              1e-9 * std::abs(want.ll));
}

INSTANTIATE_TEST_SUITE_P(Links, HeteroOptimumTest,
                         ::testing::Values(kExpLink, kSquareLink, kLinearLink,
                                           Named(kExpNonnegative, "ExpNonnegativeAtBound"),
                                           Named(kLinearNonnegative, "LinearNonnegativeAtBound")),
                         LinkCaseName);

// The default path (the host's engine through the bridge) against the
// module's own optimiser on the same HETERO models: both reach the same
// maximum (log L to 1e-8 relative, the estimates to 1e-5 relative to
// max(|x|, 1)), the engine never stops at a worse point, and its estimates
// are optimal under the oracle, a coefficient on its bound included.
// The data with the response times `scale`.
ho::Data ScaledResponse(ho::Data data, double scale) {
  const std::size_t width = static_cast<std::size_t>(data.k + 1 + data.m);
  for (std::size_t at = static_cast<std::size_t>(data.k); at < data.values.size(); at += width)
    data.values[at] *= scale;
  return data;
}

// `fit` prepared over `data` for the case at CONVERGE=1e-8 and run on one
// path: the host's engine through the bridge, or the module's own optimiser.
variance::HeteroEstimationResult FitOnPath(HeteroFit& fit, const ho::Data& data, const LinkCase& c,
                                           testing_support::BridgeStep& step, bool engine) {
  fit.data = data;
  Prepare(fit, c.link, c.coef);
  fit.request.converge = 1e-8;
  variance::EngineBridgeSolver solver(variance_test::BridgeSettings(step, 1e-8));
  if (engine) fit.request.engine = &solver;
  return variance_test::EstimateHeteroReporting(fit.request);
}

variance::GarchTechnique TechniqueOf(bool trust_region) {
  return trust_region ? variance::GarchTechnique::kTrustRegion : variance::GarchTechnique::kQuasiNewton;
}

class HeteroBridgeParity : public variance_test::BridgeStepTest<LinkCase> {};

TEST_P(HeteroBridgeParity, EngineAndOwnOptimiserAgree) {
  const LinkCase& c = GetParam();
  HeteroFit own_fit;
  own_fit.data = ho::HeteroscedasticData(400, c.g1, c.g2, 99, 11);
  Prepare(own_fit, c.link, c.coef);
  own_fit.request.technique = TechniqueOf(c.trust_region);
  const variance::HeteroEstimationResult own = variance_test::EstimateHeteroReporting(own_fit.request);
  ASSERT_EQ(own.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(own.estimates_stand);

  HeteroFit bridge_fit;
  bridge_fit.data = own_fit.data;
  Prepare(bridge_fit, c.link, c.coef);
  bridge_fit.request.technique = TechniqueOf(c.trust_region);
  variance::EngineBridgeSettings settings = variance_test::BridgeSettings(step_, 1e-8);
  settings.garch_trust_region = c.trust_region;
  variance::EngineBridgeSolver solver(settings);
  bridge_fit.request.engine = &solver;
  const variance::HeteroEstimationResult bridged = variance_test::EstimateHeteroReporting(bridge_fit.request);
  ASSERT_NO_FATAL_FAILURE(variance_test::ExpectBridgedRunConverged(bridged, solver));

  double largest = 0;
  variance_test::ExpectOneMaximum(bridged, own, 1e-5, largest);
  if (HasFatalFailure()) return;

  const std::size_t n = bridged.estimates.size();
  const auto [lower, upper] = BoundsOf(c, n);
  if (c.coef == HeteroCoefficients::kNonnegative) {
    EXPECT_EQ(bridged.estimates[5], 0.0);
  }
  ExpectOptimal(bridge_fit, bridged.estimates, lower, upper);
  // The own optimiser's estimates are optimal too, whatever its status says
  // (a stop on its own tests at a point where f no longer changes reports
  // "questionable").
  ExpectOptimal(own_fit, own.estimates, lower, upper);
  EXPECT_EQ(bridged.active_count, own.active_count);
  EXPECT_TRUE(bridged.covariance_computed);
  // The log-likelihood reported is the oracle's at the engine's estimates.
  const ho::Answer want = ho::LogLikelihood(bridge_fit.model, bridge_fit.data, bridged.estimates);
  EXPECT_NEAR(bridged.log_likelihood, want.ll, 1e-10 * std::abs(want.ll));
}

INSTANTIATE_TEST_SUITE_P(Links, HeteroBridgeParity,
                         ::testing::Values(kExpLink, kSquareLink, kLinearLink,
                                           Named(kLinearNonnegative, "LinearNonnegativeAtBound"),
                                           Named(kExpLink, "ExpTrustRegion", true),
                                           Named(kLinearNonnegative, "LinearNonnegativeTrustRegion", true)),
                         LinkCaseName);

// The LM statistic is g' S^-1 g at the least-squares b, sigma^2 = SSE / N
// and eta = 0, with g and S the oracle's; its p-value the chi-square upper
// tail on 2 degrees of freedom. The heteroscedastic data reject at 1%, the
// homoscedastic ones do not.
TEST(HeteroLagrangeTest, StatisticAgainstItsFormula) {
  struct Data {
    const char* name;
    double g1, g2;
    bool rejects;
  } cases[] = {{"heteroscedastic", 1.2, -0.8, true}, {"homoscedastic", 0.0, 0.0, false}};
  for (const Data& c : cases) {
    SCOPED_TRACE(c.name);
    HeteroFit s;
    s.data = ho::HeteroscedasticData(300, c.g1, c.g2, 4242, 13);
    Prepare(s, ho::Link::kExp);
    s.request.lagrange_test = true;
    const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
    ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
    std::vector<double> theta = s.ols.b;
    theta.push_back(std::sqrt(s.ols.sse / static_cast<double>(s.used)));
    theta.push_back(0.0);
    theta.push_back(0.0);
    const std::vector<double> g = ho::CentralGradient(s.model, s.data, theta);
    const std::vector<double> inverse = InversePacked(ho::OuterProduct(s.model, s.data, theta), 6);
    double lm = 0;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) lm += g[i] * inverse[static_cast<std::size_t>(PackedIndex(i, j))] * g[j];
    EXPECT_NEAR(r.lm_statistic, lm, 1e-5 * lm + 1e-8);
    EXPECT_EQ(r.lm_df, 2);
    // The p-value from Boost-independent ground: chi-square(2) has the
    // closed-form upper tail exp(-x/2).
    EXPECT_NEAR(r.lm_p_value, std::exp(-lm / 2), 1e-6 * std::exp(-lm / 2) + 1e-12);
    EXPECT_EQ(r.lm_p_value < 0.01, c.rejects) << "LM " << r.lm_statistic;
  }
}

// LM <= 0 (here: no HETERO variable moves the score) has no p-value; nor
// has a model whose every HETERO value is held as dependent.
TEST(HeteroLagrangeTest, NonPositiveStatisticHasMissingPValue) {
  HeteroFit s;
  s.data = ho::HeteroscedasticData(50, 0.0, 0.0, 5);
  // z1 and z2 set to 0 on every row: the scores of eta vanish, LM = 0.
  for (std::int64_t t = 0; t < s.data.Count(); ++t) {
    double* row = s.data.values.data() + t * 6;
    row[4] = 0.0;
    row[5] = 0.0;
  }
  Prepare(s, ho::Link::kExp);
  s.request.lagrange_test = true;
  std::vector<double> theta = s.ols.b;
  theta.push_back(std::sqrt(s.ols.sse / static_cast<double>(s.used)));
  theta.push_back(0.0);
  theta.push_back(0.0);
  const double lm = variance::HeteroLagrangeStatistic(s.request.settings, theta, s.rows.rows, 1e-12,
                                                      MissingValue());
  EXPECT_LE(lm, 1e-20);
  const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
  EXPECT_EQ(r.dependent_values, (std::vector<int>{0, 1}));
  EXPECT_EQ(r.lm_df, 0);
  EXPECT_TRUE(IsMissingValue(r.lm_statistic));
  EXPECT_TRUE(IsMissingValue(r.lm_p_value));
}

// COVEST=OP, HESSIAN and QML against S^-1, H^-1 and H^-1 S H^-1 from the
// oracle's outer product S and difference Hessian H at the estimates.
TEST(HeteroCovarianceTest, OuterProductHessianAndQuasiLikelihood) {
  HeteroFit s;
  s.data = ho::HeteroscedasticData(400, 1.0, -0.5, 31);
  Prepare(s, ho::Link::kExp);
  const int n = 6;
  for (const std::int32_t covest : {variance::covest_code::kOuterProduct, variance::covest_code::kHessian,
                                    variance::covest_code::kQuasiLikelihood}) {
    SCOPED_TRACE(covest);
    s.request.covariance.covest_code = covest;
    const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
    ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
    ASSERT_TRUE(r.covariance_computed);
    const std::vector<double> opg = ho::OuterProduct(s.model, s.data, r.estimates);
    const std::vector<double> hessian = ho::NegativeHessian(s.model, s.data, r.estimates);
    std::vector<double> want;
    if (covest == variance::covest_code::kOuterProduct) {
      want = InversePacked(opg, n);
    } else if (covest == variance::covest_code::kHessian) {
      want = InversePacked(hessian, n);
    } else {
      const std::vector<double> hi = InversePacked(hessian, n);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
          double sum = 0;
          for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
              sum += hi[static_cast<std::size_t>(PackedIndex(i, a))] *
                     opg[static_cast<std::size_t>(PackedIndex(a, b))] *
                     hi[static_cast<std::size_t>(PackedIndex(b, j))];
          want.push_back(sum);
        }
      }
    }
    ASSERT_EQ(r.covariance.size(), want.size());
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        const std::size_t p = static_cast<std::size_t>(PackedIndex(i, j));
        const double scale = std::sqrt(want[static_cast<std::size_t>(PackedIndex(i, i))] *
                                       want[static_cast<std::size_t>(PackedIndex(j, j))]);
        EXPECT_NEAR(r.covariance[p], want[p], 1e-4 * scale) << i << "," << j;
      }
    }
  }
}

// The fit forms the covariance's outer products in the read of the rows that
// gives the final log L and statistics: what it reports must be, to the bit,
// what the separate passes give at its estimates (the final evaluation, and
// the covariance from a derivative pass of its own), for each COVEST=, with
// rows missing, under each link.
struct AtEstimatesCase {
  const char* name;
  ho::Link link;
  std::int32_t covest;
  int missing_every;
};

void PrintTo(const AtEstimatesCase& c, std::ostream* os) { *os << c.name; }

std::string AtEstimatesName(const ::testing::TestParamInfo<AtEstimatesCase>& param) {
  return param.param.name;
}

class HeteroAtEstimatesTest : public ::testing::TestWithParam<AtEstimatesCase> {};

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST_P(HeteroAtEstimatesTest, FinalValuesAreThoseOfTheSeparatePasses) {
  const AtEstimatesCase& c = GetParam();
  HeteroFit s;
  s.data = ho::HeteroscedasticData(900, 0.8, -0.5, 47, c.missing_every);
  Prepare(s, c.link);
  s.request.covariance.covest_code = c.covest;
  const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(r.covariance_computed);
  ASSERT_EQ(r.active_count, 0);

  const variance::HeteroModelSettings settings = variance::HeteroSettingsForFit(s.request);
  const variance::HeteroLikelihoodResult final_pass = variance::EvaluateHeteroLikelihood(
      settings, r.estimates, s.request.rows, true);
  ASSERT_TRUE(final_pass.ok);
  EXPECT_EQ(Bits(r.log_likelihood), Bits(final_pass.log_likelihood));
  EXPECT_EQ(r.statistics.used, final_pass.statistics.used);
  EXPECT_EQ(Bits(r.statistics.sse), Bits(final_pass.statistics.sse));
  EXPECT_EQ(Bits(r.statistics.mae), Bits(final_pass.statistics.mae));
  EXPECT_EQ(Bits(r.statistics.mape), Bits(final_pass.statistics.mape));
  EXPECT_EQ(Bits(r.statistics.skewness), Bits(final_pass.statistics.skewness));
  EXPECT_EQ(Bits(r.statistics.kurtosis), Bits(final_pass.statistics.kurtosis));

  // A model that has made no final evaluation forms its covariance by its
  // own derivative pass.
  variance::HeteroLikelihoodModel fresh(settings, s.request.rows);
  const variance::NonlinearCovariance separate = variance::ComputeHeteroCovariance(
      fresh, variance::CovarianceInputOf(s.request, r.estimates, {}, 0), s.request.missing);
  ASSERT_EQ(r.covariance.size(), separate.covariance.size());
  for (std::size_t p = 0; p < separate.covariance.size(); ++p)
    EXPECT_EQ(Bits(r.covariance[p]), Bits(separate.covariance[p])) << "element " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Covest, HeteroAtEstimatesTest,
    ::testing::Values(
        AtEstimatesCase{"ExpOuterProduct", ho::Link::kExp, variance::covest_code::kOuterProduct, 0},
        AtEstimatesCase{"ExpOuterProductMissingRows", ho::Link::kExp, variance::covest_code::kOuterProduct,
                        7},
        AtEstimatesCase{"ExpHessian", ho::Link::kExp, variance::covest_code::kHessian, 11},
        AtEstimatesCase{"ExpQuasiLikelihood", ho::Link::kExp, variance::covest_code::kQuasiLikelihood, 0},
        AtEstimatesCase{"SquareOuterProduct", ho::Link::kSquare, variance::covest_code::kOuterProduct, 9},
        AtEstimatesCase{"LinearOuterProduct", ho::Link::kLinear, variance::covest_code::kOuterProduct, 0}),
    AtEstimatesName);

// STD=UNIT holds sigma at 1 and COEF=UNIT every eta at 1; COEF=ZERO at 0.
TEST(HeteroBoundsTest, FixedScaleAndCoefficients) {
  struct Case {
    const char* name;
    HeteroScale scale;
    HeteroCoefficients coef;
    double sigma, eta;  // NaN: free
  } cases[] = {
      {"StdUnit", HeteroScale::kUnit, HeteroCoefficients::kUnrestricted, 1.0, ho::kNaN},
      {"CoefUnit", HeteroScale::kUnrestricted, HeteroCoefficients::kUnit, ho::kNaN, 1.0},
      {"CoefZero", HeteroScale::kUnrestricted, HeteroCoefficients::kZero, ho::kNaN, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeteroFit s;
    s.data = ho::HeteroscedasticData(300, 0.9, 0.4, 77);
    Prepare(s, ho::Link::kExp, c.coef);
    s.request.scale = c.scale;
    const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
    ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
    std::vector<double> lower(6, -1e300), upper(6, 1e300);
    if (!std::isnan(c.sigma)) {
      EXPECT_EQ(r.estimates[3], c.sigma);
      lower[3] = upper[3] = c.sigma;
    }
    if (!std::isnan(c.eta)) {
      EXPECT_EQ(r.estimates[4], c.eta);
      EXPECT_EQ(r.estimates[5], c.eta);
      lower[4] = upper[4] = lower[5] = upper[5] = c.eta;
    }
    ExpectOptimal(s, r.estimates, lower, upper);
  }
}

// A RESTRICT relation on the regression coefficients, b1 + b2 = 0.5: it
// holds at the estimates, and the projected gradient (on the null space
// of the row) vanishes.
TEST(HeteroBoundsTest, RestrictionOnRegressionCoefficients) {
  HeteroFit s;
  s.data = ho::HeteroscedasticData(300, 0.9, -0.4, 12);
  Prepare(s, ho::Link::kExp);
  const std::vector<double> row{0.0, 1.0, 1.0, 0.0, 0.0, 0.0};
  const variance::RestrictionRelation relation{row, variance::RelationKind::kEqual, 0.5};
  s.request.restrictions = std::span<const variance::RestrictionRelation>(&relation, 1);
  const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_NEAR(r.estimates[1] + r.estimates[2], 0.5, 1e-10);
  const std::vector<double> g = ho::CentralGradient(s.model, s.data, r.estimates);
  // Null space of (0 1 1 0 0 0): every axis but b1, b2, and b1 - b2.
  const double scale = std::sqrt(static_cast<double>(s.used));
  for (const int i : {0, 3, 4, 5}) EXPECT_NEAR(g[static_cast<std::size_t>(i)], 0.0, 1e-4 * scale) << i;
  EXPECT_NEAR(g[1] - g[2], 0.0, 1e-4 * scale);
  EXPECT_EQ(r.active_count, 1);
  EXPECT_EQ(r.df_parameters, 5);
}

// The fit does not depend on the units of the response: y times 1e6 gives
// b and sigma times 1e6 and the same eta, each an optimum of its own data.
TEST(HeteroUnitsTest, RescaledResponseGivesRescaledEstimates) {
  constexpr double kUnit = 1e6;
  HeteroFit plain;
  plain.data = ho::HeteroscedasticData(300, 1.0, -0.6, 8);
  HeteroFit scaled;
  scaled.data = plain.data;
  for (std::int64_t t = 0; t < scaled.data.Count(); ++t)
    scaled.data.values[static_cast<std::size_t>(t * 6 + 3)] *= kUnit;
  Prepare(plain, ho::Link::kExp);
  Prepare(scaled, ho::Link::kExp);
  const variance::HeteroEstimationResult a = variance_test::EstimateHeteroReporting(plain.request);
  const variance::HeteroEstimationResult b = variance_test::EstimateHeteroReporting(scaled.request);
  ASSERT_EQ(a.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_EQ(b.status, kestrel::variance::DriverStatus::kEstimatesStand);
  for (std::size_t i = 0; i < 6; ++i) {
    const double unit = i < 4 ? kUnit : 1.0;
    EXPECT_NEAR(b.estimates[i] / unit, a.estimates[i], 1e-5 * (std::abs(a.estimates[i]) + 0.1)) << i;
  }
  ExpectOptimal(scaled, b.estimates, {}, {});
}

// A HETERO value the data cannot tell from the constant (or from the
// constant and the values before it) has its coefficient held at 0 and is
// listed; the rest of the model is an optimum with that coefficient fixed.
// XBETA without a mean ends the model before the run.
TEST(HeteroModelChecks, DependentValuesAreHeldAtZeroAndXbetaNeedsAMean) {
  struct Case {
    const char* name;
    bool constant;  // z2 = 2.5, else z2 = 2 - 3 z1
    ho::Link link;
  } cases[] = {{"constant HETERO variable", true, ho::Link::kExp},
               {"collinear with the constant and the value before", false, ho::Link::kLinear}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeteroFit s;
    s.data = ho::HeteroscedasticData(200, 0.5, 0.0, 3);
    for (std::int64_t t = 0; t < s.data.Count(); ++t) {
      double* row = s.data.values.data() + t * 6;
      row[5] = c.constant ? 2.5 : 2.0 - 3.0 * row[4];
    }
    Prepare(s, c.link);
    s.request.lagrange_test = true;
    const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
    ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
    EXPECT_EQ(r.dependent_values, std::vector<int>{1});
    EXPECT_EQ(r.estimates[5], 0.0);
    EXPECT_EQ(r.lm_df, 1);
    EXPECT_EQ(r.df_parameters, 5);
    std::vector<double> lower(6, -1e300), upper(6, 1e300);
    lower[5] = upper[5] = 0.0;
    ExpectOptimal(s, r.estimates, lower, upper);
  }
  {
    SCOPED_TRACE("XBETA without a mean");
    HeteroFit s;
    s.data.k = 0;
    s.data.m = 0;
    s.data.values = {1.0, 2.0, 0.5, 1.5};
    s.rows = ModuleRowsOf(s.data);
    s.request.settings.regression_count = 0;
    s.request.settings.xbeta = true;
    s.request.rows = s.rows.rows;
    s.request.ols_sse = 2.0;
    s.request.ols_used = 4;
    s.request.clock = &NoHostClock;
    const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
    EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kModelEnded);
    EXPECT_EQ(r.check, variance::HeteroModelCheck::kXbetaWithoutMean);
  }
}

// A linear-link HETERO fit of 200 rows, the point near its least-squares
// start (sigma at the root mean squared error, eta small) where a stand-in
// engine stops, and the messages the fit reports. Not copied: the request's
// findings receiver points at this object.
struct StoppedHeteroFit {
  HeteroFit s;
  std::vector<double> stop;
  ho::Answer at;
  std::vector<ReportedMessage> messages;

  StoppedHeteroFit() {
    s.data = ho::HeteroscedasticData(200, 0.6, 0.3, 99, 11);
    Prepare(s, ho::Link::kLinear);
    stop = s.ols.b;
    stop.insert(stop.end(), {std::sqrt(s.ols.mse), 0.1, 0.1});
    at = ho::LogLikelihood(s.model, s.data, stop);
    s.request.preparation_findings = variance_test::SinkReceiver(
        [this](const ReportedMessage& m) { messages.push_back(m); });
  }
  StoppedHeteroFit(const StoppedHeteroFit&) = delete;
  StoppedHeteroFit& operator=(const StoppedHeteroFit&) = delete;

  bool Reported(int number) const {
    return std::any_of(messages.begin(), messages.end(),
                       [number](const ReportedMessage& m) { return m.group == 328 && m.number == number; });
  }
};

// The final evaluation and the end that stands, over the stopped fit.
class HeteroFinalEvaluation : public ::testing::Test, protected StoppedHeteroFit {};

TEST_F(HeteroFinalEvaluation, AFailedFinalEvaluationLeavesMinusTheObjectiveAsTheLogLikelihood) {
  // LINK=LINEAR at an eta that makes 1 + z'eta negative on some rows: the
  // final evaluation fails and the log-likelihood is minus the objective.
  HeteroFit fit;
  fit.data = ho::HeteroscedasticData(200, 0.6, 0.3, 99, 11);
  Prepare(fit, ho::Link::kLinear);
  std::vector<double> stop = fit.ols.b;
  stop.insert(stop.end(), {std::sqrt(fit.ols.mse), -1e6, -1e6});
  ASSERT_EQ(stop.size(), 6u);
  ASSERT_FALSE(ho::LogLikelihood(fit.model, fit.data, stop).ok);
  constexpr double kObjective = 987.25;
  variance_test::FixedAnswerEngine engine(stop, kObjective);
  fit.request.engine = &engine;
  const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(fit.request);
  ASSERT_TRUE(r.estimates_stand);
  EXPECT_EQ(r.log_likelihood, -kObjective);
}

TEST_F(HeteroFinalEvaluation, ACovarianceWhereTheRunStoppedShortSaysSo) {
  // The run ends questionable at the least-squares point with sigma at the
  // root mean squared error and eta small: the covariance is taken there,
  // and a warning says it is not that of a maximum. With MAXITER=1 the own
  // optimiser, run from the same start after an engine that stopped short,
  // cannot converge either, and the engine's end stands.
  ASSERT_TRUE(at.ok);
  const auto reported = [this] { return Reported(559); };
  const auto replaced_noted = [this] { return Reported(558); };
  variance_test::FixedAnswerEngine questionable(stop, -at.ll, optimizer::Termination::kNoProgress);
  s.request.engine = &questionable;
  const int default_limit = s.request.max_iterations;
  s.request.max_iterations = 1;
  const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
  ASSERT_TRUE(r.estimates_stand);
  ASSERT_TRUE(r.covariance_computed);
  EXPECT_TRUE(reported());
  EXPECT_FALSE(replaced_noted());
  ASSERT_EQ(r.estimates.size(), stop.size());
  for (std::size_t i = 0; i < stop.size(); ++i) {
    EXPECT_NEAR(r.estimates[i], stop[i], 1e-12 * std::max(std::fabs(stop[i]), 1.0)) << i;
  }
  messages.clear();
  // Within the default limits the own optimiser converges from the start
  // at a higher log-likelihood: its end replaces the engine's, with a note
  // and no warning.
  s.request.max_iterations = default_limit;
  const variance::HeteroEstimationResult replaced = variance_test::EstimateHeteroReporting(s.request);
  ASSERT_TRUE(replaced.covariance_computed);
  EXPECT_EQ(replaced.status_text, OutestStatus::kConverged);
  EXPECT_TRUE(replaced_noted());
  EXPECT_FALSE(reported());
  EXPECT_GT(replaced.log_likelihood, at.ll);
  messages.clear();
  variance_test::FixedAnswerEngine converged(stop, -at.ll);
  s.request.engine = &converged;
  ASSERT_TRUE(variance_test::EstimateHeteroReporting(s.request).covariance_computed);
  EXPECT_FALSE(reported());
}

TEST_F(HeteroFinalEvaluation, AFailedRunKeepsItsLastPointWhereTheLikelihoodIsFinite) {
  // The engine failed after it had moved to a point with a finite
  // likelihood: the point stands as the estimates, with the warning that
  // the run failed there (328/143), never the "no estimates" of 328/102.
  // Where the likelihood cannot be evaluated, nothing stands.
  ASSERT_TRUE(at.ok);
  s.request.printing = false;
  // The procedure's own optimizer, run after the failed engine run, stops
  // at two iterations short of a maximum, so the engine's end stands.
  s.request.max_iterations = 2;
  variance_test::FixedAnswerEngine failed(stop, -at.ll, optimizer::Termination::kObjectiveFailedAtSolution);
  s.request.engine = &failed;
  const variance::HeteroEstimationResult r = variance_test::EstimateHeteroReporting(s.request);
  ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_TRUE(r.ended_short);
  EXPECT_NEAR(r.log_likelihood, at.ll, 1e-8 * std::fabs(at.ll));
  EXPECT_TRUE(Reported(143));
  EXPECT_FALSE(Reported(102));

  messages.clear();
  std::vector<double> lost = stop;
  lost[lost.size() - 2] = lost[lost.size() - 1] = -1e6;
  ASSERT_FALSE(ho::LogLikelihood(s.model, s.data, lost).ok);
  variance_test::FixedAnswerEngine nowhere(lost, 987.25, optimizer::Termination::kObjectiveFailedAtSolution);
  s.request.engine = &nowhere;
  EXPECT_FALSE(variance_test::EstimateHeteroReporting(s.request).estimates_stand);
  EXPECT_TRUE(Reported(102));
}

// Responses on very different scales, on both paths at CONVERGE=1e-8: the
// response times s maps the model onto itself (the regression coefficients
// and sigma scale by s, the HETERO coefficients stay), so the maximum of
// log L falls by exactly N ln s. A fit of the scaled series that stops
// short of its maximum shows as a difference from the unscaled maximum.
class HeteroScaledResponse : public variance_test::BridgeStepTest<LinkCase> {
 protected:
  variance::HeteroEstimationResult Fit(const ho::Data& data, const LinkCase& c, bool engine) {
    HeteroFit fit;
    return FitOnPath(fit, data, c, step_, engine);
  }
};

TEST_P(HeteroScaledResponse, BothPathsReachTheMaximumAtEveryScale) {
  const LinkCase& c = GetParam();
  const ho::Data data = ho::HeteroscedasticData(400, c.g1, c.g2, 99, 11);
  for (const bool engine : {false, true}) {
    const variance::HeteroEstimationResult base = Fit(data, c, engine);
    ASSERT_TRUE(base.estimates_stand);
    EXPECT_EQ(base.status_text, OutestStatus::kConverged);
    for (const double scale : {1e-4, 1e4}) {
      const variance::HeteroEstimationResult r = Fit(ScaledResponse(data, scale), c, engine);
      const std::string where = std::string(engine ? "engine" : "own optimiser") + " at scale " +
                                std::to_string(scale);
      ASSERT_TRUE(r.estimates_stand) << where << " status " << static_cast<int>(r.status) << " check "
                                     << static_cast<int>(r.check) << " termination "
                                     << optimizer::Code(r.termination);
      EXPECT_EQ(r.status_text, OutestStatus::kConverged) << where;
      ASSERT_EQ(r.statistics.used, base.statistics.used) << where;
      const double shifted = r.log_likelihood + static_cast<double>(r.statistics.used) * std::log(scale);
      EXPECT_NEAR(shifted, base.log_likelihood, 1e-8 * std::fabs(base.log_likelihood)) << where;
      const std::size_t last = r.estimates.size() - 1;
      EXPECT_NEAR(r.estimates[last], base.estimates[last],
                  1e-4 * std::max(1.0, std::fabs(base.estimates[last])))
          << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, HeteroScaledResponse, ::testing::Values(kExpLink, kSquareLink, kLinearLink),
                         LinkCaseName);

// The HETERO part of the fit batch: every link, unrestricted and
// nonnegative coefficients, the response as simulated and times 1e-4 and
// 1e4, both paths at CONVERGE=1e-8. Each end is converged at a point where
// the test's own pattern search on the oracle's likelihood (inside the
// coefficients' bounds), started there, finds nothing better by more than
// 1e-8 relative, and both paths end within 1e-6 relative.
double HeteroPatternSearch(const HeteroFit& s, const std::vector<double>& x,
                           const std::vector<double>& lower) {
  const std::size_t n = x.size();
  const auto value = [&](const std::vector<double>& y) {
    for (std::size_t i = 0; i < n && !lower.empty(); ++i) {
      if (y[i] < lower[i]) return -HUGE_VAL;
    }
    const ho::Answer a = ho::LogLikelihood(s.model, s.data, y);
    return a.ok && std::isfinite(a.ll) ? a.ll : -HUGE_VAL;
  };
  return testing_support::PatternSearchMaximum(value, x);
}

struct HeteroBatchCase {
  std::string name;
  LinkCase link;
  double scale = 1;
};

void PrintTo(const HeteroBatchCase& c, std::ostream* os) { *os << c.name; }

class HeteroFitBatch : public variance_test::BridgeStepTest<HeteroBatchCase> {};

TEST_P(HeteroFitBatch, BothPathsEndAtTheSameMaximum) {
  const HeteroBatchCase& b = GetParam();
  const LinkCase& c = b.link;
  const ho::Data data = ScaledResponse(ho::HeteroscedasticData(400, c.g1, c.g2, 99, 11), b.scale);
  double ends[2] = {0, 0};
  for (const bool engine : {false, true}) {
    const std::string path = engine ? "engine" : "own optimiser";
    HeteroFit fit;
    const variance::HeteroEstimationResult r = FitOnPath(fit, data, c, step_, engine);
    ASSERT_TRUE(r.estimates_stand) << path;
    ASSERT_EQ(r.status_text, OutestStatus::kConverged)
        << path << " termination " << optimizer::Code(r.termination) << " log L " << r.log_likelihood;
    const ho::Answer at = ho::LogLikelihood(fit.model, fit.data, r.estimates);
    ASSERT_TRUE(at.ok) << path;
    const double scale = std::max(std::fabs(at.ll), 1.0);
    EXPECT_NEAR(r.log_likelihood, at.ll, 1e-9 * scale) << path;
    std::vector<double> lower;
    if (c.coef == HeteroCoefficients::kNonnegative) {
      lower.assign(r.estimates.size(), -HUGE_VAL);
      lower[4] = lower[5] = 0.0;
    }
    const double best = HeteroPatternSearch(fit, r.estimates, lower);
    EXPECT_LE(best - at.ll, 1e-8 * scale) << path << ": " << at.ll << " -> " << best;
    ends[engine ? 1 : 0] = at.ll;
  }
  EXPECT_NEAR(ends[0], ends[1], 1e-6 * std::max(std::fabs(ends[0]), 1.0));
}

std::vector<HeteroBatchCase> HeteroBatchCases() {
  const LinkCase links[] = {kExpLink, kSquareLink, kLinearLink, kExpNonnegative, kLinearNonnegative};
  std::vector<HeteroBatchCase> cases;
  for (const LinkCase& link : links) {
    for (const auto& [scale, label] :
         {std::pair<double, const char*>{1.0, ""}, {1e-4, "Times1em4"}, {1e4, "Times1e4"}}) {
      cases.push_back({link.name + label, link, scale});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, HeteroFitBatch, ::testing::ValuesIn(HeteroBatchCases()),
                         [](const ::testing::TestParamInfo<HeteroBatchCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace kestrel::hetero_estimation_test
