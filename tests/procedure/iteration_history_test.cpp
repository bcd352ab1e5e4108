// The iteration tables of models with autoregressive errors through the
// real host: IterHistory under ITPRINT (ULS, ML, iterated Yule-Walker),
// ConvergenceStatus for the iterating methods, and the end of a model with
// no more observations than parameters.
#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/ar_likelihood_oracle.h"
#include "tests/outputs/outest_fixture.h"
#include "tests/support/program_fixture.h"

namespace {

namespace oracle = kestrel::ar_likelihood_oracle;
using testing_support::ExactNumber;

constexpr int kRows = 60;
// Catalogue numbers (group 328) of the reasons and the note.
constexpr int kConvergedReason = 100;
constexpr int kIterationLimitReason = 8093;
constexpr int kTooFewObservationsNote = 8028;
constexpr int kTooFewObservationsMessage = 28;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

class IterationHistoryHost : public testing_support::ProgramTest {
 protected:
  IterationHistoryHost() : ProgramTest("iterhist") {}

  // y = 2 + 0.5 x1 + e with AR(1) errors e(t) = 0.6 e(t-1) + u(t); the
  // rows are kept for the oracle.
  void WriteSimulatedData(int rows) {
    std::mt19937 generator(23u);
    std::normal_distribution<double> normal;
    observed_ = {};
    observed_.p = 2;
    double e = 0;
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,y\n";
    for (int t = -30; t < rows; ++t) {
      e = 0.6 * e + normal(generator);
      if (t < 0) continue;
      const double x = 0.1 * t + normal(generator);
      const double y = 2.0 + 0.5 * x + e;
      csv << ExactNumber(x) << ',' << ExactNumber(y) << '\n';
      observed_.times.push_back(t);
      observed_.x.insert(observed_.x.end(), {1.0, x});
      observed_.y.push_back(y);
    }
  }

  static const nuvhost::OutputItem* Only(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.size() == 1 ? found[0] : nullptr;
  }

  // The ConvergenceStatus row: reason catalogue number and status.
  static void ExpectConvergenceStatus(const nuvhost::StepRecord& step, int reason, std::int64_t status) {
    const nuvhost::OutputItem* table = Only(step, "ConvergenceStatus");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->path, (std::vector<std::string>{"Model1", "FinalModel", "ConvergenceStatus"}));
    ASSERT_EQ(table->rows.size(), 1u);
    EXPECT_EQ(table->rows[0][Column(*table, "Status")].integer, status);
    EXPECT_EQ(table->rows[0][Column(*table, "Reason")].text, CatalogueText(step, reason));
  }

  // The text the host's catalogue gives a group-328 message, as a note of
  // this step shows it or else as the catalogue holds it.
  static std::string CatalogueText(const nuvhost::StepRecord&, int number) {
    std::ifstream catalogue(std::string(KESTREL_SOURCE_DIR) + "/host/core/messages.catalogue");
    const std::string prefix = "328 " + std::to_string(number) + " ";
    for (std::string line; std::getline(catalogue, line);) {
      // A line may begin with the message's name.
      if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])))
        line.erase(0, line.find(' ') + 1);
      if (line.rfind(prefix, 0) != 0) continue;
      const std::size_t level_end = line.find(' ', prefix.size());
      return line.substr(level_end + 1);
    }
    ADD_FAILURE() << "no catalogue text 328/" << number;
    return {};
  }

  oracle::Observations observed_;
};

struct ItprintCase {
  const char* name;
  const char* procedure;
  const char* method;
  bool objective_rises;  // ML: the log-likelihood; ULS: the SSE falls
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ItprintCase& test_case, std::ostream* out) { *out << test_case.name; }

class ItprintTest : public IterationHistoryHost, public ::testing::WithParamInterface<ItprintCase> {};

// The history starts at the OLS estimates with the preliminary Yule-Walker
// AR estimate, moves the objective the right way, and ends at the final
// estimates; the last objective is the exact one at the final AR estimate.
TEST_P(ItprintTest, HistoryRunsFromTheStartToTheFinalEstimates) {
  const ItprintCase& c = GetParam();
  WriteSimulatedData(kRows);
  const auto& step = Run(std::string("proc ") + c.procedure +
                         " data=sim; model y = x1 / nlag=1 method=" + c.method + " itprint; run;");
  EXPECT_EQ(step.completion, 0);
  const nuvhost::OutputItem* history = Only(step, "IterHistory");
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->path, (std::vector<std::string>{"Model1", "FinalModel", "IterHistory"}));
  EXPECT_EQ(history->template_path, "fyn.kestrel.IterHistory");
  std::vector<std::string> columns;
  for (const auto& column : history->columns) columns.push_back(column.name);
  ASSERT_EQ(columns, (std::vector<std::string>{"Iter", "Objective", "HalfStep", "Intercept", "x1", "AR1"}));
  const auto& rows = history->rows;
  ASSERT_GE(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0].integer, static_cast<std::int64_t>(i));
    if (i == 0) continue;
    const double before = rows[i - 1][1].number, now = rows[i][1].number;
    const double slack = 1e-10 * std::fabs(before);
    if (c.objective_rises) {
      EXPECT_GE(now, before - slack) << "row " << i;
    } else {
      EXPECT_LE(now, before + slack) << "row " << i;
    }
  }

  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const std::size_t estimate = Column(*estimates[0], "Estimate");
  // First row: the OLS regression and the preliminary AR estimate.
  const nuvhost::OutputItem* preliminary = Only(step, "ARParameterEstimates");
  ASSERT_NE(preliminary, nullptr);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(rows[0][At(3 + k)].number, estimates[0]->rows[At(k)][estimate].number, 1e-12);
  }
  EXPECT_NEAR(rows[0][5].number, preliminary->rows[0][Column(*preliminary, "Estimate")].number, 1e-12);
  // Last row: the final estimates.
  const nuvhost::OutputItem& final_table = *estimates[1];
  ASSERT_EQ(final_table.rows.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const double final_estimate = final_table.rows[At(k)][Column(final_table, "Estimate")].number;
    EXPECT_NEAR(rows.back()[At(3 + k)].number, final_estimate,
                1e-12 * std::max(1.0, std::fabs(final_estimate)));
  }
  const double phi = rows.back()[5].number;
  const double exact = c.objective_rises ? oracle::LogLikelihood(observed_, {1}, {phi})
                                         : oracle::Objective(observed_, {1}, {phi}, false);
  EXPECT_NEAR(rows.back()[1].number, exact, 1e-6 * std::fabs(exact));
  ExpectConvergenceStatus(step, kConvergedReason, 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, ItprintTest,
                         ::testing::Values(ItprintCase{"KestrelMl", "kestrel optimizer=nlp", "ml", true},
                                           ItprintCase{"KestrelUls", "kestrel optimizer=nlp", "uls", false},
                                           ItprintCase{"MerlinMl", "merlin", "ml", true}),
                         [](const ::testing::TestParamInfo<ItprintCase>& test_case) {
                           return test_case.param.name;
                         });

// Without an intercept the intercept's place in the parameter vector is
// not shown: x1 and AR1 only, ending at the final estimates.
TEST_F(IterationHistoryHost, NoInterceptShowsTheRegressorsOnly) {
  WriteSimulatedData(kRows);
  const auto& step = Run(
      "proc kestrel data=sim optimizer=nlp; model y = x1 / noint nlag=1 method=ml itprint; run;");
  EXPECT_EQ(step.completion, 0);
  const nuvhost::OutputItem* history = Only(step, "IterHistory");
  ASSERT_NE(history, nullptr);
  std::vector<std::string> columns;
  for (const auto& column : history->columns) columns.push_back(column.name);
  ASSERT_EQ(columns, (std::vector<std::string>{"Iter", "Objective", "HalfStep", "x1", "AR1"}));
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const nuvhost::OutputItem& final_table = *estimates[1];
  ASSERT_EQ(final_table.rows.size(), 2u);
  ASSERT_FALSE(history->rows.empty());
  for (int k = 0; k < 2; ++k) {
    EXPECT_DOUBLE_EQ(history->rows.back()[At(3 + k)].number,
                     final_table.rows[At(k)][Column(final_table, "Estimate")].number);
  }
}

// At MAXITER=n the history has the rows of iterations 0 to n and the
// convergence status says the limit stopped it; the step ends with 4.
TEST_F(IterationHistoryHost, IterationLimitGivesStatusTwo) {
  WriteSimulatedData(kRows);
  struct LimitCase {
    const char* options;
    std::size_t rows;
  };
  for (const LimitCase& c : {LimitCase{"method=ml maxiter=2", 3}, LimitCase{"method=uls maxiter=2", 3},
                             LimitCase{"method=ityw maxiter=0", 1}}) {
    SCOPED_TRACE(c.options);
    const auto& step = Run(std::string("proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=1 itprint "
                                       "converge=1e-14 ") +
                           c.options + "; run;");
    EXPECT_EQ(step.completion, 4);
    const nuvhost::OutputItem* history = Only(step, "IterHistory");
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->rows.size(), c.rows);
    ExpectConvergenceStatus(step, kIterationLimitReason, 2);
  }
}

// Without ITPRINT there is no history, but the iterating methods still
// report how they ended; Yule-Walker reports neither.
TEST_F(IterationHistoryHost, ConvergenceStatusWithoutItprint) {
  WriteSimulatedData(kRows);
  for (const char* method : {"ml", "uls", "ityw"}) {
    SCOPED_TRACE(method);
    const auto& step = Run(std::string("proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=1 method=") +
                           method + "; run;");
    EXPECT_TRUE(Named(step, "IterHistory").empty());
    ExpectConvergenceStatus(step, kConvergedReason, 0);
  }
  const auto& step = Run(
      "proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=1 method=yw itprint; run;");
  EXPECT_TRUE(Named(step, "IterHistory").empty());
  EXPECT_TRUE(Named(step, "ConvergenceStatus").empty());
  EXPECT_TRUE(Named(step, "YWIterSSE").empty());
}

// Iterated Yule-Walker with ITPRINT: one YWIterSSE factoid per pass, then
// the history with the same SSE per row and the final regression estimates
// in its last row.
TEST_F(IterationHistoryHost, IteratedYuleWalkerHistoryFollowsItsPasses) {
  WriteSimulatedData(kRows);
  const auto& step = Run(
      "proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=1 method=ityw itprint; run;");
  EXPECT_EQ(step.completion, 0);
  const auto passes = Named(step, "YWIterSSE");
  const nuvhost::OutputItem* history = Only(step, "IterHistory");
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->rows.size(), passes.size());
  ASSERT_GE(passes.size(), 2u);
  std::vector<std::string> columns;
  for (const auto& column : history->columns) columns.push_back(column.name);
  EXPECT_EQ(columns, (std::vector<std::string>{"Iter", "Objective", "HalfStep", "Intercept", "x1"}));
  for (std::size_t i = 0; i < passes.size(); ++i) {
    ASSERT_EQ(passes[i]->entries.size(), 2u);
    EXPECT_EQ(history->rows[i][0].integer, passes[i]->entries[0].value.integer);
    EXPECT_DOUBLE_EQ(history->rows[i][1].number, passes[i]->entries[1].value.number);
  }
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_DOUBLE_EQ(history->rows.back()[At(3 + k)].number,
                     estimates[1]->rows[At(k)][Column(*estimates[1], "Estimate")].number);
  }
  ExpectConvergenceStatus(step, kConvergedReason, 0);
}

// Three usable rows, an intercept, x1 and two AR lags: more parameters than
// observations. The model ends after its passes with 328/28 and note
// 328/8028, without final tables; the step does not fail.
TEST_F(IterationHistoryHost, TooFewObservationsEndTheModel) {
  WriteSimulatedData(3);
  for (const char* method : {"yw", "ityw", "uls", "ml"}) {
    SCOPED_TRACE(method);
    const auto& step = Run(std::string("proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=2 method=") +
                           method + " itprint; run;");
    EXPECT_EQ(step.completion, 0);
    EXPECT_TRUE(std::any_of(step.log.begin(), step.log.end(), [](const nuvhost::LogEntry& entry) {
      return entry.group == 328 && entry.number == kTooFewObservationsMessage;
    }));
    bool noted = false;
    for (const auto& item : step.output->items()) {
      if (item.title.group == 328 && item.title.number == kTooFewObservationsNote) {
        noted = true;
        EXPECT_NE(std::find(item.path.begin(), item.path.end(), "FinalModel"), item.path.end());
      }
    }
    EXPECT_TRUE(noted);
    // Only the OLS estimates; no final fit summary beyond the OLS one.
    EXPECT_EQ(Named(step, "ParameterEstimates").size(), 1u);
    EXPECT_EQ(Named(step, "FitSummary").size(), 1u);
    EXPECT_TRUE(Named(step, "ConvergenceStatus").empty());
    // ULS and ML stop at their first pass: one history row at the start.
    // Iterated Yule-Walker shows its passes but never reaches its history.
    const auto history = Named(step, "IterHistory");
    const std::string m = method;
    if (m == "uls" || m == "ml") {
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(history[0]->rows.size(), 1u);
    } else {
      EXPECT_TRUE(history.empty());
    }
    EXPECT_EQ(Named(step, "YWIterSSE").empty(), m != "ityw");
  }
  // The model still writes its OUTEST rows in their layout, but the
  // parameters it stopped at (ML's start, which its one history row shows)
  // are no estimates: the row says "3 Failed" and holds the missing value.
  const auto& step = Run(
      "proc kestrel data=sim outest=est covout optimizer=nlp; model y = x1 / nlag=2 method=ml "
      "itprint; run;");
  EXPECT_EQ(step.completion, 0);
  const auto history = Named(step, "IterHistory");
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0]->rows.size(), 1u);
  const outest_test::ReadBack est(testing_support::ReadLines(directory_ / "est.csv"));
  ASSERT_FALSE(est.rows.empty());
  EXPECT_EQ(est.Text(0, "_TYPE_"), "PARM");
  EXPECT_EQ(est.Text(0, "_STATUS_"), "3 Failed");
  const char* columns[] = {"Intercept", "x1", "_A_1", "_A_2", "_MSE_", "_SSE_", "_LIKLHD_"};
  for (const char* column : columns) EXPECT_TRUE(est.Missing(0, column)) << column;
}

}  // namespace
