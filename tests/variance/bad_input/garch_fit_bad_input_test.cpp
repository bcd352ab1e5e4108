// EstimateGarch on input it cannot fit, or can fit only partly: each case
// ends with a defined status and the message that says why, and reports no
// estimate that is not one. Responses rescaled by 1e3 and 1e-3 give the
// rescaled estimates; at 1e150 and 1e-150 the conditional variance leaves
// the range the recursion represents and a message says so.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"

namespace kestrel::garch_fit {
namespace {

constexpr int kBadRows = 400;
constexpr unsigned kBadSeed = 8642;

struct Recorded {
  std::vector<int> numbers;
  bool Has(int number) const { return std::find(numbers.begin(), numbers.end(), number) != numbers.end(); }
};

struct BadInputFit {
  FitCase c;
  FitData d;
  std::vector<double> start;
  Recorded messages;
  variance::GarchEstimationRequest request;

  explicit BadInputFit(double scale = 1.0, int rows = kBadRows) {
    c.name = "Garch11";
    d = SimulateFitData(rows, false, kBadSeed, scale);
    request = RequestFor(c, d);
    start = PreliminaryFor(c, d);
    request.start = start;
    request.printing = false;
    request.preparation_findings = variance_test::SinkReceiver([this](const ReportedMessage& m) {
      EXPECT_EQ(m.group, 328);
      messages.numbers.push_back(m.number);
    });
  }
};

void ExpectNoFit(const variance::GarchEstimationResult& r) {
  EXPECT_FALSE(r.estimates_stand);
  EXPECT_FALSE(r.covariance_computed);
  EXPECT_TRUE(IsMissingValue(r.log_likelihood));
  EXPECT_TRUE(IsMissingValue(r.criteria.aic));
}

TEST(GarchFitBadInput, AStartWhoseLikelihoodCannotBeEvaluatedEndsThePreparation) {
  BadInputFit f;
  f.c.kind = GarchKind::kNoConstraint;
  f.request = RequestFor(f.c, f.d);
  f.request.start = f.start;
  f.request.printing = false;
  // A negative variance constant with no ARCH or GARCH weight: h < 0.
  const std::vector<double> initial = {1.0, 0.5, -5.0, 0.0, 0.0};
  f.request.initial = initial;
  Recorded messages;
  f.request.preparation_findings = variance_test::SinkReceiver(
      [&messages](const ReportedMessage& m) { messages.numbers.push_back(m.number); });
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  // The optimiser's preparation failed: the objective at the start.
  EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kRunFailed);
  EXPECT_EQ(r.termination, kestrel::optimizer::Termination::kObjectiveFailedAtStart);
  EXPECT_EQ(r.status_text, OutestStatus::kFailed);
  EXPECT_EQ(r.convergence.reason, variance::RunEndReason::kPreparationFailed);
  EXPECT_EQ(r.convergence.status_code, convergence_status::kFailed);
  EXPECT_TRUE(messages.Has(128));  // 328/128: the likelihood cannot be evaluated at the start
  ExpectNoFit(r);
  // With printing on the reason is due for ConvergenceStatus instead.
  f.request.printing = true;
  messages.numbers.clear();
  const variance::GarchEstimationResult p = variance_test::EstimateGarchReporting(f.request);
  EXPECT_TRUE(p.convergence_due);
  EXPECT_FALSE(messages.Has(128));
}

TEST(GarchFitBadInput, AConstantSeriesHasNoLikelihoodMaximum) {
  BadInputFit f;
  for (std::size_t t = 0; t < f.d.data.y.size(); ++t) f.d.rows[t * 3 + 2] = 3.0;
  f.request.start_mse = 0.0;
  f.request.settings.startup_variance = 0.0;
  const std::vector<double> start = {3.0, 0.0};
  f.request.start = start;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kModelEnded);
  EXPECT_TRUE(f.messages.Has(111));
  ExpectNoFit(r);
}

TEST(GarchFitBadInput, ASeriesNoLongerThanTheParameterCountIsRefused) {
  BadInputFit f(1.0, 5);  // five rows, five parameters
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kModelEnded);
  EXPECT_TRUE(f.messages.Has(112));
  ExpectNoFit(r);
  BadInputFit g(1.0, 6);
  EXPECT_FALSE(g.messages.Has(112));
  variance_test::EstimateGarchReporting(g.request);
  EXPECT_FALSE(g.messages.Has(112));
}

TEST(GarchFitBadInput, MaxiterOneStopsAtTheIterationLimitWithItsReason) {
  BadInputFit f;
  f.request.max_iterations = 1;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(r.termination, optimizer::Termination::kIterationOrCallLimit);
  EXPECT_EQ(r.status_text, OutestStatus::kIterationLimit);
  EXPECT_EQ(r.convergence.reason, variance::RunEndReason::kIterationLimit);
  EXPECT_EQ(r.convergence.status_code, convergence_status::kIterationLimit);
  EXPECT_TRUE(r.limit_reached);
  EXPECT_TRUE(f.messages.Has(101));  // 328/101: stopped at MAXITER=
  EXPECT_EQ(r.iterations, 1);
  // The estimates stand, with their covariance and fit statistics.
  EXPECT_TRUE(r.estimates_stand);
  EXPECT_TRUE(r.covariance_computed);
  EXPECT_NEAR(r.log_likelihood, OracleLogLikelihood(f.c, f.d, r.estimates),
              1e-9 * std::fabs(r.log_likelihood));
}

// Estimates of c y against those of y: regression coefficients and the
// variance constant scale, the ARCH and GARCH coefficients do not, and
// log L moves by -N ln c.
TEST(GarchFitBadInput, ModeratelyRescaledResponsesGiveRescaledEstimates) {
  BadInputFit base;
  const variance::GarchEstimationResult r0 = variance_test::EstimateGarchReporting(base.request);
  ASSERT_EQ(r0.status, kestrel::variance::DriverStatus::kEstimatesStand);
  for (const double c : {1e3, 1e-3}) {
    BadInputFit f(c);
    const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
    ASSERT_EQ(r.status, kestrel::variance::DriverStatus::kEstimatesStand) << c;
    const std::vector<double>& x0 = r0.estimates;
    const std::vector<double>& x = r.estimates;
    EXPECT_NEAR(x[0] / c, x0[0], 1e-4 * std::fabs(x0[0])) << c;
    EXPECT_NEAR(x[1] / c, x0[1], 1e-4 * std::fabs(x0[1])) << c;
    EXPECT_NEAR(x[2] / (c * c), x0[2], 1e-3 * x0[2]) << c;
    EXPECT_NEAR(x[3], x0[3], 1e-3) << c;
    EXPECT_NEAR(x[4], x0[4], 1e-3) << c;
    const double n = static_cast<double>(r.statistics.used);
    EXPECT_NEAR(r.log_likelihood, r0.log_likelihood - n * std::log(c), 1e-6 * std::fabs(r0.log_likelihood))
        << c;
  }
}

TEST(GarchFitBadInput, ExtremeScalesAreRefusedWithTheReason) {
  BadInputFit large(1e150);
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(large.request);
  EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kModelEnded);
  EXPECT_TRUE(large.messages.Has(106));  // the start model's mean squared error beyond 1e16
  ExpectNoFit(r);
  large.request.printing = true;
  large.messages.numbers.clear();
  const variance::GarchEstimationResult note = variance_test::EstimateGarchReporting(large.request);
  ASSERT_TRUE(note.note_message.has_value());
  EXPECT_EQ(note.note_message->group, 328);
  EXPECT_EQ(note.note_message->number, 8106);
  EXPECT_TRUE(large.messages.numbers.empty());

  BadInputFit small(1e-150);
  const variance::GarchEstimationResult s = variance_test::EstimateGarchReporting(small.request);
  EXPECT_EQ(s.status, kestrel::variance::DriverStatus::kModelEnded);
  EXPECT_TRUE(small.messages.Has(110));  // below the smallest conditional variance
  ExpectNoFit(s);
}

TEST(GarchFitBadInput, TheFitWritesNothingAndHandsItsFindingsBack) {
  // The fit's own messages are findings in its result, in the order it
  // found them, for the procedure to issue where they belong in the log;
  // the request's receiver (the optimiser's findings) hears none of them.
  BadInputFit large(1e150);
  const variance::GarchEstimationResult r = variance::EstimateGarch(large.request);
  EXPECT_TRUE(large.messages.numbers.empty());
  ASSERT_EQ(r.findings.Size(), 1u);
  const Finding& found = r.findings.Items()[0];
  EXPECT_EQ(found.group, 328);
  EXPECT_EQ(found.number, 106);  // the start model's mean squared error beyond 1e16
  ASSERT_EQ(found.argument_count, 1u);
  EXPECT_EQ(std::get<double>(found.arguments[0]), large.request.start_mse);

  // A run stopped at MAXITER= (printing off, so the log says it): the
  // run's end comes first, before what the covariance adds.
  BadInputFit limited;
  limited.request.max_iterations = 1;
  const variance::GarchEstimationResult stopped = variance::EstimateGarch(limited.request);
  EXPECT_FALSE(limited.messages.Has(101));
  ASSERT_FALSE(stopped.findings.Empty());
  EXPECT_EQ(stopped.findings.Items()[0].number, 101);  // 328/101: stopped at MAXITER=
}

TEST(GarchFitBadInput, AnUnusableStartValueIsRefused) {
  BadInputFit f;
  const std::vector<double> initial = {1.0, 0.5, 1e155};
  f.request.initial = initial;
  const variance::GarchEstimationResult r = variance_test::EstimateGarchReporting(f.request);
  EXPECT_EQ(r.status, kestrel::variance::DriverStatus::kModelEnded);
  EXPECT_TRUE(f.messages.Has(102));
  ExpectNoFit(r);
}

TEST(GarchFitBadInput, AFailedGroupLeavesNothingForTheNext) {
  // One BY group that cannot be fitted, then one that can: the second
  // result is the same as on its own.
  BadInputFit good;
  const variance::GarchEstimationResult alone = variance_test::EstimateGarchReporting(good.request);
  ASSERT_EQ(alone.status, kestrel::variance::DriverStatus::kEstimatesStand);
  BadInputFit bad(1e-150);
  EXPECT_EQ(variance_test::EstimateGarchReporting(bad.request).status,
            kestrel::variance::DriverStatus::kModelEnded);
  const variance::GarchEstimationResult after = variance_test::EstimateGarchReporting(good.request);
  EXPECT_EQ(after.status, kestrel::variance::DriverStatus::kEstimatesStand);
  EXPECT_EQ(after.estimates, alone.estimates);
  EXPECT_EQ(after.covariance, alone.covariance);
  EXPECT_EQ(after.log_likelihood, alone.log_likelihood);
}

}  // namespace
}  // namespace kestrel::garch_fit
