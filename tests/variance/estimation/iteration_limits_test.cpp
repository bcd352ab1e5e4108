// Likelihood fits stopped by the user's limits, through the whole host:
// MAXITER=0 and NLOPTIONS MAXTIME=.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"
#include "variance/garch_oracle.h"

// MAXITER=0 on a likelihood model, through the whole host, on the default
// optimisation path (the host's engine through the bridge) and on
// OPTIMIZER=NLP: no iteration is taken, the estimates are the INITIAL=
// values as written, the log-likelihood is the one at that point (for
// GARCH and EGARCH the test's own GARCH-family likelihood,
// tests/variance/garch_oracle.h, written from the model's definitions, with
// the least-squares mean squared error as the pre-sample variance; for
// HETERO the normal likelihood with variance sigma^2 exp(eta z), LINK=EXP,
// written here), and the run ends as having reached the iteration limit. The default path once took MAXITER=0
// for "not given" and ran 200 iterations.
namespace {

namespace go = kestrel::garch_oracle;

constexpr int kSeriesRows = 250;

struct ZeroCase {
  const char* name;
  const char* procedure;  // "kestrel" or "kestrel optimizer=nlp"
  const char* garch;      // the GARCH= option; "" for a HETERO model of z
  std::vector<double> initial;
  go::Kind kind = go::Kind::kGarch;
};

void PrintTo(const ZeroCase& c, std::ostream* out) { *out << c.name; }

class MaxiterZero : public testing_support::ProgramTest, public testing::WithParamInterface<ZeroCase> {
 protected:
  MaxiterZero() : ProgramTest("maxiter_zero") {
    // A GARCH(1,1) process around 0.4 + 0.6 x with normal innovations.
    std::mt19937_64 engine(53053);
    const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; };
    const auto normal = [&uniform] {
      return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
    };
    std::ofstream out(directory_ / "d.csv");
    out << "y,x,z\n";
    double h = 1, e = 0;
    for (int t = 0; t < kSeriesRows; ++t) {
      h = 0.1 + 0.15 * e * e + 0.75 * h;
      e = std::sqrt(h) * normal();
      const double x = normal();
      const double y = 0.4 + 0.6 * x + e;
      const double z = 2.0 * uniform();
      data_.x.push_back({1.0, x});
      data_.y.push_back(y);
      data_.z.push_back({});
      hetero_.push_back(z);
      out << testing_support::ExactNumber(y) << "," << testing_support::ExactNumber(x) << ","
          << testing_support::ExactNumber(z) << "\n";
    }
    s0_ = go::FitLine(data_).mse;
  }

  // The mean squared error of the least-squares fit of y on (1, x), by the
  // normal equations.

  // The log-likelihood at the INITIAL= values: intercept, x, then the
  // variance constant, ARCH1, GARCH1, and THETA for EGARCH, or sigma and
  // the coefficient of z for HETERO.
  double LogLikelihoodAt(const ZeroCase& c) const {
    if (*c.garch == '\0') {
      const double sigma = c.initial[2], eta = c.initial[3];
      double ll = 0;
      for (std::size_t t = 0; t < data_.y.size(); ++t) {
        const double e = data_.y[t] - c.initial[0] - c.initial[1] * data_.x[t][1];
        const double h = sigma * sigma * std::exp(eta * hetero_[t]);
        ll -= 0.5 * (std::log(2 * std::numbers::pi) + std::log(h) + e * e / h);
      }
      return ll;
    }
    go::Model m;
    m.kind = c.kind;
    m.start = go::Start::kNelsonCao;
    m.arch_lags = {1};
    m.garch_lags = {1};
    m.b = {c.initial[0], c.initial[1]};
    m.omega = c.initial[2];
    m.alpha = {c.initial[3]};
    m.beta = {c.initial[4]};
    if (c.kind == go::Kind::kEgarch) m.theta = c.initial[5];
    m.s0 = s0_;
    m.whiten = false;
    const go::Answer answer = go::Evaluate(m, data_);
    EXPECT_TRUE(answer.ok);
    return answer.ll;
  }

  go::Data data_;
  std::vector<double> hetero_;
  double s0_ = 0;
};

TEST_P(MaxiterZero, EstimatesAreTheStartAndTheLikelihoodIsTheOneThere) {
  const ZeroCase& c = GetParam();
  std::string initial;
  for (const double v : c.initial) initial += " " + testing_support::ExactNumber(v);
  const std::string model = *c.garch != '\0' ? std::string("model y = x / garch=(") + c.garch +
                                                   ") initial=(" + initial + ") maxiter=0;"
                                             : "model y = x / initial=(" + initial + ") maxiter=0; hetero z;";
  const auto& step = Run(std::string("proc ") + c.procedure + " data=d; " + model + " run;");
  // The iteration limit reached is a warning.
  EXPECT_EQ(step.completion, 4);

  const nuvhost::OutputItem* estimates = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  ASSERT_EQ(estimates->rows.size(), c.initial.size());
  const std::size_t estimate = Column(*estimates, "Estimate");
  for (std::size_t i = 0; i < c.initial.size(); ++i) {
    EXPECT_EQ(estimates->rows[i][estimate].number, c.initial[i]) << "parameter " << i;
  }

  const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
  ASSERT_NE(summary, nullptr);
  const auto log_likelihood = std::find_if(
      summary->entries.begin(), summary->entries.end(),
      [](const nuvhost::FactoidEntry& entry) { return entry.label.text == "Log Likelihood"; });
  ASSERT_NE(log_likelihood, summary->entries.end());
  const double expected = LogLikelihoodAt(c);
  EXPECT_NEAR(log_likelihood->value.number, expected, 1e-9 * std::fabs(expected));

  const nuvhost::OutputItem* status = FinalItem(step, "ConvergenceStatus");
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->rows.size(), 1u);
  EXPECT_EQ(status->rows[0][Column(*status, "Reason")].text,
            "The iteration limit MAXITER=0 was reached before the convergence criterion was met.");
}

INSTANTIATE_TEST_SUITE_P(
    BothPaths, MaxiterZero,
    testing::Values(
        ZeroCase{"GarchDefaultPath", "kestrel", "q=1,p=1", {0.3, 0.5, 0.12, 0.1, 0.8}, go::Kind::kGarch},
        ZeroCase{"GarchOwnOptimiser",
                 "kestrel optimizer=nlp",
                 "q=1,p=1",
                 {0.3, 0.5, 0.12, 0.1, 0.8},
                 go::Kind::kGarch},
        ZeroCase{"EgarchDefaultPath",
                 "kestrel",
                 "q=1,p=1,type=egarch",
                 {0.3, 0.5, -0.1, 0.2, 0.9, -0.3},
                 go::Kind::kEgarch},
        ZeroCase{"EgarchOwnOptimiser",
                 "kestrel optimizer=nlp",
                 "q=1,p=1,type=egarch",
                 {0.3, 0.5, -0.1, 0.2, 0.9, -0.3},
                 go::Kind::kEgarch}),
    [](const testing::TestParamInfo<ZeroCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace

// NLOPTIONS MAXTIME= on a likelihood fit, through the whole host: a run the
// engine stops at the time limit stopped where the user asked, as at
// MAXITER=, and is reported as a limit reached (its point stands, status
// "2 Iter limit", warning 328/559 on the covariance, completion code 4),
// never as a failed optimisation. It once read "The optimization failed"
// and, stopped before the first iteration, ended the step with 1012.
//
// The limit is the smallest positive double a program can write: the
// engine tests it after its start point (iteration 0), which always takes
// longer than that, so the run stops there on any machine.
namespace maxtime_stop {
namespace {

constexpr int kRows = 200;
constexpr int kCovarianceNotAtMaximum = 559;
constexpr int kTimeLimitLog = 103;
constexpr int kNotEstimated = 104;
constexpr int kNloptionsIgnored = 8131;

struct TimeCase {
  const char* name;
  const char* model;  // the MODEL statement's options after "y = x /", and any statement after it
  bool printing;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

const TimeCase kCases[] = {
    {"Garch", "garch=(q=1,p=1);", true},
    {"Egarch", "garch=(q=1,p=1,type=egarch);", true},
    {"GarchNoprint", "garch=(q=1,p=1) noprint;", false},
    {"Hetero", "; hetero z / link=exp;", true},
};

class MaxtimeStop : public testing_support::ProgramTest, public ::testing::WithParamInterface<TimeCase> {
 protected:
  MaxtimeStop() : ProgramTest("maxtime_stop") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }

  static int Logged(const nuvhost::StepRecord& step, nuvhost::LogLevel level, int number) {
    int count = 0;
    for (const auto& entry : step.log) {
      if (entry.level == level && entry.group == 328 && entry.number == number) ++count;
    }
    return count;
  }

  static bool AnyError(const nuvhost::StepRecord& step) {
    for (const auto& entry : step.log) {
      if (entry.level == nuvhost::LogLevel::Error) return true;
    }
    return false;
  }

  std::vector<std::string> Lines(const std::string& member) const {
    std::ifstream in(directory_ / (member + ".csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_P(MaxtimeStop, EngineStopIsALimitReached) {
  const TimeCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(
      std::string("proc kestrel data=series outest=est; nloptions maxtime=") +
      testing_support::ExactNumber(5e-324) + "; model y = x / " + c.model + " run;");
  EXPECT_EQ(step.completion, 4);
  EXPECT_FALSE(AnyError(step));
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Error, kNotEstimated), 0);
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Warning, kCovarianceNotAtMaximum), 1);
  // The OUTEST row: the estimates stand, with the limit's status.
  const std::vector<std::string> outest = Lines("est");
  ASSERT_EQ(outest.size(), 2u);
  EXPECT_NE(outest[1].find("2 Iter limit"), std::string::npos) << outest[1];
  if (!c.printing) {
    // Without the listing the log says why the run stopped.
    EXPECT_EQ(Logged(step, nuvhost::LogLevel::Warning, kTimeLimitLog), 1);
    return;
  }
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Warning, kTimeLimitLog), 0);
  // The least-squares estimates, then the likelihood's.
  EXPECT_EQ(Named(step, "ParameterEstimates").size(), 2u);
  const auto status = Named(step, "ConvergenceStatus");
  ASSERT_EQ(status.size(), 1u);
  ASSERT_EQ(status[0]->rows.size(), 1u);
  const std::string reason = status[0]->rows[0][Column(*status[0], "Reason")].text;
  EXPECT_EQ(reason.rfind("The time limit MAXTIME=", 0), 0u) << reason;
  EXPECT_EQ(reason.find("failed"), std::string::npos) << reason;
  EXPECT_EQ(status[0]->rows[0][Column(*status[0], "Status")].integer, 2);
}

INSTANTIATE_TEST_SUITE_P(Models, MaxtimeStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimeCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

class MaxtimeOnOwnOptimiser : public MaxtimeStop {};

// OPTIMIZER=NLP: the NLOPTIONS statement is the engine's; the note says it
// changes nothing, and the procedure's own optimizer runs to convergence.
TEST_F(MaxtimeOnOwnOptimiser, NloptionsSaysItChangesNothing) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=series optimizer=nlp; nloptions maxtime=1e-300; model y = x / garch=(q=1,p=1); "
      "run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(Logged(step, nuvhost::LogLevel::Note, kNloptionsIgnored), 1);
  const auto status = Named(step, "ConvergenceStatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]->rows[0][Column(*status[0], "Status")].integer, 0);
}

}  // namespace
}  // namespace maxtime_stop
