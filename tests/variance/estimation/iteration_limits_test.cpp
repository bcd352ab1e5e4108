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
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "variance/garch_oracle.h"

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
