/*
 * Prints the results of a run, or its starting point, as a series of tables and notes.
 * PrintOptimizationResults closes the iteration history, then writes the estimates, the objective
 * value, the difference intervals, the constraints, the multipliers with the projected gradient,
 * and the function values, going further down that list as the detail grows. A negative detail
 * means the start and a non-negative one the solution. Each table is built in the same order:
 * create, declare columns, end columns, bind, send rows, publish. A refused output call ends the
 * printing, except in the FiniteDiff table.
 */
#include "optimizer/framework/result_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "distributions/probabilities.h"
#include "module/host/catalogue_messages.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/context/table_cells.h"
#include "optimizer/context/table_output.h"
#include "optimizer/framework/constraint_tables.h"
#include "optimizer/framework/fd_intervals.h"
#include "optimizer/framework/iteration_history.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

// The FiniteDiff title for the functions whose intervals were chosen.
TableMessage FiniteDiffTitle(int fdIntervalOption) {
  // kNone has to be excluded by the caller, because the default case below would give it the title
  // for both kinds of function.
  KESTREL_ASSERT(fdIntervalOption != fd_interval_option::kNone);
  switch (fdIntervalOption) {
    case fd_interval_option::kObjective:
      return messages::kFiniteDiffObjectiveTitle;
    case fd_interval_option::kConstraints:
      return messages::kFiniteDiffConstraintsTitle;
    default:
      return messages::kFiniteDiffBothTitle;
  }
}

constexpr int kNameMinimum = 10;
constexpr int kFiniteDiffNameMinimum = 8;
constexpr int kKindWidth = 12;
constexpr int kLinDepWidth = 8;
constexpr int kConstraintLabelWidth = 10;
constexpr double kLargestT = 9999.99;
// Stands for "no bound applies". AnyBoundShows compares against it, so the bound texts keep the
// same width of 12 characters, which is also kKindWidth.
constexpr std::string_view kBlanks12 = "            ";

// The bound text of a parameter: its state, or for a free one its place
// against its finite bounds ("" when none applies).
std::string_view BoundText(const IterateState& iterate, const ConstraintData& constraintData,
                           const ActiveSetState& activeSet, int k, double eps) {
  // The state in the active set takes precedence; the distance to the bounds is looked at only for
  // a parameter with none of these three states.
  switch (activeSet.boundState[k]) {
    case bound_state::kFixed:
      return " Equal BC   ";
    case bound_state::kAtLower:
      return " Lower BC   ";
    case bound_state::kAtUpper:
      return " Upper BC   ";
    default:
      break;
  }
  std::string_view text = kBlanks12;
  const double x = iterate.x[k];
  const double l = constraintData.lowerBounds[k];
  const double u = constraintData.upperBounds[k];
  if (l > -DBL_MAX) {
    // The tolerance grows with the size of the bound: for l = 2 and eps = 1e-8 it is 3e-8, so x =
    // 2.00000001 shows as being at the lower bound and x = 1.9 as a violation. An infinite bound
    // is skipped by the test above.
    const double t = eps * (std::fabs(l) + 1.0);
    if (x < l - t) text = "Violat. BC  ";
    if (std::fabs(x - l) < t) text = " Lower BC   ";
  }
  if (u < DBL_MAX) {
    // Tested after the lower bound, so the upper text wins when x lies within tolerance of both.
    const double t = eps * (std::fabs(u) + 1.0);
    if (x > u + t) text = "Violat. BC  ";
    if (std::fabs(u - x) < t) text = " Upper BC   ";
  }
  return text;
}

// Decides whether the ActiveBC column exists at all: one parameter with a bound text is enough.
bool AnyBoundShows(const ProblemShape& shape, const IterateState& iterate,
                   const ConstraintData& constraintData, const ActiveSetState& activeSet, double eps) {
  if (shape.hasBounds == 0 || shape.paramCount <= 0) return false;
  for (int k = 0; k < shape.paramCount; ++k) {
    if (BoundText(iterate, constraintData, activeSet, k, eps) != kBlanks12) return true;
  }
  return false;
}

bool PendingBound(const ProblemShape& shape, const ActiveSetState& activeSet, int k) {
  // The list holds the free parameters first and those at active bounds in its last
  // activeBoundCount places, so only the leading part is searched. A parameter found there has not
  // been taken into the active set.
  for (int q = 0; q < shape.paramCount - activeSet.activeBoundCount; ++q) {
    if (activeSet.freeIndexList[q] == k) return true;
  }
  return false;
}

// Writes one row per parameter and chooses the columns from the detail and the problem. Returns
// false as soon as the output refuses a call, which ends the printing of results.
bool WriteParameterEstimates(const OutputParts& run, int detail, double eps) {
  OptimizerTableOutput& out = *run.Tables().tableOutput;
  const int n = run.Shape().paramCount;
  const bool start = detail < 0;
  const bool unusable = detail == kUnusableStartDetail;
  // Standard errors belong to a solution, so a starting point gets no error, t or probability
  // columns even if the array is filled.
  const bool errors = detail >= 0 && !run.Tables().approxStdErrors.empty();
  const bool grad_obj = !unusable && Provides(run.Slots(), EvalTarget::kGradient);
  // The Lagrangian gradient is shown only with nonlinear constraints and a constraint mode that is
  // not 0.
  const bool grad_lag = !unusable && run.Settings().constraintMode != 0 && run.Shape().hasNonlinear != 0;
  // The bounds themselves are listed only at the start; the solution shows just which of them are
  // active.
  const bool bounds_columns = run.Shape().hasBounds != 0 && start;
  const bool active = run.Shape().hasBounds != 0 &&
                      AnyBoundShows(run.Shape(), run.Iterate(), run.Constraints(), run.ActiveSet(), eps);
  const bool lin_dep = run.Shape().hasBounds != 0 && detail >= 0 && run.ActiveSet().dependentBoundCount != 0;
  const TableHandle table = out.CreateTable("ParameterEstimates",
                                            start ? messages::kResultStartLabel : messages::kResultLabel);
  if (!table) return false;
  // The columns are tied to these variables by reference: the loop assigns them and then calls
  // Row, which takes their current values. They have to stay alive until the last row has been
  // sent.
  std::int32_t number = 0;
  TextCell name;
  double estimate = 0.0;
  double std_err = kMissing;
  double t_value = kMissing;
  double p_value = kMissing;
  double gradient = kMissing;
  double lagrangian = kMissing;
  double lower = kMissing;
  double upper = kMissing;
  TextCell bound_text;
  TextCell dep_text;
  GeneratedNameText generated;
  bool ok = out.SetTemplateVariable(
                table, "TitleText1",
                MessageText::Plain(start ? messages::kStartTitle : messages::kResultTitle)) &&
            out.IntegerColumn(table, "Number", number, {NumberColumnWidth(n), 0, {}}) &&
            out.TextColumn(table, "Parameter", name,
                           {0, std::max(kNameMinimum, run.Tables().parameterNameLength), {}}) &&
            out.DoubleColumn(table, "Estimate", estimate);
  // The columns declared here and below depend on the same flags that guard their assignments in
  // the row loop, so keep the two in step when a column is added.
  if (ok && !unusable && errors) {
    ok = out.DoubleColumn(table, "AppStdErr", std_err) && out.DoubleColumn(table, "tValue", t_value) &&
         out.DoubleColumn(table, "Probt", p_value);
  }
  if (ok && grad_obj) ok = out.DoubleColumn(table, "GradObj", gradient);
  if (ok && grad_lag) ok = out.DoubleColumn(table, "GradLag", lagrangian);
  if (ok && bounds_columns)
    ok = out.DoubleColumn(table, "LowerBC", lower) && out.DoubleColumn(table, "UpperBC", upper);
  if (ok && active) ok = out.TextColumn(table, "ActiveBC", bound_text, {0, kKindWidth, {}});
  if (ok && lin_dep) ok = out.TextColumn(table, "LinDep", dep_text, {0, kLinDepWidth, {}});
  if (!ok || !out.EndColumns(table)) return false;
  const OutputHandle handle = out.Bind(table, "ParameterEstimates");
  if (!handle) return false;
  const double df_value = run.Tables().problemRecord != nullptr
                              ? run.Tables().problemRecord->errorDegreesOfFreedom
                              : 0.0;
  // The fraction is dropped, so 12.7 degrees of freedom count as 12. Without a problem record the
  // value is 0, and no t values are printed.
  const int df = static_cast<int>(df_value);
  for (int k = 0; k < n; ++k) {
    number = k + 1;
    // An empty span is passed when no names were given, in which case a name is generated from the
    // prefix X and the index.
    name = NameCell(run.Tables().parameterNameLength != 0 ? ParameterNameRecords(run.Tables(), run.Shape())
                                                          : std::span<const NameRecord>(),
                    k, 'X', generated);
    estimate = run.Iterate().x[k];
    if (!unusable) {
      // The stored gradient belongs to the minimised objective, so the sign is turned back for a
      // maximisation.
      gradient = UserSignFinite(run.Shape(), run.Iterate().gradient[k]);
      if (grad_lag) lagrangian = UserSignFinite(run.Shape(), run.ActiveSet().lagrangianGradient[k]);
    }
    if (errors && !unusable) {
      const double s = run.Tables().approxStdErrors[k];
      std_err = s;
      // No t value can be formed without a standard error or degrees of freedom, so both cells are
      // missing while the estimate is still printed.
      if (IsUnset(s) || df == 0) {
        t_value = kMissing;
        p_value = kMissing;
      } else {
        double t = 0.0;
        // A zero estimate gives t = 0 whatever its error is, and an error too small to divide by
        // gives the largest printable value.
        if (estimate != 0.0) t = s > DBL_MIN ? estimate / s : kLargestT;
        // Keeps t within the column: an estimate of 5 with an error of 1e-6 would give 5000000 and
        // is printed as 9999.99. The probability is computed from the clamped value; an estimate
        // of 3 with an error of 1.5 gives t = 2 and passes 4 as the square.
        t = std::clamp(t, -kLargestT, kLargestT);
        t_value = t;
        p_value = TwoSidedTPValue(t * t, df);
      }
    }
    if (run.Shape().hasBounds != 0) {
      bound_text = active ? Text(BoundText(run.Iterate(), run.Constraints(), run.ActiveSet(), k, eps))
                          : TextCell{};
      if (bounds_columns) {
        // An infinite bound means no bound and is printed as a missing value.
        lower = run.Constraints().lowerBounds[k] <= -DBL_MAX ? kMissing : run.Constraints().lowerBounds[k];
        upper = run.Constraints().upperBounds[k] >= DBL_MAX ? kMissing : run.Constraints().upperBounds[k];
      }
      dep_text = TextCell{};
      // A parameter that has a bound state but is still in the free part of the index list is
      // marked as linearly dependent.
      if (lin_dep && run.ActiveSet().boundState[k] != 0)
        dep_text = Text(PendingBound(run.Shape(), run.ActiveSet(), k) ? " LinDep " : "        ");
    }
    if (!out.Row(table)) return false;
  }
  return EndAndPublish(out, table, handle);
}

// FiniteDiff: a refused call is reported by the output and the results go on.
void WriteFiniteDiff(const ProblemShape& shape, const TechniqueSettings& settings,
                     const IterateState& iterate, const WorkAreas& work, const TableOutputs& tables) {
  OptimizerTableOutput& out = *tables.tableOutput;
  const int n = shape.paramCount;
  // The Constant column appears only if at least one parameter has its flag set; an empty flag
  // array means there is none.
  const bool constant = !work.constantGradientFlags.empty() &&
                        std::ranges::any_of(Leading(work.constantGradientFlags, n),
                                            [](std::int16_t flag) { return flag != 0; });
  const TableHandle table = out.CreateTable("FiniteDiff", messages::kFiniteDiffLabel);
  if (!table) return;
  std::int32_t number = 0;
  TextCell name;
  double estimate = 0.0;
  double forward = 0.0;
  double central = 0.0;
  TextCell constant_text;
  GeneratedNameText generated;
  const int width = std::max(kFiniteDiffNameMinimum, tables.parameterNameLength);
  bool ok = out.SetTemplateVariable(table, "TitleText2",
                                    MessageText::Plain(FiniteDiffTitle(settings.fdIntervalOption))) &&
            out.IntegerColumn(table, "Number", number, {NumberColumnWidth(n), 0, {}}) &&
            out.TextColumn(table, "Parameter", name, {0, width, {}}) &&
            out.DoubleColumn(table, "Estimate", estimate) && out.DoubleColumn(table, "Forward", forward) &&
            out.DoubleColumn(table, "Central", central);
  if (ok && constant) ok = out.TextColumn(table, "Constant", constant_text, {0, kKindWidth, {}});
  if (!ok || !out.EndColumns(table)) return;
  const OutputHandle handle = out.Bind(table, "FiniteDiff");
  if (!handle) return;
  for (int k = 0; k < n; ++k) {
    number = k + 1;
    name = NameCell(
        tables.parameterNameLength != 0 ? ParameterNameRecords(tables, shape) : std::span<const NameRecord>(),
        k, 'X', generated);
    estimate = iterate.x[k];
    forward = work.fdForwardIntervals[k];
    central = work.fdCentralIntervals[k];
    // The cell is blank for parameters whose flag is not set, so the column marks only the
    // constant ones.
    if (constant) constant_text = Text(work.constantGradientFlags[k] != 0 ? "Constant Grd" : kBlanks12);
    if (!out.Row(table)) return;
  }
  EndAndPublish(out, table, handle);
}

// Lists the values of the individual functions, one row each, under the same title as the
// estimates of the start or the solution.
bool WriteOptStartRes(const ProblemShape& shape, const IterateState& iterate, const TableOutputs& tables,
                      int detail) {
  OptimizerTableOutput& out = *tables.tableOutput;
  const int m = shape.functionCount;
  const bool start = detail < 0;
  const TableHandle table = out.CreateTable("OptStartRes",
                                            start ? messages::kResultStartLabel : messages::kResultLabel);
  if (!table) return false;
  std::int32_t number = 0;
  TextCell name;
  double value = 0.0;
  GeneratedNameText generated;
  if (!out.SetTemplateVariable(table, "TitleText1",
                               MessageText::Plain(start ? messages::kStartTitle : messages::kResultTitle)) ||
      !out.IntegerColumn(table, "Number", number, {NumberColumnWidth(m), 0, {}}) ||
      !out.TextColumn(table, "Function", name,
                      {0, std::max(kFiniteDiffNameMinimum, tables.functionNameLength), {}}) ||
      !out.DoubleColumn(table, "Value", value) || !out.EndColumns(table)) {
    return false;
  }
  const OutputHandle handle = out.Bind(table, "OptStartRes");
  if (!handle) return false;
  for (int i = 0; i < m; ++i) {
    number = i + 1;
    name = NameCell(
        tables.functionNameLength != 0 ? FunctionNameRecords(tables, shape) : std::span<const NameRecord>(),
        i, 'F', generated);
    // Turned back to the user's sign, because the evaluator stores a maximised value negated.
    value = UserSign(shape, iterate.functionValues[i]);
    if (!out.Row(table)) return false;
  }
  return EndAndPublish(out, table, handle);
}

// Mark, number c + 1 and mark, blank-padded to 10 characters.
void ConstraintLabel(char open, char close, int code, std::span<char, kConstraintLabelWidth> label) {
  std::fill(label.begin(), label.end(), ' ');
  char digits[16];
  // Constraint numbers count from 0 inside the optimiser and from 1 in print: with square brackets
  // as marks, code 11 becomes [12] followed by six blanks.
  const int length = std::snprintf(digits, sizeof digits, "%d", code + 1);
  label[0] = open;
  // At most eight digits are copied, which leaves room for the two marks in the label.
  const int shown = std::min(length, kConstraintLabelWidth - 2);
  std::copy(digits, digits + shown, label.begin() + 1);
  label[static_cast<std::size_t>(1 + shown)] = close;
}

// Tells the caller how to proceed: go on with the remaining tables, end the results normally, or
// end them because the output failed.
enum class MultiplierStep { kGoOn, kStop, kFailed };

MultiplierStep WriteMultiplierTables(const ProblemShape& shape, const TechniqueSettings& settings,
                                     const IterateState& iterate, const ActiveSetState& activeSet,
                                     ProgressMeasures& progress, const TableOutputs& tables) {
  OptimizerTableOutput& out = *tables.tableOutput;
  const int n = shape.paramCount;
  const bool general = shape.hasLinear != 0 || shape.hasNonlinear != 0;
  const int active = activeSet.activeBoundCount + activeSet.activeLinearCount;
  const int free_dimension = n - active;
  // With bounds as the only constraints a note takes the place of the Lagrange and ProjGrad
  // tables, and the results go on.
  if (!general && activeSet.activeBoundCount >= 1) {
    return out.Note(MessageText::Plain(messages::kBoundsOnlyNote), 1) ? MultiplierStep::kGoOn
                                                                      : MultiplierStep::kFailed;
  }
  // Without general constraints, active constraints or a constraint mode there are no multipliers
  // to show, which is not a failure.
  if (settings.constraintMode == 0 || !general || active == 0) return MultiplierStep::kGoOn;
  const bool second_order = settings.useNewtonMultipliers != 0;
  const TableHandle table = out.CreateTable("Lagrange", messages::kLagrangeLabel);
  if (!table) return MultiplierStep::kFailed;
  TextCell kind;
  TextCell name;
  double multiplier = 0.0;
  double newton = 0.0;
  GeneratedNameText generated;
  // The name cells point into this buffer and into label below, so both are declared outside the
  // loops and remain valid while a row is sent.
  std::array<char, kConstraintLabelWidth> padded_name;
  char label[kConstraintLabelWidth];
  const int name_width = std::max(kNameMinimum, tables.parameterNameLength);
  bool ok = out.SetTemplateVariable(table, "TitleText",
                                    MessageText::Plain(second_order ? messages::kLagrangeSecondOrderTitle
                                                                    : messages::kLagrangeTitle)) &&
            out.TextColumn(table, "Parameter1", kind, {0, kKindWidth, {}}) &&
            out.TextColumn(table, "Parameter2", name, {0, name_width, {}}) &&
            out.DoubleColumn(table, "Lagrange", multiplier);
  if (ok && second_order) ok = out.DoubleColumn(table, "SecondOrder", newton);
  if (!ok || !out.EndColumns(table)) return MultiplierStep::kFailed;
  const OutputHandle handle = out.Bind(table, "Lagrange");
  if (!handle) return MultiplierStep::kFailed;
  // The index counts through the whole active set, bounds first and general constraints behind
  // them; the first-order and second-order multipliers share that order.
  auto row = [&](int index) {
    multiplier = UserSign(shape, activeSet.multipliers[index]);
    if (second_order) newton = UserSign(shape, activeSet.newtonMultipliers[index]);
    return out.Row(table);
  };
  if (shape.hasBounds != 0) {
    for (int i = 0; i < activeSet.activeBoundCount; ++i) {
      // Active bounds fill the end of the index list in the order of their multipliers: with n = 5
      // and two of them, list entries 3 and 4 go with multipliers 0 and 1.
      const int p = activeSet.freeIndexList[n - activeSet.activeBoundCount + i];
      const int state = activeSet.boundState[p];
      // The equality state is tested by its code first, since the sign alone only tells a lower
      // bound (positive) from an upper one (negative).
      kind = Text(state == bound_state::kFixed
                      ? " Equal BC   "
                      : (state > 0 ? " Lower BC   " : (state < 0 ? " Upper BC   " : kBlanks12)));
      if (tables.parameterNameLength != 0) {
        name = NameCell(ParameterNameRecords(tables, shape), p, 'X', generated);
      } else {
        GeneratedName('X', p + 1, generated);
        // A generated name is padded with blanks to the width of the constraint labels, which
        // share this column.
        padded_name.fill(' ');
        std::copy_n(generated.begin(), kGeneratedNameWidth, padded_name.begin());
        name = TextCell{kConstraintLabelWidth, kConstraintLabelWidth, {}, padded_name.data()};
      }
      if (!row(i)) return MultiplierStep::kFailed;
    }
  }
  const char open = out.MessageCharacter(messages::kOpeningMark);
  const char close = out.MessageCharacter(messages::kClosingMark);
  // Two passes over the same active list, so that linear constraints are printed before nonlinear
  // ones whatever their order in the set. The multiplier index still follows the position in the
  // list.
  for (const bool linear_rows : {true, false}) {
    if (linear_rows ? shape.hasLinear == 0 : shape.hasNonlinear == 0) continue;
    for (int j = 0; j < activeSet.activeLinearCount; ++j) {
      const int c = activeSet.activeConstraintList[j];
      if ((c < shape.linearRowCount) != linear_rows) continue;
      // Nonlinear constraints are numbered after the linear rows, and equalities come first in
      // each group. With three linear rows and one nonlinear equality, c = 3 is that equality and
      // c = 4 is an inequality.
      const bool equality = linear_rows ? c < shape.linearEqualityRowCount
                                        : c - shape.linearRowCount < shape.nonlinearEqualityCount;
      kind = Text(linear_rows ? (equality ? " Linear EC  " : " Linear IC  ")
                              : (equality ? " Nonlin EC  " : " Nonlin IC  "));
      ConstraintLabel(open, close, c, label);
      name = TextCell{kConstraintLabelWidth, kConstraintLabelWidth, {}, label};
      // Multipliers of general constraints start behind those of the bounds: with two active
      // bounds, the first entry of the list uses multiplier 2.
      if (!row(activeSet.activeBoundCount + j)) return MultiplierStep::kFailed;
    }
  }
  if (!EndAndPublish(out, table, handle)) return MultiplierStep::kFailed;
  // Mode 2 ends the results after the multipliers, so neither the projected gradient nor the
  // function values follow.
  if (settings.constraintMode == 2) return MultiplierStep::kStop;
  // With as many active constraints as parameters no free direction is left, and a projected
  // gradient would have no rows.
  if (free_dimension < 1) return MultiplierStep::kGoOn;

  // Stays ahead of the rows below, which print the reduced gradient.
  NormProjectedGradient(shape, settings, iterate, activeSet, progress);
  const TableHandle grad_table = out.CreateTable("ProjGrad", messages::kProjGradLabel);
  if (!grad_table) return MultiplierStep::kFailed;
  std::int32_t dimension = 0;
  double projected = 0.0;
  if (!out.SetTemplateVariable(grad_table, "TitleText", MessageText::Plain(messages::kProjGradTitle)) ||
      !out.IntegerColumn(grad_table, "FreeDimension", dimension) ||
      !out.DoubleColumn(grad_table, "ProjGrad", projected) || !out.EndColumns(grad_table)) {
    return MultiplierStep::kFailed;
  }
  const OutputHandle grad_handle = out.Bind(grad_table, "ProjGrad");
  if (!grad_handle) return MultiplierStep::kFailed;
  for (int k = 1; k <= free_dimension; ++k) {
    dimension = k;
    // Dimensions are printed from 1 while the reduced gradient is stored from 0.
    projected = UserSign(shape, activeSet.reducedGradient[k - 1]);
    if (!out.Row(grad_table)) return MultiplierStep::kFailed;
  }
  return EndAndPublish(out, grad_table, grad_handle) ? MultiplierStep::kGoOn : MultiplierStep::kFailed;
}

}  // namespace

// Maps the print level to a detail for PrintOptimizationResults: level 5 gives 3, which includes
// the multipliers, level 3 gives 2, which stops at the constraints, and level 1 gives 0, which
// leaves the estimates and the notes.
int ResultDetailForPrintLevel(double printLevel) {
  if (printLevel >= 4.0) return 3;
  // The exact comparison works because ApplyOptions stores a whole number in this double.
  if (printLevel == 3.0) return 2;
  return 0;
}

// Prints nothing at print level 0 or without a table output. startResults asks for the table of
// function values at the end.
void PrintOptimizationResults(const OutputParts& run, int detail, int startResults) {
  if (run.Settings().printLevel == 0.0 || run.Tables().tableOutput == nullptr) return;
  OptimizerTableOutput& out = *run.Tables().tableOutput;
  // The sign of detail separates start from solution and its size sets the amount of output, so
  // the thresholds below use the absolute value.
  const int d = std::abs(detail);
  // Comes before the first result table, so the iteration history is finished before anything else
  // is written.
  if (!CloseIterationHistory(run.Tables())) return;
  if (detail != 0 && !out.Signal()) return;
  // One tolerance serves the whole estimates table, so the decision to show the ActiveBC column
  // and the text in its cells agree.
  const double eps = TableTolerance(run.Settings(), run.ActiveSet());
  if (!WriteParameterEstimates(run, detail, eps)) return;
  if (!out.Note(MessageText::WithDouble(messages::kObjectiveValueNote,
                                        UserSignFinite(run.Shape(), run.Iterate().f)),
                1))
    return;
  // The Lagrangian differs from the objective only by its constraint terms, so its value is noted
  // only where nonlinear constraints are treated with multipliers.
  if (run.Settings().constraintMode != 0 && run.Shape().hasNonlinear != 0 &&
      !out.Note(MessageText::WithDouble(messages::kLagrangianValueNote,
                                        UserSignFinite(run.Shape(), run.Progress().lagrangianValue)),
                2)) {
    return;
  }
  // At an unusable start the constraints are printed regardless of the amount of detail, and the
  // tables that need derivatives or multipliers are left out.
  if (detail == kUnusableStartDetail) {
    if (run.Shape().linearRowCount > 0 && !PrintLinearConstraints(run, detail)) return;
    if (run.Shape().hasNonlinear != 0)
      PrintNonlinearConstraints(run.Shape(), run.Settings(), run.Constraints(), run.ActiveSet(), run.Tables(),
                                detail);
    return;
  }
  // This table returns no status: if it is refused, the constraint tables are still attempted.
  if (run.Settings().fdIntervalOption != 0)
    WriteFiniteDiff(run.Shape(), run.Settings(), run.Iterate(), run.Work(), run.Tables());
  if (d >= 2) {
    if (run.Shape().linearRowCount > 0) {
      // The start and the solution use different routines for the linear constraints, and the sign
      // of detail selects between them.
      const bool ok = detail < 0 ? PrintLinearConstraints(run, detail)
                                 : PrintLinearConstraintsAtSolution(run);
      if (!ok) return;
    }
    if (run.Shape().hasNonlinear != 0 &&
        !PrintNonlinearConstraints(run.Shape(), run.Settings(), run.Constraints(), run.ActiveSet(),
                                   run.Tables(), detail))
      return;
  }
  if (d >= 3) {
    // Without an objective value the multipliers and the function values are both left out.
    if (IsUnset(run.Iterate().f)) return;
    const MultiplierStep step = WriteMultiplierTables(run.Shape(), run.Settings(), run.Iterate(),
                                                      run.ActiveSet(), run.Progress(), run.Tables());
    // A normal stop and a failure both end the results here, before the table of function values.
    if (step != MultiplierStep::kGoOn) return;
  }
  // A problem with a single function needs no such table, because its value is already in the
  // objective note.
  if (startResults != 0 && run.Shape().functionCount != 1)
    WriteOptStartRes(run.Shape(), run.Iterate(), run.Tables(), detail);
}

}  // namespace kestrel::optimizer
