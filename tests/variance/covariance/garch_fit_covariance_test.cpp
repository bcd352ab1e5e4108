// The covariance of EstimateGarch's estimates against the test's own
// likelihood (garch_fit_cases.h) with LAPACK doing the inversions: OP is the
// inverse of the outer product of the oracle's per-row scores, HESSIAN the
// inverse of its second differences, QML the sandwich H^-1 S H^-1; under an
// active equality (a RESTRICT row, a fixed coefficient) the bordered inverse
// equals the closed form A^-1 - A^-1 R'(R A^-1 R')^-1 R A^-1; HC0 to HC4,
// HAC and NEWEYWEST through the host's covariance extension equal
// H^-1 M H^-1 with M from the oracle's scores (robust_covariance_oracle.h:
// the scores read as rows x_i = s_i with residual 1, the leverages
// s_i' H^-1 s_i).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "host/extensions/qzehccme/covariance_extension.h"
#include "interface/covariance_request.h"
#include "tests/host_extensions/robust_covariance_oracle.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

using covariance_oracle::Dense;

// The NEWEYWEST case depends on this count. Its bandwidth formula gives 6 only for roughly 395 to
// 650 rows, and that test asserts the 6.
constexpr int kCovarianceRows = 600;
constexpr unsigned kCovarianceSeed = 97531;

// Wraps a full row-major matrix, not a packed one. The vector must hold n * n values, because it
// replaces the storage that Dense(n, n) set up.
Dense FullOf(const std::vector<double>& full, int n) {
  Dense d(n, n);
  d.v = full;
  return d;
}

// Every element of the packed covariance against the dense expectation,
// relative to the geometric mean of the two variances.
void ExpectCovariance(const std::vector<double>& packed, const Dense& want, double tolerance) {
  const int n = want.rows;
  // The packed lower triangle of 5 parameters has 15 elements. The assertion protects the indexing
  // below, but it leaves only this helper: the calling test goes on.
  ASSERT_EQ(packed.size(), Z(n) * Z(n + 1) / 2);
  double largest = 0;
  // The largest variance sets an absolute floor for the tolerance. A fixed coefficient has an
  // expected variance of 0, which makes the relative part vanish for its row and column, and
  // rounding alone would then fail the comparison.
  for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(want.v[Z(i) * Z(n) + Z(i)]));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // Row i starts after the i(i+1)/2 elements of the rows above it, so element (2,1) is at 3 +
      // 1 = 4.
      const double got = packed[Z(i) * Z(i + 1) / 2 + Z(j)];
      const double w = want.v[Z(i) * Z(n) + Z(j)];
      // Scaling by the two variances keeps the check meaningful for a covariance near 0. The fabs
      // keeps the root real when rounding leaves the variance of a fixed coefficient slightly
      // below 0.
      const double scale = std::sqrt(std::fabs(want.v[Z(i) * Z(n) + Z(i)] * want.v[Z(j) * Z(n) + Z(j)]));
      EXPECT_NEAR(got, w, tolerance * scale + 1e-12 * largest) << "element " << i << "," << j;
    }
}

// Keeps the case and its data beside the request built from them, so that the oracle evaluates the
// same model on the same rows as EstimateGarch.
struct CovarianceFit {
  FitCase c;
  FitData d;
  std::vector<double> start;
  variance::GarchEstimationRequest request;
};

CovarianceFit FitFor(GarchKind kind) {
  CovarianceFit f;
  f.c.name = "Garch11";
  f.c.kind = kind;
  f.d = SimulateFitData(kCovarianceRows, false, kCovarianceSeed);
  // The request and the starting values are both derived from the case and the data, so f.c and
  // f.d have to be complete before these two calls. A later change to f.c would leave the request
  // describing another model.
  f.request = RequestFor(f.c, f.d);
  f.start = PreliminaryFor(f.c, f.d);
  f.request.start = f.start;
  return f;
}

// Works on a copy of the request, so one fit can serve several COVEST= codes. The checks are
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; a failed
// fit therefore still reaches the caller.
variance::GarchEstimationResult FitWithCovariance(const CovarianceFit& f, std::int32_t covest) {
  variance::GarchEstimationRequest r = f.request;
  r.covariance.covest_code = covest;
  const variance::GarchEstimationResult result = variance::EstimateGarch(r);
  EXPECT_EQ(result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_TRUE(result.covariance_computed);
  // The callers compare with plain inverses, which are the right answer only when no constraint is
  // active.
  EXPECT_EQ(result.active_count, 0);
  return result;
}

TEST(GarchFitCovariance, OuterProductIsTheInverseOfTheOraclesOpg) {
  const CovarianceFit f = FitFor(GarchKind::kNonnegative);
  const variance::GarchEstimationResult result = FitWithCovariance(f, variance::covest_code::kOuterProduct);
  const int n = static_cast<int>(result.estimates.size());
  const Dense opg = FullOf(OracleOuterProduct(f.c, f.d, result.estimates), n);
  ExpectCovariance(result.covariance, covariance_oracle::Inverse(opg), 1e-4);
  // With nothing active, all n parameters count as free; the restricted fits below expect n - 1.
  EXPECT_EQ(result.df_parameters, n);
}

TEST(GarchFitCovariance, HessianIsTheInverseOfTheOraclesSecondDifferences) {
  const CovarianceFit f = FitFor(GarchKind::kNonnegative);
  const variance::GarchEstimationResult result = FitWithCovariance(f, variance::covest_code::kHessian);
  const int n = static_cast<int>(result.estimates.size());
  const Dense h = FullOf(OracleHessian(f.c, f.d, result.estimates), n);
  // The tolerance is twenty times that of the outer product test, because second differences carry
  // truncation and rounding error that the inversion passes on.
  ExpectCovariance(result.covariance, covariance_oracle::Inverse(h), 2e-3);
}

TEST(GarchFitCovariance, QuasiLikelihoodIsTheSandwich) {
  const CovarianceFit f = FitFor(GarchKind::kNonnegative);
  const variance::GarchEstimationResult result = FitWithCovariance(f,
                                                                   variance::covest_code::kQuasiLikelihood);
  const int n = static_cast<int>(result.estimates.size());
  // The inverse Hessian stands on both sides of the outer product, so its difference error enters
  // twice and the Hessian test's tolerance applies here too.
  const Dense bread = covariance_oracle::Inverse(FullOf(OracleHessian(f.c, f.d, result.estimates), n));
  const Dense middle = FullOf(OracleOuterProduct(f.c, f.d, result.estimates), n);
  ExpectCovariance(result.covariance, covariance_oracle::SandwichOf(bread, middle), 2e-3);
}

// A^-1 - A^-1 R'(R A^-1 R')^-1 R A^-1 for one constraint row r.
Dense RestrictedInverse(const Dense& a, const std::vector<double>& r) {
  const int n = a.rows;
  const Dense ai = covariance_oracle::Inverse(a);
  // air is A^-1 r and rar the scalar r' A^-1 r. With a single constraint the inner inverse is a
  // division by rar, which is nonzero when A is positive definite and r is not all zeros.
  std::vector<double> air(Z(n), 0.0);
  double rar = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) air[Z(i)] += ai.v[Z(i) * Z(n) + Z(j)] * r[Z(j)];
  for (int i = 0; i < n; ++i) rar += r[Z(i)] * air[Z(i)];
  Dense out = ai;
  // Because A^-1 is symmetric, the correction is the outer product of air with itself over rar.
  // The result times r is air - air * rar / rar = 0, so the constrained combination has no
  // variance.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out.v[Z(i) * Z(n) + Z(j)] -= air[Z(i)] * air[Z(j)] / rar;
  return out;
}

TEST(GarchFitCovariance, ARestrictionRowGivesTheBorderedInverseClosedForm) {
  CovarianceFit f = FitFor(GarchKind::kNonnegative);
  // intercept + slope = 1.5: a row of two coefficients.
  const std::vector<double> row = {1.0, 1.0, 0.0, 0.0, 0.0};
  const variance::RestrictionRelation relation{row, variance::RelationKind::kEqual, 1.5};
  f.request.restrictions = {&relation, 1};
  // FitWithCovariance is not used because it expects no active constraint. The COVEST= setting
  // stays as RequestFor left it, and the result is compared with the outer product form.
  const variance::GarchEstimationResult result = variance::EstimateGarch(f.request);
  ASSERT_EQ(result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(result.covariance_computed);
  ASSERT_EQ(result.active_count, 1);
  // A row over two coefficients is reported as a linear row. In the integrated case below, the
  // single coefficient is instead marked kFixed in parameter_state.
  EXPECT_EQ(result.active[0].kind, optimizer::ActiveConstraint::Kind::kLinearRow);
  EXPECT_NEAR(result.estimates[0] + result.estimates[1], 1.5, 1e-10);
  const int n = static_cast<int>(result.estimates.size());
  const Dense opg = FullOf(OracleOuterProduct(f.c, f.d, result.estimates), n);
  ExpectCovariance(result.covariance, RestrictedInverse(opg, row), 1e-4);
  EXPECT_EQ(result.df_parameters, n - 1);
  // The restricted estimate is optimal under the row.
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(f.request.settings,
                                                                       f.request.hetero_coefficients, false);
  // The constraint set is built again from the shape and the relation for the check. At a
  // restricted maximum the plain gradient need not be 0, so the projected gradient is tested,
  // along with the best gain found.
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {&relation, 1});
  const Optimality opt = CheckOptimality(f.c, f.d, shape, set, result.active, result.estimates);
  EXPECT_LT(opt.projected_gradient, 1e-5);
  EXPECT_LE(opt.best_gain, 1e-9);
}

TEST(GarchFitCovariance, AFixedCoefficientHasNoVarianceAndTheOthersTheReducedInverse) {
  // Integrated ARCH(1): the one ARCH coefficient is fixed at 1.
  CovarianceFit f;
  f.c.name = "IntegratedArch1";
  f.c.kind = GarchKind::kIntegrated;
  // Dropping the GARCH part leaves four parameters: intercept, slope and two ARCH terms. FitFor
  // cannot be used, since it would build the request before this change.
  f.c.garch = {};
  f.d = SimulateFitData(kCovarianceRows, false, kCovarianceSeed);
  f.request = RequestFor(f.c, f.d);
  f.start = PreliminaryFor(f.c, f.d);
  f.request.start = f.start;
  const variance::GarchEstimationResult result = variance::EstimateGarch(f.request);
  ASSERT_EQ(result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(result.covariance_computed);
  const int alpha = 3;
  // Exact equality is intended: the coefficient is held at 1, not brought close to it by the
  // optimiser.
  EXPECT_EQ(result.estimates[alpha], 1.0);
  ASSERT_EQ(result.active_count, 1);
  EXPECT_EQ(result.parameter_state[alpha], variance::GarchParameterState::kFixed);
  const int n = static_cast<int>(result.estimates.size());
  std::vector<double> unit(Z(n), 0.0);
  // With a unit vector as the constraint, RestrictedInverse clears row and column alpha: the
  // variance becomes a - a * a / a = 0. The remaining block is the inverse of the outer product
  // with that row and column removed.
  unit[alpha] = 1.0;
  const Dense opg = FullOf(OracleOuterProduct(f.c, f.d, result.estimates), n);
  const Dense want = RestrictedInverse(opg, unit);
  ExpectCovariance(result.covariance, want, 1e-4);
  for (int j = 0; j < n; ++j) {
    // Only the lower triangle is stored, so the larger index has to be the row. For alpha = 3, j =
    // 1 reads element 6 + 1 = 7 and j = 3 the variance at 6 + 3 = 9.
    const int row = std::max(j, alpha), col = std::min(j, alpha);
    const double vj = want.v[Z(j) * Z(n) + Z(j)];
    // This bound is far tighter than the one in ExpectCovariance. At j = alpha the expected
    // variance is about 0, and the floor of 1e-12 keeps the bound above zero.
    EXPECT_NEAR(result.covariance[Z(row) * Z(row + 1) / 2 + Z(col)], 0.0, 1e-10 * std::max(vj, 1e-12)) << j;
  }
  EXPECT_EQ(result.df_parameters, n - 1);
}

// The host's covariance extension as the estimator object.
int ExtensionCompute(CovarianceEstimator* /*self*/, CovarianceRequestRecord* request) {
  return nuvhost::qzehccme::ComputeRequest(*request);
}

// The result comes from EstimateGarch; bread and scores come from the oracle at the same
// estimates, ready for each test to form its own middle matrix.
struct ExtensionRun {
  variance::GarchEstimationResult result;
  Dense bread, scores;
};

ExtensionRun RunThroughExtension(const CovarianceFit& f, const CovarianceSettings& settings) {
  // The request holds plain pointers to the estimator and the record, so both locals must stay
  // alive until EstimateGarch returns.
  CovarianceEstimator estimator{};
  estimator.compute = &ExtensionCompute;
  CovarianceRequestRecord record{};
  variance::GarchEstimationRequest r = f.request;
  // Replaces the covariance settings as a whole, so a caller sets every option its kind needs, as
  // the HAC test does with kernel and bandwidth.
  r.covariance = settings;
  r.covariance_estimator = &estimator;
  r.covariance_request = &record;
  ExtensionRun run;
  run.result = variance::EstimateGarch(r);
  EXPECT_EQ(run.result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_TRUE(run.result.covariance_computed);
  const std::vector<double>& x = run.result.estimates;
  const int n = static_cast<int>(x.size());
  std::vector<std::vector<double>> s;
  // Called for its last argument, which receives one score vector per row; the returned matrix is
  // not used.
  OracleOuterProduct(f.c, f.d, x, &s);
  run.scores = Dense(static_cast<int>(s.size()), n);
  for (std::size_t t = 0; t < s.size(); ++t)
    for (int i = 0; i < n; ++i) run.scores(static_cast<int>(t), i) = s[t][Z(i)];
  run.bread = covariance_oracle::Inverse(FullOf(OracleHessian(f.c, f.d, x), n));
  return run;
}

TEST(GarchFitCovariance, Hc0ThroughTheExtensionIsTheSandwichOfTheScores) {
  const CovarianceFit f = FitFor(GarchKind::kNonnegative);
  CovarianceSettings settings;
  settings.covest_code = kCovestExtensionFirst;  // HC0
  const ExtensionRun run = RunThroughExtension(f, settings);
  // S'S is the sum of s_t s_t' over the rows, the same middle matrix as in the QML test, reached
  // here through the extension.
  const Dense middle = covariance_oracle::Product(covariance_oracle::Transposed(run.scores), run.scores);
  ExpectCovariance(run.result.covariance, covariance_oracle::SandwichOf(run.bread, middle), 2e-3);
}

TEST(GarchFitCovariance, HacThroughTheExtensionIsTheSandwichOfTheLagWindowSum) {
  const CovarianceFit f = FitFor(GarchKind::kNonnegative);
  CovarianceSettings settings;
  settings.covest_code = kCovestHac;
  settings.hac_kernel = nuv::kHacKernelBartlett;
  settings.bandwidth = 4.0;
  const ExtensionRun run = RunThroughExtension(f, settings);
  // The row count as the lag limit leaves the cut-off to the kernel. With bandwidth 4 the Bartlett
  // weights are 0.75, 0.5 and 0.25 at lags 1 to 3 and 0 from lag 4 on.
  const Dense middle = covariance_oracle::PairSum(run.scores, nuv::kHacKernelBartlett, 4.0, run.scores.rows);
  ExpectCovariance(run.result.covariance, covariance_oracle::SandwichOf(run.bread, middle), 2e-3);
}

// The other sandwich kinds of the extension, one case each.
struct SandwichCase {
  std::string name;
  std::int32_t covest = 0;
};

void PrintTo(const SandwichCase& c, std::ostream* os) { *os << c.name; }

class GarchFitSandwich : public ::testing::TestWithParam<SandwichCase> {};

TEST_P(GarchFitSandwich, ThroughTheExtensionIsTheSandwichOfTheOraclesScores) {
  const SandwichCase& c = GetParam();
  const CovarianceFit f = FitFor(GarchKind::kNonnegative);
  CovarianceSettings settings;
  settings.covest_code = c.covest;
  const ExtensionRun run = RunThroughExtension(f, settings);
  const int k = static_cast<int>(run.result.estimates.size());  // no constraint is active
  // k is the parameter count given to Hc, which is right only without an active constraint. For
  // HC1 the usual factor n / (n - k) is 600 / 595, about 1.008, so the 2e-3 tolerance still tells
  // HC1 from HC0.
  ASSERT_EQ(run.result.active_count, 0);
  Dense want;
  if (c.covest == kCovestNeweyWest) {
    // Bartlett weights with the integer part of 0.75 n^0.3333 + 0.5 as the
    // bandwidth (6 for 600 rows: lags 1 to 5 count).
    const double n = static_cast<double>(run.scores.rows);
    // For 600 rows the power is about 8.43, so the sum is 6.32 + 0.5 = 6.82 and the floor 6. The
    // assertion makes a changed row count show here and not as a covariance mismatch.
    const double b = std::floor(0.75 * std::pow(n, 0.3333) + 0.5);
    ASSERT_EQ(b, 6.0);
    want = covariance_oracle::SandwichOf(
        run.bread,
        covariance_oracle::PairSum(run.scores, nuv::kHacKernelBartlett, b, static_cast<int>(b) - 1));
  } else {
    covariance_oracle::Fit fit;
    fit.scores.x = run.scores;
    // Residuals of 1 make each row's product x_i e_i the score itself, so the regression formulas
    // of Hc apply unchanged.
    fit.scores.e.assign(Z(run.scores.rows), 1.0);
    fit.bread = run.bread;
    // The codes of HC0 to HC4 are consecutive, so the difference from the first is the HC number,
    // 1 to 4 in these cases.
    want = covariance_oracle::Hc(fit, c.covest - kCovestExtensionFirst, k);
  }
  ExpectCovariance(run.result.covariance, want, 2e-3);
}

// HC0 and HAC have their own tests above. The names become part of the test names, where gtest
// accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, GarchFitSandwich,
                         ::testing::Values(SandwichCase{"Hc1", kCovestExtensionFirst + 1},
                                           SandwichCase{"Hc2", kCovestExtensionFirst + 2},
                                           SandwichCase{"Hc3", kCovestExtensionFirst + 3},
                                           SandwichCase{"Hc4", kCovestExtensionFirst + 4},
                                           SandwichCase{"NeweyWest", kCovestNeweyWest}),
                         [](const ::testing::TestParamInfo<SandwichCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace kestrel::garch_fit
