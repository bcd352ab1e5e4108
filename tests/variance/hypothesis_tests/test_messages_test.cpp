// The messages of a TEST after a likelihood fit: the note naming the
// parameter without variance when the equations are singular at the
// estimates, and the warning that the LR and LM statistics are not computed,
// given once per TEST and model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/changing_spread_series.h"
#include "tests/support/program_fixture.h"

// A TEST whose equations are independent as written but singular at the
// estimates: the warning that they are dependent is followed by a note that
// names the parameter whose estimate has variance 0 and why (held at a
// bound of its range by a GARCH fit, fixed by a RESTRICT equation, or left
// out of the least-squares sweep as a linear combination of the others).
// Equations that are dependent as written get the warning alone.
//
// tests/procedure/data/garch_bound_by2.csv: two BY groups of 150 rows,
// r = 1 + 0.5 x + e with e an ARCH(1) series (variance 0.5 + 0.4 e[t-1]^2,
// normal shocks, simulated with fixed seeds); x2 = 2 x exactly. A GARCH(1,1)
// fit of group 2 ends with GARCH1 at its lower bound 0 on both optimisation
// paths (checked below), that of group 1 with GARCH1 inside its range.
namespace {

constexpr int kProcedureGroup = 328;
constexpr int kDependentTestEquations = 339;
constexpr int kHeldAtBound = 8339;
constexpr int kWithoutVariance = 8340;

struct SingularTestCase {
  const char* name;
  const char* procedure;                      // what follows "proc "
  const char* statements;                     // after "by g;"
  int warnings;                               // 328/339 over both groups
  std::vector<std::string> held_at_bound;     // names each 328/8339 note lists, in order
  std::vector<std::string> without_variance;  // the same for 328/8340
};

void PrintTo(const SingularTestCase& test_case, std::ostream* out) { *out << test_case.name; }

bool Is(const nuvhost::LogEntry& entry, int number) {
  return entry.group == kProcedureGroup && entry.number == number;
}

// The parameter names a note lists after its last ": ".
std::string ListedNames(const std::string& text) {
  const std::size_t colon = text.rfind(": ");
  std::string names = text.substr(colon + 2);
  if (!names.empty() && names.back() == '.') names.pop_back();
  return names;
}

class SingularTestNote : public testing_support::ProgramTest,
                         public testing::WithParamInterface<SingularTestCase> {
 protected:
  SingularTestNote() : ProgramTest("singular_test_note") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/garch_bound_by2.csv",
        directory_ / "garch_bound.csv");
  }

  // GARCH1 of the final model of BY group g: {estimate, standard error}.
  static std::pair<double, double> Garch1(const nuvhost::StepRecord& step, double g) {
    for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
      if (table->by.empty() || table->by[0].number != g) continue;
      const std::size_t variable = Column(*table, "Variable");
      for (const auto& row : table->rows) {
        if (row[variable].text == "GARCH1")
          return {row[Column(*table, "Estimate")].number, row[Column(*table, "StdErr")].number};
      }
    }
    ADD_FAILURE() << "no GARCH1 row in group " << g;
    return {-1, -1};
  }
};

TEST_P(SingularTestNote, NamesTheParameterWithoutVariance) {
  const SingularTestCase& c = GetParam();
  const auto& step = Run(std::string("proc ") + c.procedure + " data=garch_bound;\n by g;\n" + c.statements +
                         "\nrun;\n");
  int warnings = 0;
  std::vector<std::string> held_at_bound, without_variance;
  for (std::size_t i = 0; i < step.log.size(); ++i) {
    const nuvhost::LogEntry& entry = step.log[i];
    warnings += Is(entry, kDependentTestEquations) ? 1 : 0;
    if (!Is(entry, kHeldAtBound) && !Is(entry, kWithoutVariance)) continue;
    (Is(entry, kHeldAtBound) ? held_at_bound : without_variance).push_back(ListedNames(entry.text));
    EXPECT_EQ(entry.level, nuvhost::LogLevel::Note);
    // Issued with the warning: right after it, or after the line naming the
    // BY group that follows the group's first message.
    ASSERT_GE(i, 1u);
    const bool after_warning = Is(step.log[i - 1], kDependentTestEquations) ||
                               (i >= 2 && Is(step.log[i - 2], kDependentTestEquations));
    EXPECT_TRUE(after_warning) << Log(step);
  }
  EXPECT_EQ(warnings, c.warnings) << Log(step);
  EXPECT_EQ(held_at_bound, c.held_at_bound) << Log(step);
  EXPECT_EQ(without_variance, c.without_variance) << Log(step);
  EXPECT_EQ(step.completion, 0);
}

const char* const kGarchModel = "model r = x / garch=(q=1,p=1);\n";

INSTANTIATE_TEST_SUITE_P(
    Fits, SingularTestNote,
    testing::Values(
        SingularTestCase{"GarchAtBoundDefaultEngine",
                         "kestrel",
                         "model r = x / garch=(q=1,p=1);\ntest garch1 = 0, arch1 = 0.1;",
                         1,
                         {"GARCH1"},
                         {}},
        SingularTestCase{"GarchAtBoundOwnOptimizer",
                         "kestrel optimizer=nlp",
                         "model r = x / garch=(q=1,p=1);\ntest garch1 = 0, arch1 = 0.1;",
                         1,
                         {"GARCH1"},
                         {}},
        SingularTestCase{"GarchEquationsDependentAsWritten",
                         "kestrel",
                         "model r = x / garch=(q=1,p=1);\ntest garch1 = 0, 2*garch1 = 0;",
                         2,
                         {},
                         {}},
        SingularTestCase{"GarchRegressorEquationsDependentAsWritten",
                         "kestrel",
                         "model r = x / garch=(q=1,p=1);\ntest x = 0, 2*x = 0;",
                         4,
                         {},
                         {}},
        SingularTestCase{"LeastSquaresParameterFixedByRestrict",
                         "kestrel",
                         "model r = x;\nrestrict x = 0.5;\ntest x = 0.5, intercept = 0;",
                         2,
                         {},
                         {"x", "x"}},
        SingularTestCase{"LeastSquaresColumnLeftOut",
                         "kestrel",
                         "model r = x x2;\ntest x2 = 0, x = 0;",
                         2,
                         {},
                         {"x2", "x2"}},
        SingularTestCase{
            "MerlinColumnLeftOut", "merlin", "model r = x x2;\ntest x2 = 0, x = 0;", 2, {}, {"x2", "x2"}},
        SingularTestCase{
            "MerlinEquationsDependentAsWritten", "merlin", "model r = x;\ntest x = 0, 2*x = 0;", 2, {}, {}}),
    [](const testing::TestParamInfo<SingularTestCase>& test_case) { return test_case.param.name; });

// The note's premise, on both paths: group 2's GARCH1 ends at its lower
// bound 0 with standard error 0, group 1's inside its range.
TEST_F(SingularTestNote, GroupTwoHoldsGarch1AtItsBound) {
  for (const char* optimizer : {"", " optimizer=nlp"}) {
    const auto& step = Run(std::string("proc kestrel data=garch_bound") + optimizer + ";\n by g;\n" +
                           kGarchModel + "run;\n");
    const auto [inside, inside_error] = Garch1(step, 1);
    EXPECT_GT(inside, 0.1) << optimizer;
    EXPECT_GT(inside_error, 0) << optimizer;
    const auto [at_bound, at_bound_error] = Garch1(step, 2);
    EXPECT_EQ(at_bound, 0) << optimizer;
    EXPECT_EQ(at_bound_error, 0) << optimizer;
  }
}

}  // namespace

// Warning 328/657 (the LR and LM statistics of a TEST are not computed) is
// the model's: it is given once per TEST and model, however many stages
// (least squares, then the autoregressive-error, GARCH or HETERO fit) test
// the hypothesis. With OPTIMIZER=NLP, and for a model with autoregressive
// errors on either path, it was given by the least-squares stage and again
// by the later fit.
namespace likelihood_tests_message_once {
namespace {

constexpr int kRows = 200;
constexpr int kLikelihoodTestsNotComputed = 657;

struct MessageCase {
  const char* name;
  const char* program;  // after "proc kestrel data=series"
  int messages;         // the count of warning 328/657 in the step's log
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

const MessageCase kCases[] = {
    {"GarchOnOwnOptimiser", " optimizer=nlp; model y = x / garch=(q=1,p=1); test x = 0 / lr;", 1},
    {"GarchOnOwnOptimiserTwoTests",
     " optimizer=nlp; model y = x / garch=(q=1,p=1); test x = 0 / lr; test intercept = 1 / lm;", 2},
    {"HeteroOnOwnOptimiser", " optimizer=nlp; model y = x; hetero z / link=exp; test x = 0 / lm;", 1},
    {"ArErrorsOnEngine", "; model y = x / nlag=1; test x = 0 / lr;", 1},
    {"ArErrorsOnOwnOptimiser", " optimizer=nlp; model y = x / nlag=1; test x = 0 / lr;", 1},
    {"LeastSquaresOnly", "; model y = x; test x = 0 / lr;", 1},
    // The engine's GARCH fit computes LR: no message.
    {"GarchOnEngine", "; model y = x / garch=(q=1,p=1); test x = 0 / lr;", 0},
    {"WaldOnly", " optimizer=nlp; model y = x / garch=(q=1,p=1); test x = 0 / wald;", 0},
};

class LikelihoodTestsMessage : public testing_support::ProgramTest,
                               public ::testing::WithParamInterface<MessageCase> {
 protected:
  LikelihoodTestsMessage() : ProgramTest("likelihood_tests_message") {
    testing_support::WriteChangingSpreadSeries(directory_ / "series.csv", kRows);
  }
};

TEST_P(LikelihoodTestsMessage, IsGivenOncePerTest) {
  const MessageCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + c.program + " run;");
  int count = 0;
  for (const auto& entry : step.log) {
    if (entry.group == 328 && entry.number == kLikelihoodTestsNotComputed) {
      EXPECT_EQ(entry.level, nuvhost::LogLevel::Warning);
      ++count;
    }
  }
  EXPECT_EQ(count, c.messages);
  EXPECT_LT(step.completion, 1000);
}

INSTANTIATE_TEST_SUITE_P(Models, LikelihoodTestsMessage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MessageCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace likelihood_tests_message_once
