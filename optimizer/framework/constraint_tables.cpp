/*
 * Writes the constraint tables. A column table is created, its columns are defined on local cell
 * variables, then it is bound, filled row by row, ended and published. The cells are handed over
 * once and refilled before each row, so they and the buffers they point into must live until the
 * table is ended. Linear rows are read one at a time into the shared rowWork, once to size the
 * term columns and once to fill them. The linear and nonlinear printers may go on to the
 * dependent-constraint tables once their own table is published.
 */
#include "optimizer/framework/constraint_tables.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/context/table_cells.h"
#include "optimizer/context/table_output.h"

namespace kestrel::optimizer {

namespace {

// Width of one kind or restriction text. The message pieces are laid out in blocks of this width
// and picked by offset; kBlanks12 and kQuestionable have the same 12 characters to fill the
// column.
constexpr int kKindWidth = 12;
constexpr int kLinDepWidth = 8;
constexpr double kQuestionableLimit = 0.001;
constexpr std::string_view kQuestionable = "   *?*      ";
constexpr std::string_view kLinDep = " LinDep ";
constexpr std::string_view kBlanks12 = "            ";
constexpr std::string_view kBlanks8 = "        ";

// Magnitudes up to the smallest normal double count as zero, so a subnormal coefficient gets no
// term. A NaN counts as zero too.
bool NonZero(double a) { return std::fabs(a) > DBL_MIN; }
int Sign(double v) { return v > DBL_MIN ? 1 : (v < -DBL_MIN ? -1 : 0); }

// Linear row i into activeSet.rowWork.
void FetchRow(const RoutineSlots& slots, const ProblemShape& shape, const ConstraintData& constraints,
              const ActiveSetState& activeSet, int i) {
  ReadLinearRow(slots, shape, constraints, i, RowWork(shape, activeSet));
}

// Largest number of non-zero coefficients of a row, and the longest name of
// a parameter that has one (8 at least; `useNames` false: 8).
struct TermSizes {
  int terms = 0;
  int nameWidth = kGeneratedNameWidth;
};

// Reads the linear rows before the table exists, because the number of term columns must be
// settled before EndColumns. Rows with 2, 5 and 3 non-zero coefficients give 5 slots. rowWork is
// left with the last row.
TermSizes SizeTerms(const OutputParts& run, bool useNames) {
  TermSizes sizes;
  const int n = run.Shape().paramCount;
  for (int i = 0; i < run.Shape().linearRowCount; ++i) {
    FetchRow(run.Slots(), run.Shape(), run.Constraints(), run.ActiveSet(), i);
    int count = 0;
    for (int j = 0; j < n; ++j) {
      if (!NonZero(run.ActiveSet().rowWork[j])) continue;
      ++count;
      if (useNames) sizes.nameWidth = std::max<int>(sizes.nameWidth, run.Tables().parameterNames[j].length);
    }
    sizes.terms = std::max(sizes.terms, count);
  }
  return sizes;
}

// The term slots of the linear-constraint tables: sign, coefficient,
// asterisk and parameter cells, with the names of generated parameters.
struct TermCells {
  // Sizes the vectors once for good: Define hands their elements to the output as column cells, so
  // a later resize would move the cells away from the columns.
  explicit TermCells(int slots)
      : signs(static_cast<std::size_t>(slots)),
        coefficients(static_cast<std::size_t>(slots), kEmptyTerm),
        asterisks(static_cast<std::size_t>(slots)),
        names(static_cast<std::size_t>(slots)),
        generated(static_cast<std::size_t>(slots)) {}

  // Adds four columns per slot, numbered from 1: C1_1 to C4_1 for the first term, C1_2 to C4_2 for
  // the second. Must run before EndColumns.
  bool Define(OptimizerTableOutput& out, TableHandle table, int nameWidth) {
    for (std::size_t t = 0; t < signs.size(); ++t) {
      const std::string k = std::to_string(t + 1);
      if (!out.TextColumn(table, "C1_" + k, signs[t], {0, 3, "Sign"}) ||
          !out.Column(table, "C2_" + k, &coefficients[t], {0, 0, "Coefficient"}) ||
          !out.TextColumn(table, "C3_" + k, asterisks[t], {0, 1, "Asterisk"}) ||
          !out.TextColumn(table, "C4_" + k, names[t], {0, nameWidth, "Parameter"})) {
        return false;
      }
    }
    return true;
  }

  // Fills the slots from the row in rowWork with coefficients times `sign`.
  // False when the row has more terms than slots.
  bool Fill(const ProblemShape& shape, const ActiveSetState& activeSet, const TableOutputs& tables,
            double sign) {
    std::size_t t = 0;
    for (int j = 0; j < shape.paramCount; ++j) {
      const double a = activeSet.rowWork[j];
      if (!NonZero(a)) continue;
      // Checked before writing, so a row with more terms than slots cannot run past the vectors.
      if (t == signs.size()) return false;
      const double c = sign * a;
      // The sign has its own cell and the coefficient is stored as a magnitude: a = -2.5 with sign
      // = -1 gives " + " and 2.5, with sign = 1 it gives " - " and 2.5.
      signs[t] = Text(c < 0.0 ? " - " : " + ");
      coefficients[t] = std::fabs(c);
      asterisks[t] = Text("*");
      names[t] = NameCell(ParameterNameRecords(tables, shape), j, 'X', generated[t]);
      ++t;
    }
    // Clears the slots this row does not use; otherwise terms of a longer row before it would be
    // printed again.
    for (; t < signs.size(); ++t) {
      signs[t] = TextCell{};
      coefficients[t] = kEmptyTerm;
      asterisks[t] = TextCell{};
      names[t] = TextCell{};
    }
    return true;
  }

  std::vector<TextCell> signs;
  std::vector<double> coefficients;
  std::vector<TextCell> asterisks;
  std::vector<TextCell> names;
  // One text buffer per slot, because all generated names of a row are in use at once when the row
  // is written.
  std::vector<GeneratedNameText> generated;
};

bool PendingConstraints(const ActiveSetState& activeSet) {
  return activeSet.dependentConstraintCount != 0 || activeSet.dependentBoundCount != 0;
}

// Cuts name j out of the block of fixed-width names and drops trailing blanks and NULs. j counts
// the nonlinear constraints from 0. The view points into constraintNames and is empty for a blank
// name.
std::string_view TrimmedName(const TableOutputs& tables, int j) {
  const std::span<const char> cell = Block(
      tables.constraintNames, static_cast<std::size_t>(j) * sizes::Count(tables.constraintNameLength),
      tables.constraintNameLength);
  std::string_view name(cell.data(), cell.size());
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  return name;
}

// `kinds`: the three kind texts (fixed, lower, upper), kKindWidth each.
bool WriteDependentBounds(const ProblemShape& shape, const ActiveSetState& activeSet,
                          const TableOutputs& tables, std::span<const char, 3 * kKindWidth> kinds) {
  OptimizerTableOutput& out = *tables.tableOutput;
  const int n = shape.paramCount;
  // The first free_count entries of freeIndexList are the parameters not held by an active bound.
  // Those among them with a non-zero boundState have a bound that was put aside, and they form the
  // rows of this table.
  const int free_count = n - activeSet.activeBoundCount;
  int width = kGeneratedNameWidth;
  for (int q = 0; q < free_count && !tables.parameterNames.empty(); ++q) {
    const int p = activeSet.freeIndexList[q];
    if (activeSet.boundState[p] != 0) width = std::max<int>(width, tables.parameterNames[p].length);
  }
  const TableHandle table = out.CreateTable("DepBoundCons", messages::kDepBoundConsLabel);
  if (!table) return false;
  TextCell name;
  TextCell kind;
  std::int32_t number = 0;
  GeneratedNameText generated;
  if (!out.TextColumn(table, "Parameter", name, {0, width, {}}) ||
      !out.IntegerColumn(table, "Number", number, {NumberColumnWidth(n), 0, {}}) ||
      !out.TextColumn(table, "Kind", kind, {0, kKindWidth, {}}) || !out.EndColumns(table)) {
    return false;
  }
  const OutputHandle handle = out.Bind(table, "DepBoundCons");
  if (!handle) return false;
  // The outer loop runs over the parameters, so the rows come in parameter order whatever the
  // order of freeIndexList.
  for (int p = 0; p < n; ++p) {
    if (activeSet.boundState[p] == 0) continue;
    for (int q = 0; q < free_count; ++q) {
      if (activeSet.freeIndexList[q] != p) continue;
      name = NameCell(ParameterNameRecords(tables, shape), p, 'X', generated);
      number = p + 1;
      // kFixed is tested before the sign, so it cannot be taken for a lower or upper bound. The
      // result picks a block of kinds: a negative state gives piece 2, which starts at character 2
      // * 12 = 24.
      const int piece = activeSet.boundState[p] == bound_state::kFixed
                            ? 0
                            : (activeSet.boundState[p] > 0 ? 1 : 2);
      kind = TextCell{
          kKindWidth, kKindWidth, {}, kinds.subspan(static_cast<std::size_t>(piece) * kKindWidth).data()};
      if (!out.Row(table)) return false;
    }
  }
  return EndAndPublish(out, table, handle);
}

// Writes the numbers as a matrix of one row. The matrix takes a pointer to the vector's data, so
// the vector must stay unchanged during the call.
bool WriteNumberRow(const TableOutputs& tables, std::string_view name, const std::vector<double>& numbers,
                    TableMessage title, TableMessage label) {
  MatrixTable matrix;
  matrix.name = name;
  matrix.title = MessageText::Plain(title);
  matrix.labelMessage = label;
  matrix.data = numbers.data();
  matrix.rows = 1;
  matrix.columns = static_cast<std::int32_t>(numbers.size());
  matrix.layout = "rf";
  return tables.tableOutput->Matrix(matrix);
}

}  // namespace

// Goes through bounds, linear rows and nonlinear constraints in this order, skipping empty groups.
// No output or nothing put aside counts as success; a refused call stops the rest.
bool PrintDependentConstraints(const ProblemShape& shape, const ActiveSetState& activeSet,
                               const TableOutputs& tables) {
  if (tables.tableOutput == nullptr) return true;
  if (activeSet.dependentConstraintCount == 0 && activeSet.dependentBoundCount == 0) return true;
  OptimizerTableOutput& out = *tables.tableOutput;
  char kinds[3 * kKindWidth];
  out.MessagePieces(messages::kBoundKindTexts, kKindWidth, kinds);
  if (activeSet.dependentBoundCount != 0 && !WriteDependentBounds(shape, activeSet, tables, kinds))
    return false;
  if (activeSet.dependentConstraintCount == 0) return true;
  std::vector<double> linear;
  std::vector<int> nonlinear;
  for (int k = 0; k < activeSet.dependentConstraintCount; ++k) {
    // The list holds the activeLinearCount active constraints first and the dependent ones behind
    // them. Indices count the linear rows first: with 3 linear rows, c = 1 is linear and shown as
    // number 2, while c = 4 is nonlinear and shown as number 5.
    const int c = activeSet.activeConstraintList[activeSet.activeLinearCount + k];
    if (c < shape.linearRowCount) {
      linear.push_back(c + 1.0);
    } else {
      nonlinear.push_back(c);
    }
  }
  if (!linear.empty() && !WriteNumberRow(tables, "LinDepLinCon", linear, messages::kLinDepLinConTitle,
                                         messages::kLinDepLinConLabel)) {
    return false;
  }
  if (nonlinear.empty()) return true;
  if (tables.constraintNames.empty()) {
    std::vector<double> numbers;
    for (int c : nonlinear) numbers.push_back(c + 1.0);
    return WriteNumberRow(tables, "LinDepGradNonLin", numbers, messages::kLinDepGradNonLinTitle,
                          messages::kLinDepGradNonLinLabel);
  }
  const TableHandle table = out.CreateTable("DepNonlinCon", messages::kDepNonlinConLabel);
  if (!table) return false;
  TextCell name;
  std::int32_t number = 0;
  if (!out.TextColumn(table, "Parameter", name, {0, tables.constraintNameLength, {}}) ||
      !out.IntegerColumn(table, "Number", number) || !out.EndColumns(table)) {
    return false;
  }
  const OutputHandle handle = out.Bind(table, "DepNonlinCon");
  if (!handle) return false;
  for (int c : nonlinear) {
    // Names cover the nonlinear constraints only, so the linear rows are taken off here, while the
    // number still counts them.
    name = Text(TrimmedName(tables, c - shape.linearRowCount));
    number = c + 1;
    if (!out.Row(table)) return false;
  }
  return EndAndPublish(out, table, handle);
}

// Prints each row as a relation between its right-hand side and its terms. A stored row means a*x
// >= b, or a*x = b for the first linearEqualityRowCount rows, and its residual is a*x - b.
bool PrintLinearConstraints(const OutputParts& run, int detail) {
  const int m = run.Shape().linearRowCount;
  if (m == 0 || run.Tables().tableOutput == nullptr) return true;
  OptimizerTableOutput& out = *run.Tables().tableOutput;
  const TermSizes sizes = SizeTerms(run, !run.Tables().parameterNames.empty());
  TermCells terms(sizes.terms);
  const TableHandle table = out.CreateTable("LinCon", messages::kLinConLabel);
  if (!table) return false;
  std::int32_t number = 0;
  double residual = 0.0;
  double left = 0.0;
  TextCell colon = Text(":");
  TextCell restriction;
  TextCell relation;
  if (!out.SetTemplateVariable(table, "TitleText", MessageText::Plain(messages::kLinConLabel)) ||
      !out.IntegerColumn(table, "Number", number, {NumberColumnWidth(m), 0, {}, true}) ||
      !out.DoubleColumn(table, "Residual", residual) || !out.TextColumn(table, "Colon", colon, {0, 1, {}}) ||
      !out.TextColumn(table, "Restriction", restriction, {0, 3, {}}) ||
      !out.DoubleColumn(table, "Left", left) || !out.TextColumn(table, "Relation", relation, {0, 4, {}}) ||
      !terms.Define(out, table, sizes.nameWidth) || !out.EndColumns(table)) {
    return false;
  }
  const OutputHandle handle = out.Bind(table, "LinCon");
  if (!handle) return false;
  const double tol = TableTolerance(run.Settings(), run.ActiveSet());
  for (int i = 0; i < m; ++i) {
    FetchRow(run.Slots(), run.Shape(), run.Constraints(), run.ActiveSet(), i);
    const double b = run.Constraints().linearRhs[i];
    // The tolerance grows with the right-hand side: tol = 1e-8 and b = 99 give 1e-6.
    const double t = std::max(tol, tol * (std::fabs(b) + 1.0));
    double r = -b;
    // b and the coefficients each vote with their sign, and a negative total turns the whole row
    // round. -x1 - x2 >= -4 has the total -3 and is printed as 4 >= x1 + x2. A tie leaves the row
    // as stored.
    int orientation = Sign(b);
    for (int j = 0; j < run.Shape().paramCount; ++j) {
      r += run.ActiveSet().rowWork[j] * run.Iterate().x[j];
      orientation += Sign(run.ActiveSet().rowWork[j]);
    }
    const bool equality = i < run.Shape().linearEqualityRowCount;
    if (equality) {
      restriction = Text(std::fabs(r) <= t ? "ACT" : "VIO");
    } else {
      restriction = Text(r < -t ? "VIO" : (r <= t ? "ACT" : "   "));
    }
    const double sign = orientation >= 0 ? 1.0 : -1.0;
    left = sign * b;
    relation = Text(equality ? " == " : (orientation >= 0 ? " <= " : " >= "));
    number = i + 1;
    // The residual keeps the sign of the stored row even when the printed row is turned round, so
    // for an inequality negative still means the wrong side.
    residual = r;
    if (!terms.Fill(run.Shape(), run.ActiveSet(), run.Tables(), sign)) return false;
    if (!out.Row(table)) return false;
  }
  if (!EndAndPublish(out, table, handle)) return false;
  // With nonlinear constraints present the dependent tables are left to PrintNonlinearConstraints,
  // so that they do not appear twice.
  if (detail != kUnusableStartDetail && run.Shape().hasNonlinear == 0 &&
      PendingConstraints(run.ActiveSet())) {
    return PrintDependentConstraints(run.Shape(), run.ActiveSet(), run.Tables());
  }
  return true;
}

// Prints each row as an equation and never turns it round. x1 + 2*x2 >= 3 at x = (1, 1.5) reads 1
// = -3 + x1 + 2*x2. The residuals come from the current x, so the iterate must already hold the
// solution.
bool PrintLinearConstraintsAtSolution(const OutputParts& run) {
  const int m = run.Shape().linearRowCount;
  if (m == 0 || run.Tables().tableOutput == nullptr) return true;
  OptimizerTableOutput& out = *run.Tables().tableOutput;
  const TermSizes sizes = SizeTerms(run, !run.Tables().parameterNames.empty());
  TermCells terms(sizes.terms);
  const TableHandle table = out.CreateTable("LinConSol", messages::kLinConSolLabel);
  if (!table) return false;
  std::int32_t number = 0;
  double residual = 0.0;
  double left = 0.0;
  TextCell restriction;
  TextCell relation = Text(" = ");
  if (!out.SetTemplateVariable(table, "TitleText", MessageText::Plain(messages::kLinConSolTitle)) ||
      !out.IntegerColumn(table, "Number", number, {NumberColumnWidth(m), 0, {}}) ||
      !out.TextColumn(table, "Restriction", restriction, {0, 3, {}}) ||
      !out.DoubleColumn(table, "Residual", residual) ||
      !out.TextColumn(table, "Relation", relation, {0, 3, {}}) || !out.DoubleColumn(table, "Left", left) ||
      !terms.Define(out, table, sizes.nameWidth) || !out.EndColumns(table)) {
    return false;
  }
  const OutputHandle handle = out.Bind(table, "LinConSol");
  if (!handle) return false;
  const double eps = TableTolerance(run.Settings(), run.ActiveSet());
  for (int i = 0; i < m; ++i) {
    FetchRow(run.Slots(), run.Shape(), run.Constraints(), run.ActiveSet(), i);
    const double b = run.Constraints().linearRhs[i];
    double r = -b;
    for (int j = 0; j < run.Shape().paramCount; ++j) r += run.ActiveSet().rowWork[j] * run.Iterate().x[j];
    const double t = eps * (1.0 + std::fabs(b));
    if (i < run.Shape().linearEqualityRowCount) {
      restriction = Text(std::fabs(r) > t ? "VIO" : "ACT");
    } else {
      restriction = Text(r < -t ? "VIO" : (r <= t ? "ACT" : "   "));
    }
    number = i + 1;
    residual = r;
    left = -b;
    if (!terms.Fill(run.Shape(), run.ActiveSet(), run.Tables(), 1.0)) return false;
    if (!out.Row(table)) return false;
  }
  if (!EndAndPublish(out, table, handle)) return false;
  if (run.Shape().hasNonlinear == 0 && PendingConstraints(run.ActiveSet()))
    return PrintDependentConstraints(run.Shape(), run.ActiveSet(), run.Tables());
  return true;
}

// Prints one row per nonlinear constraint, with name, value and multiplier columns only when they
// apply. From detail 0 up, small violations are marked questionable and counted for a note after
// the table; kUnusableStartDetail suppresses the dependent tables.
bool PrintNonlinearConstraints(const ProblemShape& shape, const TechniqueSettings& settings,
                               const ConstraintData& constraintData, const ActiveSetState& activeSet,
                               const TableOutputs& tables, int detail) {
  if (tables.tableOutput == nullptr) return true;
  OptimizerTableOutput& out = *tables.tableOutput;
  char marks[2] = {out.MessageCharacter(messages::kOpeningMark),
                   out.MessageCharacter(messages::kClosingMark)};
  const int count = shape.nonlinearCount;
  if (count < 1) return true;
  // Four blocks of 12 characters: equality satisfied, equality violated, inequality satisfied,
  // inequality violated.
  char texts[4 * kKindWidth];
  out.MessagePieces(messages::kRestrictionTexts, kKindWidth, texts);
  const TableHandle table = out.CreateTable("NonLinCons", messages::kNonLinConsLabel);
  if (!table) return false;
  TextCell open_mark = TextCell{1, 1, {}, &marks[0]};
  TextCell close_mark = TextCell{1, 1, {}, &marks[1]};
  std::int32_t number = 0;
  TextCell name;
  double value = 0.0;
  double residual = 0.0;
  double multiplier = 0.0;
  TextCell restriction;
  TextCell lin_dep;
  const bool named = tables.constraintNameLength != 0 && !tables.constraintNames.empty();
  const bool valued = !tables.constraintRhs.empty() && !tables.constraintSense.empty();
  const bool multipliers = settings.constraintMode != 0;
  bool ok = out.TextColumn(table, "lbr", open_mark, {0, 1, {}}) &&
            out.IntegerColumn(table, "Number", number) &&
            out.TextColumn(table, "rbr", close_mark, {0, 1, {}});
  if (ok && named) ok = out.TextColumn(table, "Parameter", name, {0, tables.constraintNameLength, {}});
  if (ok && valued) ok = out.DoubleColumn(table, "Value", value);
  ok = ok && out.DoubleColumn(table, "Residual", residual);
  if (ok && multipliers) ok = out.DoubleColumn(table, "Lagrange", multiplier);
  ok = ok && out.TextColumn(table, "Restriction", restriction, {0, kKindWidth, {}}) &&
       out.TextColumn(table, "LinDep", lin_dep, {0, kLinDepWidth, {}}) && out.EndColumns(table);
  if (!ok) return false;
  const OutputHandle handle = out.Bind(table, "NonLinCons");
  if (!handle) return false;
  const double t = settings.feasibilityTol;
  int questionable = 0;
  for (int j = 0; j < count; ++j) {
    const int c = shape.linearRowCount + j;
    const double v = constraintData.nonlinearValues[j];
    number = c + 1;
    if (named) name = Text(TrimmedName(tables, j));
    if (valued) {
      if (IsUnset(v) || IsUnset(tables.constraintRhs[j])) {
        value = kMissing;
      } else {
        // Turns the residual back into the value of the constraint function. With a right-hand
        // side of 5 and v = 2, a sense of 0 or more gives 7 and a negative sense gives 3.
        value = tables.constraintSense[j] >= 0 ? tables.constraintRhs[j] + v : tables.constraintRhs[j] - v;
      }
    }
    residual = v;
    multiplier = kMissing;
    // Active entries are matched by the overall index c. The multipliers of active bounds come
    // first in the array, hence the offset; a constraint that is not active keeps a missing
    // multiplier.
    for (int k = 0; k < activeSet.activeLinearCount; ++k) {
      if (activeSet.activeConstraintList[k] == c)
        multiplier = UserSign(shape, activeSet.multipliers[activeSet.activeBoundCount + k]);
    }
    lin_dep = Text(kBlanks8);
    for (int k = 0; k < activeSet.dependentConstraintCount; ++k) {
      if (activeSet.activeConstraintList[activeSet.activeLinearCount + k] == c) lin_dep = Text(kLinDep);
    }
    restriction = Text(kBlanks12);
    if (!IsUnset(v)) {
      const bool equality = j < shape.nonlinearEqualityCount;
      // r is the amount of violation: a deviation either way for an equality, only a negative v
      // for an inequality. An inequality with v = -0.0005 and t = 1e-6 has r = 0.0005, which is
      // questionable from detail 0 up and violated below it.
      const double r = equality ? std::fabs(v) : -v;
      const char* pair = texts + (equality ? 0 : 2 * kKindWidth);
      const TextCell satisfied{kKindWidth, kKindWidth, {}, pair};
      const TextCell violated{kKindWidth, kKindWidth, {}, pair + kKindWidth};
      if (detail >= 0) {
        if (r > kQuestionableLimit) {
          restriction = violated;
        } else if (r > t) {
          restriction = Text(kQuestionable);
          ++questionable;
        } else if (r >= -t) {
          restriction = satisfied;
        }
      } else if (r > t) {
        restriction = violated;
      } else if (r >= -t) {
        restriction = satisfied;
      }
    }
    if (!out.Row(table)) return false;
  }
  if (!EndAndPublish(out, table, handle)) return false;
  if (questionable > 0 &&
      !out.Note(MessageText::WithInteger(messages::kQuestionableConstraintsNote, questionable), 1))
    return false;
  if (detail != kUnusableStartDetail && PendingConstraints(activeSet))
    return PrintDependentConstraints(shape, activeSet, tables);
  return true;
}

}  // namespace kestrel::optimizer
