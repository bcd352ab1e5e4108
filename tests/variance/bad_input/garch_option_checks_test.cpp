// GARCH options the statement pass corrects or refuses, through the real
// host: each case's message (word for word from the log), how often it is
// written (once per step, not per BY group), and the step's completion
// code. A model that reaches GARCH estimation is fitted (OPTIMIZER=NLP) in
// both BY groups as the corrected statement asks; a statement the parser
// refuses fits nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/program_fixture.h"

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
