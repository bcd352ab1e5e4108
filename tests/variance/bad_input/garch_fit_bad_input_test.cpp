// Bad input to a GARCH fit: data, scales, start values and options refused
// or told of, with the message and the completion code, directly and
// through the whole host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"

// EstimateGarch on input it cannot fit, or can fit only partly: each case
// ends with a defined status and the message that says why, and reports no
// estimate that is not one. Responses rescaled by 1e3 and 1e-3 give the
// rescaled estimates; at 1e150 and 1e-150 the conditional variance leaves
// the range the recursion represents and a message says so.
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

// GARCH options the statement pass corrects or refuses, through the real
// host: each case's message (word for word from the log), how often it is
// written (once per step, not per BY group), and the step's completion
// code. A model that reaches GARCH estimation is fitted (OPTIMIZER=NLP) in
// both BY groups as the corrected statement asks; a statement the parser
// refuses fits nothing.
namespace {

struct GarchOptionCase {
  const char* name;
  const char* model;  // the MODEL statement's text after "model "
  nuvhost::LogLevel level;
  const char* message;
  int completion;
};

void PrintTo(const GarchOptionCase& c, std::ostream* os) { *os << c.name; }

// A note leaves the completion code at 0, a warning makes it 4, a syntax
// error of the statement refuses the step.
constexpr int kNoted = 0;
constexpr int kWarned = 4;
constexpr int kRefused = 22;

constexpr const char* kEgarchCovestText(const char* option) {
  return option[0] == 'O' ? "COVEST=OP is not available with TYPE=EGARCH; the covariance of the estimates is "
                            "the inverse of the Hessian of the log-likelihood, as with COVEST=HESSIAN."
                          : "COVEST=QML is not available with TYPE=EGARCH; the covariance of the estimates "
                            "is the inverse of the Hessian of the log-likelihood, as with COVEST=HESSIAN.";
}

// Final parameter estimates of the step (one per fitted model and BY group).
std::size_t FinalEstimateTables(const nuvhost::StepRecord& step) {
  std::size_t count = 0;
  for (const auto& item : step.output->items()) {
    const bool final_model = std::find(item.path.begin(), item.path.end(), "FinalModel") != item.path.end();
    if (item.name == "ParameterEstimates" && final_model) ++count;
  }
  return count;
}

// Two BY groups of 8 rows.
class TwoSmallGroups : public testing_support::ProgramTest {
 protected:
  TwoSmallGroups() : ProgramTest("garch_options") {
    std::ofstream data(directory_ / "d.csv", std::ios::binary);
    data << "g,r,x\n";
    for (int i = 0; i < 16; ++i)
      data << (i < 8 ? 1 : 2) << "," << ((i * 7) % 5 - 2) * 0.3 << "," << i << "\n";
  }
};

class GarchOptionChecks : public TwoSmallGroups, public ::testing::WithParamInterface<GarchOptionCase> {};

TEST_P(GarchOptionChecks, MessageOnceAndCompletionCode) {
  const GarchOptionCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d optimizer=nlp; by g; model ") + c.model + "; run;");
  int said = 0;
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.level == c.level && entry.text == c.message) ++said;
    EXPECT_EQ(entry.text.find("not available yet"), std::string::npos) << entry.text;
    EXPECT_EQ(entry.text.find("no text in this host's catalogue"), std::string::npos) << entry.text;
  }
  EXPECT_EQ(said, 1) << c.message;
  EXPECT_EQ(step.completion, c.completion);
  // Both BY groups fitted unless the statement was refused.
  EXPECT_EQ(FinalEstimateTables(step), c.completion == kRefused ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GarchOptionChecks,
    ::testing::Values(
        GarchOptionCase{
            "GarchWithoutArch", "r = / garch=(p=1)", nuvhost::LogLevel::Note,
            "A GARCH model needs an ARCH part: the model is fitted as ARCH(1) with no GARCH terms.", kNoted},
        GarchOptionCase{
            "StudentTWithEgarch", "r = / garch=(q=1,p=1,type=egarch) dist=t", nuvhost::LogLevel::Warning,
            "DIST=T is not available with TYPE=EGARCH; the model is fitted with normal errors.", kWarned},
        // EGARCH's covariance comes from the Hessian: a COVEST= asking for
        // the outer product of the scores, alone or in a sandwich, is not
        // used.
        GarchOptionCase{"OuterProductWithEgarch", "r = / garch=(q=1,p=1,type=egarch) covest=op",
                        nuvhost::LogLevel::Warning, kEgarchCovestText("OP"), kWarned},
        GarchOptionCase{"QuasiLikelihoodWithEgarch", "r = / garch=(q=1,p=1,type=egarch) covest=qml",
                        nuvhost::LogLevel::Warning, kEgarchCovestText("QML"), kWarned},
        GarchOptionCase{"StartupEstimateWithStationary",
                        "r = / garch=(q=1,p=1,type=stationary,startup=estimate)", nuvhost::LogLevel::Warning,
                        "STARTUP=ESTIMATE is not available with TYPE=STATIONARY and is ignored.", kWarned},
        // Intercept, x, omega, alpha, gamma: five parameters.
        GarchOptionCase{
            "TooManyStartValues", "r = x / garch=(q=1,p=1) initial=(0.1 0.2 0.3 0.4 0.5 0.6 0.7)",
            nuvhost::LogLevel::Warning,
            "The INITIAL= list gives 7 values, more than the 5 the model can use; the values after "
            "the first 5 are ignored.",
            kWarned},
        // Under NOINT: x, omega, alpha, gamma, four parameters, each of
        // which takes its start value.
        GarchOptionCase{
            "TooManyStartValuesWithoutIntercept",
            "r = x / noint garch=(q=1,p=1) initial=(0.1 0.2 0.3 0.4 0.5)", nuvhost::LogLevel::Warning,
            "The INITIAL= list gives 5 values, more than the 4 the model can use; the values after "
            "the first 4 are ignored.",
            kWarned},
        // With STARTUP=INITTWO two start-up values follow the parameters.
        GarchOptionCase{
            "TooManyWithStartupValues",
            "r = / garch=(q=1,p=1,startup=inittwo) initial=(0.1 0.2 0.3 0.4 0.5 0.6 0.7)",
            nuvhost::LogLevel::Warning,
            "The INITIAL= list gives 7 values, more than the 6 the model can use; the values after "
            "the first 6 are ignored.",
            kWarned},
        GarchOptionCase{
            "NonNumericStartValue", "r = / garch=(q=1,p=1) initial=(0.1 abc 0.3)", nuvhost::LogLevel::Error,
            "Line 1, column 83, MODEL statement: Syntax error at \"abc\": expected a number, a date "
            "literal, a time literal, a datetime literal, \"(\", \")\", \"+\", \",\", \"-\" or \"TO\".",
            kRefused}),
    [](const ::testing::TestParamInfo<GarchOptionCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST_F(GarchOptionChecks, StartValuesThatFitGiveNoWarning) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model r = / garch=(q=1,p=1,startup=inittwo) "
      "initial=(0.1 0.2 0.3 0.4 0.5 0.6); run;");
  for (const nuvhost::LogEntry& entry : step.log)
    EXPECT_NE(entry.level, nuvhost::LogLevel::Warning) << entry.text;
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(FinalEstimateTables(step), 1u);  // no BY statement: one group
}

// INITIAL= reaches only the iterative fits; a model without one is told
// that its start values are ignored, once, and the step ends with 4.
struct UnusedStartValuesCase {
  const char* name;
  const char* statements;  // the MODEL statement's text after "model ", and any statement after it
  bool warned;
};

void PrintTo(const UnusedStartValuesCase& c, std::ostream* os) { *os << c.name; }

class UnusedStartValues : public TwoSmallGroups,
                          public ::testing::WithParamInterface<UnusedStartValuesCase> {};

TEST_P(UnusedStartValues, ToldOnlyWhereNoFitUsesThem) {
  const UnusedStartValuesCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d; by g; model ") + c.statements + " run;");
  const std::string told =
      "INITIAL= gives start values to the iterative fits only (a GARCH or HETERO model, or autoregressive "
      "errors with METHOD=ULS or ML); this model has none, and its 2 values are ignored.";
  int said = 0;
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.level == nuvhost::LogLevel::Warning && entry.text == told) ++said;
  }
  EXPECT_EQ(said, c.warned ? 1 : 0);
  if (c.warned) {
    EXPECT_EQ(step.completion, kWarned);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusedStartValues,
    ::testing::Values(UnusedStartValuesCase{"LeastSquares", "r = x / initial=(1 2);", true},
                      UnusedStartValuesCase{"YuleWalkerArErrors", "r = x / nlag=1 initial=(1 2);", true},
                      UnusedStartValuesCase{"MaximumLikelihoodArErrors",
                                            "r = x / nlag=1 method=ml initial=(1 2);", false},
                      UnusedStartValuesCase{"Hetero", "r = x / initial=(1 2); hetero x / link=exp;", false},
                      UnusedStartValuesCase{"Garch", "r = x / garch=(q=1,p=1) initial=(1 2);", false}),
    [](const ::testing::TestParamInfo<UnusedStartValuesCase>& case_info) {
      return std::string(case_info.param.name);
    });

// The other fits that take INITIAL= count their parameters alike: values
// beyond them are told, with and without an intercept.
struct StartValueCountCase {
  const char* name;
  const char* statements;  // the MODEL statement's text after "model ", and any statement after it
  const char* message;
};

void PrintTo(const StartValueCountCase& c, std::ostream* os) { *os << c.name; }

class StartValueCount : public TwoSmallGroups, public ::testing::WithParamInterface<StartValueCountCase> {};

TEST_P(StartValueCount, ValuesBeyondTheParametersAreTold) {
  const StartValueCountCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d; by g; model ") + c.statements + " run;");
  int said = 0;
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.level == nuvhost::LogLevel::Warning && entry.text == c.message) ++said;
  }
  EXPECT_EQ(said, 1) << c.message;
  EXPECT_EQ(step.completion, kWarned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartValueCount,
    ::testing::Values(
        // Intercept, x, AR1.
        StartValueCountCase{"ArMaximumLikelihood", "r = x / nlag=1 method=ml initial=(0.1 0.3 0.1 9);",
                            "The INITIAL= list gives 4 values, more than the 3 the model can use; the values "
                            "after the first 3 are ignored."},
        // x, AR1, AR2.
        StartValueCountCase{"ArLeastSquaresWithoutIntercept",
                            "r = x / noint nlag=2 method=uls initial=(0.3 0.1 0.1 9);",
                            "The INITIAL= list gives 4 values, more than the 3 the model can use; the values "
                            "after the first 3 are ignored."},
        // Intercept, x, HET0, HET1.
        StartValueCountCase{"Hetero", "r = x / initial=(0.1 0.3 0.1 0.1 9); hetero x / link=exp;",
                            "The INITIAL= list gives 5 values, more than the 4 the model can use; the values "
                            "after the first 4 are ignored."},
        // x, HET0, HET1.
        StartValueCountCase{"HeteroWithoutIntercept",
                            "r = x / noint initial=(0.3 0.1 0.1 9); hetero x / link=exp;",
                            "The INITIAL= list gives 4 values, more than the 3 the model can use; the values "
                            "after the first 3 are ignored."}),
    [](const ::testing::TestParamInfo<StartValueCountCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
