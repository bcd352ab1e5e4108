#include "procedure/fit_report/fit_summary_sections.h"

#include <utility>

#include "interface/kestrel_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "procedure/fit_report/break_point_section.h"
#include "procedure/fit_report/dependence_section.h"
#include "procedure/fit_report/durbin_watson_section.h"
#include "procedure/fit_report/exact_fit.h"
#include "procedure/fit_report/independence_arch_section.h"
#include "procedure/fit_report/regression_test_sections.h"
#include "procedure/fit_report/stationarity_section.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {

// True when the model asks for a test that the fit summary runs on the
// fit's residuals or series (the ones an exact fit leaves out).
bool AsksForFitDiagnostics(RunState& run) {
  using kestrel_options::ModelBit;
  using kestrel_options::ModelSlot;
  const ModelFlags& f = run.flags;
  if (f.normal || f.lagdep || f.godfrey || f.reset || f.kpss || f.break_rows || f.bds || f.vnrrank ||
      f.runs || f.turning_points || f.archtest || run.durbin_watson_order > 0) {
    return true;
  }
  const ModelStatementSlot* slot = ModelSlotAt(run, run.current_model_index);
  if (slot == nullptr || slot->model == nullptr) return false;
  const nuv::ParsedStatement& model = *slot->model;
  return ListCount(model, ModelSlot::kChow) > 0 || SlotPresent(model, ModelSlot::kChowSingle) ||
         ListCount(model, ModelSlot::kPchow) > 0 || SlotPresent(model, ModelSlot::kPchowSingle) ||
         HasBit(model, ModelBit::kPhillips) || HasBit(model, ModelBit::kAdf) ||
         HasBit(model, ModelBit::kErs) || HasBit(model, ModelBit::kNp);
}

// Writes the exact-fit note once per summary and says whether the fit is
// exact.
bool ExactFitNoted(RunState& run, FitSummaryFrame& frame) {
  if (!IsExactFit(run.fitted_model.statistics)) return false;
  if (!frame.exact_fit_noted && AsksForFitDiagnostics(run)) IssueMessage(messages::kExactFitNote);
  frame.exact_fit_noted = true;
  return true;
}

// A section of tests on the fit's residuals or series: after an exact fit
// it writes nothing but the note.
FitSummarySection UnlessExactFit(RunState& run, FitSummarySection section) {
  if (!section) return section;
  return [&run, section = std::move(section)](FitSummaryFrame& frame) {
    if (!ExactFitNoted(run, frame)) section(frame);
  };
}

}  // namespace

// The sections whose tests are not built yet stay empty and write nothing.
FitSummarySections FitSummarySectionsOf(RunState& run) {
  FitSummarySections sections;
  // The Durbin-Watson statistics with their exact p-values (DWPROB).
  // (After an exact fit it shows the statistics as missing, without
  // p-values.)
  sections.durbin_watson = [&run](FitSummaryFrame& frame) {
    WriteDurbinWatsonSection(run, frame, ExactFitNoted(run, frame));
  };
  // MiscStat, Godfrey, ChowTest and ResetTest.
  RegressionTestSections regression = RegressionTestSectionsOf(run);
  sections.misc_stat = UnlessExactFit(run, std::move(regression.misc_stat));
  sections.godfrey = UnlessExactFit(run, std::move(regression.godfrey));
  sections.first_fit_tests = UnlessExactFit(run, std::move(regression.chow_and_reset));
  // The unit-root and stationarity tests of STATIONARITY=( ... ).
  sections.stationarity = UnlessExactFit(run, [&run](FitSummaryFrame&) { WriteStationaritySection(run); });
  // The structural-change break-point tests (BP=), KESTREL only.
  if (run.flags.break_rows != 0 && IsMainProcedure(run)) {
    sections.break_points = UnlessExactFit(
        run, [&run](FitSummaryFrame&) { WriteBreakPointSection(run, run.fitted_model.statistics, run); });
  }
  // BDS, VNRRANK, RUNS, TP and ARCHTEST.
  sections.independence_and_arch = UnlessExactFit(
      run, [&run](FitSummaryFrame& frame) { WriteIndependenceAndArchSection(run, frame); });
  // The equations of the columns the least-squares sweep left out.
  if (run.dependence_columns != nullptr) {
    sections.dependence_equations = [&run](FitSummaryFrame&) { WriteDependenceSection(run.manager, run); };
  }
  return sections;
}

}  // namespace kestrel
