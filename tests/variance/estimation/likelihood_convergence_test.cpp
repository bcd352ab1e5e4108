// How a maximum-likelihood run's end is reported: one case per row of the
// outcome table (status texts 328/420-423, ConvergenceStatus reasons 100,
// 7101, 7102, 7141, 7142, 7128, 7129 with codes 0-3, log messages 101, 102,
// 128, 129, 141, 142), and the ConvergenceStatus table as the host
// receives it. The reasons are read back as the table's text and compared
// with the host catalogue's text of the number; the log messages as the
// numbers the sink receives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/core/catalogue.h"
#include "module/host/output.h"
#include "tests/tables/tables_fixture.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_convergence_table.h"

namespace kestrel::variance {
namespace {

// One expected row of the outcome table: the raw end of a run goes in, and the other fields say
// what the report, the table and the log must make of it. The cases below fill it by position, so
// a new field placed between existing ones shifts the values in each of them.
struct RunEndCase {
  // Also becomes the generated test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  // The result code alone does not settle the outcome; the counts against their limits do. With
  // result -8, 10 of 10 iterations gives 7101 and 5000 of 5000 calls gives 7141, but 3 of 50
  // iterations with 40 of 5000 calls is reported as a plain failure, 7102.
  LikelihoodRunEnd end;
  OutestStatus text;
  int reason;  // 328/reason, 0: no ConvergenceStatus row
  // Expected even where no table row is: a rejected option list has reason 0 and still status 3.
  int status;
  // Message number within group 328 when nothing is printed; 0 means that no message may be
  // logged.
  int log;
  // Whether the estimates are kept. The expected driver_status and ended_short are derived from
  // this field instead of being listed.
  bool stands;
  // True only for a limit that leaves the estimates standing: failed_at_call_limit has the call
  // limit's reason 7141 and yet false here.
  bool limit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunEndCase; failures then show the case's name instead of its raw bytes.
void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }

// The table fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second test base.
class RunEndCases : public tables_test::TablesTest, public ::testing::WithParamInterface<RunEndCase> {};

// The catalogue's text of 328/number up to its first directive.
std::string ReasonText(int number) {
  const nuvhost::CatalogueEntry* entry = nuvhost::FindMessage(328, number);
  // An unknown number must not give an empty string: every text starts with the empty string, so
  // the prefix check in the test would pass. This text makes it fail and names the number.
  if (entry == nullptr) return "(no catalogue text for " + std::to_string(number) + ")";
  const std::string text(entry->text);
  // The written table has values in place of the directives, so only the fixed words before the
  // first one can be compared. Without a directive, find gives npos and the whole text is
  // returned.
  return text.substr(0, text.find('%'));
}

TEST_P(RunEndCases, MapsToTextReasonStatusAndLog) {
  const RunEndCase& c = GetParam();
  const ConvergenceReport r = ReportLikelihoodRunEnd(c.end);
  EXPECT_EQ(r.status_text, c.text);
  // Checks only that a reason is present or absent; which reason it is gets checked through the
  // table's text further down.
  EXPECT_EQ(r.reason == RunEndReason::kNone, c.reason == 0);
  // The limit passed is 50 for every case, also where the run's own limit is 10 or 200. That does
  // not matter here, as the comparison stops before the first filled-in value.
  EXPECT_GE(WriteLikelihoodConvergenceStatus(run().manager, r, 50, true), 0);
  const auto tables = Named("ConvergenceStatus");
  if (c.reason == 0) {
    EXPECT_TRUE(tables.empty());
  } else {
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0]->rows.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(tables[0]->rows[0][0].text.rfind(ReasonText(c.reason), 0), 0u) << tables[0]->rows[0][0].text;
  }
  EXPECT_EQ(r.status_code, c.status);
  Findings found;
  AddRunEndFinding(found, r, 50, false);
  std::vector<int> logged;
  // Group and number are folded into one integer so that a single comparison covers both, as well
  // as the count of messages: 328 and 142 give 3280142.
  for (const Finding& f : found.Items()) logged.push_back(f.group * 10000 + f.number);
  EXPECT_EQ(logged, c.log == 0 ? std::vector<int>{} : std::vector<int>{328 * 10000 + c.log});
  EXPECT_EQ(r.estimates_stand, c.stands);
  EXPECT_EQ(r.limit_reached, c.limit);
  // Estimates kept without a clean convergence end the step with its warning status.
  EXPECT_EQ(r.ended_short, c.stands && c.text != OutestStatus::kConverged);
  // Kept estimates give 0 whatever the engine returned; otherwise the raw result passes through,
  // so -4 stays -4 and -1002 stays -1002.
  EXPECT_EQ(r.driver_status, c.stands ? 0 : c.end.result);
}

// LikelihoodRunEnd: result, iterations, iteration limit, calls, call limit, bridge status, preparation.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunEndCases,
    ::testing::Values(
        RunEndCase{
            "converged", {3, 12, 50, 40, 5000, 0, false}, OutestStatus::kConverged, 100, 0, 0, true, false},
        RunEndCase{"questionable",
                   {-5, 12, 50, 40, 5000, 0, false},
                   OutestStatus::kWarning,
                   7142,
                   1,
                   142,
                   true,
                   false},
        RunEndCase{"iteration_limit",
                   {-8, 10, 10, 40, 2500, 0, false},
                   OutestStatus::kIterationLimit,
                   7101,
                   2,
                   101,
                   true,
                   true},
        RunEndCase{"call_limit",
                   {-8, 7, 50, 5000, 5000, 0, false},
                   OutestStatus::kIterationLimit,
                   7141,
                   3,
                   141,
                   true,
                   true},
        // MAXTIME= reached: a limit as MAXITER= is (it once read as a failure).
        RunEndCase{"time_limit",
                   {-9, 3, 50, 40, 5000, 0, false, 2.5},
                   OutestStatus::kIterationLimit,
                   7103,
                   2,
                   103,
                   true,
                   true},
        RunEndCase{"time_limit_on_engine",
                   {-9, 0, 200, 4, 7000, -7, false, 2.5},
                   OutestStatus::kIterationLimit,
                   7103,
                   2,
                   103,
                   true,
                   true},
        RunEndCase{"failed_at_call_limit",
                   {-4, 7, 50, 5000, 5000, 0, false},
                   OutestStatus::kFailed,
                   7141,
                   3,
                   141,
                   false,
                   false},
        RunEndCase{
            "failed", {-4, 7, 50, 40, 5000, 0, false}, OutestStatus::kFailed, 7102, 3, 102, false, false},
        RunEndCase{"limit_code_without_limit",
                   {-8, 3, 50, 40, 5000, 0, false},
                   OutestStatus::kFailed,
                   7102,
                   3,
                   102,
                   false,
                   false},
        RunEndCase{"bridge_rejected_options",
                   {-1002, 0, 50, 0, 5000, -1002, false},
                   OutestStatus::kFailed,
                   0,
                   3,
                   0,
                   false,
                   false},
        RunEndCase{"start_not_evaluable",
                   {-1, 0, 50, 1, 5000, 0, true},
                   OutestStatus::kFailed,
                   7128,
                   3,
                   128,
                   false,
                   false},
        RunEndCase{"start_derivatives",
                   {-2, 0, 50, 1, 5000, 0, true},
                   OutestStatus::kFailed,
                   7129,
                   3,
                   129,
                   false,
                   false},
        RunEndCase{"infeasible_start",
                   {-10, 0, 50, 1, 5000, 0, true},
                   OutestStatus::kFailed,
                   7128,
                   3,
                   128,
                   false,
                   false}),
    [](const ::testing::TestParamInfo<RunEndCase>& case_info) { return case_info.param.name; });

TEST(RunEndTest, QuestionableIsLoggedWithPrintingToo) {
  EXPECT_TRUE(ReportLikelihoodRunEnd({-5, 1, 50, 1, 5000, 0, false}).log_also_when_printing);
  EXPECT_FALSE(ReportLikelihoodRunEnd({-8, 50, 50, 1, 5000, 0, false}).log_also_when_printing);
  EXPECT_EQ(ReportLikelihoodRunEnd({-8, 50, 50, 1, 5000, 0, false}).reason, RunEndReason::kIterationLimit);
}

class LikelihoodConvergenceTableTest : public tables_test::TablesTest {};

TEST_F(LikelihoodConvergenceTableTest, TimeLimitRowAndLogNameMaxtime) {
  LikelihoodRunEnd end{-9, 3, 50, 40, 5000, 0, false};
  // Set by name, as the braces above stop before this field; the case table gives it as an eighth
  // value.
  end.time_limit = 0.25;
  const ConvergenceReport report = ReportLikelihoodRunEnd(end);
  EXPECT_GE(WriteLikelihoodConvergenceStatus(run().manager, report, 50, true), 0);
  const auto tables = Named("ConvergenceStatus");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->rows[0][0].text,
            "The time limit MAXTIME=0.25 seconds was reached before the convergence criterion was met.");
  EXPECT_EQ(tables[0]->rows[0][1].integer, 2);
  Findings logged;
  AddRunEndFinding(logged, report, 50, false);
  ASSERT_EQ(logged.Size(), 1u);
  EXPECT_EQ(logged.Items()[0].number, 103);
  // With printing the table says it, as at MAXITER=.
  logged.Clear();
  AddRunEndFinding(logged, report, 50, true);
  EXPECT_TRUE(logged.Empty());
}

TEST_F(LikelihoodConvergenceTableTest, ATimeLimitNotKnownIsNotNamed) {
  // An engine that stops on a limit of its own: no "MAXTIME=inf".
  const ConvergenceReport report = ReportLikelihoodRunEnd({-9, 3, 50, 40, 5000, -7, false});
  EXPECT_EQ(report.reason, RunEndReason::kTimeLimit);
  EXPECT_GE(WriteLikelihoodConvergenceStatus(run().manager, report, 50, true), 0);
  const auto tables = Named("ConvergenceStatus");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->rows[0][0].text,
            "The time limit was reached before the convergence criterion was met.");
  Findings logged;
  AddRunEndFinding(logged, report, 50, false);
  ASSERT_EQ(logged.Size(), 1u);
  // Without a known limit the log uses 144 in place of 103, the message expected when MAXTIME= has
  // a value.
  EXPECT_EQ(logged.Items()[0].number, 144);
}

TEST_F(LikelihoodConvergenceTableTest, IterationLimitRowNamesMaxiter) {
  const ConvergenceReport report = ReportLikelihoodRunEnd({-8, 10, 10, 40, 2500, 0, false});
  EXPECT_GE(WriteLikelihoodConvergenceStatus(run().manager, report, 10, true), 0);
  const auto tables = Named("ConvergenceStatus");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->template_path, "fyn.kestrel.ConvergenceStatus");
  EXPECT_EQ(tables[0]->label.group, 0);
  EXPECT_EQ(tables[0]->label.number, 609);
  ASSERT_EQ(tables[0]->columns.size(), 2u);
  EXPECT_EQ(tables[0]->columns[0].name, "Reason");
  EXPECT_EQ(tables[0]->columns[1].name, "Status");
  ASSERT_EQ(tables[0]->rows.size(), 1u);
  // The space after 10 is part of the check: a limit of 100 would not match.
  EXPECT_NE(tables[0]->rows[0][0].text.find("MAXITER=10 "), std::string::npos) << tables[0]->rows[0][0].text;
  EXPECT_EQ(tables[0]->rows[0][1].integer, 2);
}

TEST_F(LikelihoodConvergenceTableTest, EachReasonComesFromTheCatalogue) {
  // Run ends, texts and codes are parallel arrays, matched by index. The two ends with result -4
  // differ only in their calls: 1 of 5000 is a failure, 5000 of 5000 names the likelihood
  // evaluations.
  const LikelihoodRunEnd ends[] = {{3, 1, 50, 1, 5000, 0, false},  {-5, 1, 50, 1, 5000, 0, false},
                                   {-4, 1, 50, 1, 5000, 0, false}, {-4, 1, 50, 5000, 5000, 0, false},
                                   {-1, 0, 50, 1, 5000, 0, true},  {-2, 0, 50, 1, 5000, 0, true}};
  const char* texts[] = {"Convergence criteria met.",      "questionable", "failed", "likelihood evaluations",
                         "likelihood cannot be evaluated", "derivatives"};
  const int codes[] = {0, 1, 3, 3, 3, 3};
  // All the tables are written before any is read, so the checks below also rely on Named
  // returning them in the order of writing.
  for (std::size_t i = 0; i < std::size(ends); ++i) {
    EXPECT_GE(WriteLikelihoodConvergenceStatus(run().manager, ReportLikelihoodRunEnd(ends[i]), 50, false), 0);
  }
  const auto tables = Named("ConvergenceStatus");
  ASSERT_EQ(tables.size(), std::size(ends));
  for (std::size_t i = 0; i < std::size(ends); ++i) {
    EXPECT_NE(tables[i]->rows[0][0].text.find(texts[i]), std::string::npos) << tables[i]->rows[0][0].text;
    EXPECT_EQ(tables[i]->rows[0][1].integer, codes[i]);
  }
  // A silent bridge failure writes no table.
  EXPECT_EQ(WriteLikelihoodConvergenceStatus(
                run().manager, ReportLikelihoodRunEnd({-1003, 0, 50, 0, 5000, -1003, false}), 50, false),
            0);
  // The count is still that of the ends above, so the call with -1003 added no table.
  EXPECT_EQ(Named("ConvergenceStatus").size(), std::size(ends));
}

}  // namespace
}  // namespace kestrel::variance
