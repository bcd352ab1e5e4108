// The result tables of a MERLIN model's least-squares fit, and the
// distributed-lag report that this fit and the final fit with AR errors
// share.
#include <algorithm>

#include "design/name_hash.h"
#include "estimation/model_estimation.h"
#include "interface/merlin_options.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "procedure/fit/keep_fit.h"
#include "procedure/fit_report/dependence_section.h"
#include "procedure/fit_report/merlin_results.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/fit_report/ols_estimates.h"
#include "procedure/fit_report/regression_test_sections.h"
#include "procedure/merlin/lag_distribution.h"
#include "procedure/restrictions/merlin_statements.h"
#include "procedure/run_state.h"
#include "tables/fit_statistics.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// The fit as the result tables read it: its statistics in the kept fit's
// record, the Durbin-Watson settings with the model.
void PublishFit(ByGroupRunState& group_run, ModelRunState& model_run, const ModelEstimation& estimation) {
  PublishLeastSquaresStatistics(group_run, estimation);
  model_run.durbin_watson_order = estimation.ols.durbin_watson_order;
  model_run.durbin_watson_flag = estimation.ols.durbin_watson_flag;
}

// The text of a catalogue label.
std::string LagDistributionMessageText(CatalogueMessage<> label) {
  char buffer[256] = {};
  const int length = FormatCatalogueMessage(buffer, static_cast<int>(sizeof buffer), label);
  const auto used = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1));
  std::string text(buffer, used);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The variable of a distributed-lag term as its labels show it ("x" of
// "x**0", "x#2" of a second term of x).
std::string TermVariable(const PdlTermBasis& term) {
  if (term.degree_labels.empty()) return {};
  const std::string& first = term.degree_labels.front();
  return first.substr(0, first.rfind("**"));
}

// End restrictions of one term.
int EndRestrictionCount(const PdlTermBasis& term) {
  switch (term.end_restriction) {
    case PdlEnd::First:
    case PdlEnd::Last:
      return 1;
    case PdlEnd::Both:
      return 2;
    case PdlEnd::None:
      return 0;
  }
  return 0;
}

// A term whose end restrictions leave its polynomial no freedom (no more
// columns in the fit than restrictions, e.g. degree 1 with BOTH) has lag
// weights that are 0 by restriction: its coefficients and their covariance
// are set to exactly 0, not left at the rounding noise of the sweep.
// Returns true when some term was.
bool ZeroRestrictedTerms(const PdlModel& pdl, std::vector<double>& parameters, std::vector<double>& matrix,
                         RestrictionRows& rows, std::span<const char> status) {
  const std::int32_t order = rows.columns;
  bool any = false;
  for (const PdlTermBasis& term : pdl.terms) {
    const int restrictions = EndRestrictionCount(term);
    if (restrictions == 0) continue;
    int in_fit = 0;
    for (int k = 0; k <= term.degree; ++k) {
      const auto column = static_cast<std::size_t>(term.first_column + k);
      if (column < status.size() && status[column] == kSweepSwept) ++in_fit;
    }
    if (in_fit > restrictions) continue;
    any = true;
    for (int k = 0; k <= term.degree; ++k) {
      const std::int32_t column = term.first_column + k;
      if (column < 0 || column >= order) continue;
      if (static_cast<std::size_t>(column) < parameters.size()) parameters[sizes::Count(column)] = 0.0;
      if (matrix.size() >= PackedSize(order)) ZeroColumnWithRestrictions(matrix, rows, column);
    }
  }
  return any;
}

// A copy of the fit's restriction rows to sweep or zero; a fit without
// them has none after a block of the order of its status.
RestrictionRows RestrictionsOf(const SweptFitView& fit) {
  if (fit.restrictions != nullptr) return *fit.restrictions;
  RestrictionRows none;
  none.Assign(static_cast<std::int32_t>(fit.status.size()), 0);
  return none;
}

// Which fit one "Estimate" group shows: the model's own fit, or a fit with
// polynomial degrees dropped that no data pass has made.
enum class ShownFit { kModel, kReducedDegree };

// One "Estimate" group of the report for the fit `shown`, whose statistics
// are `statistics`.
void WriteEstimateGroup(RunState& run, const PdlModel& pdl, const SweptFitView& shown,
                        const FitStatistics& statistics, const LagReportForm& form, bool with_summary,
                        ShownFit which, const std::string& reduction,
                        const LagReportEstimates& write_estimates) {
  void* label = CatalogueOutputText(EstimateGroupLabel(form.title));
  if (!reduction.empty()) {
    const std::string text = LagDistributionMessageText(EstimateGroupLabel(form.title)) + ", " + reduction;
    label = HostOutputText(text.data(), static_cast<std::int64_t>(text.size()));
  }
  void* group = OpenOutputGroup(run.manager, "Estimate", label);
  // A reduced fit says which term it holds to which degree, in the listing
  // as in the group's label.
  if (!reduction.empty()) {
    const std::string note = "The estimates below hold the " + reduction + ".";
    WriteOutputNote(run.manager, HostOutputText(note.data(), static_cast<std::int64_t>(note.size())));
  }
  if (with_summary && which == ShownFit::kModel) {
    // The model's own fit has its residuals, so its summary carries the
    // Durbin-Watson statistics (DW=) as any other model's does.
    ReportFitSummary(run, form.title);
  } else if (with_summary) {
    // A reduced fit has no residual pass: its summary of its own statistics
    // stops after the R-squares.
    run.report.summary_only = true;
    FitSummaryInput input;
    input.fit = &statistics;
    input.durbin_watson_order = run.durbin_watson_order;
    WriteFitSummary(TableContextOf(run, run), input, FitSummarySections{}, form.title);
    run.report.summary_only = false;
  }
  write_estimates(run, shown, statistics);
  for (const PdlTermBasis& term : pdl.terms) WriteLagDistTable(run, term, shown);
  CloseOutputGroup(group);
}

// A term whose minimum degree is below its degree is reported again with
// its highest polynomial columns swept out of the solved cross products one
// at a time, down to the minimum degree. The sweep works on a copy whose
// response row holds the estimates (under ULS and ML that row holds the
// last Gauss-Newton step), so each sweep leaves the fit with that
// coefficient held at 0 and its residual sum of squares. The reports keep
// the form of the full one (given the AR parameters or not) and every row:
// a dropped column shows as not estimated rather than cutting the table
// short.
void ReportReducedDegrees(RunState& run, const PdlModel& pdl, const PdlTermBasis& term,
                          const LagReportFit& full, const LagReportForm& form,
                          const FitStatistics& full_statistics, const LagReportEstimates& write_estimates) {
  if (term.minimum_degree >= term.degree) return;
  const auto whole_order = static_cast<std::int32_t>(full.fit.status.size());
  RestrictionRows restrictions = RestrictionsOf(full.fit);
  const std::int32_t order = restrictions.columns;
  const std::int32_t y = full.response_row;
  if (y < 0 || y >= order || full.fit.matrix.size() < PackedSize(order) ||
      full.fit.parameters.size() < sizes::Count(y)) {
    return;
  }
  std::vector<double> matrix(full.fit.matrix.begin(),
                             full.fit.matrix.begin() + static_cast<std::ptrdiff_t>(PackedSize(order)));
  std::string status(full.fit.status.begin(), full.fit.status.end());
  const auto at = [&matrix](std::int32_t i, std::int32_t j) -> double& {
    return matrix[sizes::Count(PackedIndex(i, j))];
  };
  for (std::int32_t j = 0; j < y; ++j) at(y, j) = full.fit.parameters[sizes::Count(j)];
  for (std::size_t i = 0; i < full.multipliers.size() && y + 1 + static_cast<std::int32_t>(i) < whole_order;
       ++i) {
    const std::int32_t row = y + 1 + static_cast<std::int32_t>(i);
    if (row < order) {
      at(row, y) = full.multipliers[i];
    } else if (row - order < restrictions.count) {
      restrictions.At(row - order, y) = full.multipliers[i];
    }
  }

  std::vector<double> parameters(sizes::Count(y), 0.0);
  std::vector<double> work(2 * sizes::Count(order));
  const double tolerance = run.singular > 0 ? run.singular : merlin_options::model_default::kSingular;
  FitStatistics statistics = full_statistics;
  std::int32_t error_df = full.fit.error_df;
  std::int32_t rank = full.rank;
  for (std::int32_t k = term.degree; k > term.minimum_degree; --k) {
    const std::int32_t column = term.first_column + k;
    if (column >= y || status[sizes::Count(column)] != kSweepSwept) continue;
    SweepStepWithRestrictions(matrix, restrictions, column, std::span<char>(status.data(), status.size()),
                              work, tolerance);
    if (status[sizes::Count(column)] != kSweepNotSwept) continue;
    error_df += 1;
    rank -= 1;
    const double sse = std::max(0.0, at(y, y));
    // A column out of the fit has no estimate.
    for (std::int32_t j = 0; j < y; ++j)
      parameters[sizes::Count(j)] = status[sizes::Count(j)] == kSweepSwept ? at(y, j) : 0.0;
    statistics.sse = sse;
    statistics.error_df = error_df;
    statistics.parameter_count = rank;
    // The reduced fit's own residuals give its MAE and MAPE (one more pass
    // over the rows); without that pass they are not known.
    statistics.mae = statistics.mape = MissingValue();
    if (full.residual_errors) {
      const ResidualErrors errors = full.residual_errors(parameters, sse);
      statistics.mae = errors.mae;
      statistics.mape = errors.mape;
    }
    ComputeFitStatistics(statistics, sse);
    statistics.root_mse = RootMse(statistics.mse, statistics.error_df);
    std::vector<double> shown_parameters = parameters;
    std::vector<double> shown_matrix = matrix;
    RestrictionRows shown_restrictions = restrictions;
    ZeroRestrictedTerms(pdl, shown_parameters, shown_matrix, shown_restrictions,
                        std::span<const char>(status.data(), status.size()));
    const SweptFitView reduced{
        shown_parameters, shown_matrix, std::span<const char>(status.data(), status.size()),
        statistics.mse,   error_df,     &shown_restrictions};
    const std::string reduction = "distributed lag of " + TermVariable(term) + " to degree " +
                                  std::to_string(k - 1);
    WriteEstimateGroup(run, pdl, reduced, statistics, form, true, ShownFit::kReducedDegree, reduction,
                       write_estimates);
  }
}

}  // namespace

void ReportLagDistribution(RunState& run, const PdlModel& pdl, const LagReportFit& fit,
                           const LagReportForm& form, const LagReportEstimates& write_estimates) {
  std::vector<double> parameters(fit.fit.parameters.begin(), fit.fit.parameters.end());
  std::vector<double> matrix(fit.fit.matrix.begin(), fit.fit.matrix.end());
  RestrictionRows restrictions = RestrictionsOf(fit.fit);
  SweptFitView shown = fit.fit;
  if (ZeroRestrictedTerms(pdl, parameters, matrix, restrictions, fit.fit.status)) {
    shown.parameters = parameters;
    shown.matrix = matrix;
    shown.restrictions = &restrictions;
  }
  WriteEstimateGroup(run, pdl, shown, run.fitted_model.statistics, form, !form.given_ar, ShownFit::kModel,
                     std::string(), write_estimates);
  for (const PdlTermBasis& term : pdl.terms) {
    ReportReducedDegrees(run, pdl, term, fit, form, run.fitted_model.statistics, write_estimates);
  }
}

void WriteMerlinOlsResults(RunState& run, const ModelEstimation& estimation,
                           std::span<const std::string> names, const PdlModel* pdl,
                           const ResidualErrorsOf& residual_errors) {
  const ParameterNameTexts buffers(names);
  const OlsFit& ols = estimation.ols;
  run.report.ols_stage = true;
  PublishFit(run, run, estimation);
  PublishLaggedDependentResults(run, estimation);
  // The Restrict table: one row per end restriction and RESTRICT equation.
  const std::vector<std::string> restriction_labels = MerlinRestrictionLabels(run, pdl);
  OlsEstimateRows rows;
  if (restriction_labels.size() == ols.multipliers.size()) rows.restriction_labels = restriction_labels;
  // The dependence equations of the first fit summary mark the columns they
  // name in this copy of the status, which the estimates table shows.
  std::string status = ols.status;
  rows.column_status = status;
  DependenceColumns dependence = LeastSquaresDependenceColumns(ols, names, status, run.report.noint);
  const DependenceColumnsScope dependence_scope(run, dependence);
  if (pdl == nullptr) {
    void* group = OpenOutputGroup(run.manager, "OLSEst", CatalogueOutputText(messages::kOlsGroupLabel));
    ReportFitSummary(run, EstimationTitle::kOrdinaryLeastSquares);
    ReportColumnsLeftOut(run, ols);
    WriteOlsParameterEstimates(run, run, run.fitted_model.statistics, ols, buffers, rows);
    WriteMerlinTests(run.manager, run, run, ols);
    CloseOutputGroup(group);
    run.report.ols_stage = false;
    return;
  }
  LagReportFit fit;
  fit.fit = SweptFitView{
      ols.parameters, ols.matrix,   std::span<const char>(ols.status.data(), ols.status.size()),
      ols.mse,        ols.error_df, &ols.restrictions};
  fit.response_row = static_cast<std::int32_t>(ols.parameters.size());
  fit.rank = ols.rank;
  fit.multipliers = ols.multipliers;
  fit.residual_errors = residual_errors;
  // The least-squares estimates table reads a whole fit; a reduced fit
  // differs from the full one in what the sweep changed.
  const auto write_estimates = [&ols, &buffers, &rows, &status](RunState& state, const SweptFitView& shown,
                                                                const FitStatistics& statistics) {
    OlsFit table_fit;
    table_fit.parameters.assign(shown.parameters.begin(), shown.parameters.end());
    table_fit.matrix.assign(shown.matrix.begin(), shown.matrix.end());
    // The multipliers of the fit shown: the response column of the
    // restriction rows, which follow the response row.
    const auto y = static_cast<std::int32_t>(shown.parameters.size());
    for (std::size_t i = 0; i < rows.restriction_labels.size(); ++i) {
      const std::int32_t row = y + 1 + static_cast<std::int32_t>(i);
      table_fit.multipliers.push_back(shown.Element(row, y, 0.0));
      // The table reads one element of the restriction block: each row's
      // diagonal.
      table_fit.restrictions.diagonal.push_back(shown.Element(row, row, 0.0));
    }
    table_fit.status.assign(shown.status.begin(), shown.status.end());
    table_fit.error_df = shown.error_df;
    table_fit.mse = shown.mse;
    table_fit.raw_ss = ols.raw_ss;
    table_fit.corrected_ss = ols.corrected_ss;
    // The model's own fit shows the marks of its dependence equations; a
    // reduced fit has dependences of its own.
    OlsEstimateRows shown_rows = rows;
    shown_rows.column_status = std::ranges::equal(shown.status, ols.status) ? std::span<const char>(status)
                                                                            : std::span<const char>();
    WriteOlsParameterEstimates(state, state, statistics, table_fit, buffers, shown_rows);
  };
  ReportColumnsLeftOut(run, ols);
  ReportLagDistribution(run, *pdl, fit, LagReportForm{EstimationTitle::kOrdinaryLeastSquares, false},
                        write_estimates);
  WriteMerlinTests(run.manager, run, run, ols);
  run.report.ols_stage = false;
}

}  // namespace kestrel
