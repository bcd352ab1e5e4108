/*
 * Turns the report of an optimization run and the evaluator's records into titled output tables
 * and hands them to the caller's output manager. ChooseEngineTables settles which tables are
 * wanted and under what names; DeliverEngineTables takes that list, builds one EngineTableWriter
 * for the whole delivery and a fresh TableBuilder per table. The writer evaluates objective,
 * gradient and projection at the stored solution once, in its constructor, and the tables at the
 * solution read that shared view. The solution and its active list must therefore be in the
 * records before delivery starts. Parameters are kept in the engine's coordinates and converted to
 * the user's units as cells are written.
 */
#include "host/extensions/nuvnlobr/bridge_tables.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <sstream>

#include "host/extensions/nuvnlobr/bridge_projection.h"
#include "host/output/output_services.h"
#include "interface/missing_values.h"

namespace nuvhost::nuvnlobr {

namespace {

using nuv::BridgeTable;

// Codes stored in ColumnDefinition::type. Cells must be pushed in the order and kind of these
// columns, because nothing here checks a row against its columns.
constexpr int kIntegerType = 3;
constexpr int kDoubleType = 5;
constexpr int kTextType = 6;
constexpr int kAutomaticDecimals = 99;
constexpr int kNumberWidth = 12;

// The name serves twice: as the last part of the template path, which stays fixed, and as the
// table's own name when the caller gives none.
struct TableInfo {
  BridgeTable table;
  const char* name;
  const char* label;
};
// In the order the tables are written.
constexpr TableInfo kEngineTables[] = {
    {BridgeTable::kInputOptions, "InputOptions", "Options of the Optimization"},
    {BridgeTable::kProblemDescription, "ProblemDescription", "Problem Description"},
    {BridgeTable::kLinCon, "LinCon", "Linear Constraints"},
    {BridgeTable::kParameterEstimatesStart, "ParameterEstimatesStart", "Parameter Estimates at the Start"},
    {BridgeTable::kIterStart, "IterStart", "Optimization Start"},
    {BridgeTable::kIterHist, "IterHist", "Iteration History"},
    {BridgeTable::kIterStop, "IterStop", "Optimization Results"},
    {BridgeTable::kConvergenceStatus, "ConvergenceStatus", "Convergence Status"},
    {BridgeTable::kParameterEstimatesResults, "ParameterEstimatesResults",
     "Parameter Estimates at the Solution"},
    {BridgeTable::kLagrange, "Lagrange", "Lagrange Multipliers of the Active Constraints"},
    {BridgeTable::kLinConSol, "LinConSol", "Linear Constraints Evaluated at the Solution"},
    {BridgeTable::kLinConDel, "LinConDel", "Deleted Linear Constraints"},
    {BridgeTable::kProjGrad, "ProjGrad", "Projected Gradient"},
};

// A value that is not listed falls back to the first entry. Lists made by ChooseEngineTables are
// drawn from kEngineTables, so their lookups always hit.
const TableInfo& InfoOf(BridgeTable table) {
  for (const TableInfo& info : kEngineTables) {
    if (info.table == table) return info;
  }
  return kEngineTables[0];
}

// The tables each print request adds to the one before it.
bool InPrintRequest(BridgeTable table, std::int32_t request) {
  // Each group is tested with >=, so the requests nest as long as the print constants keep
  // ascending from summary to all. A new table needs a case here as well as an entry in
  // kEngineTables, or no print request selects it.
  switch (table) {
    case BridgeTable::kProblemDescription:
    case BridgeTable::kIterStop:
    case BridgeTable::kConvergenceStatus:
      return request >= nuv::kBridgePrintSummary;
    case BridgeTable::kParameterEstimatesResults:
    case BridgeTable::kLagrange:
    case BridgeTable::kLinConSol:
      return request >= nuv::kBridgePrintShort;
    case BridgeTable::kIterStart:
    case BridgeTable::kIterHist:
      return request >= nuv::kBridgePrintHistory;
    case BridgeTable::kParameterEstimatesStart:
    case BridgeTable::kLinCon:
    case BridgeTable::kProjGrad:
    case BridgeTable::kLinConDel:
      return request >= nuv::kBridgePrintLong;
    case BridgeTable::kInputOptions:
      return request >= nuv::kBridgePrintAll;
  }
  return false;
}

// Gives up to ten significant digits with trailing zeros dropped: 0.5 stays "0.5", one third
// becomes "0.3333333333", and very small or large values switch to exponent form.
std::string EngineText(double value) {
  std::ostringstream text;
  text.precision(10);
  text << value;
  return text.str();
}

// Collects the columns, then the rows, of a single table. Declare the columns first and give each
// row one cell per column in the same order, since Finish indexes the cells by column number.
// After Finish the item has been moved out and the builder must not be used again.
class TableBuilder {
 public:
  TableBuilder(const TableInfo& info, const std::string& name) {
    item_.kind = OutputKind::Table;
    item_.template_path = std::string("Fyn.Engine.") + info.name;
    item_.name = name;
    item_.label.text = info.label;
  }
  TableBuilder& Text(const std::string& name, const std::string& label) {
    // A text column has no numeric format; its length stays open until Finish has seen all the
    // rows.
    return Column(name, label, kTextType, -1, -1);
  }
  TableBuilder& Integer(const std::string& name, const std::string& label) {
    return Column(name, label, kIntegerType, 8, 0);
  }
  TableBuilder& Number(const std::string& name, const std::string& label) {
    return Column(name, label, kDoubleType, kNumberWidth, kAutomaticDecimals);
  }
  void Row(std::vector<OutputCell> cells) { item_.rows.push_back(std::move(cells)); }
  bool empty() const { return item_.rows.empty(); }
  OutputItem Finish() {
    // A text column is as long as its longest text.
    for (std::size_t c = 0; c < item_.columns.size(); ++c) {
      ColumnDefinition& column = item_.columns[c];
      if (column.type != kTextType) continue;
      // Starting at 1 keeps a column whose texts are all empty at length 1 instead of 0. With the
      // texts "", "ACT" and "" the length becomes 3.
      std::size_t longest = 1;
      for (const auto& row : item_.rows) longest = std::max(longest, row[c].text.size());
      column.length = static_cast<int>(longest);
    }
    // The explicit move is needed because item_ is a member: a plain return would copy all the
    // rows.
    return std::move(item_);
  }

 private:
  TableBuilder& Column(const std::string& name, const std::string& label, int type, int width, int decimals) {
    ColumnDefinition column;
    column.name = name;
    column.label.text = label;
    column.type = type;
    column.width = width;
    column.decimals = decimals;
    item_.columns.push_back(std::move(column));
    return *this;
  }
  OutputItem item_;
};

OutputCell TextCell(const std::string& text) { return OutputCell::FromText(text); }
// A value that does not exist (no bound, no gradient) is shown missing.
OutputCell NumberCell(double value) {
  return OutputCell::FromDouble(std::isnan(value) || std::isinf(value) ? nuv::kOrdinaryMissing : value);
}
OutputCell IntegerCell(std::int64_t value) { return OutputCell::FromInteger(value); }

// For the tables with exactly two text columns, a description and its value; numbers have to be
// formatted as text beforehand.
void DescriptionRow(TableBuilder& table, const std::string& what, const std::string& value) {
  table.Row({TextCell(what), TextCell(value)});
}

// Everything the tables need at the solution, computed once.
struct SolutionView {
  // A copy of the stored solution in the engine's coordinates. It is empty when the run was not
  // solved, and Estimates relies on that size to leave its table out.
  std::vector<double> x;
  std::vector<double> gradient;
  double objective = 0;
  ProjectedGradient projection;
  // True once objective and gradient were obtained at x. While it is false, gradient and
  // projection hold nothing usable, although x may be filled.
  bool evaluated = false;
};

// Writes the contents of one table at a time into a builder. It keeps references to the evaluator
// and the report, so both must outlive it. Each table method returns false when the run has
// nothing for its table, and the caller then drops that table without treating it as an error.
class EngineTableWriter {
 public:
  EngineTableWriter(BridgeEvaluator& evaluator, const nuv::BridgeParameterName* names,
                    const EngineReport& report)
      : evaluator_(evaluator), names_(names), report_(report), shape_(evaluator.shape()) {
    if (report.solved) {
      const auto n = static_cast<std::size_t>(shape_.parameters);
      const double* solution = evaluator.problem().evaluation->solution;
      solution_.x.assign(solution, solution + n);
      solution_.gradient.resize(n);
      // If this evaluation fails, x is kept: the estimates table can still show the solution, with
      // its gradients missing, while the tables that need the projection are left out.
      solution_.evaluated = evaluator.ObjectiveGradient(solution_.x, solution_.objective, solution_.gradient);
      if (solution_.evaluated)
        solution_.projection = ProjectGradient(evaluator, solution_.x, solution_.gradient);
    }
  }

  bool Build(BridgeTable table, TableBuilder& out) {
    switch (table) {
      case BridgeTable::kInputOptions:
        return InputOptions(out);
      case BridgeTable::kProblemDescription:
        return ProblemDescription(out);
      case BridgeTable::kLinCon:
        return LinearRows(out, false);
      case BridgeTable::kLinConSol:
        return LinearRows(out, true);
      case BridgeTable::kLinConDel:
        // The engine keeps every row it is given (dependent rows included):
        // no row is ever deleted, and the table stays empty.
        return false;
      case BridgeTable::kParameterEstimatesStart:
        return Estimates(out, false);
      case BridgeTable::kParameterEstimatesResults:
        return Estimates(out, true);
      case BridgeTable::kIterStart:
        return IterStart(out);
      case BridgeTable::kIterHist:
        return IterHist(out);
      case BridgeTable::kIterStop:
        return IterStop(out);
      case BridgeTable::kConvergenceStatus:
        return Convergence(out);
      case BridgeTable::kLagrange:
        return Lagrange(out);
      case BridgeTable::kProjGrad:
        return ProjGrad(out);
    }
    return false;
  }

 private:
  std::string Name(int i) const { return EngineParameterName(names_, i); }
  // Shown value = scale x engine value. Without display scales the two are the same.
  double Scale(int i) const { return report_.display_scales != nullptr ? report_.display_scales[i] : 1.0; }

  // The factor of parameter i at the engine's point z: the fixed one, or
  // for a linked parameter exp(two_log_unit x_power) with x_power as shown.
  double ScaleAt(int i, std::span<const double> z) const {
    const nuv::BridgeDisplayLink* link = report_.display_link;
    // The size test covers a point that does not hold every parameter, such as an iteration record
    // without its x: reading z at the power's position would run past its end, so the fixed factor
    // is used.
    if (link == nullptr || i != link->position || z.size() != static_cast<std::size_t>(shape_.parameters))
      return Scale(i);
    // With two_log_unit 0.1, a scale of 2 for the power and z = 0.5 there, the power is shown as 1
    // and the linked parameter's factor is exp(0.1), about 1.105.
    return std::exp(link->two_log_unit * Scale(link->power) * z[static_cast<std::size_t>(link->power)]);
  }

  // Entry i of a gradient g at z as the user sees it: g / s, and for the
  // power of a linked parameter without the share d x_linked / d z_power
  // of the linked parameter's entry (the chain rule backwards).
  double ShownGradient(int i, std::span<const double> z, std::span<const double> g) const {
    const auto ui = static_cast<std::size_t>(i);
    const nuv::BridgeDisplayLink* link = report_.display_link;
    // Every entry but the power's is a plain division by its factor, the linked parameter's own
    // entry included. The size test also keeps the reads at the linked position within g.
    if (link == nullptr || i != link->power || z.size() != g.size()) return g[ui] / ScaleAt(i, z);
    const auto position = static_cast<std::size_t>(link->position);
    const double linked_x = ScaleAt(link->position, z) * z[position];
    const double linked_g = g[position] / ScaleAt(link->position, z);
    // With two_log_unit 0.1, Scale(i) 2, g 6 at the power, and z 3 and g 4 at the linked
    // parameter, linked_x x linked_g is 12 whatever the factor, as it cancels in the product. The
    // result is (6 - 0.1 x 2 x 12) / 2 = 1.8, against 3 by division alone.
    return (g[ui] - link->two_log_unit * Scale(i) * linked_x * linked_g) / Scale(i);
  }

  // The statement's TECHNIQUE= names the technique that ran: the procedure
  // chooses the one in force (the trust region gives way to quasi-Newton
  // under nonlinear constraints), and the trust region is the run that
  // takes the callback's Hessian.
  bool NamesTechniqueInForce(const std::string& technique) const {
    if (technique == "TRUREG") return report_.callback_hessian;
    if (technique == "QUANEW") return !report_.callback_hessian;
    // For any other technique name the entry's own used flag decides alone.
    return true;
  }

  bool InputOptions(TableBuilder& out) {
    out.Text("Option", "Option").Text("Value", "Value").Text("Use", "Use");
    // Without a recorded option set the table still has the three "in force" rows below, which
    // come from the report and not from the statement.
    if (report_.options != nullptr) {
      for (const EngineOptionSet::Entry& entry : report_.options->entries) {
        // An option that was read can still be shown as not used: TECHNIQUE=TRUREG in a run
        // without the callback's Hessian is one such case.
        const bool used = entry.used && (entry.option != "TECHNIQUE" || NamesTechniqueInForce(entry.value));
        out.Row({TextCell(entry.option), TextCell(entry.value), TextCell(used ? "used" : "not used")});
      }
    }
    out.Row({TextCell("Iteration limit"), TextCell(std::to_string(report_.iteration_limit)),
             TextCell("in force")});
    out.Row({TextCell("Function-call limit"), TextCell(std::to_string(report_.call_limit)),
             TextCell("in force")});
    out.Row(
        {TextCell("Gradient criterion"), TextCell(EngineText(report_.convergence)), TextCell("in force")});
    return true;
  }

  bool ProblemDescription(TableBuilder& out) {
    out.Text("Description", "Description").Text("Value", "Value");
    int lower = 0;
    int upper = 0;
    for (int i = 0; i < shape_.parameters; ++i) {
      // Infinite bounds are not counted, and a parameter fixed by equal bounds counts once on each
      // side.
      if (std::isfinite(evaluator_.Lower(i))) ++lower;
      if (std::isfinite(evaluator_.Upper(i))) ++upper;
    }
    DescriptionRow(out, "Objective", "minimized");
    DescriptionRow(out, "Parameters", std::to_string(shape_.parameters));
    DescriptionRow(out, "Lower bounds", std::to_string(lower));
    DescriptionRow(out, "Upper bounds", std::to_string(upper));
    DescriptionRow(out, "Linear equality constraints", std::to_string(shape_.linear_equalities));
    // linear_rows includes the equalities, so 5 rows with 2 equalities give 3 inequalities. The
    // nonlinear counts below work the same way.
    DescriptionRow(out, "Linear inequality constraints",
                   std::to_string(shape_.linear_rows - shape_.linear_equalities));
    DescriptionRow(out, "Nonlinear equality constraints", std::to_string(shape_.nonlinear_equalities));
    DescriptionRow(out, "Nonlinear inequality constraints",
                   std::to_string(shape_.nonlinear - shape_.nonlinear_equalities));
    DescriptionRow(out, "Technique", TechniqueText());
    // The outcome's engine text is preferred because it tells what ran; without it the general
    // version text stands in.
    const bool ran = report_.outcome != nullptr && !report_.outcome->engine.empty();
    DescriptionRow(out, "Engine", ran ? report_.outcome->engine : std::string(EngineVersionText()));
    return true;
  }

  std::string TechniqueText() const {
    // Tested first, because an active-set run is described as such whatever callback_hessian says.
    if (report_.outcome != nullptr && report_.outcome->active_set) {
      return "Active-set sequential quadratic programming with quasi-Newton (BFGS)";
    }
    return report_.callback_hessian ? "Interior point with the procedure's second derivatives"
                                    : "Interior point with limited-memory quasi-Newton (BFGS)";
  }

  std::string RowText(int r) const {
    std::span<const double> row = evaluator_.WrittenRow(r);
    std::string text;
    for (int j = 0; j < shape_.parameters; ++j) {
      // Dividing by the scale leaves the row's value unchanged when it is read in shown
      // parameters, as a z = (a / s)(s z). Coefficients 3 and -1 with scales 2 and 1 print as "1.5
      // * X1 - 1 * X2".
      const double c = row[static_cast<std::size_t>(j)] / Scale(j);
      if (c == 0) continue;
      // The sign goes into the separator for later terms and directly before the number for the
      // first one, which is why the coefficient itself is printed as an absolute value. The next
      // test must stay after this one: once a separator is written the text is no longer empty,
      // and no second minus is added.
      if (!text.empty()) text += c < 0 ? " - " : " + ";
      if (text.empty() && c < 0) text += "-";
      text += EngineText(std::fabs(c)) + " * " + Name(j);
    }
    return text.empty() ? "0" : text;
  }

  // The rows as written: their coefficients, right-hand sides, values and
  // residuals in the units the procedure gave them. Only whether a row is
  // violated is judged on the row as the engine saw it, with the
  // tolerance of the active list.
  bool LinearRows(TableBuilder& out, bool at_solution) {
    if (shape_.linear_rows == 0) return false;
    if (at_solution && !solution_.evaluated) return false;
    out.Integer("Number", "Number").Text("Constraint", "Constraint").Text("Relation", "Relation");
    out.Number("Rhs", "Right-Hand Side");
    if (at_solution) out.Number("Value", "Value").Number("Residual", "Residual").Text("Status", "Status");
    for (int r = 0; r < shape_.linear_rows; ++r) {
      std::vector<OutputCell> cells = {IntegerCell(r + 1), TextCell(RowText(r)),
                                       TextCell(evaluator_.IsEquality(r) ? "=" : ">="),
                                       NumberCell(evaluator_.WrittenRowRhs(r))};
      if (at_solution) {
        const double value = RowValue(evaluator_.WrittenRow(r));
        const double residual = value - evaluator_.WrittenRowRhs(r);
        const bool active = evaluator_.problem().evaluation->active_list[r] == nuv::kBridgeConstraintActive;
        const double engine_residual = RowValue(evaluator_.EngineRow(r)) - evaluator_.EngineRowRhs(r);
        // The same relative form as the slack test behind the active list. With an active slack of
        // 1e-6 and a right-hand side of 99 the tolerance is 1e-4, so an inequality residual of
        // -5e-5 is not a violation.
        const double tolerance = evaluator_.active_slack() * (1.0 + std::fabs(evaluator_.EngineRowRhs(r)));
        const bool violated = evaluator_.IsEquality(r) ? std::fabs(engine_residual) > tolerance
                                                       : engine_residual < -tolerance;
        cells.push_back(NumberCell(value));
        cells.push_back(NumberCell(residual));
        // Violation is tested before activity because an equality is marked active whatever its
        // slack; the other order would show a missed equality as "ACT".
        cells.push_back(TextCell(violated ? "VIO" : (active ? "ACT" : "")));
      }
      out.Row(std::move(cells));
    }
    return true;
  }

  // A row's value at the solution.
  double RowValue(std::span<const double> row) const {
    // The row must have a coefficient for each entry of the solution. The callers reach this only
    // after the solution was evaluated, so x is filled.
    double value = 0;
    for (std::size_t j = 0; j < solution_.x.size(); ++j) value += row[j] * solution_.x[j];
    return value;
  }

  bool Estimates(TableBuilder& out, bool at_solution) {
    const std::vector<double>& x = at_solution ? solution_.x : report_.start;
    const std::vector<double>& g = at_solution ? solution_.gradient : report_.start_gradient;
    const bool have_gradient = at_solution ? solution_.evaluated : report_.start_evaluated;
    // Rejects a start that was never recorded and a run without a solution. A point whose
    // evaluation failed passes, and its gradient cells are shown missing.
    if (x.size() != static_cast<std::size_t>(shape_.parameters)) return false;
    out.Integer("Number", "Number").Text("Parameter", "Parameter").Number("Estimate", "Estimate");
    out.Number("Gradient", "Gradient of the Objective");
    if (at_solution) out.Number("GradLag", "Gradient of the Lagrangian");
    out.Number("LowerBound", "Lower Bound").Number("UpperBound", "Upper Bound");
    if (at_solution) out.Text("ActiveBound", "Active Bound");
    const double missing = nuv::kOrdinaryMissing;
    for (int i = 0; i < shape_.parameters; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      const double lower = evaluator_.Lower(i);
      const double upper = evaluator_.Upper(i);
      // One factor at x serves the estimate and both bounds, so a parameter resting on its bound
      // shows the same number in both columns.
      const double s = ScaleAt(i, x);
      std::vector<OutputCell> cells = {IntegerCell(i + 1), TextCell(Name(i)), NumberCell(s * x[ui]),
                                       NumberCell(have_gradient ? ShownGradient(i, x, g) : missing)};
      if (at_solution) {
        cells.push_back(NumberCell(solution_.projection.ok
                                       ? ShownGradient(i, x, solution_.projection.lagrangian_gradient)
                                       : missing));
      }
      cells.push_back(NumberCell(std::isfinite(lower) ? s * lower : missing));
      cells.push_back(NumberCell(std::isfinite(upper) ? s * upper : missing));
      if (at_solution) {
        const char* held = "";
        // Exact comparison works here because StoreSolution sets a parameter it finds held to the
        // bound's own value. Equal bounds make both tests true and give "Equal BC".
        const bool at_lower = x[ui] == lower && std::isfinite(lower);
        const bool at_upper = x[ui] == upper && std::isfinite(upper);
        if (at_lower) held = at_upper ? "Equal BC" : "Lower BC";
        if (at_upper && !at_lower) held = "Upper BC";
        cells.push_back(TextCell(held));
      }
      out.Row(std::move(cells));
    }
    return true;
  }

  bool IterStart(TableBuilder& out) {
    if (!report_.start_evaluated) return false;
    out.Text("Description", "Description").Text("Value", "Value");
    double largest = 0;
    for (std::size_t j = 0; j < report_.start_gradient.size(); ++j) {
      // Taken over the shown gradients, so the value agrees with the gradient column of the
      // estimates at the start.
      largest = std::max(
          largest, std::fabs(ShownGradient(static_cast<int>(j), report_.start, report_.start_gradient)));
    }
    int at_bound = 0;
    for (int i = 0; i < shape_.parameters; ++i) {
      const double x = report_.start[static_cast<std::size_t>(i)];
      // An infinite bound never equals a finite start value, so unbounded parameters are not
      // counted, and a fixed parameter counts once.
      if (x == evaluator_.Lower(i) || x == evaluator_.Upper(i)) ++at_bound;
    }
    DescriptionRow(out, "Objective at the start", EngineText(report_.start_objective));
    DescriptionRow(out, "Largest absolute gradient at the start", EngineText(largest));
    DescriptionRow(out, "Parameters on a bound at the start", std::to_string(at_bound));
    return true;
  }

  bool IterHist(TableBuilder& out) {
    if (report_.outcome == nullptr || report_.outcome->history.empty()) return false;
    out.Integer("Iter", "Iteration").Integer("Calls", "Function Calls").Number("Objective", "Objective");
    out.Number("MaxChange", "Largest Parameter Change")
        .Number("Infeasibility", "Largest Constraint Violation");
    // The active-set engine has no barrier and no step length of its own:
    // its iterations show the largest gradient component no bound holds,
    // and the calls its line search took.
    const bool active_set = report_.outcome->active_set;
    // The columns chosen here and the cells pushed for each record below must branch alike: the
    // active-set layout has one column after Optimality, the other has three.
    if (active_set) {
      out.Number("Optimality", "Largest Free Gradient")
          .Integer("LineSearchCalls", "Calls Since Last Iteration");
    } else {
      out.Number("Optimality", "Dual Infeasibility").Number("LogBarrier", "Log10 Barrier Parameter");
      out.Number("Step", "Step Length").Integer("LineSearchTrials", "Line Search Trials");
    }
    if (report_.print_parameters) {
      for (int i = 0; i < shape_.parameters; ++i) out.Number(Name(i), Name(i));
    }
    for (const IterationRecord& r : report_.outcome->history) {
      std::vector<OutputCell> cells = {IntegerCell(r.iteration),    IntegerCell(r.calls),
                                       NumberCell(r.objective),     NumberCell(r.largest_change),
                                       NumberCell(r.infeasibility), NumberCell(r.optimality)};
      if (active_set) {
        cells.push_back(IntegerCell(r.line_search_trials));
      } else {
        cells.insert(cells.end(),
                     {NumberCell(r.barrier), NumberCell(r.step), IntegerCell(r.line_search_trials)});
      }
      if (report_.print_parameters) {
        for (int i = 0; i < shape_.parameters; ++i) {
          const auto ui = static_cast<std::size_t>(i);
          // The factor is taken at the record's own point, so a linked parameter is shown with the
          // power of that iteration and not with the final one. Records without parameter values
          // get missing cells, which keeps the row as long as the header.
          cells.push_back(NumberCell(ui < r.x.size() ? ScaleAt(i, r.x) * r.x[ui] : nuv::kOrdinaryMissing));
        }
      }
      out.Row(std::move(cells));
    }
    return true;
  }

  bool IterStop(TableBuilder& out) {
    if (report_.outcome == nullptr) return false;
    out.Text("Description", "Description").Text("Value", "Value");
    DescriptionRow(out, "Iterations", std::to_string(report_.outcome->iterations));
    // The two call counts are read from the evaluator, while iterations and seconds come from the
    // outcome.
    DescriptionRow(out, "Function calls", std::to_string(evaluator_.objective_calls()));
    DescriptionRow(out, "Gradient calls", std::to_string(evaluator_.gradient_calls()));
    if (solution_.evaluated) {
      DescriptionRow(out, "Objective", EngineText(solution_.objective));
      if (solution_.projection.ok) {
        DescriptionRow(out, "Largest absolute Lagrangian gradient",
                       EngineText(solution_.projection.largest_lagrangian_gradient));
        DescriptionRow(out, "Active constraints", std::to_string(solution_.projection.active_count));
      }
    }
    DescriptionRow(out, "Seconds", EngineText(report_.outcome->seconds));
    return true;
  }

  bool Convergence(TableBuilder& out) {
    if (report_.outcome == nullptr) return false;
    out.Text("Reason", "Reason").Integer("Status", "Status");
    // A single row: the reason as text and the run code that BridgeRunCode derives from the
    // outcome's code.
    out.Row({TextCell(report_.outcome->reason), IntegerCell(nuv::BridgeRunCode(report_.outcome->code))});
    return true;
  }

  bool Lagrange(TableBuilder& out) {
    if (!solution_.projection.ok || solution_.projection.active.empty()) return false;
    out.Integer("Number", "Number")
        .Text("Constraint", "Active Constraint")
        .Number("Lagrange", "Lagrange Multiplier");
    int number = 0;
    for (const ActiveConstraint& a : solution_.projection.active) {
      std::string what;
      switch (a.kind) {
        case ActiveKind::kLowerBound:
          what = "Lower BC " + Name(a.index);
          break;
        case ActiveKind::kUpperBound:
          what = "Upper BC " + Name(a.index);
          break;
        case ActiveKind::kFixed:
          what = "Equal BC " + Name(a.index);
          break;
        case ActiveKind::kLinear:
          what = (evaluator_.IsEquality(a.index) ? "Linear EC " : "Linear IC ") + std::to_string(a.index + 1);
          break;
        case ActiveKind::kNonlinear:
          // a.index counts within the nonlinear constraints, but IsEquality numbers them after the
          // linear rows. With 3 linear rows, nonlinear index 0 is asked for as constraint 3 and
          // labelled 1.
          what = (evaluator_.IsEquality(shape_.linear_rows + a.index) ? "Nonlinear EC " : "Nonlinear IC ") +
                 std::to_string(a.index + 1);
          break;
      }
      const bool bound = a.kind == ActiveKind::kLowerBound || a.kind == ActiveKind::kUpperBound ||
                         a.kind == ActiveKind::kFixed;
      // A bound's multiplier is a gradient entry on the parameter's own coordinate, so it is
      // divided by the factor: 6 with a factor of 2 is shown as 3. Row and nonlinear multipliers
      // stay as they are, because the value of their constraint does not depend on the parameters'
      // units.
      out.Row({IntegerCell(++number), TextCell(what),
               NumberCell(bound ? a.multiplier / ScaleAt(a.index, solution_.x) : a.multiplier)});
    }
    return true;
  }

  // A gradient at z (of the objective or of a constraint) as the user sees
  // it, entry by entry (ShownGradient: x = x(z) has d/dx = (dx/dz)^-T d/dz).
  std::vector<double> ShownVector(std::span<const double> z, std::span<const double> g) const {
    std::vector<double> shown(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) shown[i] = ShownGradient(static_cast<int>(i), z, g);
    return shown;
  }

  // The gradient projected onto the space the active constraints leave
  // free, in the parameters as the user sees them: the objective's gradient
  // and the active constraints' gradients are taken to those units first,
  // so that the values compare with the gradients of the estimates table.
  std::vector<double> ShownProjection() const {
    const ProjectedGradient& p = solution_.projection;
    if (report_.display_scales == nullptr) return p.projected;
    std::vector<std::vector<double>> normals;
    normals.reserve(p.normals.size());
    for (const std::vector<double>& normal : p.normals) normals.push_back(ShownVector(solution_.x, normal));
    // The projection has to be redone and not just rescaled: a basis that is orthonormal in the
    // engine's coordinates is in general no longer so after the parameters are scaled.
    return ProjectOntoFreeSpace(normals, ShownVector(solution_.x, solution_.gradient));
  }

  bool ProjGrad(TableBuilder& out) {
    // An empty projection means that the active constraints leave no free dimension, so there is
    // nothing to list.
    if (!solution_.projection.ok || solution_.projection.projected.empty()) return false;
    out.Integer("FreeDimension", "Free Dimension").Number("ProjGrad", "Projected Gradient");
    int k = 0;
    // The number counts free dimensions, not parameters: a row cannot be matched to the parameter
    // with the same number.
    for (double value : ShownProjection()) out.Row({IntegerCell(++k), NumberCell(value)});
    return true;
  }

  BridgeEvaluator& evaluator_;
  // May be null; EngineParameterName then supplies default names.
  const nuv::BridgeParameterName* names_;
  const EngineReport& report_;
  const ProblemShape& shape_;
  SolutionView solution_;
};

}  // namespace

// The text is read by its stored length, not up to a terminator. A null array, null text or length
// of 0 gives a name counted from one, so i = 0 becomes "X1". A names array that is given must
// reach up to entry i.
std::string EngineParameterName(const nuv::BridgeParameterName* names, int i) {
  if (names != nullptr && names[i].text != nullptr && names[i].length > 0) {
    return std::string(names[i].text, static_cast<std::size_t>(names[i].length));
  }
  return "X" + std::to_string(i + 1);
}

// Returns the wanted tables in the order of kEngineTables, which is also the order of delivery. A
// null control, suppressed output or print mode off gives an empty list.
std::vector<ChosenTable> ChooseEngineTables(const nuv::BridgeOutputControl* control,
                                            std::int32_t print_request) {
  std::vector<ChosenTable> chosen;
  if (control == nullptr || control->suppress != 0 || control->print_mode == nuv::kBridgePrintModeOff) {
    return chosen;
  }
  const bool requested = print_request != nuv::kBridgePrintRequestNotGiven;
  for (const TableInfo& info : kEngineTables) {
    // The array is indexed by the enum's value, so BridgeTable and table_names must be kept in
    // step.
    const char* named = control->table_names[static_cast<int>(info.table)];
    // A print request adds its tables to those named; without one, just the named tables are
    // written.
    const bool wanted = requested ? InPrintRequest(info.table, print_request) || named != nullptr
                                  : named != nullptr;
    if (!wanted) continue;
    // A name that is present but empty still asks for the table, under its standard name.
    chosen.emplace_back(info.table, named != nullptr && named[0] != '\0' ? named : info.name);
  }
  return chosen;
}

bool DeliverEngineTables(const nuv::BridgeOutputControl& control, const std::vector<ChosenTable>& tables,
                         BridgeEvaluator& evaluator, const nuv::BridgeParameterName* names,
                         const EngineReport& report) {
  // Leaves before the writer is built, so nothing is evaluated at the solution when no table is
  // wanted, and a manager that cannot be resolved does not matter.
  if (tables.empty()) return true;
  ozr::LiveObject* manager = ozr::OutputServices::Get().Resolve(control.output_manager);
  // The one failure reported to the caller. Tables skipped in the loop below for lack of content
  // still end in true.
  if (manager == nullptr || manager->context == nullptr) return false;
  ozr::OutputContext& context = *manager->context;
  EngineTableWriter writer(evaluator, names, report);
  for (const ChosenTable& chosen : tables) {
    TableBuilder table(InfoOf(chosen.first), chosen.second);
    if (!writer.Build(chosen.first, table) || table.empty()) continue;
    OutputItem item = table.Finish();
    // The BY group and the path are read from the context for each item as it is delivered. The
    // item's own name completes the path and must be added before the item is moved into Deliver.
    item.by = context.CurrentBy();
    item.path = context.GroupPath();
    item.path.push_back(item.name);
    context.Deliver(std::move(item));
  }
  return true;
}

}  // namespace nuvhost::nuvnlobr
