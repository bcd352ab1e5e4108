// The Student-t likelihood where the degrees of freedom are many (TDFI =
// 1/df near its lower bound): the log-likelihood and the score of TDFI
// against the definitions evaluated in 50-digit arithmetic, and a fit whose
// quasi-Newton path passes close to TDFI's bound on the way to its maximum.
// With the score formed from a plain difference of two digamma values the
// score is rounding noise there (v^2/2 times a cancelled difference) and
// the fit stalls at the bound.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cmath>
#include <fstream>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/variance/garch_fit_cases.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_likelihood.h"
#include "variance/garch_model_shape.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_constraint_set.h"
#include "variance/variance_workspace.h"

namespace kestrel {
namespace {

using Wide = boost::multiprecision::cpp_bin_float_50;

// The Student-t log-likelihood of the rows (e_t, h_t) at 1/df = tdfi, from
// the density's definition, in 50 digits.
Wide WideStudentLogLikelihood(const std::vector<double>& e, const std::vector<double>& h, const Wide& tdfi) {
  const Wide nu = 1 / tdfi;
  const Wide pi = boost::math::constants::pi<Wide>();
  const Wide constant = boost::math::lgamma((nu + 1) / 2) - boost::math::lgamma(nu / 2) -
                        log(pi * (nu - 2)) / 2;
  Wide sum = 0;
  for (std::size_t t = 0; t < e.size(); ++t) {
    if (std::isnan(e[t])) continue;
    const Wide r = Wide(e[t]) * e[t];
    sum += constant - log(Wide(h[t])) / 2 - (nu + 1) / 2 * log(1 + r / (Wide(h[t]) * (nu - 2)));
  }
  return sum;
}

struct ManyDegreesCase {
  const char* name;
  double tdfi;
};

void PrintTo(const ManyDegreesCase& c, std::ostream* os) { *os << c.name; }

class StudentTManyDegrees : public ::testing::TestWithParam<ManyDegreesCase> {};

TEST_P(StudentTManyDegrees, LikelihoodAndScoreOfTdfiMatchTheDefinition) {
  // GARCH(1,1) with AR(2) errors and Student t: TDFI moves neither the
  // residuals nor the variances, so the oracle's e and h serve at every
  // TDFI and the derivative in TDFI is the density's alone.
  garch_cases::ModelCase c;
  c.name = "StudentT";
  c.model = garch_cases::Base(garch_oracle::Kind::kGarch);
  c.model.hetero_means.clear();
  c.model.student = true;
  c.model.nu = 1 / GetParam().tdfi;
  const garch_oracle::Data data = garch_cases::MakeSeries();
  garch_cases::ModuleModel mm;
  garch_cases::BuildModule(c, data, mm);
  garch_cases::UseMissingValue(mm, MissingValue());
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  const std::size_t n = mm.parameters.size();
  const std::size_t tdfi_at = n - 1;
  ASSERT_EQ(mm.parameters[tdfi_at], GetParam().tdfi);

  std::vector<double> gradient(n);
  const variance::DerivativeResult d = variance::ComputeLikelihoodDerivatives(
      mm.settings, mm.parameters, mm.row_block, work, {gradient, {}, {}});
  ASSERT_TRUE(d.ok);
  const variance::LikelihoodResult ll = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                             mm.row_block, work, false);
  ASSERT_TRUE(ll.ok);

  const garch_oracle::Answer oracle = garch_oracle::Evaluate(c.model, data);
  ASSERT_TRUE(oracle.ok);
  const Wide tdfi = GetParam().tdfi;
  const Wide reference = WideStudentLogLikelihood(oracle.e, oracle.h, tdfi);
  const double scale = std::fabs(static_cast<double>(reference));
  EXPECT_NEAR(ll.log_likelihood, static_cast<double>(reference), 1e-13 * scale);
  EXPECT_NEAR(d.log_likelihood, static_cast<double>(reference), 1e-13 * scale);

  // A central difference in 50 digits: truncation ~ step^2, far below the
  // double precision of the score.
  const Wide step = tdfi * Wide(1e-12);
  const Wide score = (WideStudentLogLikelihood(oracle.e, oracle.h, tdfi + step) -
                      WideStudentLogLikelihood(oracle.e, oracle.h, tdfi - step)) /
                     (2 * step);
  const double expected = static_cast<double>(score);
  // Each row's score is v^2/2 times a sum of terms of size 1/v that cancel
  // to size 1/v^2: their rounding leaves about v eps relative, 1e-8 at
  // 1e8 degrees of freedom (TDFI's bound). A score formed from a plain
  // difference of digamma values is off by v^2 eps ln v per row instead.
  EXPECT_NEAR(gradient[tdfi_at], expected, 1e-7 * std::max(1.0, std::fabs(expected)));
}

INSTANTIATE_TEST_SUITE_P(Degrees, StudentTManyDegrees,
                         ::testing::Values(ManyDegreesCase{"Df40", 1.0 / 40}, ManyDegreesCase{"Df500", 2e-3},
                                           ManyDegreesCase{"Df1e6", 1e-6}, ManyDegreesCase{"Df1e8", 1e-8}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The columns t, y, x of a CSV series.
garch_fit::FitData ReadSeries(const std::string& path) { return garch_fit::CsvSeries(path, 2, 1); }

TEST(StudentTManyDegreesFit, OwnOptimizerLeavesTheBoundOfTdfiForTheMaximum) {
  // GARCH(1,1) with Student t on a simulated series of 1500 rows: the
  // quasi-Newton path's third step takes TDFI to its bound, from where the
  // score must lead it back to the maximum (about 27 degrees of freedom).
  const garch_fit::FitData d = ReadSeries(std::string(KESTREL_SOURCE_DIR) +
                                          "/tests/variance/data/student_t_garch_series.csv");
  ASSERT_EQ(d.data.y.size(), 1500u);
  garch_fit::FitCase c;
  c.name = "StudentT";
  c.student = true;
  variance::GarchEstimationRequest request = garch_fit::RequestFor(c, d);
  request.converge = 1e-8;
  const std::vector<double> start = garch_fit::PreliminaryFor(c, d);
  request.start = start;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_EQ(result.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(result.status_text, OutestStatus::kConverged);
  const std::vector<double>& x = result.estimates;
  const double tdfi = x.back();
  EXPECT_GT(tdfi, 1e-3);
  EXPECT_TRUE(result.active.empty());

  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const garch_fit::Optimality opt = garch_fit::CheckOptimality(c, d, shape, set, result.active, x);
  EXPECT_LT(opt.projected_gradient, 1e-5);
  EXPECT_LE(opt.best_gain, 1e-9);
  EXPECT_GT(opt.points_tried, static_cast<int>(x.size()));
}

}  // namespace
}  // namespace kestrel
