// IterHistory and ConvergenceStatus as the host receives them: the columns
// with their names, types and template columns, and rows equal to the
// values the bound cells held at each call.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "module/host/output.h"
#include "tables/iteration_history.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

// Gives the names in the table's column order, so one comparison covers order, count and spelling.
std::vector<std::string> ColumnNames(const nuvhost::OutputItem& item) {
  std::vector<std::string> names;
  for (const auto& column : item.columns) names.push_back(column.name);
  return names;
}

// Tests share one pattern: History() ties a history to the caller's parameter vector, each
// WriteIterHistory call adds a row from the current values, and CloseIterHistory ends the table.
class IterationHistoryTest : public TablesTest {
 protected:
  // The parameters come in as a span, so the caller's vector must outlive the history and must not
  // be resized while rows are being written.
  IterationHistory History(std::span<const double> parameters, bool no_intercept) {
    IterationHistory history;
    history.manager = run().manager;
    history.parameters = parameters;
    history.names = names_;
    // The count includes the response, so at most four of the five are parameter columns.
    history.column_count = 5;  // intercept, x1, x2, AR1 and the response
    history.no_intercept = no_intercept;
    return history;
  }
  // Writes rows for iterations 0, 1, 2 with objective 10 - i and i halvings,
  // changing the parameter vector in place between rows.
  void WriteThreeRows(IterationHistory& history, std::vector<double>& parameters, ParameterLayout layout) {
    for (std::int32_t i = 0; i < 3; ++i) {
      // The value tells both its row and its element: 21 can only be iteration 2, element 1. A
      // column bound to the wrong element, or a row written from stale values, shows up at once.
      for (std::size_t k = 0; k < parameters.size(); ++k) parameters[k] = 10.0 * i + static_cast<double>(k);
      history.iteration = i;
      history.objective = 10.0 - i;
      history.halvings = i;
      WriteIterHistory(history, layout);
    }
    // Ends the table so that the next case in the same test gets one of its own.
    CloseIterHistory(history);
  }

  const std::vector<std::string_view> names_ = {"Intercept", "x1", "x2", "AR1", "y"};
};

// One combination of layout and intercept option with the columns it should give. The two lists
// must be equally long, since elements[k] says where the value under parameter_columns[k] comes
// from.
struct LayoutCase {
  ParameterLayout layout;
  bool no_intercept;
  std::size_t vector_size;
  std::vector<std::string> parameter_columns;
  std::vector<std::size_t> elements;  // vector element shown by each parameter column
};

TEST_F(IterationHistoryTest, ParameterColumnsFollowTheLayoutAndTheIntercept) {
  const LayoutCase cases[] = {
      {ParameterLayout::kInterceptSlot, false, 4, {"Intercept", "x1", "x2", "AR1"}, {0, 1, 2, 3}},
      // The intercept's place is kept but not shown.
      {ParameterLayout::kInterceptSlot, true, 4, {"x1", "x2", "AR1"}, {1, 2, 3}},
      {ParameterLayout::kWithoutInterceptSlot, false, 4, {"Intercept", "x1", "x2", "AR1"}, {0, 1, 2, 3}},
      // The optimiser's vector without an intercept: element 0 is x1.
      {ParameterLayout::kWithoutInterceptSlot, true, 3, {"x1", "x2", "AR1"}, {0, 1, 2}},
  };
  for (const LayoutCase& c : cases) {
    // Names the failing combination in the message, as the four cases run in one test body.
    SCOPED_TRACE(::testing::Message()
                 << "layout " << static_cast<int>(c.layout) << " noint " << c.no_intercept);
    std::vector<double> parameters(c.vector_size, 0.0);
    IterationHistory history = History(parameters, c.no_intercept);
    // Tables of earlier cases remain in the output, so the check counts from here and then takes
    // the last one.
    const std::size_t before = Named("IterHistory").size();
    WriteThreeRows(history, parameters, c.layout);
    const auto tables = Named("IterHistory");
    ASSERT_EQ(tables.size(), before + 1);
    const nuvhost::OutputItem& table = *tables.back();
    EXPECT_EQ(table.template_path, "fyn.kestrel.IterHistory");
    EXPECT_EQ(table.label.group, 0);
    EXPECT_EQ(table.label.number, 309);
    std::vector<std::string> expected = {"Iter", "Objective", "HalfStep"};
    expected.insert(expected.end(), c.parameter_columns.begin(), c.parameter_columns.end());
    // Must stop the case on a mismatch: the loops below index columns and cells by the expected
    // layout.
    ASSERT_EQ(ColumnNames(table), expected);
    // Columns of type 3 are read back below through the integer member, those of type 5 through
    // the number member.
    EXPECT_EQ(table.columns[0].type, 3);
    EXPECT_EQ(table.columns[1].type, 5);
    EXPECT_EQ(table.columns[2].type, 3);
    for (std::size_t k = 3; k < table.columns.size(); ++k) {
      EXPECT_EQ(table.columns[k].type, 5);
      // The parameter columns share one template column, so the header text has to come from each
      // column's own label, which equals its name.
      EXPECT_EQ(table.columns[k].template_column, "Parameter");
      EXPECT_EQ(table.columns[k].label.text, table.columns[k].name);
      EXPECT_EQ(table.columns[k].width, 12);
      EXPECT_EQ(table.columns[k].decimals, 99);
    }
    ASSERT_EQ(table.rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& row = table.rows[i];
      EXPECT_EQ(row[0].integer, static_cast<std::int64_t>(i));
      EXPECT_DOUBLE_EQ(row[1].number, 10.0 - static_cast<double>(i));
      EXPECT_EQ(row[2].integer, static_cast<std::int64_t>(i));
      for (std::size_t k = 0; k < c.elements.size(); ++k) {
        // The first three cells are Iter, Objective and HalfStep. For iteration 2 without an
        // intercept, the first parameter cell is 21 when the slot is kept (element 1) and 20 when
        // the vector starts at x1 (element 0).
        EXPECT_DOUBLE_EQ(row[3 + k].number,
                         10.0 * static_cast<double>(i) + static_cast<double>(c.elements[k]));
      }
    }
  }
}

TEST_F(IterationHistoryTest, ResetIterationStartsANewTable) {
  std::vector<double> parameters = {1.0, 2.0, 3.0, 0.5};
  IterationHistory history = History(parameters, false);
  WriteIterHistory(history, ParameterLayout::kInterceptSlot);
  // Written without closing in between, so this row joins the first table and the columns are not
  // defined again.
  history.iteration = 1;
  WriteIterHistory(history, ParameterLayout::kInterceptSlot);
  CloseIterHistory(history);
  // Going back to iteration 0 after the close gives a second table, here with a single row.
  history.iteration = 0;
  WriteIterHistory(history, ParameterLayout::kInterceptSlot);
  CloseIterHistory(history);
  const auto tables = Named("IterHistory");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0]->rows.size(), 2u);
  // Three fixed columns plus four parameters.
  EXPECT_EQ(tables[0]->columns.size(), 7u);  // columns defined once
  EXPECT_EQ(tables[1]->rows.size(), 1u);
  // Closing clears the table pointer, which leaves the same history object ready for reuse.
  EXPECT_EQ(history.table, nullptr);
}

TEST_F(IterationHistoryTest, ParameterlessRegressorsAndStartupValues) {
  std::vector<double> parameters = {1.0, 2.0, 3.0, 0.5};
  IterationHistory history = History(parameters, false);
  // Upper case on purpose: it has to match the regressor x2.
  const std::vector<std::string_view> no_parameter = {"X2"};  // names compare without case
  history.parameterless_names = no_parameter;
  // The start-up values are named by the two entries after the last
  // parameter's.
  const std::vector<std::string_view> garch_names = {"Intercept", "x1", "x2", "AR1", "S0", "S1"};
  // Four parameters take entries 0 to 3, so S0 and S1 at entries 4 and 5 name the start-up values
  // 7 and 8.
  history.names = garch_names;
  history.startup_columns = true;
  history.startup_values = {7.0, 8.0};
  WriteIterHistory(history, ParameterLayout::kInterceptSlot);
  CloseIterHistory(history);
  const auto tables = Named("IterHistory");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(ColumnNames(*tables[0]), (std::vector<std::string>{"Iter", "Objective", "HalfStep", "Intercept",
                                                               "x1", "AR1", "S0", "S1"}));
  ASSERT_EQ(tables[0]->rows.size(), 1u);
  const auto& row = tables[0]->rows[0];
  // AR1 moves up to cell 5 because x2 has no column, yet its value is still element 3 of the
  // vector. Leaving out a column must not shift the elements behind it.
  EXPECT_DOUBLE_EQ(row[5].number, 0.5);
  EXPECT_DOUBLE_EQ(row[6].number, 7.0);
  EXPECT_DOUBLE_EQ(row[7].number, 8.0);
}

TEST_F(IterationHistoryTest, ConvergenceStatusHasOneRowWithReasonAndStatus) {
  // The reason text and the status code are chosen to disagree, which shows that each is written
  // as given and neither is derived from the other.
  const std::int32_t published = WriteConvergenceStatus(
      run().manager, HostOutputText("Convergence criteria met."), convergence_status::kIterationLimit, true);
  EXPECT_GE(published, 0);
  const auto tables = Named("ConvergenceStatus");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->template_path, "fyn.kestrel.ConvergenceStatus");
  EXPECT_EQ(tables[0]->label.number, 609);
  EXPECT_EQ(ColumnNames(*tables[0]), (std::vector<std::string>{"Reason", "Status"}));
  ASSERT_EQ(tables[0]->rows.size(), 1u);
  EXPECT_EQ(tables[0]->rows[0][0].text, "Convergence criteria met.");
  EXPECT_EQ(tables[0]->rows[0][1].integer, convergence_status::kIterationLimit);
}

}  // namespace
}  // namespace kestrel::tables_test
