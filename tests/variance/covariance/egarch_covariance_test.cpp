// The covariance of an EGARCH fit is the inverse of the Hessian of -log L at
// the estimates on both optimisation paths. OPTIMIZER=NLP once took it from
// the quasi-Newton approximation its run left (a matrix built to find the
// maximum, not to measure the curvature there): over simulated series its
// standard errors were a median 16% and up to 73% off, and the Wald
// statistic of THETA = 0 differed between the paths at the same maximum.
//
// The series is an EGARCH(1,1) process around 0.4 + 0.6 x, simulated here.
// The oracle is the test's own EGARCH likelihood (tests/variance/
// garch_oracle.h, written from the model's definition, the least-squares
// mean squared error as the pre-sample variance), whose Hessian is taken by
// second differences of its values at each path's estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/estimates_table.h"
#include "tests/support/program_fixture.h"
#include "variance/garch_oracle.h"

extern "C" {
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace {

namespace go = kestrel::garch_oracle;

constexpr int kEgarchSeriesRows = 500;
constexpr int kEgarchParameters = 6;  // Intercept, x, EARCH0, EARCH1, EGARCH1, THETA
constexpr int kThetaPosition = 5;
// The oracle's second differences are good to about 1e-6 relative; the
// quasi-Newton matrix was off by percents.
constexpr double kStandardErrorTolerance = 1e-3;
// The two paths stop at the same maximum to their convergence tests.
constexpr double kWaldTolerance = 2e-3;

struct PathFit {
  std::vector<double> estimates, standard_errors;
  double wald = std::nan("");
  std::string log;
  bool kink_warned = false;
};

class EgarchCovarianceHessian : public testing_support::ProgramTest {
 protected:
  EgarchCovarianceHessian() : ProgramTest("egarch_covariance_hessian") {
    std::mt19937_64 engine(71003);
    const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; };
    const auto normal = [&uniform] {
      return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
    };
    std::ofstream out(directory_ / "d.csv");
    out << "y,x\n";
    double log_h = 0, z = 0;
    for (int t = 0; t < kEgarchSeriesRows; ++t) {
      log_h = 0.02 + 0.25 * (-0.4 * z + std::abs(z) - std::sqrt(2 / std::numbers::pi)) + 0.9 * log_h;
      z = normal();
      const double x = normal();
      const double y = 0.4 + 0.6 * x + std::exp(0.5 * log_h) * z;
      data_.x.push_back({1.0, x});
      data_.y.push_back(y);
      data_.z.push_back({});
      out << testing_support::ExactNumber(y) << "," << testing_support::ExactNumber(x) << "\n";
    }
    s0_ = go::FitLine(data_).mse;
  }

  PathFit Fit(const std::string& proc_options, const std::string& model_options = "") {
    const nuvhost::StepRecord& step = Run("proc kestrel data=d" + proc_options +
                                          "; model y = x / garch=(q=1,p=1,type=egarch)" + model_options +
                                          "; test theta = 0 / wald; run;");
    PathFit fit;
    fit.log = Log(step);
    for (const auto& entry : step.log) fit.kink_warned |= entry.group == 328 && entry.number == 8188;
    const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
    if (table == nullptr) {
      ADD_FAILURE() << "no estimates\n" << fit.log;
      return fit;
    }
    const testing_support::EstimatesTable read = testing_support::ReadEstimatesTable(*table);
    fit.estimates = read.estimates;
    fit.standard_errors = read.standard_errors;
    // The default engine's TEST table gives Wald among LR and LM; the own
    // optimizer's gives it alone.
    fit.wald = FinalTestStatistics(step).wald;
    for (const nuvhost::OutputItem* wald : Named(step, "WaldTest"))
      fit.wald = wald->rows.at(0)[Column(*wald, "WaldStat")].number;
    return fit;
  }

  double MinusLogLikelihood(const std::vector<double>& x) const {
    go::Model m = go::OneLagOfEach(go::Kind::kEgarch, {x[0], x[1]}, x[2], x[3], x[4], s0_);
    m.theta = x[5];
    const go::Answer answer = go::Evaluate(m, data_);
    EXPECT_TRUE(answer.ok);
    return -answer.ll;
  }

  // The oracle's covariance at x: the inverse of its Hessian of -log L by
  // central second differences of values (LAPACK's Cholesky inverse).
  std::vector<double> OracleCovariance(const std::vector<double>& x) const {
    std::vector<double> step(kEgarchParameters);
    for (int i = 0; i < kEgarchParameters; ++i) step[i] = 1e-5 * std::max(std::fabs(x[i]), 1.0);
    const auto f = [&](int i, double si, int j, double sj) {
      std::vector<double> p = x;
      p[i] += si * step[i];
      p[j] += sj * step[j];
      return MinusLogLikelihood(p);
    };
    std::vector<double> h(kEgarchParameters * kEgarchParameters);
    const double centre = MinusLogLikelihood(x);
    for (int i = 0; i < kEgarchParameters; ++i) {
      for (int j = 0; j <= i; ++j) {
        const double v = i == j ? (f(i, 1, i, 0) - 2 * centre + f(i, -1, i, 0)) / (step[i] * step[i])
                                : (f(i, 1, j, 1) - f(i, 1, j, -1) - f(i, -1, j, 1) + f(i, -1, j, -1)) /
                                      (4 * step[i] * step[j]);
        h[i * kEgarchParameters + j] = h[j * kEgarchParameters + i] = v;
      }
    }
    const int n = kEgarchParameters;
    int info = 0;
    dpotrf_("L", &n, h.data(), &n, &info);
    EXPECT_EQ(info, 0) << "the oracle's Hessian is not positive definite";
    dpotri_("L", &n, h.data(), &n, &info);
    EXPECT_EQ(info, 0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) h[j * n + i] = h[i * n + j];
    return h;
  }

  void ExpectOracleStandardErrors(const PathFit& fit) const {
    ASSERT_EQ(fit.estimates.size(), static_cast<std::size_t>(kEgarchParameters)) << fit.log;
    // The oracle's second differences are only valid away from a kink.
    ASSERT_FALSE(fit.kink_warned) << fit.log;
    const std::vector<double> covariance = OracleCovariance(fit.estimates);
    for (int i = 0; i < kEgarchParameters; ++i) {
      const double want = std::sqrt(covariance[i * kEgarchParameters + i]);
      EXPECT_NEAR(fit.standard_errors[i], want, kStandardErrorTolerance * want) << "parameter " << i;
    }
    const double theta = fit.estimates[kThetaPosition];
    const double wald = theta * theta / covariance[kThetaPosition * kEgarchParameters + kThetaPosition];
    EXPECT_NEAR(fit.wald, wald, kWaldTolerance * wald);
  }

  go::Data data_;
  double s0_ = 0;
};

TEST_F(EgarchCovarianceHessian, OwnOptimizerTakesTheHessianNotTheQuasiNewtonMatrix) {
  const PathFit own = Fit(" optimizer=nlp");
  ExpectOracleStandardErrors(own);
  // Nothing stood in for the Hessian.
  EXPECT_EQ(own.log.find("quasi-Newton approximation"), std::string::npos) << own.log;
}

TEST_F(EgarchCovarianceHessian, BothPathsGiveTheSameStandardErrorsAndWaldAtTheSameMaximum) {
  const PathFit own = Fit(" optimizer=nlp", " converge=1e-8");
  const PathFit engine = Fit("");
  ExpectOracleStandardErrors(engine);
  ASSERT_EQ(own.estimates.size(), engine.estimates.size());
  for (std::size_t i = 0; i < own.estimates.size(); ++i) {
    EXPECT_NEAR(own.estimates[i], engine.estimates[i], 1e-4 * std::max(std::fabs(engine.estimates[i]), 1.0))
        << "parameter " << i;
    EXPECT_NEAR(own.standard_errors[i], engine.standard_errors[i], 2e-3 * engine.standard_errors[i])
        << "parameter " << i;
  }
  EXPECT_NEAR(own.wald, engine.wald, kWaldTolerance * engine.wald);
  // COVEST=HESSIAN asks for the same matrix.
  const PathFit hessian = Fit(" optimizer=nlp", " converge=1e-8 covest=hessian");
  for (std::size_t i = 0; i < own.standard_errors.size(); ++i)
    EXPECT_DOUBLE_EQ(own.standard_errors[i], hessian.standard_errors[i]) << "parameter " << i;
}

}  // namespace
