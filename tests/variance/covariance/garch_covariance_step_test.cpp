// Which matrix an EGARCH covariance is formed from (garch_covariance_step.h):
// the difference Hessian of -log L whenever it can be formed, even when a
// converged quasi-Newton run offers its factor; the factor only where the
// Hessian cannot be formed, with message 328/137; nothing when neither
// exists. The model is log L = -x'Ax/2 written here, whose Hessian of
// -log L is A exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <span>
#include <vector>

#include "kernels/vector_kernels.h"
#include "variance/garch_covariance_step.h"

namespace kestrel::variance {
namespace {

// Handed to ComputeLikelihoodCovariance as its missing value. The case with no Hessian and no
// factor expects it in all three packed cells.
constexpr double kCovarianceMissing = -1e300;

// A = [4 -1; -1 5] (packed {4, -1, 5}); the gradient cannot be formed away
// from x0 when `only_at_start` (the Hessian's differences then fail).
class QuadraticLikelihood final : public LikelihoodModel {
 public:
  // With only_at_start set, the gradient exists at kAt alone while the log likelihood still
  // evaluates everywhere, so it is the gradient differences that fail.
  explicit QuadraticLikelihood(bool only_at_start) : only_at_start_(only_at_start) {}
  int ParameterCount() const override { return 2; }
  bool LogLikelihood(std::span<const double> x, double& value) override {
    // This is x'Ax written out, the two off-diagonal terms of -1 merging into -2 x0 x1. At kAt the
    // bracket is 0.25 + 0.25 + 1.25 = 1.75, so the value is -0.875.
    value = -0.5 * (4 * x[0] * x[0] - 2 * x[0] * x[1] + 5 * x[1] * x[1]);
    return true;
  }
  // The gradient is -Ax, which is (-1.5, 2.75) at kAt. It is linear in x, so differencing it gives
  // back A up to rounding whatever the step.
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) override {
    // The exact comparison is sound because 0.25 and -0.5 have exact binary forms and the test
    // passes this same array as the estimates. The smallest step in either coordinate makes the
    // call fail.
    if (only_at_start_ && (x[0] != kAt[0] || x[1] != kAt[1])) return false;
    gradient[0] = -(4 * x[0] - x[1]);
    gradient[1] = -(-x[0] + 5 * x[1]);
    return true;
  }
  // The point is not the maximum, which lies at 0. It need not be, since the Hessian is the same
  // everywhere.
  static constexpr double kAt[2] = {0.25, -0.5};

 private:
  bool only_at_start_;
};

struct CovarianceSourceCase {
  const char* name;
  bool hessian_formable;
  bool factor_offered;
  NonlinearCovarianceStatus status;
  bool weak;
  // Lower triangle by rows: (0,0), (1,0), (1,1).
  std::vector<double> covariance;  // packed
};

void PrintTo(const CovarianceSourceCase& c, std::ostream* out) { *out << c.name; }

class EgarchCovarianceSource : public testing::TestWithParam<CovarianceSourceCase> {};

TEST_P(EgarchCovarianceSource, TheHessianWhereverItCanBeFormed) {
  const CovarianceSourceCase& c = GetParam();
  QuadraticLikelihood likelihood(!c.hessian_formable);
  const CovarianceModel model{likelihood,
                              [](std::span<const double>, const DerivativeOutputs&) {
                                DerivativeResult r;
                                r.ok = true;
                                return r;
                              },
                              10, true, nuv::kCovarianceSourceGarch};
  // The factor of M = L D L' = [2 1; 1 3.5]: L = [1 0; 0.5 1], D = (2, 3).
  const std::vector<double> factor = {2.0, 0.5, 3.0};
  LikelihoodCovarianceInput input;
  input.estimates = QuadraticLikelihood::kAt;
  input.covest = 0;
  // The packed factor holds D on the diagonal and L below it. M is then 2, 0.5 * 2 = 1 and 0.25 *
  // 2 + 3 = 3.5, with determinant 6. M differs clearly from A, so the result shows which matrix
  // was inverted.
  if (c.factor_offered) input.factor = {factor, true};
  const NonlinearCovariance got = ComputeLikelihoodCovariance(model, input, kCovarianceMissing);
  // A wrong status ends the case here, before cells that would have another meaning are compared.
  ASSERT_EQ(got.status, c.status);
  EXPECT_EQ(got.weak_approximation, c.weak);
  for (std::size_t i = 0; i < c.covariance.size(); ++i)
    EXPECT_NEAR(got.covariance[i], c.covariance[i], 1e-9 * std::fabs(c.covariance[i]) + 1e-12) << i;
}

// A^-1 = [5 1; 1 4] / 19; M^-1 = [3.5 -1; -1 2] / 6.
INSTANTIATE_TEST_SUITE_P(Cases, EgarchCovarianceSource,
                         testing::Values(CovarianceSourceCase{"HessianDespiteTheFactor",
                                                              true,
                                                              true,
                                                              NonlinearCovarianceStatus::kOk,
                                                              false,
                                                              {5.0 / 19, 1.0 / 19, 4.0 / 19}},
                                         CovarianceSourceCase{"HessianWithoutFactor",
                                                              true,
                                                              false,
                                                              NonlinearCovarianceStatus::kOk,
                                                              false,
                                                              {5.0 / 19, 1.0 / 19, 4.0 / 19}},
                                         CovarianceSourceCase{"FactorWhereTheHessianFails",
                                                              false,
                                                              true,
                                                              NonlinearCovarianceStatus::kOk,
                                                              true,
                                                              {3.5 / 6, -1.0 / 6, 2.0 / 6}},
                                         CovarianceSourceCase{
                                             "NothingWithoutEither",
                                             false,
                                             false,
                                             NonlinearCovarianceStatus::kDerivativesFailed,
                                             false,
                                             {kCovarianceMissing, kCovarianceMissing, kCovarianceMissing}}),
                         [](const testing::TestParamInfo<CovarianceSourceCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace kestrel::variance
