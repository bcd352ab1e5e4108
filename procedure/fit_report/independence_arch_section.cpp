#include "procedure/fit_report/independence_arch_section.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "estimation/series_test_passes.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "procedure/fit_report/series_test_run.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/residual_series/residual_series.h"
#include "procedure/run_state.h"
#include "tables/arch_test_table.h"
#include "tables/fit_summary.h"
#include "tables/independence_tables.h"

namespace kestrel {
namespace {

// The Z= code of the first call's residuals, which the ARCH tests use there.
constexpr int kOlsResidualCode = residual_kind::kStructural;
constexpr int kMaskedCode = 4;
constexpr std::int32_t kRankVonNeumannMinimum = 4;
constexpr std::int32_t kArchMinimumObservations = 13;
constexpr std::int32_t kArchOrders = 12;

// The fit whose series the section's tests run: the stage the fit summary
// reports, viewed in its rows (the model's own fit is kept only where the
// estimation ends, after these tables); none without such a stage's
// estimates (a likelihood fit), whose series run on the fit it kept.
std::optional<ResidualFitView> ReportedStage(const RunState& run) {
  const SeriesPassSource* source = run.series_pass_source;
  if (source == nullptr || source->parameters.empty()) return std::nullopt;
  ResidualFitView stage;
  stage.regression = source->parameters;
  // The reported stage's AR part (none for the least-squares stage).
  stage.ar_lags = source->ar_lags;
  stage.ar_coefficients = source->ar_coefficients;
  stage.center = run.flags.center != 0;
  stage.no_intercept = run.report.noint || stage.center;
  stage.response_mean = source->response_mean;
  stage.error_df = run.fitted_model.statistics.error_df;
  stage.leading_rows = source->leading_rows;
  return stage;
}

// One series of the model as ComputeResidualSeries leaves it.
struct ModelSeries {
  std::vector<double> values;
  double moments[2] = {0, 0};
  std::int32_t stored = 0;
  std::int32_t non_missing = 0;

  // `skip_missing` leaves missing values out; `moment_count` 0 to 2.
  bool Compute(RunState& run, const std::optional<ResidualFitView>& stage, int code, bool skip_missing,
               int moment_count) {
    values.assign(static_cast<std::size_t>(std::max(ObservationCapacity(run), 0)), 0.0);
    return ComputeResidualSeries(run, values.data(), &stored, &non_missing, code, skip_missing ? 1 : 0,
                                 moments, moment_count, stage ? &*stage : nullptr) == 0;
  }
  std::span<double> Stored() { return std::span<double>(values).first(static_cast<std::size_t>(stored)); }
};

// A request for one of kinds 11 to 17 on a computed series.
SeriesTestRequest SeriesRequest(RunState& run, SeriesTestKind kind, ModelSeries& series, int code,
                                int moment_count) {
  SeriesTestRequest request;
  request.test_kind = kind;
  request.rows_in_memory = false;
  request.row_file = run.utility_files[0];
  request.regressor_count = run.settings.regressor_count;
  request.tolerance = run.singular;
  ResidualSeriesFields& fields = request.residual_tests;
  fields.residual_series = series.Stored();
  fields.residual_count = series.stored;
  fields.residual_count2 = series.non_missing;
  fields.residual_kind = code;
  fields.residual_moments = std::span<const double>(series.moments, static_cast<std::size_t>(moment_count));
  return request;
}

// A single-result test: the statistic and p-value in place.
struct SingleResult {
  double statistic = 0;
  double pvalue = 0;
};

SingleResult RunSingle(SeriesTestRequest& request) {
  request.result_capacity = 0;
  request.result_count = 1;
  // A failed test leaves its slots missing, which the table shows.
  static_cast<void>(RunSeriesTestIssuingFindings(request));
  return {request.statistic, request.pvalue};
}

void RunBds(RunState& run, const std::optional<ResidualFitView>& stage, IndependenceGroup& group) {
  const ModelSettings& settings = run.settings;
  const int code = settings.bds_series;
  ModelSeries series;
  if (!series.Compute(run, stage, code, true, 2)) {
    IssueMessage(messages::kBdsSeriesNotComputed);
    return;
  }
  const std::int32_t max_dim = settings.bds_limit;
  const std::int32_t n = series.non_missing;
  if (n < max_dim || n < 2) {
    IssueMessage(messages::kBdsTooFewValues);
    return;
  }
  SeriesTestRequest request = SeriesRequest(run, SeriesTestKind::kBds, series, code, 2);
  ResidualSeriesFields& fields = request.residual_tests;
  const double m = n;
  const double variance = m / (m - 1) * (series.moments[1] - series.moments[0] * series.moments[0]);
  fields.bds_max_dim = max_dim;
  fields.bds_epsilon_factor = settings.bds_distance;
  fields.bds_epsilon = settings.bds_distance * std::sqrt(std::max(variance, 0.0));
  fields.bds_pvalue_method = settings.bds_pvalue_method;
  fields.bds_series = series.Stored();
  fields.bds_count = n;
  std::vector<double> statistics(static_cast<std::size_t>(max_dim - 1));
  std::vector<double> pvalues(statistics.size());
  request.result_capacity = request.result_count = max_dim - 1;
  request.statistics = statistics;
  request.pvalues = pvalues;
  // A failed test leaves its slots missing, which the table shows.
  static_cast<void>(RunSeriesTestIssuingFindings(request));
  WriteBdsTable(group, BdsTableInput{statistics, pvalues, settings.bds_distance});
}

void RunRankVonNeumann(RunState& run, const std::optional<ResidualFitView>& stage, IndependenceGroup& group) {
  const int code = run.settings.vnr_series;
  ModelSeries series;
  if (!series.Compute(run, stage, code, true, 0)) {
    IssueMessage(messages::kBdsTooFewValues);
    return;
  }
  if (series.non_missing < kRankVonNeumannMinimum) {
    IssueMessage(messages::kRankVonNeumannTooFewValues);
    return;
  }
  SeriesTestRequest request = SeriesRequest(run, SeriesTestKind::kRankVonNeumann, series, code, 0);
  request.residual_tests.vnr_pvalue_method = run.settings.vnr_pvalue_method;
  const SingleResult result = RunSingle(request);
  WriteSingleStatisticTable(group, SingleStatisticTable::kRankVonNeumann, result.statistic, result.pvalue);
}

void RunRuns(RunState& run, const std::optional<ResidualFitView>& stage, IndependenceGroup& group) {
  const int code = run.settings.runs_series;
  ModelSeries series;
  if (!series.Compute(run, stage, code, true, 1)) {
    IssueMessage(messages::kRunsSeriesNotComputed);
    return;
  }
  SeriesTestRequest request = SeriesRequest(run, SeriesTestKind::kRuns, series, code, 1);
  const SingleResult result = RunSingle(request);
  WriteSingleStatisticTable(group, SingleStatisticTable::kRuns, result.statistic, result.pvalue);
}

void RunTurningPoints(RunState& run, const std::optional<ResidualFitView>& stage, IndependenceGroup& group) {
  const int code = run.settings.tp_series;
  ModelSeries series;
  if (!series.Compute(run, stage, code, true, 0)) {
    IssueMessage(messages::kTurningPointSeriesNotComputed);
    return;
  }
  SeriesTestRequest request = SeriesRequest(run, SeriesTestKind::kTurningPoints, series, code, 0);
  const SingleResult result = RunSingle(request);
  WriteSingleStatisticTable(group, SingleStatisticTable::kTurningPoints, result.statistic, result.pvalue);
}

void WriteIndependenceSection(RunState& run, const std::optional<ResidualFitView>& stage, bool first_fit) {
  const ModelFlags& flags = run.flags;
  const ModelSettings& settings = run.settings;
  IndependenceGroup group(run.manager);
  if (flags.bds && SeriesBelongsToCall(settings.bds_series, first_fit)) RunBds(run, stage, group);
  if (flags.vnrrank && SeriesBelongsToCall(settings.vnr_series, first_fit))
    RunRankVonNeumann(run, stage, group);
  if (flags.runs && SeriesBelongsToCall(settings.runs_series, first_fit)) RunRuns(run, stage, group);
  if (flags.turning_points && SeriesBelongsToCall(settings.tp_series, first_fit))
    RunTurningPoints(run, stage, group);
}

bool HasAutoregressiveErrors(const ModelRunState& run) { return run.ar_lag_count > 0; }

// The tests of one kind on the shared series; its results in `statistics`
// and `pvalues`.
void RunArchTest(SeriesTestRequest& request, SeriesTestKind kind, std::int32_t count,
                 std::vector<double>& statistics, std::vector<double>& pvalues) {
  statistics.assign(static_cast<std::size_t>(count), 0.0);
  pvalues.assign(statistics.size(), 0.0);
  request.test_kind = kind;
  request.result_capacity = request.result_count = count;
  request.statistics = statistics;
  request.pvalues = pvalues;
  // A failed test leaves its slots missing, which the table shows.
  static_cast<void>(RunSeriesTestIssuingFindings(request));
}

void WriteArchSection(RunState& run, const std::optional<ResidualFitView>& stage, bool first_fit) {
  const ModelFlags& flags = run.flags;
  if (!flags.archtest) return;
  // Twelve orders need more rows than orders. A model with fewer says why
  // its tables are missing, once: its later fits use the same rows.
  if (run.fitted_model.statistics.observations_used < kArchMinimumObservations) {
    if (first_fit) {
      IssueMessage(messages::kArchTooFewObservations, kArchMinimumObservations,
                   run.fitted_model.statistics.observations_used);
    }
    return;
  }
  if (!first_fit && !HasAutoregressiveErrors(run)) return;
  const int code = first_fit ? kOlsResidualCode : residual_kind::kFinal;
  ModelSeries series;
  if (!series.Compute(run, stage, code, false, 2)) {
    IssueMessage(messages::kArchSeriesNotComputed);
    return;
  }
  SeriesTestRequest request = SeriesRequest(run, SeriesTestKind::kArchQLm, series, code, 2);
  request.residual_tests.arch_max_order = kArchOrders;
  // Q and LM read the series as it is; Lee-King replaces it by its squares
  // and Wong-Li ranks those, so the order matters.
  std::vector<double> q_lm, q_lm_p, lk, lk_p, wl, wl_p;
  if (flags.archtest_qlm) RunArchTest(request, SeriesTestKind::kArchQLm, 2 * kArchOrders, q_lm, q_lm_p);
  if (flags.archtest_lk) RunArchTest(request, SeriesTestKind::kLeeKing, kArchOrders, lk, lk_p);
  if (flags.archtest_wl) RunArchTest(request, SeriesTestKind::kWongLi, kArchOrders, wl, wl_p);
  ArchTableInput table;
  table.after_ar_fit = !first_fit;
  table.orders = request.residual_tests.arch_max_order;
  table.q_lm_statistics = q_lm;
  table.q_lm_pvalues = q_lm_p;
  table.lee_king_statistics = lk;
  table.lee_king_pvalues = lk_p;
  table.wong_li_statistics = wl;
  table.wong_li_pvalues = wl_p;
  WriteArchTestTable(run.manager, table);
}

}  // namespace

bool SeriesBelongsToCall(int code, bool first_fit) {
  const bool first_call_series = (code & ~kMaskedCode) == residual_kind::kResponse;
  return first_call_series == first_fit;
}

void WriteIndependenceAndArchSection(RunState& run, FitSummaryFrame& frame) {
  const ModelFlags& flags = run.flags;
  if (!flags.bds && !flags.vnrrank && !flags.runs && !flags.turning_points && !flags.archtest) return;
  const std::optional<ResidualFitView> stage = ReportedStage(run);
  WriteIndependenceSection(run, stage, frame.first_fit);
  WriteArchSection(run, stage, frame.first_fit);
}

}  // namespace kestrel
