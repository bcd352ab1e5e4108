/*
 * Computes and writes the test sections of the fit summary: the Durbin and normality statistics,
 * Godfrey's test, the Chow tests and RESET. RegressionTestSectionsOf wraps them in three callbacks
 * that share one SeriesTestRows and read the run only when called, so the run must outlive them. A
 * test that needs the rows takes a request from them, sets its kind and result arrays, runs it and
 * turns the status into an outcome for the table. The lagged-dependent results must be published
 * before the section that shows the Durbin statistic is written.
 */
#include "procedure/fit_report/regression_test_sections.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "estimation/model_estimation.h"
#include "interface/kestrel_options.h"
#include "interface/statements.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/sizes.h"
#include "procedure/fit_report/series_test_rows.h"
#include "procedure/fit_report/series_test_run.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "tables/chow_reset_tables.h"
#include "tables/godfrey_table.h"
#include "tables/misc_stat_table.h"

namespace kestrel {

namespace {

using kestrel_options::ModelSlot;

// RESET adds the powers 2 to kResetPowers + 1 of the fitted values.
constexpr std::int32_t kResetPowers = 3;

// ---- MiscStat ----------------------------------------------------------------

NormalityResult RunNormalityTest(SeriesTestRows& rows) {
  // Rows that are not ready give a failed outcome with zeros, which still goes to the table as a
  // result.
  if (!rows.Ready()) return NormalityResult{TestOutcome::kFailed, 0, 0};
  SeriesTestRequest request = rows.Request();
  request.test_kind = SeriesTestKind::kJarqueBera;
  request.result_count = 1;
  request.result_capacity = 0;  // the one result in place
  const std::int32_t status = RunSeriesTestIssuingFindings(request);
  return NormalityResult{TestOutcomeOf(status), request.statistic, request.pvalue};
}

// The Durbin and normality parts are filled in independently; one that was not asked for keeps its
// default, and the table writer is called either way.
void WriteMiscStatSection(nuv::OutputManager* manager, const FitStatistics& statistics,
                          const ModelRunState& model_run, SeriesTestRows& rows) {
  MiscStatInput input;
  if (model_run.report.lagdep) {
    input.durbin = DurbinStatistic{model_run.durbin_statistic, model_run.durbin_is_t, model_run.lagdep_found,
                                   statistics.error_df};
  }
  if (model_run.flags.normal != 0) input.normality = RunNormalityTest(rows);
  WriteMiscStatTable(manager, input);
}

// ---- Godfrey -----------------------------------------------------------------

void WriteGodfreySection(nuv::OutputManager* manager, const ModelRunState& model_run, SeriesTestRows& rows,
                         const FitSummaryFrame& frame) {
  if (model_run.flags.godfrey == 0) return;
  const std::int32_t p = model_run.settings.godfrey_order;
  GodfreyTableInput table;
  // Failure is assumed until the test has run, so an order of zero, rows that are not ready or too
  // few parameters still produce a table, marked as failed.
  table.outcome = TestOutcome::kFailed;
  std::vector<double> statistics(sizes::Count(p), kDistributionMissingValue);
  std::vector<double> pvalues(sizes::Count(p), kDistributionMissingValue);
  const bool ready = rows.Ready();
  const bool coefficients_known = ready &&
                                  rows.source().parameters.size() >= rows.regressor_parameters().size();
  if (p > 0 && coefficients_known) {
    const SeriesPassSource& source = rows.source();
    // The regression coefficients of the rows' regressor columns, then
    // (after the autoregressive fit) the autoregressive coefficients.
    std::vector<double> parameters = rows.regressor_parameters();
    // Declared outside the branch below so that the lags are still alive when the request runs.
    std::vector<std::int32_t> lags(source.ar_lags.begin(), source.ar_lags.end());
    SeriesTestRequest request = rows.Request();
    request.test_kind = SeriesTestKind::kGodfrey;
    request.SetVariant(frame.first_fit ? GodfreyVariant::kAfterLeastSquares
                                       : GodfreyVariant::kAfterAutoregressiveFit);
    if (!frame.first_fit) {
      // The autoregressive coefficients must be appended before `parameters` is handed to the
      // request: a later insert would be missed and could move the vector's storage.
      parameters.insert(parameters.end(), source.ar_coefficients.begin(), source.ar_coefficients.end());
      request.godfrey.ar_lags = lags;
    }
    request.godfrey.params = parameters;
    request.godfrey.order = p;
    request.result_count = p;
    // A single order comes back in the request's own statistic and p-value, so the arrays are
    // attached only for two or more.
    if (p > 1) {
      request.result_capacity = p;
      request.statistics = statistics;
      request.pvalues = pvalues;
    }
    table.outcome = TestOutcomeOf(RunSeriesTestIssuingFindings(request));
    if (table.outcome == TestOutcome::kRan) {
      // The orders shown are capped by what was asked for: with p = 4, a returned order of 3 shows
      // three rows and a returned 6 would show four.
      const std::size_t orders = p > 1 ? sizes::Count(std::min(request.godfrey_result.order, p)) : 1;
      if (p <= 1) {
        statistics.assign(1, request.statistic);
        pvalues.assign(1, request.pvalue);
      }
      // These are views of the local vectors, so the table has to be written before this function
      // returns.
      table.statistics = std::span<const double>(statistics).first(orders);
      table.pvalues = std::span<const double>(pvalues).first(orders);
    }
  }
  WriteGodfreyTable(manager, table);
}

// ---- ChowTest and ResetTest ------------------------------------------------------

// The break points of CHOW= or PCHOW= as the statement gives them: a list,
// or a single value.
std::vector<std::int32_t> BreakPoints(const nuv::ParsedStatement& model, ModelSlot list, ModelSlot single) {
  // The list takes precedence: the single value is looked at only when the list is empty. With
  // neither given the result is empty, which callers read as the test not being requested.
  std::vector<std::int32_t> points;
  const std::int32_t count = ListCount(model, list);
  if (count > 0) {
    const double* values = ListValues(model, list);
    for (std::int32_t i = 0; i < count; ++i) points.push_back(TruncatedInt(values[i]));
  } else if (SlotPresent(model, single)) {
    points.push_back(SlotInt(model, single));
  }
  return points;
}

// One Chow test's results, kept alive for the table.
struct ChowRun {
  // Both input and output: the engine rewrites the break points here, and the results then view
  // them along with the arrays below. The object must therefore stay in place until the table is
  // written.
  std::vector<std::int32_t> points;
  std::vector<double> numerator_df, denominator_df, statistics, pvalues;
  ChowTestResults results;

  void Run(SeriesTestRows& rows, ChowVariant variant) {
    // Leaving the results at their default keeps a test that was not requested distinct from one
    // that failed, which matters when only one of the two tests is asked for.
    if (points.empty()) return;
    results.outcome = TestOutcome::kFailed;
    if (!rows.Ready()) return;
    const std::size_t n = points.size();
    numerator_df.assign(n, kDistributionMissingValue);
    denominator_df.assign(n, kDistributionMissingValue);
    statistics.assign(n, kDistributionMissingValue);
    pvalues.assign(n, kDistributionMissingValue);
    SeriesTestRequest request = rows.Request();
    request.test_kind = SeriesTestKind::kChow;
    request.SetVariant(variant);
    // The break points travel in the request's lag fields, and the count is read back after the
    // run because the engine may lower it.
    request.lag_list_given = static_cast<std::int32_t>(n);
    request.lag_count = static_cast<std::int32_t>(n);
    request.lags = points;
    request.result_capacity = static_cast<std::int32_t>(n);
    request.result_count = static_cast<std::int32_t>(n);
    request.statistics = statistics;
    request.pvalues = pvalues;
    request.extra1 = numerator_df;
    request.extra2 = denominator_df;
    results.outcome = TestOutcomeOf(RunSeriesTestIssuingFindings(request));
    if (results.outcome != TestOutcome::kRan) return;
    // The engine sorted the list, dropped repeats and replaced clipped points.
    const std::size_t used = std::min(n, sizes::Count(request.lag_count));
    // If five points were given and the engine kept four, the first four entries of each array are
    // shown and the leftover one is cut off.
    results.break_points = std::span<const std::int32_t>(points).first(used);
    results.numerator_df = std::span<const double>(numerator_df).first(used);
    results.denominator_df = std::span<const double>(denominator_df).first(used);
    results.statistics = std::span<const double>(statistics).first(used);
    results.pvalues = std::span<const double>(pvalues).first(used);
  }
};

// The Chow tests of a KESTREL model (the model's slot; null under MERLIN,
// which has none).
void WriteChowSection(nuv::OutputManager* manager, const ModelStatementSlot* slot, SeriesTestRows& rows) {
  if (slot == nullptr || slot->model == nullptr) return;
  ChowRun chow, predictive;
  chow.points = BreakPoints(*slot->model, ModelSlot::kChow, ModelSlot::kChowSingle);
  predictive.points = BreakPoints(*slot->model, ModelSlot::kPchow, ModelSlot::kPchowSingle);
  // With no break points for either test no table is written; with points for one, both results go
  // to the same table.
  if (chow.points.empty() && predictive.points.empty()) return;
  chow.Run(rows, ChowVariant::kChow);
  predictive.Run(rows, ChowVariant::kPredictiveChow);
  WriteChowTable(manager, ChowTableInput{chow.results, predictive.results});
}

void ReportResetNotComputed() {
  const char* name = nullptr;
  int length = 0;
  // If the catalogue lookup fails or yields no text, a built-in name is used. Its length is set
  // along with it, since the message takes the two as a pair.
  if (CatalogueMessageText(messages::kResetName, &name, &length) != 0 || name == nullptr) {
    name = "RESET test";
    length = static_cast<int>(std::string_view(name).size());
  }
  IssueMessage(messages::kTestNotComputed, MessageText{length, name});
}

void WriteResetSection(nuv::OutputManager* manager, const ModelRunState& model_run, SeriesTestRows& rows) {
  if (model_run.flags.reset == 0) return;
  std::vector<double> statistics(sizes::Count(kResetPowers), kDistributionMissingValue);
  std::vector<double> pvalues(sizes::Count(kResetPowers), kDistributionMissingValue);
  ResetTableInput table;
  table.outcome = TestOutcome::kFailed;
  // A model without a regressor beyond its intercept has nothing to test:
  // the powers of a constant fit are the intercept again.
  const bool testable = rows.Ready() && rows.regressor_count() > (rows.no_intercept() ? 0 : 1);
  // The intercept counts as a regressor column: a model with only an intercept has 1 > 1 and is
  // not tested, while a single column under NOINT has 1 > 0 and is.
  if (testable) {
    SeriesTestRequest request = rows.Request();
    request.test_kind = SeriesTestKind::kReset;
    request.reset.order = kResetPowers;
    request.result_capacity = kResetPowers;
    request.result_count = kResetPowers;
    request.statistics = statistics;
    request.pvalues = pvalues;
    const std::int32_t status = RunSeriesTestIssuingFindings(request);
    table.outcome = TestOutcomeOf(status);
    // A test that could not form every power still shows the first ones.
    if (status == series_test_status::kNotComputable && !std::isnan(statistics[0])) {
      table.outcome = TestOutcome::kRan;
    }
    // Done whatever the outcome, so that a partial run shows what it reached: if two of the three
    // powers were formed, two rows are passed on.
    const std::size_t powers = sizes::Count(std::min(request.reset_result.powers, kResetPowers));
    table.statistics = std::span<const double>(statistics).first(powers);
    table.pvalues = std::span<const double>(pvalues).first(powers);
  }
  // Also reached by a model with nothing to test, whose outcome is still the initial failure. A
  // partial result raised to kRan above is not logged.
  if (table.outcome == TestOutcome::kFailed) ReportResetNotComputed();
  WriteResetTable(manager, table);
}

}  // namespace

void PublishLaggedDependentResults(ModelRunState& run, const ModelEstimation& estimation) {
  run.durbin_statistic = estimation.residuals.durbin_statistic;
  run.durbin_is_t = estimation.residuals.durbin_is_t;
  // The sign is checked first because a negative column means none was found and must not be
  // converted to a size. With 5 parameters, columns 0 to 4 count as found and 5 does not.
  run.lagdep_found = estimation.ols.lagdep_column >= 0 &&
                     sizes::Count(estimation.ols.lagdep_column) < estimation.ols.parameters.size();
  // With LAGDEP on and no Durbin-Watson order given, the order becomes zero. ReportFitSummary
  // copies this order into its input, so this function has to run before it.
  if (run.flags.lagdep != 0 && run.flags.dw_given == 0) run.durbin_watson_order = 0;
}

RegressionTestSections RegressionTestSectionsOf(RunState& run) {
  // Shared ownership keeps the rows alive as long as any of the callbacks exists, even after this
  // function has returned, and lets the sections use the same rows.
  auto rows = std::make_shared<SeriesTestRows>(run.series_pass_source);
  RegressionTestSections sections;
  sections.misc_stat = [&run, rows](FitSummaryFrame&) {
    WriteMiscStatSection(run.manager, run.fitted_model.statistics, run, *rows);
  };
  sections.godfrey = [&run, rows](FitSummaryFrame& frame) {
    WriteGodfreySection(run.manager, run, *rows, frame);
  };
  sections.chow_and_reset = [&run, rows](FitSummaryFrame&) {
    // The model slot is looked up when the section is written, so the current model index must
    // still be that of the fit being reported. Outside the main procedure the null slot skips the
    // Chow tests, and RESET still runs.
    WriteChowSection(run.manager, IsMainProcedure(run) ? ModelSlotAt(run, run.current_model_index) : nullptr,
                     *rows);
    WriteResetSection(run.manager, run, *rows);
  };
  return sections;
}

}  // namespace kestrel
