// EGARCH covariance: the Hessian, not the quasi-Newton matrix, wherever it
// can be formed; what a kink or a questionable end leaves missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/support/estimates_table.h"
#include "tests/support/program_fixture.h"
#include "variance/garch_covariance_step.h"
#include "variance/garch_oracle.h"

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

// An EGARCH(1,1) fit on 300 rows (tests/procedure/data/egarch_kink_300.csv,
// simulated with a few large shocks and rows of missing response) whose own
// optimiser run stops at a kink of the likelihood: a residual is 0 there, so
// the run ends "questionable" (no gradient test met) at log L -314.308860,
// a point that no nearby point improves (checked with a likelihood written
// from the definition in Python: coordinate steps and a random climb found
// nothing higher). The quasi-Newton factor the run leaves there is not an
// approximation of the Hessian: its standard errors came out equal for the
// two regression coefficients (1.604) and for the four variance parameters
// (2.153), some forty times those of the Hessian. A run that did not
// converge takes its standard errors from the Hessian at the point, as
// COVEST=HESSIAN and the default engine do.
namespace kestrel {
namespace {

class EgarchQuestionableCovariance : public testing_support::ProgramTest {
 protected:
  EgarchQuestionableCovariance() : ProgramTest("egarch_questionable_covariance") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/egarch_kink_300.csv",
        directory_ / "egarch_kink_300.csv");
  }

  // The cells point into the step's record, which the fixture keeps.
  struct Fit : testing_support::EstimatesTable {
    std::string log;
    int negative_variance_warnings = 0;
  };

  Fit Estimate(const std::string& covest, const std::string& optimizer = " optimizer=nlp") {
    const nuvhost::StepRecord& step = Run("proc kestrel data=egarch_kink_300" + optimizer +
                                          ";\n model r = x / garch=(q=1,p=1,type=egarch)" + covest +
                                          ";\nrun;\n");
    Fit fit;
    for (const auto& entry : step.log) {
      fit.log += entry.text + "\n";
      if (entry.level == nuvhost::LogLevel::Warning && entry.group == 328 && entry.number == 564)
        ++fit.negative_variance_warnings;
    }
    const nuvhost::OutputItem* table = nullptr;
    for (const nuvhost::OutputItem* item : Named(step, "ParameterEstimates")) table = item;
    if (table == nullptr) {
      ADD_FAILURE() << "no estimates\n" << fit.log;
      return fit;
    }
    static_cast<testing_support::EstimatesTable&>(fit) = testing_support::ReadEstimatesTable(*table);
    return fit;
  }
};

// The own optimiser's run and the engine's (which stops at MAXITER=200)
// both end at the kink: the row of the data whose residual is 0 at the
// estimates (to rounding) shows it. There the difference Hessian of the
// two regression coefficients grows without bound as its step shrinks, and
// its inverse gives them negative variances: no standard error, t value or
// p-value exists for them (they showed a standard error of 0 with
// p < .0001), and warning 328/564 says why. The variance parameters keep
// theirs, and every parameter keeps DF 1.
TEST_F(EgarchQuestionableCovariance, AKinkLeavesTheRegressionStandardErrorsMissing) {
  for (const std::string optimizer : {" optimizer=nlp", ""}) {
    SCOPED_TRACE(optimizer.empty() ? "default engine" : "OPTIMIZER=NLP");
    const Fit fit = Estimate("", optimizer);
    ASSERT_EQ(fit.estimates.size(), 6u);
    // The kink: a row whose residual is 0 at the estimates.
    std::ifstream data(std::filesystem::path(KESTREL_SOURCE_DIR) /
                       "tests/procedure/data/egarch_kink_300.csv");
    std::string line;
    std::getline(data, line);
    double smallest = std::numeric_limits<double>::infinity();
    while (std::getline(data, line)) {
      std::istringstream fields(line);
      std::string t, x, r;  // the columns t, x, r
      if (!std::getline(fields, t, ',') || !std::getline(fields, x, ',')) continue;
      std::getline(fields, r);
      if (r.empty() || x.empty() || r == "." || x == ".") continue;
      smallest = std::min(smallest,
                          std::fabs(std::stod(r) - fit.estimates[0] - fit.estimates[1] * std::stod(x)));
    }
    EXPECT_LT(smallest, 1e-6);
    EXPECT_EQ(fit.negative_variance_warnings, 1) << fit.log;
    for (std::size_t i = 0; i < fit.estimates.size(); ++i) {
      EXPECT_EQ(fit.df[i]->kind == nuvhost::CellKind::Integer ? static_cast<double>(fit.df[i]->integer)
                                                              : fit.df[i]->number,
                1.0)
          << i;
      if (i < 2) {
        EXPECT_TRUE(fit.std_err[i]->IsOrdinaryMissing()) << i;
        EXPECT_TRUE(fit.t_value[i]->IsOrdinaryMissing()) << i;
        EXPECT_TRUE(fit.p_value[i]->IsOrdinaryMissing()) << i;
      } else {
        EXPECT_GT(fit.standard_errors[i], 1e-3) << i;
      }
    }
  }
}

// OUTEST=  COVOUT says the same: the _STDERR_ of the two coefficients
// without a variance is missing (it read 0, an exact estimate), the
// variance parameters keep theirs.
TEST_F(EgarchQuestionableCovariance, CovoutLeavesTheMissingStandardErrorsMissing) {
  Run("proc kestrel data=egarch_kink_300 optimizer=nlp outest=est covout;\n"
      " model r = x / garch=(q=1,p=1,type=egarch);\nrun;\n");
  std::ifstream rows(directory_ / "est.csv");
  std::string line;
  ASSERT_TRUE(std::getline(rows, line));
  std::vector<std::string> header;
  for (std::istringstream fields(line); std::getline(fields, header.emplace_back(), ',');) {
  }
  header.pop_back();
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t type = column("_TYPE_"), name = column("_NAME_"), stderr_at = column("_STDERR_");
  ASSERT_LT(stderr_at, header.size());
  int cov_rows = 0;
  while (std::getline(rows, line)) {
    std::vector<std::string> cells;
    for (std::istringstream fields(line); std::getline(fields, cells.emplace_back(), ',');) {
    }
    cells.pop_back();
    ASSERT_GT(cells.size(), stderr_at);
    if (cells[type] != "\"COV\"") continue;
    ++cov_rows;
    const std::string& parameter = cells[name];
    if (parameter == "\"Intercept\"" || parameter == "\"x\"") {
      EXPECT_EQ(cells[stderr_at], ".") << parameter;
    } else {
      EXPECT_GT(std::stod(cells[stderr_at]), 1e-3) << parameter;
    }
  }
  EXPECT_EQ(cov_rows, 6);
}

// A TEST of a coefficient without a variance has no statistic: it is
// shown missing, without a note of an overflow (the quadratic form read the
// missing variance and once reported one).
TEST_F(EgarchQuestionableCovariance, ATestOfACoefficientWithoutAVarianceIsMissing) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=egarch_kink_300 optimizer=nlp;\n model r = x / garch=(q=1,p=1,type=egarch);\n"
      " test x = 0;\n test x = 0 / wald;\nrun;\n");
  for (const auto& entry : step.log) {
    EXPECT_FALSE(entry.group == 328 && entry.text.find("overflow") != std::string::npos) << entry.text;
  }
  const std::vector<const nuvhost::OutputItem*> f_tests = Named(step, "FTest");
  ASSERT_EQ(f_tests.size(), 2u);  // least squares, then the likelihood fit
  const nuvhost::OutputItem& last = *f_tests.back();
  EXPECT_TRUE(last.rows[0][Column(last, "FValue")].IsOrdinaryMissing());
  const std::vector<const nuvhost::OutputItem*> wald = Named(step, "WaldTest");
  ASSERT_FALSE(wald.empty());
  const nuvhost::OutputItem& last_wald = *wald.back();
  EXPECT_TRUE(last_wald.rows[0][Column(last_wald, "WaldStat")].IsOrdinaryMissing());
}

TEST_F(EgarchQuestionableCovariance, AQuestionableEndTakesItsStandardErrorsFromTheHessian) {
  const Fit own = Estimate("");
  const Fit hessian = Estimate(" covest=hessian");
  ASSERT_EQ(own.estimates.size(), 6u);  // Intercept, x, EARCH0, EARCH1, EGARCH1, THETA
  ASSERT_EQ(hessian.estimates.size(), own.estimates.size());
  EXPECT_NE(own.log.find("questionable"), std::string::npos) << own.log;
  for (std::size_t i = 0; i < own.estimates.size(); ++i) {
    EXPECT_NEAR(own.estimates[i], hessian.estimates[i], 1e-12 * std::max(1.0, std::fabs(own.estimates[i])))
        << i;
    EXPECT_NEAR(own.standard_errors[i], hessian.standard_errors[i],
                1e-9 * std::max(1.0, std::fabs(hessian.standard_errors[i])))
        << i;
  }
  // The variance parameters' standard errors are those of a curvature, not
  // one value for all four.
  EXPECT_GT(std::fabs(own.standard_errors[3] - own.standard_errors[2]), 1e-3);
  EXPECT_LT(own.standard_errors[3], 0.5);
}

}  // namespace
}  // namespace kestrel

// Which matrix an EGARCH covariance is formed from (garch_covariance_step.h):
// the difference Hessian of -log L whenever it can be formed, even when a
// converged quasi-Newton run offers its factor; the factor only where the
// Hessian cannot be formed, with message 328/137; nothing when neither
// exists. The model is log L = -x'Ax/2 written here, whose Hessian of
// -log L is A exactly.
namespace kestrel::variance {
namespace {

constexpr double kCovarianceMissing = -1e300;

// A = [4 -1; -1 5] (packed {4, -1, 5}); the gradient cannot be formed away
// from x0 when `only_at_start` (the Hessian's differences then fail).
class QuadraticLikelihood final : public LikelihoodModel {
 public:
  explicit QuadraticLikelihood(bool only_at_start) : only_at_start_(only_at_start) {}
  int ParameterCount() const override { return 2; }
  bool LogLikelihood(std::span<const double> x, double& value) override {
    value = -0.5 * (4 * x[0] * x[0] - 2 * x[0] * x[1] + 5 * x[1] * x[1]);
    return true;
  }
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) override {
    if (only_at_start_ && (x[0] != kAt[0] || x[1] != kAt[1])) return false;
    gradient[0] = -(4 * x[0] - x[1]);
    gradient[1] = -(-x[0] + 5 * x[1]);
    return true;
  }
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
  if (c.factor_offered) input.factor = {factor, true};
  const NonlinearCovariance got = ComputeLikelihoodCovariance(model, input, kCovarianceMissing);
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
