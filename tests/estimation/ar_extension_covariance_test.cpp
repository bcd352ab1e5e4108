// COVEST= for the final Yule-Walker estimates: the final pass hands the
// covariance extension the whitened score rows (checked against the
// Prais-Winsten transformation of the rows, written out here for AR(1)),
// the extension's answer comes back exactly once the driver multiplies by
// MSE, and a refusal leaves the ordinary covariance with message 328/553.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "estimation/ar_errors_estimation.h"
#include "kernels/packed_storage.h"
#include "tests/estimation/ar_fit_fixture.h"

namespace kestrel {
namespace {

constexpr int kRows = 60;
constexpr std::int32_t kCovestHc0 = 100;

// Rows [1, x, y] with AR(1) errors, phi = 0.5.
std::vector<double> ArRows() {
  std::mt19937 generator(7);
  std::normal_distribution<double> normal;
  std::vector<double> rows;
  double noise = 0;
  for (int t = 0; t < kRows; ++t) {
    const double x = normal(generator) + 0.3 * t;
    noise = 0.5 * noise + normal(generator);
    rows.insert(rows.end(), {1.0, x, 2.0 - 0.7 * x + noise});
  }
  return rows;
}

// A stand-in extension: keeps the score rows of every request and answers
// the packed matrix diag(4, 8, ...) unless told to refuse from the given
// call on.
struct StandInEstimator {
  CovarianceEstimator base{&Compute};
  int calls = 0;
  int refuse_from_call = 1 << 30;
  std::vector<double> last_rows;
  int last_row_count = 0;
  int last_row_width = 0;

  static int Compute(CovarianceEstimator* self, CovarianceRequestRecord* request) {
    auto* me = reinterpret_cast<StandInEstimator*>(self);
    ++me->calls;
    me->last_row_count = request->row_count;
    me->last_row_width = request->row_width;
    me->last_rows.assign(
        request->score_rows,
        request->score_rows + static_cast<std::ptrdiff_t>(request->row_count) * request->row_width);
    if (me->calls >= me->refuse_from_call) return 1;
    for (int i = 0; i < request->parameter_count; ++i) {
      request->result[static_cast<std::size_t>(PackedIndex(i, i))] = 4.0 * (i + 1);
    }
    return 0;
  }
};

class ArExtensionCovariance : public ArFitFixture {
 protected:
  ArExtensionCovariance() : rows_(ArRows()) { model.findings = &findings_; }
  void FitWith(StandInEstimator* estimator, ArMethod method = ArMethod::kYuleWalker) {
    model.covariance.covest_code = estimator != nullptr ? kCovestHc0 : 0;
    model.covariance_estimator = estimator != nullptr ? &estimator->base : nullptr;
    ArErrorsPlan plan;
    plan.lags = {1};
    plan.method = method;
    FitArErrors(rows_, plan);
  }
  bool Reported(int number) const {
    for (const Finding& finding : findings_.Items())
      if (finding.number == number) return true;
    return false;
  }

  std::vector<double> rows_;
  Findings findings_;
};

TEST_F(ArExtensionCovariance, ScoreRowsAreThePraisWinstenRowsAndTheirResiduals) {
  StandInEstimator estimator;
  FitWith(&estimator);
  ASSERT_EQ(fit.step_status, 0);
  ASSERT_EQ(estimator.calls, 2);  // least squares, then the final AR fit
  ASSERT_EQ(estimator.last_row_count, kRows);
  ASSERT_EQ(estimator.last_row_width, 3);
  // Module sign convention: e_t + AR1 e_(t-1) = u_t, so phi = -AR1.
  const double phi = -fit.ar_coefficients[0];
  const double b0 = fit.parameters[0], b1 = fit.parameters[1];
  const double first_scale = std::sqrt(1 - phi * phi);
  for (int t = 0; t < kRows; ++t) {
    SCOPED_TRACE(t);
    const double* row = &rows_[static_cast<std::size_t>(3 * t)];
    const double* before = t > 0 ? row - 3 : nullptr;
    double whitened[3];
    for (int j = 0; j < 3; ++j) whitened[j] = t == 0 ? first_scale * row[j] : row[j] - phi * before[j];
    const double residual = whitened[2] - b0 * whitened[0] - b1 * whitened[1];
    const double* got = &estimator.last_rows[static_cast<std::size_t>(3 * t)];
    EXPECT_NEAR(got[0], whitened[0], 1e-12);
    EXPECT_NEAR(got[1], whitened[1], 1e-10 * (1 + std::fabs(whitened[1])));
    EXPECT_NEAR(got[2], residual, 1e-9);
  }
}

TEST_F(ArExtensionCovariance, TheExtensionsCovarianceGivesTheStandardErrors) {
  StandInEstimator estimator;
  FitWith(&estimator);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_TRUE(fit.robust_covariance);
  EXPECT_FALSE(Reported(kCovarianceUnavailableMessage));
  // The stand-in answered diag(4, 8): the matrix holds it over MSE.
  EXPECT_NEAR(fit.standard_errors[0], 2.0, 1e-12);
  EXPECT_NEAR(fit.standard_errors[1], std::sqrt(8.0), 1e-12);
  EXPECT_NEAR(fit.swept[static_cast<std::size_t>(PackedIndex(1, 0))], 0.0, 1e-15);
  EXPECT_NEAR(fit.swept[static_cast<std::size_t>(PackedIndex(1, 1))] * fit.mse, 8.0, 1e-12);
}

TEST_F(ArExtensionCovariance, ARefusalKeepsTheOrdinaryCovarianceAndSaysSo) {
  FitWith(nullptr);
  ASSERT_EQ(fit.step_status, 0);
  const std::vector<double> ordinary = fit.standard_errors;
  findings_.Clear();
  StandInEstimator estimator;
  estimator.refuse_from_call = 2;  // least squares gets its answer, the AR fit not
  FitWith(&estimator);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_EQ(estimator.calls, 2);
  EXPECT_TRUE(Reported(kCovarianceUnavailableMessage));
  EXPECT_TRUE(fit.messages.covariance_unavailable);
  EXPECT_FALSE(fit.robust_covariance);
  ASSERT_EQ(fit.standard_errors.size(), ordinary.size());
  for (std::size_t j = 0; j < ordinary.size(); ++j) {
    EXPECT_GT(ordinary[j], 0.0);
    EXPECT_DOUBLE_EQ(fit.standard_errors[j], ordinary[j]);
  }
}

TEST_F(ArExtensionCovariance, MaximumLikelihoodKeepsItsOwnCovarianceWithANote) {
  StandInEstimator estimator;
  FitWith(&estimator, ArMethod::kMaximumLikelihood);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_EQ(estimator.calls, 1);  // the least-squares fit only
  EXPECT_TRUE(Reported(554));
  EXPECT_FALSE(fit.robust_covariance);
}

}  // namespace
}  // namespace kestrel
