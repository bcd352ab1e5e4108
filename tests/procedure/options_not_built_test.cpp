// Every option the parser accepts is built: no step writes a "not
// available yet" NOTE, and the models are fitted (checked against a LAPACK
// least-squares solve); a RESTRICT statement the model's road cannot
// impose, which would change the estimates, ends the model with an error
// instead.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kOptionTestRows = 40;

class OptionsNotBuilt : public testing_support::ProgramTest {
 protected:
  OptionsNotBuilt() : ProgramTest("not_built") {
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,y\n";
    design_.columns = 3;
    for (int t = 0; t < kOptionTestRows; ++t) {
      const double x1 = std::sin(0.7 * t) * 3 + 0.1 * t;
      const double x2 = std::cos(1.3 * t) + 0.05 * t * t / kOptionTestRows;
      const double y = 1.5 + 0.8 * x1 - 1.2 * x2 + 0.4 * std::sin(2.9 * t + 1);
      csv << ExactNumber(x1) << ',' << ExactNumber(x2) << ',' << ExactNumber(y) << '\n';
      design_.x.insert(design_.x.end(), {1.0, x1, x2});
      design_.y.push_back(y);
      ++design_.rows;
    }
  }

  static int NotesNaming(const nuvhost::StepRecord& step, const std::string& option) {
    int found = 0;
    for (const auto& entry : step.log) {
      if (entry.level == nuvhost::LogLevel::Note && entry.text.find(option) != std::string::npos &&
          entry.text.find("not available yet") != std::string::npos) {
        ++found;
      }
    }
    return found;
  }

  static bool AnyError(const nuvhost::StepRecord& step) {
    for (const auto& entry : step.log) {
      if (entry.level == nuvhost::LogLevel::Error) return true;
    }
    return false;
  }

  // The least-squares estimates are printed and match the oracle.
  void ExpectLeastSquaresFit(const nuvhost::StepRecord& step) {
    const auto oracle = SolveLeastSquares(design_);
    const auto tables = Named(step, "ParameterEstimates");
    ASSERT_EQ(tables.size(), 1u);
    const std::size_t estimate = Column(*tables[0], "Estimate");
    ASSERT_EQ(tables[0]->rows.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(tables[0]->rows[k][estimate].number, oracle.b[k],
                  1e-9 * std::max(1.0, std::fabs(oracle.b[k])));
    }
  }

  Design design_;
};

// The diagnostic tests are built: no note in the log and the same
// least-squares fit (their tables are checked end to end elsewhere).
struct BuiltOptionCase {
  const char* options;
  const char* named;  // the option, for the case name
};

void PrintTo(const BuiltOptionCase& test_case, std::ostream* out) { *out << test_case.options; }

class KestrelOptionBuilt : public OptionsNotBuilt, public ::testing::WithParamInterface<BuiltOptionCase> {};

TEST_P(KestrelOptionBuilt, NoNoteAndTheModelIsFitted) {
  const BuiltOptionCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d optimizer=nlp; model y = x1 x2 / ") + c.options +
                         "; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_FALSE(AnyError(step));
  EXPECT_EQ(NotesNaming(step, ""), 0) << c.options;
  ExpectLeastSquaresFit(step);
}

INSTANTIATE_TEST_SUITE_P(
    Options, KestrelOptionBuilt,
    ::testing::Values(BuiltOptionCase{"godfrey=2", "GODFREY"}, BuiltOptionCase{"reset", "RESET"},
                      BuiltOptionCase{"normal", "NORMAL"}, BuiltOptionCase{"chow=20", "CHOW"},
                      BuiltOptionCase{"pchow=(15 25)", "PCHOW"}, BuiltOptionCase{"lagdep=x1", "LAGDEP"},
                      BuiltOptionCase{"archtest=(qlm)", "ARCHTEST"}, BuiltOptionCase{"bds", "BDS"},
                      BuiltOptionCase{"runs", "RUNS"}, BuiltOptionCase{"tp", "TP"},
                      BuiltOptionCase{"vnrrank", "VNRRANK"}),
    [](const ::testing::TestParamInfo<BuiltOptionCase>& case_info) {
      return std::string(case_info.param.named);
    });

// Options on the PROC statement are every model's defaults: each model of
// the step runs the test.
TEST_F(OptionsNotBuilt, ProcOptionAppliesToEveryModel) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp archtest; model y = x1 x2; model y = x1; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(NotesNaming(step, ""), 0);
  EXPECT_EQ(Named(step, "ARCHTest").size(), 2u);
}

TEST_F(OptionsNotBuilt, PlainModelHasNoNote) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = x1 x2 / dw=2; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(NotesNaming(step, ""), 0);
  ExpectLeastSquaresFit(step);
}

// The TEST statement is built: no note, the fit and an F test.
TEST_F(OptionsNotBuilt, KestrelTestStatementIsComputed) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = x1 x2; test x1 = 0; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(NotesNaming(step, ""), 0);
  ExpectLeastSquaresFit(step);
  EXPECT_EQ(Named(step, "FTest").size(), 1u);
}

// A restriction on a model with autoregressive errors is imposed in the
// final fit as well: no error, and the restricted coefficient is 0 there.
TEST_F(OptionsNotBuilt, KestrelRestrictStatementWithArErrorsIsImposed) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 / nlag=1; restrict x1 = 0; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_FALSE(AnyError(step));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  for (const auto& row : tables[1]->rows) {
    if (row[Column(*tables[1], "Variable")].text == "x1") {
      EXPECT_NEAR(row[Column(*tables[1], "Estimate")].number, 0.0, 1e-12);
    }
  }
}

// MERLIN prints Durbin's statistic as KESTREL does.
TEST_F(OptionsNotBuilt, MerlinLagdepIsBuilt) {
  const auto& step = Run("proc merlin data=d; model y = x1 x2 / lagdep=x1; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(NotesNaming(step, "LAGDEP"), 0);
  ExpectLeastSquaresFit(step);
  EXPECT_EQ(Named(step, "MiscStat").size(), 1u);
}

// Built options say nothing.
TEST_F(OptionsNotBuilt, BuiltDurbinWatsonOptionsHaveNoNote) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = x1 x2 / dw=2 dwprob nlag=1 ldw; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(NotesNaming(step, ""), 0);
}

TEST_F(OptionsNotBuilt, PlotsWithGraphicsOnDrawsTheGraphs) {
  const auto& on = Run(
      "options ozrgraphics=1; proc kestrel data=d optimizer=nlp plots=all; model y = x1 x2; run;");
  EXPECT_EQ(on.completion, 0);
  EXPECT_EQ(NotesNaming(on, "PLOTS"), 0);
  ExpectLeastSquaresFit(on);
  EXPECT_FALSE(Named(on, "DiagnosticsPanel").empty());
  // Graphics stay on for the session; a step without PLOTS draws the
  // default panel and says nothing about PLOTS.
  const auto& without = Run("proc kestrel data=d optimizer=nlp; model y = x1 x2; run;");
  EXPECT_EQ(NotesNaming(without, "PLOTS"), 0);
  EXPECT_EQ(Named(without, "DiagnosticsPanel").size(), 1u);
}

}  // namespace
