// The iteration history through the real host's output-delivery service:
// the host must accept every call and hold the summary, the table, its
// columns and its rows under the optimiser's templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/output/output_document.h"
#include "module/host/output.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/gradient_agreement.h"
#include "optimizer/framework/host_table_output.h"
#include "optimizer/framework/iteration_history.h"
#include "optimizer/framework/result_tables.h"
#include "procedure/messages/message_text_faults.h"
#include "procedure/messages/reported_messages.h"
#include "tests/optimizer/hs71_solution.h"
#include "tests/optimizer/test_problems.h"
#include "tests/support/test_host.h"

namespace kestrel::optimizer {
namespace {

// Drives the optimiser's printing routines through HostTableOutput into a test host session, then
// reads back what the session stored. The HostHistory fixture opens the output service and creates
// one manager object; each test wraps that manager in a HostTableOutput and hands it to an
// optimiser context. The printing routine then issues its calls, and the test searches Items() by
// template path to check cells, names and kinds. Three tests follow tables that the host accepts,
// and the last follows a call it refuses into a receiver callback. A context must have its table
// output set before the printing routine runs.
constexpr std::uint16_t kMessageGroupKey = 383;

class HostHistory : public ::testing::Test {
 protected:
  // The session pointer has to be open before an object can be created on it. Both steps use
  // ASSERT, so a failure here keeps googletest from running the test body with a null manager_.
  void SetUp() override {
    ASSERT_EQ(HostOutputOpen(&session_, nullptr, nullptr), 0);
    nuv::OutputAttribute create[] = {
        TextAttribute(nuv::key::kClass, "ozr"), TextAttribute(nuv::key::kKind, "manager"),
        ObjectOutAttribute(nuv::key::kObjectOut), IntAttribute(kMessageGroupKey, kOptimizerMessageGroup)};
    // The count 4 is the length of the attribute array and has to change with it.
    ASSERT_EQ(CallObjectMethod(session_, nullptr, nuv::method::kCreateObject, 4, create), 0);
    // Index 2 is the object-out attribute, which the create call fills in. Inserting an attribute
    // before it would shift this index.
    manager_ = static_cast<nuv::OutputManager*>(create[2].object);
  }
  // Gives the items of the session's latest step. The tests call it after printing and keep raw
  // pointers into the vector, so nothing may be added to the output while those pointers are in
  // use.
  const std::vector<nuvhost::OutputItem>& Items() const {
    return host_.session.steps().back()->output->items();
  }

  testing_support::TestHost host_;
  void* session_ = nullptr;
  nuv::OutputManager* manager_ = nullptr;
};

TEST_F(HostHistory, SummaryTableRowsAndParametersReachTheHost) {
  HostTableOutput output(ManagerHandle{static_cast<nuv::OutputManager*>(manager_)}, &WriteMessageTextFaults,
                         IssuingReceiver());
  OptimizerContext ctx;
  // x has four entries although paramCount is 2. The Grad checks further down expect two rows, so
  // the number of parameters comes from paramCount and not from the length of the vector.
  std::vector<double> x = {1.5, -2.0, 0.0, 0.0}, g = {0.25, 0.5};
  ctx.paramCount = 2;
  ctx.x = x;
  ctx.gradient = g;
  ctx.tableOutput = &output;
  ctx.technique = 11;
  // At level 6 the parameters are printed beside the gradient, which is why a two-column Grad
  // matrix is expected below.
  ctx.printLevel = 6.0;
  ctx.f = 3.0;
  ctx.maxProjGradient = 0.5;
  PrintIterationHistory(ctx, hook::kBeforeFirstIteration, 21, 23);
  ctx.iterationCount = 1;
  // The previous and the new objective, 3.0 and 2.0, give the row its DifCrit cell: 3.0 - 2.0 =
  // 1.0.
  ctx.fPrevious = 3.0;
  ctx.f = 2.0;
  ctx.funcCallCount = 4;
  ctx.updateSkipped = 1;  // Ac1 shows "*"
  PrintIterationHistory(ctx, hook::kAfterIteration, 21, 23);
  // At this print level the history leaves the table open for further rows after each iteration.
  // The test therefore closes it with continued = false and publishes the last piece itself before
  // looking at the items.
  ASSERT_TRUE(output.EndRows(ctx.iterationHistoryTable, false));
  ASSERT_TRUE(output.Publish(ctx.outputHandle));

  const nuvhost::OutputItem* start = nullptr;
  std::vector<const nuvhost::OutputItem*> histories;
  const nuvhost::OutputItem* grad = nullptr;
  for (const auto& item : Items()) {
    if (item.template_path == "Hubo.NLP.IterStart") start = &item;
    if (item.template_path == "Hubo.NLP.IterHist") histories.push_back(&item);
    if (item.template_path == "Hubo.NLP.Grad") grad = &item;
  }
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->kind, nuvhost::OutputKind::Factoid);
  // One integer entry and two double entries, the same three that the start call makes in the
  // recorded history.
  EXPECT_EQ(start->entries.size(), 3u);
  ASSERT_FALSE(histories.empty());
  // The history may reach the host as several items, because it is published in pieces between
  // iterations. Rows are therefore summed over the pieces, while the 11 columns must be present on
  // each of them.
  std::size_t rows = 0;
  for (const auto* item : histories) {
    rows += item->rows.size();
    EXPECT_EQ(item->columns.size(), 11u);
  }
  // Two history calls give one row: the call before the first iteration writes only the summary
  // and sets up the table.
  EXPECT_EQ(rows, 1u);
  const auto& row = histories.front()->rows.front();
  EXPECT_EQ(row[0].integer, 1);   // Iter
  EXPECT_EQ(row[1].text, "*");    // Ac1
  EXPECT_EQ(row[3].integer, 4);   // NFun
  EXPECT_EQ(row[6].number, 2.0);  // OptCrit
  EXPECT_EQ(row[7].number, 1.0);  // DifCrit
  ASSERT_NE(grad, nullptr);
  EXPECT_EQ(grad->kind, nuvhost::OutputKind::Matrix);
  EXPECT_EQ(grad->row_names, (std::vector<std::string>{"X1", "X2"}));
  EXPECT_EQ(grad->column_names, (std::vector<std::string>{"Parms", "Grad"}));
  ASSERT_EQ(grad->rows.size(), 2u);
  EXPECT_EQ(grad->rows[0][0].number, 1.5);
  EXPECT_EQ(grad->rows[1][1].number, 0.5);  // the gradient is the second column
}

TEST_F(HostHistory, ResultAndConstraintTablesReachTheHost) {
  HostTableOutput output(ManagerHandle{static_cast<nuv::OutputManager*>(manager_)}, &WriteMessageTextFaults,
                         IssuingReceiver());
  // Declared after output, since the problem's context keeps a pointer to it and must not outlive
  // it.
  test::Hs71 p(&output);
  PrintOptimizationResults(p.ctx, 3, 0);
  std::vector<std::string> paths;
  const nuvhost::OutputItem* estimates = nullptr;
  const nuvhost::OutputItem* solution = nullptr;
  const nuvhost::OutputItem* lagrange = nullptr;
  int notes = 0;
  for (const auto& item : Items()) {
    // Notes are counted before the empty-path check, so one without a template is counted but
    // stays out of the list of paths.
    if (item.kind == nuvhost::OutputKind::Note) ++notes;
    if (item.template_path.empty()) continue;
    paths.push_back(item.template_path);
    if (item.template_path == "Hubo.NLP.ParameterEstimates") estimates = &item;
    if (item.template_path == "Hubo.NLP.LinConSol") solution = &item;
    if (item.template_path == "Hubo.NLP.Lagrange") lagrange = &item;
  }
  // The whole list is compared, so a missing, extra or reordered table fails the test.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"Hubo.NLP.ParameterEstimates", "Hubo.NLP.LinConSol",
                                      "Hubo.NLP.NonLinCons", "Hubo.NLP.Lagrange", "Hubo.NLP.ProjGrad"}));
  EXPECT_EQ(notes, 2);  // the objective and the Lagrangian
  ASSERT_NE(estimates, nullptr);
  ASSERT_EQ(estimates->rows.size(), 4u);
  EXPECT_EQ(estimates->rows[1][2].number, p.x[1]);
  // x1 = 1 sits on its lower bound of 1, and the state list marks it kAtLower.
  EXPECT_EQ(estimates->rows[0][5].text, " Lower BC");
  ASSERT_NE(solution, nullptr);
  EXPECT_EQ(solution->columns.size(), 21u);
  // The linear row's coefficients are all -1, so the first term is shown as a minus sign followed
  // by X1.
  EXPECT_EQ(solution->rows[0][5].text, " -");
  EXPECT_EQ(solution->rows[0][8].text, "X1");
  ASSERT_NE(lagrange, nullptr);
  // One active bound plus two active constraint rows give three multipliers, in the order of
  // p.multipliers.
  ASSERT_EQ(lagrange->rows.size(), 3u);
  EXPECT_EQ(lagrange->rows[1][1].text, "[2]");
  EXPECT_EQ(lagrange->rows[2][2].number, p.multipliers[2]);
}

TEST_F(HostHistory, DerivativeTestTablesReachTheHost) {
  HostTableOutput output(ManagerHandle{static_cast<nuv::OutputManager*>(manager_)}, &WriteMessageTextFaults,
                         IssuingReceiver());
  test::TestProblem problem = test::Rosenbrock();
  // The correct gradient is copied out first and captured by value, because the next statement
  // replaces problem.gradient with the lambda that calls it.
  auto right = problem.gradient;
  problem.gradient = [right](const double* x, double* g) {
    right(x, g);
    g[1] *= 1.5;  // a wrong component
  };
  test::Harness h(problem);
  h.ctx.tableOutput = &output;
  h.EvaluateAtStart();
  PrintDerivativeTests(h.ctx, h.ctx.Tables(), derivative_test_mode::kFull, {});
  std::vector<std::string> paths;
  const nuvhost::OutputItem* listed = nullptr;
  for (const auto& item : Items()) {
    if (item.template_path.empty()) continue;
    paths.push_back(item.template_path);
    if (item.template_path == "Hubo.NLP.SymDifRO") listed = &item;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"Hubo.NLP.GradTest", "Hubo.NLP.ResDistr", "Hubo.NLP.SymDif",
                                             "Hubo.NLP.SymDifRO"}));
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->rows.size(), 1u);
  // For the usual Rosenbrock function the mixed second derivative is -400 x1, which is 480 at the
  // customary start x1 = -1.2. The correct first component yields 480 and the scaled second one
  // 1.5 * 480 = 720, so the two differ by 240.
  EXPECT_NEAR(listed->rows[0][0].number, 240.0, 0.1);
  ASSERT_EQ(listed->row_names.size(), 1u);
  // The first name is padded to six characters, then come the comma and the second name: 6 + 1 + 2
  // = 9 characters.
  EXPECT_EQ(listed->row_names[0].substr(0, 9), "X2    ,X1");
}

// A call the host refuses is handed, as the host's status, to the receiver
// the procedure gives, the moment it is refused; the optimiser writes
// nothing of its own.
TEST_F(HostHistory, RefusedCallIsHandedToTheReceiverAtOnce) {
  // Declared before output because the receiver captures it by reference and appends to it during
  // the calls.
  std::vector<int> refused;
  HostTableOutput output(ManagerHandle{static_cast<nuv::OutputManager*>(manager_)}, &WriteMessageTextFaults,
                         [&refused](const Findings& found) {
                           for (const Finding& finding : found.Items()) {
                             EXPECT_TRUE(finding.IsHostStatus());
                             refused.push_back(finding.host_status);
                           }
                         });
  const TableHandle table = output.CreateTable("Refusals", {});
  ASSERT_NE(table.host, nullptr);
  // Creating the table must succeed without a report, so the finding counted below can only come
  // from the Row call.
  EXPECT_TRUE(refused.empty());
  // A row before the table's columns are ended: the host refuses the call.
  EXPECT_FALSE(output.Row(table));
  // Checked straight after the refused call, with no closing or publishing in between: the
  // receiver must already have been called, and once only.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_LT(refused[0], 0);
}

}  // namespace
}  // namespace kestrel::optimizer
