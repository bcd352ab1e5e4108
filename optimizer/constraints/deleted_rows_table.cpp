/*
 * Prints the linear rows marked for deletion, one table row each, in two passes over the
 * coefficients. The first pass collects the marked rows and sizes the table: the largest number of
 * non-zero terms gives the number of column groups, and the names in use give the width of the
 * name columns. The second pass reads each row again, fills one shared set of cells and emits
 * them. Publishing comes last, so a call refused earlier leaves the table unpublished.
 */
#include "optimizer/constraints/deleted_rows_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/context/table_cells.h"
#include "optimizer/context/table_output.h"

namespace kestrel::optimizer {

namespace {

constexpr std::string_view kLessEqual = " <= ";
constexpr std::string_view kGreaterEqual = " >= ";
constexpr std::string_view kEqual = " == ";
constexpr std::string_view kPlus = " + ";
constexpr std::string_view kMinus = " - ";
constexpr std::string_view kTimes = " * ";
constexpr int kRelationWidth = 4;
constexpr int kTermWidth = 3;

// Anything no larger than DBL_MIN in size counts as 0, so a denormal coefficient has no vote in
// the choice of sign.
int Sign(double v) { return v > DBL_MIN ? 1 : (v < -DBL_MIN ? -1 : 0); }

// Builds a column name from its role (1 to 4: sign, coefficient, asterisk, parameter) and its term
// number from 1: the third coefficient is C2_3.
std::string GroupName(int family, int group) {
  return "C" + std::to_string(family) + "_" + std::to_string(group);
}

// The cells of one table row; the columns point at them, and the host reads
// them at every row.
struct RowCells {
  // The vectors get their final size here; growing one later would leave the columns pointing at
  // freed memory.
  explicit RowCells(int groups)
      : sign(static_cast<std::size_t>(groups)),
        coefficient(static_cast<std::size_t>(groups)),
        asterisk(static_cast<std::size_t>(groups)),
        parameter(static_cast<std::size_t>(groups)),
        names(static_cast<std::size_t>(groups)) {}
  double left = 0.0;
  TextCell relation;
  std::vector<TextCell> sign;
  std::vector<double> coefficient;
  std::vector<TextCell> asterisk;
  std::vector<TextCell> parameter;
  std::vector<std::array<char, kGeneratedNameWidth + 1>> names;  // generated names, one per group
};

}  // namespace

void PrintDeletedConstraints(const ActiveSetChangeParts& run, const TableOutputs& tables,
                             DeletedRowsKind kind, OptimizerTableOutput& out) {
  const int n = run.Shape().paramCount;
  const std::span<const std::int32_t> marks = run.ActiveSet().constraintWorkList;
  const std::span<const NameRecord> names = ParameterNameRecords(tables, run.Shape());
  std::vector<int> listed;
  int groups = 0;
  // Width of the Parameter columns: the longest name used, 8 for the made
  // names X1, X2, ...
  int name_width = !names.empty() ? 0 : kGeneratedNameWidth;
  for (int r = 0; r < run.Shape().linearRowCount; ++r) {
    if (marks[r] != -1) continue;
    listed.push_back(r);
    // Each read overwrites the shared rowWork, so only the row number is kept and the coefficients
    // are read again for printing.
    ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), r, RowWork(run.Shape(), run.ActiveSet()));
    int terms = 0;
    for (int j = 0; j < n; ++j) {
      if (!(std::fabs(run.ActiveSet().rowWork[j]) > DBL_MIN)) continue;
      ++terms;
      if (!names.empty()) name_width = std::max<int>(name_width, names[j].length);
    }
    groups = std::max(groups, terms);
  }
  if (listed.empty()) return;
  RowCells cells(groups);
  const TableHandle table = out.CreateTable("LinConDel", messages::kDeletedRowsLabel);
  if (!table) return;
  const TableMessage title = kind == DeletedRowsKind::kRepeated ? messages::kRepeatedRowsTitle
                                                                : messages::kDependentEqualitiesTitle;
  if (!out.SetTemplateVariable(table, "TitleText", MessageText::Plain(title))) return;
  if (!out.DoubleColumn(table, "Left", cells.left) ||
      !out.TextColumn(table, "Relation", cells.relation, ColumnFormat{0, kRelationWidth, {}, false}))
    return;
  for (int g = 0; g < groups; ++g) {
    const auto k = static_cast<std::size_t>(g);
    if (!out.TextColumn(table, GroupName(1, g + 1), cells.sign[k],
                        ColumnFormat{0, kTermWidth, "Sign", false}) ||
        !out.Column(table, GroupName(2, g + 1), &cells.coefficient[k],
                    ColumnFormat{0, 0, "Coefficient", false}) ||
        !out.TextColumn(table, GroupName(3, g + 1), cells.asterisk[k],
                        ColumnFormat{0, kTermWidth, "Asterisk", false}) ||
        !out.TextColumn(table, GroupName(4, g + 1), cells.parameter[k],
                        ColumnFormat{0, name_width, "Parameter", false}))
      return;
  }
  if (!out.EndColumns(table)) return;
  const OutputHandle handle = out.Bind(table, "LinConDel");
  if (!handle) return;
  for (int r : listed) {
    ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), r, RowWork(run.Shape(), run.ActiveSet()));
    const std::span<const double> a = run.ActiveSet().rowWork;
    const double b = run.Constraints().linearRhs[r];
    // Majority vote over the right-hand side and the coefficients. With b = -3 and a = (-1, -2)
    // the sum is -3, so the row appears as 3 >= + 1 * X1 + 2 * X2; with b = 4 and a = (1, -1) it
    // is 1 and the row stays as stored, as it does on a tie of 0.
    int s = Sign(b);
    for (int j = 0; j < n; ++j) s += Sign(a[j]);
    const bool negated = s < 0;
    cells.left = negated ? -b : b;
    // Equality rows come first in the numbering, and negation leaves == as it is. The others mean
    // b <= a'x, which turns round when both sides change sign.
    const std::string_view relation = r < run.Shape().linearEqualityRowCount
                                          ? kEqual
                                          : (negated ? kGreaterEqual : kLessEqual);
    cells.relation = Text(relation);
    int g = 0;
    for (int j = 0; j < n; ++j) {
      if (std::fabs(a[j]) <= DBL_MIN) continue;
      const auto k = static_cast<std::size_t>(g++);
      const double y = negated ? -a[j] : a[j];
      cells.sign[k] = Text(y < 0 ? kMinus : kPlus);
      cells.coefficient[k] = std::fabs(y);
      cells.asterisk[k] = Text(kTimes);
      cells.parameter[k] = NameCell(names, j, 'X', cells.names[k]);
    }
    // The cells still hold the previous row's values, so the unused groups must be overwritten or
    // old terms would show up in a shorter row.
    for (; g < groups; ++g) {
      const auto k = static_cast<std::size_t>(g);
      cells.sign[k] = Text("");
      cells.coefficient[k] = kEmptyTerm;
      cells.asterisk[k] = Text("");
      cells.parameter[k] = Text("");
    }
    if (!out.Row(table)) return;
  }
  if (!out.EndRows(table, false)) return;
  out.Publish(handle);
}

}  // namespace kestrel::optimizer
