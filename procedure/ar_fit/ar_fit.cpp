// Regression with autoregressive errors as KESTREL and MERLIN report it:
// the preliminary Yule-Walker step in ARResults, then the final fit in
// FinalModel. The fit runs first (the preliminary step is part of it), so
// the groups are written from its record afterwards, in their order.
#include "procedure/ar_fit/ar_fit.h"

#include <algorithm>
#include <cmath>

#include "design/name_hash.h"
#include "estimation/residual_errors.h"
#include "interface/kestrel_options.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "procedure/fit/keep_fit.h"
#include "procedure/fit_report/merlin_results.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/run_state.h"
#include "procedure/series_pass_scope.h"
#include "procedure/settings/option_access.h"
#include "tables/ar_tables.h"
#include "tables/fit_statistics.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates_input.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

using kestrel_options::ModelSlot;
// Note 328/8089: a step could not be kept in the stationary region.

// "AR1", "AR2", ... per lag, as name buffers for the GammaInverse labels.
struct ArNames {
  explicit ArNames(std::span<const int> lags) {
    for (int lag : lags) texts.push_back("AR" + std::to_string(lag));
    for (std::string& text : texts) {
      const auto length = static_cast<std::int16_t>(text.size());
      buffers.push_back(NameBuffer{length, length, text.data()});
    }
  }
  std::vector<std::string> texts;
  std::vector<NameBuffer> buffers;
};

YuleWalkerReportOptions ReportOptions(const RunState& run, const ArNames& names) {
  const ModelFlags& f = run.flags;
  YuleWalkerReportOptions options;
  options.printing = f.printing != 0;
  // The AR-step tables follow the model's print switch: NOPRINT prints none.
  options.ar_tables = options.printing;
  options.partial = f.partial != 0;
  options.backstep = f.backstep != 0;
  options.all = f.all != 0;
  options.all_or_coef = options.all || f.coef != 0;
  options.gamma_inverse = f.ginv != 0;
  options.slstay = run.slstay > 0 ? run.slstay : kestrel_options::model_default::kSlstay;
  options.singular = run.singular > 0 ? run.singular : kestrel_options::model_default::kSingular;
  options.ar_names = names.buffers.data();
  return options;
}

// The final fit's record: the lags and their coefficients, the swept
// matrix that the final tables scale by the MSE (with the AR parameters
// under ULS and ML), the diagonal before that sweep, the score rows, and
// how the iterations ended.
ArErrorsFitRecord ArFitRecordOf(const ArErrorsFit& fit, const ArErrorsWork& work) {
  ArErrorsFitRecord record;
  record.lags.assign(fit.lags.begin(), fit.lags.end());
  record.coefficients = fit.ar_coefficients;
  record.inverse = fit.swept;
  record.status = fit.column_status;
  const std::vector<double>& before = fit.gauss_newton ? work.gauss_newton_result.matrix
                                                       : work.pass_result.matrix;
  for (std::int32_t i = 0; i < std::ssize(fit.parameters) && sizes::Count(PackedIndex(i, i)) < before.size();
       ++i) {
    record.raw_diagonal.push_back(before[sizes::Count(PackedIndex(i, i))]);
  }
  record.joint_ar_covariance = fit.gauss_newton;
  record.score_rows = fit.gauss_newton
                          ? FitScoreRows{work.gauss_newton_result.score_rows,
                                         work.gauss_newton_result.score_row_width}
                          : FitScoreRows{work.pass_result.score_rows, work.pass_result.score_row_width};
  record.log_likelihood = fit.log_likelihood;
  record.regression = fit.parameters;
  record.outcome = fit.messages.too_few_observations ? EstimationOutcome::kNoFinalEstimates
                   : fit.messages.step_refused       ? EstimationOutcome::kStepRefused
                   : fit.messages.not_converged      ? EstimationOutcome::kIterationLimit
                   : fit.messages.coefficients_reset ? EstimationOutcome::kNotStationary
                                                     : EstimationOutcome::kConverged;
  return record;
}

// What the fit summary reads of the final fit, kept for the driver too so
// that the run state holds the final fit after the model, and the final
// fit's record. The total R-square stays that of the untransformed response.
void PublishArFit(ByGroupRunState& group_run, ModelRunState& model_run, const ArErrorsFit& fit,
                  const ArErrorsWork& work, std::int32_t design_columns, ModelEstimation& estimation) {
  FitStatistics& s = group_run.fitted_model.statistics;
  s.sse = fit.sse;
  s.sst = fit.sst;
  s.error_df = fit.error_df;
  s.observations_used = fit.observations;
  s.observations = static_cast<double>(fit.observations);
  s.parameter_count = fit.rank;
  s.model_column_count = design_columns;
  // A determinant past the range of a double leaves the information
  // criteria missing rather than infinite.
  const bool determinant_in_range = std::isfinite(fit.log_determinant) &&
                                    fit.log_determinant < kDeterminantOverflowLog;
  s.determinant_factor = determinant_in_range ? std::exp(fit.log_determinant) : 1.0;
  s.no_criteria = determinant_in_range ? 0 : 1;
  s.mae = fit.mae;
  s.mape = fit.mape;
  s.log_likelihood = fit.log_likelihood;
  ComputeFitStatistics(s, fit.sse);
  s.root_mse = RootMse(s.mse, s.error_df);
  s.durbin_watson = fit.durbin_watson;
  KeepFitRecord(group_run, model_run, estimation.ols, ArFitRecordOf(fit, work));
}

// The restriction rows the final estimates show: one per label, when the
// fit has a multiplier for every label.
std::int32_t ShownRestrictionCount(std::span<const std::string> labels, const ArErrorsFit& fit) {
  return !labels.empty() && labels.size() == fit.multipliers.size() ? static_cast<std::int32_t>(labels.size())
                                                                    : 0;
}

// The final parameter estimates: the regression positions with the
// whitened fit's inverse cross products, then one position per AR lag
// whose variance is the Yule-Walker one (scaled so that the table's
// product with the MSE gives the AR fit's standard error back).
// ULS and ML: every position, regression and AR, reads the full inverse
// of the swept Gauss-Newton cross products. Its restriction rows follow the
// residual row, as the table reads them: each row's multiplier is that of
// the last Gauss-Newton step, whose restrictions keep the parameters on
// the restricted set (at convergence, the multiplier of the fit).
void WriteGaussNewtonEstimates(StepRunState& step_run, ModelRunState& model_run, const ArErrorsFit& fit,
                               const FitStatistics& statistics, std::int32_t design_columns,
                               std::span<const double> column_ss, const ArRowNamer& name_rows,
                               std::span<const std::string> restriction_labels) {
  const std::int32_t regressors = design_columns - 1;
  const auto lags = static_cast<std::int32_t>(fit.lags.size());
  const std::int32_t d = regressors + lags;
  const std::int32_t restrictions = ShownRestrictionCount(restriction_labels, fit);
  const std::int32_t positions = restrictions > 0 ? d + 1 + restrictions : d;
  std::vector<double> estimates(fit.parameters);
  estimates.insert(estimates.end(), fit.ar_coefficients.begin(), fit.ar_coefficients.end());
  estimates.resize(sizes::Count(d), 0.0);
  std::vector<double> std_errors(sizes::Count(positions), 0.0);
  std::string status(
      fit.column_status.begin(),
      fit.column_status.begin() + std::min<std::ptrdiff_t>(positions, std::ssize(fit.column_status)));
  status.resize(sizes::Count(positions), '0');
  std::vector<std::int32_t> ar_lags(fit.lags.begin(), fit.lags.end());

  ParameterEstimatesInput input;
  input.d = d;
  input.m = d + 1;
  input.df = fit.error_df;
  input.estimates = estimates;
  input.std_errors = std_errors;
  input.covariance = fit.swept.data();
  input.status = status;
  input.design_columns = design_columns;
  input.column_sums_of_squares = column_ss;
  // The singularity test of a standard error is relative to the column's
  // sum of squares: a regressor in units of 1e7 has an inverse diagonal
  // near 1e-16, which is no sign of a singular column.
  input.pivot_diagonal = column_ss;
  input.name_print_width = step_run.name_print_width;
  input.ar_lags = ar_lags;
  input.restriction_equations = restrictions;
  input.restriction_multipliers = fit.multipliers;
  input.restriction_diagonal = fit.restrictions.diagonal;
  input.restriction_labels = restriction_labels;
  name_rows(input);
  ReportParameterEstimates(step_run, model_run, statistics, input);
}

// ULS and ML: the regression estimates again, with the standard errors
// they have when the AR parameters are taken as known. `shown` is the fit
// given the AR parameters, or one of its distributed-lag reductions.
void WriteEstimatesGivenAr(StepRunState& step_run, ModelRunState& model_run, const ArErrorsFit& fit,
                           const SweptFitView& shown, const FitStatistics& statistics,
                           std::int32_t design_columns, std::span<const double> column_ss,
                           const ArRowNamer& name_rows) {
  const std::int32_t regressors = design_columns - 1;
  const auto lags = static_cast<std::int32_t>(fit.lags.size());
  std::vector<double> estimates(
      shown.parameters.begin(),
      shown.parameters.begin() + std::min<std::ptrdiff_t>(regressors, std::ssize(shown.parameters)));
  estimates.resize(sizes::Count(regressors), 0.0);
  std::vector<double> std_errors(sizes::Count(regressors + lags), 0.0);
  std::string status(shown.status.begin(),
                     shown.status.begin() + std::min<std::ptrdiff_t>(regressors, std::ssize(shown.status)));
  status.resize(sizes::Count(regressors), '0');
  std::vector<std::int32_t> ar_lags(fit.lags.begin(), fit.lags.end());

  ParameterEstimatesInput input;
  input.d = regressors;
  input.m = regressors + lags + 1;
  input.df = shown.error_df;
  input.estimates = estimates;
  input.std_errors = std_errors;
  input.covariance = shown.matrix.data();
  input.given_ar_covariance = shown.matrix.data();
  input.status = status;
  input.design_columns = design_columns;
  input.column_sums_of_squares = column_ss;
  // The singularity test of a standard error is relative to the column's
  // sum of squares: a regressor in units of 1e7 has an inverse diagonal
  // near 1e-16, which is no sign of a singular column.
  input.pivot_diagonal = column_ss;
  input.name_print_width = step_run.name_print_width;
  input.ar_lags = ar_lags;
  name_rows(input);
  model_run.report.given_ar = true;
  ReportParameterEstimates(step_run, model_run, statistics, input);
  model_run.report.given_ar = false;
}

// Yule-Walker: the regression positions of `shown` (the final fit, or one
// of its distributed-lag reductions), then one position per AR lag whose
// variance is the Yule-Walker one, scaled so that the table's product with
// the shown fit's MSE gives the AR fit's standard error back. The
// restriction rows of the whitened regression follow at d + 1, d + 2, ...
// (after a place for the response), each with its multiplier (the swept
// row's entry in the response column), the diagonal its standard error
// reads and its sweep status.
void WriteFinalEstimates(StepRunState& step_run, ModelRunState& model_run, const ArErrorsFit& fit,
                         const SweptFitView& shown, const FitStatistics& statistics,
                         std::int32_t design_columns, std::span<const double> column_ss,
                         const ArRowNamer& name_rows, std::span<const std::string> restriction_labels) {
  const std::int32_t regressors = design_columns - 1;
  const auto lags = static_cast<std::int32_t>(fit.lags.size());
  const std::int32_t d = regressors + lags;
  const std::int32_t restrictions = ShownRestrictionCount(restriction_labels, fit);
  const std::int32_t m = d + 1;
  const std::int32_t positions = restrictions > 0 ? m + restrictions : d;
  std::vector<double> estimates(
      shown.parameters.begin(),
      shown.parameters.begin() + std::min<std::ptrdiff_t>(regressors, std::ssize(shown.parameters)));
  estimates.resize(sizes::Count(regressors), 0.0);
  estimates.insert(estimates.end(), fit.ar_coefficients.begin(), fit.ar_coefficients.end());
  estimates.resize(sizes::Count(d), 0.0);
  std::vector<double> std_errors(sizes::Count(positions), 0.0);

  // The restriction rows add one diagonal each: apart, not in the matrix.
  std::vector<double> covariance(PackedSize(restrictions > 0 ? m : d), 0.0);
  std::vector<double> restriction_diagonal;
  for (std::int32_t i = 0; i < regressors; ++i) {
    for (std::int32_t j = 0; j <= i; ++j) {
      const auto from = sizes::Count(PackedIndex(i, j));
      if (from < shown.matrix.size()) covariance[sizes::Count(PackedIndex(i, j))] = shown.matrix[from];
    }
  }
  const bool scaled = !IsMissingValue(shown.mse) && shown.mse > 0;
  for (std::int32_t k = 0; k < lags; ++k) {
    const double se = sizes::Count(k) < fit.ar_standard_errors.size()
                          ? fit.ar_standard_errors[sizes::Count(k)]
                          : MissingValue();
    const std::int32_t at = regressors + k;
    covariance[sizes::Count(PackedIndex(at, at))] = scaled && std::isfinite(se) ? se * se / shown.mse : 0.0;
    // The Yule-Walker estimates of different lags are correlated through
    // R^-1; their covariances follow the same scaling as the diagonal.
    for (std::int32_t j = 0; j < k; ++j) {
      const auto from = sizes::Count(PackedIndex(k, j));
      const double cov = from < fit.ar_covariance.size() ? fit.ar_covariance[from] : MissingValue();
      covariance[sizes::Count(PackedIndex(at, regressors + j))] = scaled && std::isfinite(cov)
                                                                      ? cov / shown.mse
                                                                      : 0.0;
    }
  }
  std::string status(shown.status.begin(),
                     shown.status.begin() + std::min<std::ptrdiff_t>(regressors, std::ssize(shown.status)));
  status.resize(sizes::Count(regressors), '0');
  status.append(sizes::Count(lags), '1');
  std::vector<double> multipliers;
  if (restrictions > 0) {
    status.push_back('1');  // the response's place
    for (std::int32_t k = 0; k < restrictions; ++k) {
      const std::int32_t row = design_columns + k;
      multipliers.push_back(shown.Element(row, regressors, 0.0));
      restriction_diagonal.push_back(shown.Element(row, row, 0.0));
      status.push_back(sizes::Count(row) < shown.status.size() ? shown.status[sizes::Count(row)] : '0');
    }
  }
  std::vector<std::int32_t> ar_lags(fit.lags.begin(), fit.lags.end());

  ParameterEstimatesInput input;
  input.d = d;
  input.m = m;
  input.df = shown.error_df;
  input.estimates = estimates;
  input.std_errors = std_errors;
  input.covariance = covariance.data();
  input.status = status;
  input.design_columns = design_columns;
  input.column_sums_of_squares = column_ss;
  // The singularity test of a standard error is relative to the column's
  // sum of squares: a regressor in units of 1e7 has an inverse diagonal
  // near 1e-16, which is no sign of a singular column.
  input.pivot_diagonal = column_ss;
  input.name_print_width = step_run.name_print_width;
  input.ar_lags = ar_lags;
  input.restriction_equations = restrictions;
  input.restriction_multipliers = multipliers;
  input.restriction_diagonal = restriction_diagonal;
  input.restriction_labels = restriction_labels;
  name_rows(input);
  ReportParameterEstimates(step_run, model_run, statistics, input);
}

// The final fit as the estimates tables and the lag distributions read it.
SweptFitView FinalFitView(const ArErrorsFit& fit) {
  return SweptFitView{
      fit.parameters, fit.swept,    std::span<const char>(fit.column_status.data(), fit.column_status.size()),
      fit.mse,        fit.error_df, &fit.restrictions};
}

// The fit given the AR parameters (ULS and ML): the swept Gauss-Newton
// matrix with its AR pivots swept back out, so the AR columns count as not
// swept; the estimates run over the regression and the AR positions, the
// rows before the residual row.
struct GivenArFit {
  explicit GivenArFit(const ArErrorsFit& fit, std::int32_t design_columns)
      : estimates(fit.parameters), status(fit.column_status) {
    estimates.insert(estimates.end(), fit.ar_coefficients.begin(), fit.ar_coefficients.end());
    const std::size_t first_ar = sizes::Count(design_columns - 1);
    for (std::size_t j = first_ar; j < first_ar + fit.lags.size() && j < status.size(); ++j) status[j] = '0';
  }
  SweptFitView View(const ArErrorsFit& fit) const {
    return SweptFitView{estimates, fit.given_ar_swept, std::span<const char>(status.data(), status.size()),
                        fit.mse,   fit.error_df,       &fit.given_ar_restrictions};
  }
  std::vector<double> estimates;
  std::string status;
};

// A MERLIN model with distributed lags reports its final fit through the
// lag-distribution report: under Yule-Walker the whole final report, under
// ULS and ML the estimates given the AR parameters.
void ReportFinalLagDistribution(RunState& run, const PdlModel& pdl, const ArErrorsFit& fit,
                                const SweptFitView& view, std::int32_t design_columns,
                                std::span<const double> column_ss, const FinalFitReporting& reporting,
                                const ResidualErrorsOf& residual_errors) {
  LagReportFit report;
  report.residual_errors = residual_errors;
  report.fit = view;
  report.response_row = static_cast<std::int32_t>(view.parameters.size());
  // Under Yule-Walker the rank counts the AR lags, which stay in the fit.
  report.rank = fit.rank;
  report.multipliers = fit.multipliers;
  LagReportForm form;
  form.title = ArFitTitle(fit);
  form.given_ar = fit.gauss_newton;
  const auto write_estimates = [&](RunState& state, const SweptFitView& shown,
                                   const FitStatistics& statistics) {
    if (fit.gauss_newton) {
      WriteEstimatesGivenAr(state, state, fit, shown, statistics, design_columns, column_ss,
                            reporting.name_rows);
    } else {
      WriteFinalEstimates(state, state, fit, shown, statistics, design_columns, column_ss,
                          reporting.name_rows, reporting.restriction_labels);
    }
  };
  ReportLagDistribution(run, pdl, report, form, write_estimates);
}

}  // namespace

std::vector<int> ModelArLags(const nuv::ParsedStatement& model) {
  std::vector<int> lags;
  const std::int32_t count = ListCount(model, ModelSlot::kNlag);
  const double* values = ListValues(model, ModelSlot::kNlag);
  for (std::int32_t k = 0; k < count && values != nullptr; ++k) {
    if (std::isfinite(values[k]) && values[k] >= 1) lags.push_back(static_cast<int>(values[k]));
  }
  std::sort(lags.begin(), lags.end());
  lags.erase(std::unique(lags.begin(), lags.end()), lags.end());
  return lags;
}

ArErrorsPlan BuildArErrorsPlan(const ModelRunState& run, const nuv::ParsedStatement& model) {
  ArErrorsPlan plan;
  plan.lags = ModelArLags(model);
  plan.method = run.method;
  // MAXITER=0 is a request of its own: one pass at the start values.
  plan.max_iterations = run.fit_settings.max_iterations;
  plan.converge = run.fit_settings.converge;
  plan.backstep = run.flags.backstep != 0;
  plan.slstay = run.slstay > 0 ? run.slstay : kestrel_options::model_default::kSlstay;
  const ModelSettings& settings = run.settings;
  if (settings.start_values != nullptr && settings.start_value_count > 0) {
    plan.start_values.assign(settings.start_values, settings.start_values + settings.start_value_count);
  }
  return plan;
}

namespace {

// The ARResults group of the preliminary Yule-Walker step; returns the
// status its tables leave.
[[nodiscard]] std::int32_t ReportPreliminaryStep(RunState& run, const ArErrorsFit& fit) {
  const bool printing = run.flags.printing != 0;
  const ArNames names(fit.preliminary.lags);
  std::int32_t report_status = 0;
  if (!fit.preliminary.skipped) {
    void* group = printing ? OpenOutputGroup(run.manager, "ARResults",
                                             CatalogueOutputText(messages::kArResultsGroupLabel))
                           : nullptr;
    Findings findings;
    report_status = ReportYuleWalkerStep(run.manager, ReportOptions(run, names), fit.preliminary, findings);
    IssueFindings(findings);
    if (group != nullptr) CloseOutputGroup(group);
  }
  return report_status;
}

}  // namespace

std::int32_t EstimatePreliminaryArFit(RunState& run, const nuv::ParsedStatement& model,
                                      const OlsModel& ols_model, ModelRowSource& rows, OlsWork& work,
                                      ModelEstimation& estimation, ArErrorsFit& fit) {
  ArErrorsPlan plan = BuildArErrorsPlan(run, model);
  plan.method = ArMethod::kYuleWalker;
  // INITIAL= holds the likelihood's start values, not the AR fit's.
  plan.start_values.clear();
  ArErrorsWork ar_work;
  const std::int32_t status = EstimateArErrorsInModel(ols_model, plan, rows, work, ar_work, estimation, fit);
  if (ols_model.findings != nullptr) IssuePendingFindings(*ols_model.findings);
  if (fit.worst_status > 0) KeepWorstStatus(run, fit.worst_status);
  const std::int32_t report_status = ReportPreliminaryStep(run, fit);
  if (status != 0) return status;
  return report_status >= nuv::completion::kFailed ? report_status : 0;
}

std::int32_t EstimateAndReportArErrors(RunState& run, const nuv::ParsedStatement& model,
                                       const OlsModel& ols_model, ModelRowSource& rows, OlsWork& work,
                                       ModelEstimation& estimation, const FinalFitReporting& reporting) {
  const ArErrorsPlan plan = BuildArErrorsPlan(run, model);
  ArErrorsWork ar_work;
  ArErrorsFit fit;
  const std::int32_t status = EstimateArErrorsInModel(ols_model, plan, rows, work, ar_work, estimation, fit);
  if (ols_model.findings != nullptr) IssuePendingFindings(*ols_model.findings);
  // A fit that did not converge stands, but the step ends with at least 4.
  if (fit.worst_status > 0) KeepWorstStatus(run, fit.worst_status);

  const bool printing = run.flags.printing != 0;
  const std::int32_t report_status = ReportPreliminaryStep(run, fit);
  if (status != 0) return status;
  // The AR fit's own status has the last word: conditions of the
  // preliminary step that the fit went past are notes, not failures.
  if (report_status >= nuv::completion::kFailed) return report_status;

  PublishArFit(run, run, fit, ar_work, ols_model.design_columns, estimation);
  if (!printing) return 0;
  // The final fit's rows for the Durbin-Watson section: the least-squares
  // span with the fit's AR filter.
  SeriesPassSource final_rows = LeastSquaresPassSource(rows, ols_model, estimation.ols);
  final_rows.parameters = fit.parameters;
  final_rows.column_status = std::span<const char>(fit.column_status.data(), fit.column_status.size());
  final_rows.ar_lags = fit.lags;
  final_rows.ar_coefficients = fit.ar_coefficients;
  const SeriesPassScope series(run, final_rows);
  void* group = OpenOutputGroup(run.manager, "FinalModel",
                                CatalogueOutputText(messages::kFinalModelGroupLabel));
  if (run.flags.itprint != 0) {
    for (const ArIterationRecord& record : fit.history)
      WriteYuleWalkerIteration(run.manager, record.iteration, record.sse);
  }
  if (fit.messages.step_not_stationary) {
    WriteOutputNote(run.manager, CatalogueOutputText(messages::kStepNotStationaryNote));
  }
  WriteArIterationTables(run.manager, ols_model, fit, run.flags.itprint != 0);
  // No more observations than parameters: the fit has no final tables.
  if (fit.messages.too_few_observations) {
    CloseOutputGroup(group);
    return 0;
  }
  // XPXMatrix2 and XPXIMatrix2 come before the fit summary; a failed one
  // ends the model.
  if (const std::int32_t matrices = PublishFinalCrossProducts(ols_model, work, fit); matrices != 0) {
    CloseOutputGroup(group);
    return matrices;
  }
  const PdlModel* pdl = ols_model.PdlMode() ? ols_model.pdl : nullptr;
  // The columns' sums of squares tell rounding noise from small estimates.
  const std::span<const double> column_ss = estimation.ols.raw_ss;
  const ModelFlags& f = run.flags;
  // A reduced-degree re-report's MAE and MAPE: its residuals whitened by the
  // final AR estimates, as the final pass whitens the model's own.
  const auto whitened_errors = [&](std::span<const double> parameters, double /*sse*/) {
    const std::size_t regression = static_cast<std::size_t>(std::max(ols_model.design_columns - 1, 0));
    return ComputeWhitenedResidualErrors(ols_model, estimation.ols, fit.lags, fit.ar_coefficients,
                                         parameters.first(std::min(parameters.size(), regression)), rows,
                                         work);
  };
  // What the final AR estimates imply (printed when the lags have gaps, or
  // with ALL or COEF), under every method.
  const auto write_expected_autocorrelations = [&] {
    return WriteExpectedAutocorrelations(run.manager, fit.lags, fit.ar_coefficients,
                                         f.all != 0 || f.coef != 0);
  };
  const FinalFitTestWriter& write_tests = reporting.write_tests;
  if (!fit.gauss_newton) {
    if (pdl != nullptr) {
      ReportFinalLagDistribution(run, *pdl, fit, FinalFitView(fit), ols_model.design_columns, column_ss,
                                 reporting, whitened_errors);
    } else {
      ReportFitSummary(run, ArFitTitle(fit));
      WriteFinalEstimates(run, run, fit, FinalFitView(fit), run.fitted_model.statistics,
                          ols_model.design_columns, column_ss, reporting.name_rows,
                          reporting.restriction_labels);
    }
    if (write_tests) write_tests(run, fit);
    const std::int32_t expected_status = write_expected_autocorrelations();
    CloseOutputGroup(group);
    return expected_status > 0 ? expected_status : 0;
  }
  ReportFitSummary(run, ArFitTitle(fit));
  WriteGaussNewtonEstimates(run, run, fit, run.fitted_model.statistics, ols_model.design_columns, column_ss,
                            reporting.name_rows, reporting.restriction_labels);
  if (write_tests) write_tests(run, fit);
  const std::int32_t status_after = write_expected_autocorrelations();
  const bool intercept_only_without_intercept = ols_model.no_intercept && ols_model.design_columns <= 2;
  if (status_after <= 0 && !intercept_only_without_intercept) {
    const GivenArFit given_ar(fit, ols_model.design_columns);
    if (pdl != nullptr) {
      ReportFinalLagDistribution(run, *pdl, fit, given_ar.View(fit), ols_model.design_columns, column_ss,
                                 reporting, whitened_errors);
    } else {
      WriteEstimatesGivenAr(run, run, fit, given_ar.View(fit), run.fitted_model.statistics,
                            ols_model.design_columns, column_ss, reporting.name_rows);
    }
  }
  CloseOutputGroup(group);
  return status_after > 0 ? status_after : 0;
}

EstimationTitle ArFitTitle(const ArErrorsFit& fit) {
  if (!fit.gauss_newton) return EstimationTitle::kYuleWalker;
  return fit.likelihood ? EstimationTitle::kMaximumLikelihood : EstimationTitle::kUnconditionalLeastSquares;
}

}  // namespace kestrel
