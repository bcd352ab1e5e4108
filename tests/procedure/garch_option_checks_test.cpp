// GARCH options the statement pass corrects or refuses, through the real
// host: each case's message (word for word from the log), how often it is
// written (once per step, not per BY group), and the step's completion
// code. A model that reaches GARCH estimation still ends with the ERROR
// that the estimation is not available yet, so no number is ever shown as
// an estimate.
#include <gtest/gtest.h>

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

constexpr const char* kNotAvailable =
    "PROC KESTREL cannot finish this step; not available yet in this release: GARCH models.";

class GarchOptionChecks : public testing_support::ProgramTest,
                          public ::testing::WithParamInterface<GarchOptionCase> {
 protected:
  GarchOptionChecks() : ProgramTest("garch_options") {
    // Two BY groups of 8 rows.
    std::ofstream data(directory_ / "d.csv", std::ios::binary);
    data << "g,r,x\n";
    for (int i = 0; i < 16; ++i)
      data << (i < 8 ? 1 : 2) << "," << ((i * 7) % 5 - 2) * 0.3 << "," << i << "\n";
  }
};

TEST_P(GarchOptionChecks, MessageOnceAndCompletionCode) {
  const GarchOptionCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d optimizer=nlp; by g; model ") + c.model + "; run;");
  int said = 0;
  bool not_available = false;
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.level == c.level && entry.text == c.message) ++said;
    not_available = not_available || entry.text == kNotAvailable;
    EXPECT_EQ(entry.text.find("no text in this host's catalogue"), std::string::npos) << entry.text;
  }
  EXPECT_EQ(said, 1) << c.message;
  EXPECT_EQ(step.completion, c.completion);
  EXPECT_EQ(not_available, c.completion == 1012);
  EXPECT_TRUE(Named(step, "ParameterEstimates").empty() || c.completion != 1012);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GarchOptionChecks,
    ::testing::Values(
        GarchOptionCase{
            "GarchWithoutArch", "r = / garch=(p=1)", nuvhost::LogLevel::Note,
            "A GARCH model needs an ARCH part: the model is fitted as ARCH(1) with no GARCH terms.", 1012},
        GarchOptionCase{
            "StudentTWithEgarch", "r = / garch=(q=1,p=1,type=egarch) dist=t", nuvhost::LogLevel::Warning,
            "DIST=T is not available with TYPE=EGARCH; the model is fitted with normal errors.", 1012},
        GarchOptionCase{"StartupEstimateWithStationary",
                        "r = / garch=(q=1,p=1,type=stationary,startup=estimate)", nuvhost::LogLevel::Warning,
                        "STARTUP=ESTIMATE is not available with TYPE=STATIONARY and is ignored.", 1012},
        // Intercept, x, omega, alpha, gamma: five parameters.
        GarchOptionCase{
            "TooManyStartValues", "r = x / garch=(q=1,p=1) initial=(0.1 0.2 0.3 0.4 0.5 0.6 0.7)",
            nuvhost::LogLevel::Warning,
            "The INITIAL= list gives 7 values, more than the 5 the model can use; the values after "
            "the first 5 are ignored.",
            1012},
        // With STARTUP=INITTWO two start-up values follow the parameters.
        GarchOptionCase{
            "TooManyWithStartupValues",
            "r = / garch=(q=1,p=1,startup=inittwo) initial=(0.1 0.2 0.3 0.4 0.5 0.6 0.7)",
            nuvhost::LogLevel::Warning,
            "The INITIAL= list gives 7 values, more than the 6 the model can use; the values after "
            "the first 6 are ignored.",
            1012},
        GarchOptionCase{
            "NonNumericStartValue", "r = / garch=(q=1,p=1) initial=(0.1 abc 0.3)", nuvhost::LogLevel::Error,
            "Line 1, column 83, MODEL statement: Syntax error at \"abc\": expected a number, a date "
            "literal, a time literal, a datetime literal, \"(\", \")\", \"+\", \",\", \"-\" or \"TO\".",
            22}),
    [](const ::testing::TestParamInfo<GarchOptionCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST_F(GarchOptionChecks, StartValuesThatFitGiveNoWarning) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model r = / garch=(q=1,p=1,startup=inittwo) "
      "initial=(0.1 0.2 0.3 0.4 0.5 0.6); run;");
  for (const nuvhost::LogEntry& entry : step.log)
    EXPECT_NE(entry.level, nuvhost::LogLevel::Warning) << entry.text;
  EXPECT_EQ(step.completion, 1012);
}

}  // namespace
