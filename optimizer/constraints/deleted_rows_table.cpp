#include "optimizer/constraints/deleted_rows_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "optimizer/framework/table_output.h"

namespace kestrel::optimizer {

namespace {

constexpr std::uint64_t kEmptyCoefficientBits = 0xFFFFD20000000000ull;  // missing: no term in this group
constexpr char kLessEqual[] = " <= ";
constexpr char kGreaterEqual[] = " >= ";
constexpr char kEqual[] = " == ";
constexpr char kPlus[] = " + ";
constexpr char kMinus[] = " - ";
constexpr char kTimes[] = " * ";

int Sign(double v) { return v > DBL_MIN ? 1 : (v < -DBL_MIN ? -1 : 0); }

TextCell Text(const char* text, int length) {
  TextCell cell;
  cell.capacity = static_cast<std::int16_t>(length);
  cell.length = static_cast<std::int16_t>(length);
  cell.text = text;
  return cell;
}

std::string GroupName(int family, int group) {
  return "C" + std::to_string(family) + "_" + std::to_string(group);
}

// The cells of one table row; the columns point at them, and the host reads
// them at every row.
struct RowCells {
  explicit RowCells(int groups)
      : sign(static_cast<std::size_t>(groups)),
        coefficient(static_cast<std::size_t>(groups)),
        asterisk(static_cast<std::size_t>(groups)),
        parameter(static_cast<std::size_t>(groups)) {}
  double left = 0.0;
  TextCell relation;
  std::vector<TextCell> sign;
  std::vector<double> coefficient;
  std::vector<TextCell> asterisk;
  std::vector<TextCell> parameter;
};

}  // namespace

// The kind selects the title (549/53 repeated rows, 549/54 dependent
// equalities), which the narrow output interface does not carry yet.
void PrintDeletedConstraints(OptimizerContext& ctx, int /*kind*/, OptimizerTableOutput& out) {
  const int n = ctx.paramCount;
  const std::int32_t* marks = ctx.constraintWorkList;
  const NameRecord* names = ctx.parameterNames;
  std::vector<int> listed;
  int groups = 0;
  for (int r = 0; r < ctx.linearRowCount; ++r) {
    if (marks[r] != -1) continue;
    listed.push_back(r);
    ctx.linearRowRoutine(ctx, r, ctx.rowWork);
    int terms = 0;
    for (int j = 0; j < n; ++j) terms += std::fabs(ctx.rowWork[j]) > DBL_MIN ? 1 : 0;
    groups = std::max(groups, terms);
  }
  if (listed.empty()) return;
  std::vector<std::string> generated;
  if (names == nullptr) {
    for (int j = 0; j < n; ++j) {
      std::string name = "X" + std::to_string(j + 1);
      name.resize(kGeneratedNameWidth, ' ');
      generated.push_back(name);
    }
  }

  RowCells cells(groups);
  void* table = out.CreateTable("LinConDel", deleted_rows::kLabelMessage);
  if (table == nullptr) return;
  if (!out.DoubleColumn(table, "Left", &cells.left) || !out.TextColumn(table, "Relation", &cells.relation))
    return;
  for (int g = 0; g < groups; ++g) {
    const auto k = static_cast<std::size_t>(g);
    if (!out.TextColumn(table, GroupName(1, g + 1), &cells.sign[k]) ||
        !out.DoubleColumn(table, GroupName(2, g + 1), &cells.coefficient[k]) ||
        !out.TextColumn(table, GroupName(3, g + 1), &cells.asterisk[k]) ||
        !out.TextColumn(table, GroupName(4, g + 1), &cells.parameter[k]))
      return;
  }
  if (!out.EndColumns(table)) return;
  void* handle = out.Bind(table, "LinConDel");
  if (handle == nullptr) return;
  for (int r : listed) {
    ctx.linearRowRoutine(ctx, r, ctx.rowWork);
    const double* a = ctx.rowWork;
    const double b = ctx.linearRhs[r];
    int s = Sign(b);
    for (int j = 0; j < n; ++j) s += Sign(a[j]);
    const bool negated = s < 0;
    cells.left = negated ? -b : b;
    const char* relation = r < ctx.linearEqualityRowCount ? kEqual : (negated ? kGreaterEqual : kLessEqual);
    cells.relation = Text(relation, 4);
    int g = 0;
    for (int j = 0; j < n; ++j) {
      if (std::fabs(a[j]) <= DBL_MIN) continue;
      const auto k = static_cast<std::size_t>(g++);
      const double y = negated ? -a[j] : a[j];
      cells.sign[k] = Text(y < 0 ? kMinus : kPlus, 3);
      cells.coefficient[k] = std::fabs(y);
      cells.asterisk[k] = Text(kTimes, 3);
      cells.parameter[k] = names != nullptr
                               ? Text(names[j].text, names[j].length)
                               : Text(generated[static_cast<std::size_t>(j)].c_str(), kGeneratedNameWidth);
    }
    for (; g < groups; ++g) {
      const auto k = static_cast<std::size_t>(g);
      cells.sign[k] = Text("", 0);
      cells.coefficient[k] = std::bit_cast<double>(kEmptyCoefficientBits);
      cells.asterisk[k] = Text("", 0);
      cells.parameter[k] = Text("", 0);
    }
    if (!out.Row(table)) return;
  }
  if (!out.EndRows(table, false)) return;
  out.Publish(handle);
}

}  // namespace kestrel::optimizer
