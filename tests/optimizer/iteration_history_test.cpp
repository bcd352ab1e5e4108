// The iteration history's output calls, recorded by a stand-in for the
// host's output-delivery service: which objects, entries, columns and rows
// a run at each print level produces, and what the bound cells hold when a
// row is written.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/table_output.h"
#include "optimizer/framework/iteration_history.h"
#include "optimizer/framework/iteration_monitor.h"

namespace kestrel::optimizer {
namespace {

using Strings = std::vector<std::string>;

// Records every call; a row records the values of the bound double cells.
class RecordingOutput final : public OptimizerTableOutput {
 public:
  bool BeginFactoid(std::string_view name, TableMessage label) override {
    calls.push_back("factoid " + std::string(name) + " " + std::to_string(label.number));
    return true;
  }
  bool FactoidInteger(int position, TableMessage label, std::int32_t value, int, int) override {
    calls.push_back("entry " + std::to_string(position) + " " + std::to_string(label.number) + " " +
                    std::to_string(value));
    return true;
  }
  // The value goes to entry_values rather than into the text, so tests compare doubles and not
  // their printed form.
  bool FactoidDouble(int position, TableMessage label, double value, int, int) override {
    calls.push_back("entry " + std::to_string(position) + " " + std::to_string(label.number));
    entry_values.push_back(value);
    return true;
  }
  bool EndFactoid() override {
    calls.push_back("end factoid");
    return true;
  }
  TableHandle CreateTable(std::string_view name, TableMessage label) override {
    calls.push_back("table " + std::string(name) + " " + std::to_string(label.number));
    // The handle only has to be non-null and recognisable; the recorder itself serves for that.
    return TableHandle{this};
  }
  bool SetTableAttribute(TableHandle, std::uint16_t key, std::int32_t value) override {
    calls.push_back("attribute " + std::to_string(key) + " " + std::to_string(value));
    return true;
  }
  // Keeps the addresses of the bound cells, not their contents. Only double and text cells are
  // kept; integer cells are bound without being recorded. The cells must stay alive until the last
  // Row call. Columns are listed in their own vector and so do not appear among the calls.
  bool Column(TableHandle, std::string_view name, ColumnCell cell, const ColumnFormat&) override {
    if (const auto* number = std::get_if<const double*>(&cell)) double_cells.push_back(*number);
    if (const auto* text = std::get_if<const TextCell*>(&cell)) text_cells.push_back(*text);
    return Add(name);
  }
  bool SetTemplateVariable(TableHandle, std::string_view, const MessageText&) override { return true; }
  bool Matrix(const MatrixTable&) override { return true; }
  bool Note(const MessageText&, int) override { return true; }
  bool Signal() override { return true; }
  void MessagePieces(TableMessage, int, std::span<char>) override {}
  void MessageField(TableMessage, std::span<char>) override {}
  bool EndColumns(TableHandle) override {
    calls.push_back("end columns");
    return true;
  }
  // The address of the handle member is returned so that a test can check that the context stored
  // exactly this binding.
  OutputHandle Bind(TableHandle, std::string_view name) override {
    calls.push_back("bind " + std::string(name));
    return OutputHandle{&handle};
  }
  // Reads the bound cells at the moment of the call, as the history code is expected to have
  // filled them just before. Copies are stored, so later iterations that overwrite the cells leave
  // earlier rows intact. Of each text cell only the first character is kept, which turns the Ac1
  // and Ac2 markers into a two-character string.
  bool Row(TableHandle) override {
    calls.push_back("row");
    std::vector<double> values;
    for (const double* cell : double_cells) values.push_back(*cell);
    rows.push_back(values);
    std::string markers;
    for (const TextCell* cell : text_cells) markers.push_back(cell->text[0]);
    row_markers.push_back(markers);
    return true;
  }
  bool EndRows(TableHandle, bool continued) override {
    calls.push_back(continued ? "end rows continued" : "end rows");
    return true;
  }
  bool Publish(OutputHandle) override {
    calls.push_back("publish");
    return true;
  }
  bool VectorTable(std::string_view name, int kind, int rows_in, std::span<const double> data,
                   std::span<const NameRecord>, TableMessage, TableMessage label) override {
    calls.push_back("vector " + std::string(name) + " " + std::to_string(kind) + " " +
                    std::to_string(label.number));
    // Kind -2 carries two columns one after the other, so 2 * rows_in values are copied; otherwise
    // one column of rows_in values is.
    vector_data.assign(data.begin(), data.begin() + (kind == -2 ? 2 * rows_in : rows_in));
    return true;
  }
  // Gives two distinguishable characters, so a test can tell which message the history asked for
  // when it chose a marker.
  char MessageCharacter(TableMessage message) override { return message.number == 42 ? '+' : '-'; }

  Strings calls;
  Strings columns;
  std::vector<double> entry_values;
  std::vector<const double*> double_cells;
  std::vector<const TextCell*> text_cells;
  std::vector<std::vector<double>> rows;
  Strings row_markers;
  std::vector<double> vector_data;
  int handle = 0;

 private:
  bool Add(std::string_view name) {
    columns.emplace_back(name);
    return true;
  }
};

struct HistoryRun {
  HistoryRun() {
    ctx.paramCount = 2;
    ctx.x = x;
    ctx.gradient = g;
    ctx.tableOutput = &out;
    ctx.technique = 11;
    ctx.f = 5.0;
    ctx.maxProjGradient = 0.25;
  }
  OptimizerContext ctx;
  RecordingOutput out;
  std::vector<double> x = {1.0, 2.0, 0.0, 0.0}, g = {0.5, -0.5};
};

TEST(PrintIterationHistory, StartCallWritesSummaryAndCreatesTable) {
  HistoryRun run;
  PrintIterationHistory(run.ctx, hook::kBeforeFirstIteration, 21, 23);
  const Strings expected_start = {"factoid IterStart 551", "entry 1 552 0", "entry 2 554",
                                  "entry 1 555",           "end factoid",   "table IterHist 550",
                                  "attribute 332 1"};
  ASSERT_GE(run.out.calls.size(), expected_start.size());
  // The first seven calls are fixed in order: the closed summary, then the new table and its first
  // attribute. What lies between them and the final bind is left open.
  EXPECT_EQ(Strings(run.out.calls.begin(), run.out.calls.begin() + 7), expected_start);
  EXPECT_EQ(run.out.calls.back(), "bind IterHist");
  EXPECT_EQ(run.out.columns, (Strings{"Iter", "Ac1", "Rest", "NFun", "Act", "Ac2", "OptCrit", "DifCrit",
                                      "MaxGrad", "Alpha", "Slope"}));
  EXPECT_EQ(run.out.entry_values, (std::vector<double>{5.0, 0.25}));
  EXPECT_EQ(run.ctx.outputHandle.host, &run.out.handle);
  EXPECT_TRUE(run.out.rows.empty());
}

// HistoryColumnNames fills the array from the front and returns how many names it wrote, nine for
// layout 38. The second half checks that a table made with that layout has the same columns in the
// same order.
TEST(PrintIterationHistory, ColumnSetsOfTheConstrainedLayout) {
  const char* names[12];
  const int count = HistoryColumnNames(38, names);
  EXPECT_EQ(Strings(names, names + count),
            (Strings{"Iter", "Ac1", "Rest", "NFun", "OptCrit", "ConMax", "Pred", "Alpha", "LFGMax"}));
  HistoryRun run;
  run.ctx.hasNonlinear = 1;
  PrintIterationHistory(run.ctx, hook::kBeforeFirstIteration, 37, 38);
  EXPECT_EQ(run.out.columns, Strings(names, names + count));
}

// The objective is shown with the user's sign, so f = 4 appears as -4, while DifCrit stays the
// positive decrease 5 - 4 = 1. The slope is stored as -g'd and shown as g'd, hence -0.75.
TEST(PrintIterationHistory, RowsFromPrintLevelTwoWithUserSignAndSlope) {
  HistoryRun run;
  run.ctx.printLevel = 2.0;
  run.ctx.objectiveSense = 1;  // the user maximises: the context holds -f
  PrintIterationHistory(run.ctx, hook::kBeforeFirstIteration, 21, 23);
  run.ctx.iterationCount = 1;
  run.ctx.fPrevious = 5.0;
  run.ctx.f = 4.0;
  run.ctx.slope = 0.75;  // -g'd
  run.ctx.stepLength = 0.5;
  run.ctx.updateSkipped = 1;
  PrintIterationHistory(run.ctx, hook::kAfterIteration, 21, 23);
  PrintIterationHistory(run.ctx, hook::kCheckOnly, 21, 23);  // even code: no row
  ASSERT_EQ(run.out.rows.size(), 1u);
  // OptCrit DifCrit MaxGrad Alpha Slope
  EXPECT_EQ(run.out.rows[0], (std::vector<double>{-4.0, 1.0, 0.25, 0.5, -0.75}));
  // Ac1 holds the star for the skipped update; Ac2 is blank because no constraint was released.
  EXPECT_EQ(run.out.row_markers[0], "* ");
}

TEST(PrintIterationHistory, PrintLevelOneMakesNoRows) {
  HistoryRun run;
  run.ctx.printLevel = 1.0;
  PrintIterationHistory(run.ctx, hook::kBeforeFirstIteration, 21, 23);
  PrintIterationHistory(run.ctx, hook::kAfterIteration, 21, 23);
  EXPECT_TRUE(run.out.rows.empty());
}

TEST(PrintIterationHistory, HigherLevelsPublishAndPrintParameters) {
  HistoryRun run;
  run.ctx.printLevel = 5.0;
  PrintIterationHistory(run.ctx, hook::kBeforeFirstIteration, 21, 23);
  // Drops the calls of the table setup so that the comparison covers a single iteration.
  run.out.calls.clear();
  run.ctx.iterationCount = 1;
  PrintIterationHistory(run.ctx, hook::kAfterIteration, 21, 23);
  // From level 5 the rows written so far are published before the gradient, so the output follows
  // the order of the run. The table is ended as continued and then bound again, which lets the
  // next iteration add rows without creating it anew.
  EXPECT_EQ(run.out.calls,
            (Strings{"row", "end rows continued", "publish", "vector Grad -3 885", "bind IterHist"}));
  run.ctx.printLevel = 6.0;
  PrintIterationHistory(run.ctx, hook::kAfterIteration, 21, 23);
  // Level 6 puts the parameters in front of the gradient. x has four entries, but only the first
  // paramCount = 2 of them are passed on.
  EXPECT_EQ(run.out.vector_data, (std::vector<double>{1.0, 2.0, 0.5, -0.5}));  // parameters, then gradient
}

// The second character is the Ac2 marker. A positive number such as 3 gives an apostrophe, -1 and
// the largest 32-bit integer give the characters fetched from messages, and 0 gives a blank. Ac1
// stays blank because no update was skipped.
TEST(PrintIterationHistory, ReleasedConstraintMarkers) {
  HistoryRun run;
  run.ctx.printLevel = 2.0;
  PrintIterationHistory(run.ctx, hook::kBeforeFirstIteration, 21, 23);
  for (int released : {3, -1, 2147483647, 0}) {
    run.ctx.activeSetChange = released;
    PrintIterationHistory(run.ctx, hook::kAfterIteration, 21, 23);
  }
  EXPECT_EQ(run.out.row_markers, (Strings{" '", " -", " +", "  "}));
}

// The history is reached through the monitor here, so the run must not stop. The gradient 0.25 is
// far above ABSGCONV, the objective falls from 5 to 4 and both limits are distant, so each call
// returns 0.
TEST(PrintIterationHistory, MonitorDrivesTheHistory) {
  HistoryRun run;
  ConvergenceCounters counters;
  run.ctx.convergenceCounters = &counters;
  run.ctx.printLevel = 2.0;
  run.ctx.maxIter = 10;
  run.ctx.maxFunc = 100;
  std::vector<double> previous = {0.0, 0.0};  // the iteration moved x
  run.ctx.xSaved = previous;
  run.ctx.absGConv = 1e-12;
  run.ctx.fPrevious = 5.0;
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), hook::kBeforeFirstIteration), 0);
  run.ctx.iterationCount = 1;
  run.ctx.f = 4.0;
  run.ctx.slope = 1.0;
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), hook::kAfterIteration), 0);
  EXPECT_EQ(run.out.calls.front(), "factoid IterStart 551");
  // The start call and one iteration give a single row, the same as when the history is called
  // directly.
  EXPECT_EQ(run.out.rows.size(), 1u);
}

}  // namespace
}  // namespace kestrel::optimizer
