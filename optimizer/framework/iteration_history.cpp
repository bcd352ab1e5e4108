/*
 * Writes an optimiser run's progress to the host's tables: label/value entries at the start, later
 * a row per reported call, and the parameter vector at high print levels. PrintIterationHistory
 * first copies run state into tables.historyCells; the columns are defined on those cells and on
 * fields of the run, so Row is given no values of its own. The open table and its output handle
 * stay in TableOutputs between calls, from StartTable until CloseIterationHistory. The layout
 * number picks summary entries and markers, the column set picks the columns. A refused output
 * call ends the work of that call.
 */
#include "optimizer/framework/iteration_history.h"

#include <climits>
#include <cmath>

#include "module/host/catalogue_messages.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/table_cells.h"
#include "optimizer/context/table_output.h"

namespace kestrel::optimizer {

namespace {

constexpr std::uint16_t kContinuedRowsKey = 332;
constexpr int kWidthInteger = 8;
constexpr int kWidthDouble = 12;
constexpr int kDecimalsObjective = 78;
constexpr int kDecimalsGradient = 76;
constexpr int kDecimalsRadius = 74;
// The chosen kind goes both to VectorTable and to VectorTableValueCount, so the length of the view
// into x follows the kind of table.
constexpr int kVectorParameters = -3;
constexpr int kVectorParametersAndGradient = -2;

// Turns the internal objective back to the user's sign: with a nonzero objectiveSense 2.5 becomes
// -2.5. Infinities and NaN pass unchanged, so a failed value does not show with its sign flipped.
double UserSignKeepingNonFinite(const ProblemShape& shape, double value) {
  return shape.objectiveSense != 0 && std::isfinite(value) ? -value : value;
}

void SetCells(const ProblemShape& shape, const IterateState& iterate, const ActiveSetState& activeSet,
              const RunCounters& counters, const ProgressMeasures& progress, TableOutputs& tables, int code,
              int layout, int columnSet) {
  HistoryCells& cells = tables.historyCells;
  // The text cells show the one-character markers (a blank shows empty).
  cells.marker1Cell = TextCell{1, 1, {}, &cells.marker1};
  // The text cells point at the marker characters inside historyCells, so SetMarkers can change
  // what is shown without defining the columns again. That object must stay in place while the
  // table is open.
  cells.marker2Cell = TextCell{1, 1, {}, &cells.marker2};
  cells.activeCount = activeSet.activeBoundCount + activeSet.activeLinearCount;
  cells.iteration = counters.iterationCount;
  cells.objective = UserSignKeepingNonFinite(shape, iterate.f);
  // There is no earlier objective to compare with at the start, so the difference gets the largest
  // double instead of a stale value.
  if (code == hook::kBeforeFirstIteration) {
    cells.difference = DBL_MAX;
  } else {
    // Column set 39 shows the slope cell as a merit value, so its difference is taken against
    // that: fPrevious 10 and slope 8 give 2. Otherwise the difference uses the internal sign, so a
    // fall from 10 to 7 gives 3 for either objective sense.
    cells.difference = columnSet == 39 ? progress.fPrevious - progress.slope : progress.fPrevious - iterate.f;
  }
  cells.gradientMeasure = layout == 37 ? progress.lagrangianGradientMax : progress.maxProjGradient;
  // This must be set afresh on each call, because PrintIterationHistory may negate the cell in
  // place before a row.
  cells.criterion = progress.slope;
}

bool WriteStartSummary(const ActiveSetState& activeSet, const ProgressMeasures& progress,
                       const TableOutputs& tables, int layout) {
  OptimizerTableOutput& out = *tables.tableOutput;
  if (!out.BeginFactoid("IterStart", messages::kHistoryStartLabel)) return false;
  const HistoryCells& cells = tables.historyCells;
  int entries = 0;
  // Entries alternate between positions 1 and 2. The number advances only for entries really
  // written, since the layout tests short-circuit before position() is called: layout 11 gives 1,
  // 2, 1, 2 and layout 26 gives 1, 2.
  auto position = [&entries] { return 1 + (entries++) % 2; };
  const bool main_layout = layout == 11 || layout == 16 || layout == 21 || layout == 26;
  if (main_layout) {
    const TableMessage label = activeSet.activeSetChange > 0 ? messages::kActiveConstraintsReleasedLabel
                                                             : messages::kActiveConstraintsLabel;
    if (!out.FactoidInteger(position(), label, cells.activeCount, kWidthInteger, 0)) return false;
    if (!out.FactoidDouble(position(), messages::kObjectiveLabel, cells.objective, kWidthDouble,
                           kDecimalsObjective)) {
      return false;
    }
    if (layout != 26 && !out.FactoidDouble(position(), messages::kGradientLabel, cells.gradientMeasure,
                                           kWidthDouble, kDecimalsGradient)) {
      return false;
    }
    if (layout == 11 && !out.FactoidDouble(position(), messages::kRadiusLabel, progress.trustRadius,
                                           kWidthDouble, kDecimalsRadius)) {
      return false;
    }
  }
  if (layout == 29 || layout == 37) {
    if (!out.FactoidDouble(position(), messages::kObjectiveLabel, cells.objective, kWidthDouble,
                           kDecimalsObjective) ||
        !out.FactoidDouble(position(), messages::kViolationLabel, progress.maxViolation, kWidthDouble,
                           kDecimalsObjective)) {
      return false;
    }
    if (layout == 37 && !out.FactoidDouble(position(), messages::kLagrangianGradientLabel,
                                           cells.gradientMeasure, kWidthDouble, kDecimalsGradient)) {
      return false;
    }
  }
  return out.EndFactoid();
}

// Defines the columns in the order HistoryColumnNames lists them; the two must be changed
// together. Each && chain stops at the first refused column, and the false result keeps StartTable
// from ending the column section.
bool DefineColumns(const RunCounters& counters, const ProgressMeasures& progress, TableOutputs& tables,
                   TableHandle table, int columnSet) {
  OptimizerTableOutput& out = *tables.tableOutput;
  HistoryCells& cells = tables.historyCells;
  bool ok = out.IntegerColumn(table, "Iter", cells.iteration) &&
            out.TextColumn(table, "Ac1", cells.marker1Cell) &&
            out.IntegerColumn(table, "Rest", counters.restartCount) &&
            out.IntegerColumn(table, "NFun", counters.funcCallCount);
  const bool constrained_sets = columnSet == 38 || columnSet == 39;
  if (ok && !constrained_sets) {
    ok = out.IntegerColumn(table, "Act", cells.activeCount) &&
         out.TextColumn(table, "Ac2", cells.marker2Cell);
  }
  ok = ok && out.DoubleColumn(table, "OptCrit", cells.objective);
  if (!ok) return false;
  // One criterion cell serves several headings: Pred for set 38, MeritF for 39, StdDev for 28, and
  // Slope in sets 15 and 23 below.
  if (constrained_sets) {
    ok = out.DoubleColumn(table, "ConMax", progress.maxViolation) &&
         out.DoubleColumn(table, columnSet == 38 ? "Pred" : "MeritF", cells.criterion);
  } else {
    ok = out.DoubleColumn(table, "DifCrit", cells.difference) &&
         (columnSet == 28 ? out.DoubleColumn(table, "StdDev", cells.criterion)
                          : out.DoubleColumn(table, "MaxGrad", progress.maxProjGradient));
  }
  if (!ok) return false;
  // Sets not listed keep just the common columns. The gradientMeasure cell shown for set 38 holds
  // the Lagrangian gradient only if the layout passed is 37, so layout and column set have to be
  // paired properly by the caller.
  switch (columnSet) {
    case 13:
      return out.DoubleColumn(table, "Lambda", progress.stepParameter) &&
             out.DoubleColumn(table, "Rho", progress.rho);
    case 15:
      return out.DoubleColumn(table, "Lambda", progress.stepParameter) &&
             out.DoubleColumn(table, "Slope", cells.criterion);
    case 18:
      return out.DoubleColumn(table, "Ridge", progress.ridge) && out.DoubleColumn(table, "Rho", progress.rho);
    case 23:
      return out.DoubleColumn(table, "Alpha", progress.stepLength) &&
             out.DoubleColumn(table, "Slope", cells.criterion);
    case 28:
      return out.DoubleColumn(table, "Delta", progress.stepLength) &&
             out.DoubleColumn(table, "Size", cells.gradientMeasure);
    case 31:
      return out.DoubleColumn(table, "Lambda", progress.stepParameter) &&
             out.DoubleColumn(table, "Radius", progress.trustRadius);
    case 38:
      return out.DoubleColumn(table, "Alpha", progress.stepLength) &&
             out.DoubleColumn(table, "LFGMax", cells.gradientMeasure);
    case 39:
      return out.DoubleColumn(table, "DifMerit", cells.difference) &&
             out.DoubleColumn(table, "Rho", progress.rho);
    default:
      return true;
  }
}

bool StartTable(const RunCounters& counters, const ProgressMeasures& progress, TableOutputs& tables,
                int columnSet) {
  OptimizerTableOutput& out = *tables.tableOutput;
  const TableHandle table = out.CreateTable("IterHist", messages::kHistoryLabel);
  if (!table) return false;
  // Later calls find the open history through this handle; an empty one means there is no table to
  // add rows to or to close.
  tables.iterationHistoryTable = table;
  if (!out.SetTableAttribute(table, kContinuedRowsKey, 1)) return false;
  if (!DefineColumns(counters, progress, tables, table, columnSet) || !out.EndColumns(table)) return false;
  // The handle is bound after the columns are ended and is what a later Publish is given.
  tables.outputHandle = out.Bind(table, "IterHist");
  return static_cast<bool>(tables.outputHandle);
}

char ReleasedMarker(const ActiveSetState& activeSet, const TableOutputs& tables) {
  const std::int32_t released = activeSet.activeSetChange;
  // INT_MAX has to be tested before the general positive case, which would otherwise take it and
  // return the quote mark.
  if (released == INT_MAX) return tables.tableOutput->MessageCharacter(messages::kMarkerLargest);
  if (released > 0) return '\'';
  if (released < 0) return tables.tableOutput->MessageCharacter(messages::kMarkerNegative);
  return ' ';
}

void SetMarkers(const TechniqueSettings& settings, const ActiveSetState& activeSet,
                const RunCounters& counters, TableOutputs& tables, int layout, int columnSet) {
  HistoryCells& cells = tables.historyCells;
  // Both markers are blanked first, so a mark from the previous row cannot carry over when nothing
  // sets it this time.
  cells.marker1 = ' ';
  cells.marker2 = ' ';
  switch (layout) {
    case 26:
      cells.marker2 = ReleasedMarker(activeSet, tables);
      return;
    case 29:
      return;
    case 37:
      if (counters.updateSkipped == 1) cells.marker1 = '*';
      if (counters.updateSkipped == 2)
        cells.marker1 = tables.tableOutput->MessageCharacter(messages::kMarkerLargest);
      if (counters.updateSkipped == 3) cells.marker1 = '\'';
      return;
    default:
      break;
  }
  // Technique 13 gets no star for a skipped update unless the layout is 11 or the column set 18.
  // The monitor gives it layout 21 with set 23, so its first marker stays blank.
  const bool star_always = layout == 11 || columnSet == 18;
  if (counters.updateSkipped > 0 && (star_always || settings.technique != 13)) cells.marker1 = '*';
  cells.marker2 = ReleasedMarker(activeSet, tables);
}

bool CriterionNegatedInRows(int layout, int columnSet) {
  return (layout == 11 && columnSet == 15) || ((layout == 16 || layout == 21) && columnSet != 18);
}

}  // namespace

// Fills names from the front and returns how many were set; later elements are left untouched. The
// longest sets give 11 names (set 13: nine common ones plus Lambda and Rho), which fits the span
// of 12. The names are string literals, so the pointers stay valid.
int HistoryColumnNames(int columnSet, std::span<const char*, kHistoryColumnCount> names) {
  int count = 0;
  for (const char* name : {"Iter", "Ac1", "Rest", "NFun"}) names[count++] = name;
  const bool constrained_sets = columnSet == 38 || columnSet == 39;
  if (!constrained_sets) {
    names[count++] = "Act";
    names[count++] = "Ac2";
  }
  names[count++] = "OptCrit";
  if (constrained_sets) {
    names[count++] = "ConMax";
    names[count++] = columnSet == 38 ? "Pred" : "MeritF";
  } else {
    names[count++] = "DifCrit";
    names[count++] = columnSet == 28 ? "StdDev" : "MaxGrad";
  }
  const char* extra[2] = {nullptr, nullptr};
  switch (columnSet) {
    case 13:
      extra[0] = "Lambda";
      extra[1] = "Rho";
      break;
    case 15:
      extra[0] = "Lambda";
      extra[1] = "Slope";
      break;
    case 18:
      extra[0] = "Ridge";
      extra[1] = "Rho";
      break;
    case 23:
      extra[0] = "Alpha";
      extra[1] = "Slope";
      break;
    case 28:
      extra[0] = "Delta";
      extra[1] = "Size";
      break;
    case 31:
      extra[0] = "Lambda";
      extra[1] = "Radius";
      break;
    case 38:
      extra[0] = "Alpha";
      extra[1] = "LFGMax";
      break;
    case 39:
      extra[0] = "DifMerit";
      extra[1] = "Rho";
      break;
    default:
      break;
  }
  for (const char* name : extra) {
    if (name != nullptr) names[count++] = name;
  }
  return count;
}

void PrintIterationHistory(const OutputParts& run, int code, int layout, int columnSet) {
  if (run.Tables().tableOutput == nullptr) return;
  OptimizerTableOutput& out = *run.Tables().tableOutput;
  SetCells(run.Shape(), run.Iterate(), run.ActiveSet(), run.Counters(), run.Progress(), run.Tables(), code,
           layout, columnSet);
  // The start call writes the summary and opens the table but adds no row. If the summary is
  // refused, the table is not created. A start code with a nonzero iteration count falls through
  // to the row logic instead.
  if (code == hook::kBeforeFirstIteration && run.Counters().iterationCount == 0) {
    if (WriteStartSummary(run.ActiveSet(), run.Progress(), run.Tables(), layout))
      StartTable(run.Counters(), run.Progress(), run.Tables(), columnSet);
    return;
  }
  // Rows belong to odd or negative codes: 3 and -4 give a row, 2 does not. The sign is tested
  // separately because -4 is even.
  const bool odd_or_negative = code < 0 || (code % 2) != 0;
  if (!(run.Settings().printLevel > 1.0) || !odd_or_negative) return;
  SetMarkers(run.Settings(), run.ActiveSet(), run.Counters(), run.Tables(), layout, columnSet);
  if (CriterionNegatedInRows(layout, columnSet))
    run.Tables().historyCells.criterion = -run.Tables().historyCells.criterion;
  const TableHandle table = run.Tables().iterationHistoryTable;
  if (table && !out.Row(table)) return;
  if (!(run.Settings().printLevel > 4.0) || !table) return;
  // The rows so far are ended as continued and published before the vector table, so the
  // parameters follow the history they belong to.
  if (!out.EndRows(table, true) || !out.Publish(run.Tables().outputHandle)) return;
  const int n = run.Shape().paramCount;
  int kind = kVectorParameters;
  if (run.Settings().printLevel > 5.0 && layout != 26 && layout != 29) {
    kind = kVectorParametersAndGradient;
    // The gradient is copied behind the parameters so that one view can cover both: with n = 3 it
    // lands in x[3] to x[5]. x must have room for 2n values, and what stood in the second half is
    // overwritten.
    for (int i = 0; i < n; ++i) run.Iterate().x[n + i] = run.Iterate().gradient[i];
  }
  if (!out.VectorTable("Grad", kind, n, Leading(run.Iterate().x, VectorTableValueCount(kind, n)),
                       ParameterNameRecords(run.Tables(), run.Shape()), TableMessage{},
                       messages::kParametersLabel))
    return;
  // The earlier handle has been published, so the same table is bound again for the rows that
  // follow.
  run.Tables().outputHandle = out.Bind(table, "IterHist");
}

bool CloseIterationHistory(TableOutputs& tables) {
  if (!tables.iterationHistoryTable || tables.tableOutput == nullptr) return true;
  const TableHandle table = tables.iterationHistoryTable;
  // The handle is cleared before the host is called, so a second close does nothing even when this
  // one is refused.
  tables.iterationHistoryTable = {};
  return tables.tableOutput->EndRows(table, false) && tables.tableOutput->Publish(tables.outputHandle);
}

}  // namespace kestrel::optimizer
