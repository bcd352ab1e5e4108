/*
 * Writes the summary table of one fit and then runs the test sections supplied by the caller.
 * WriteFitSummary picks one of two layouts from the report options, fills the table through a
 * FactoidWriter and hands the sections a frame that points to that writer. The state carried
 * between fits is ols_summary_written: it is read at the start to tell a first fit from a later
 * one and set at the end of a first fit's full regression path. The order of the sections matters,
 * because the table is still open when the Durbin-Watson section runs unless the MiscStat branch
 * has closed it.
 */
#include "tables/fit_summary.h"

#include <cmath>

#include "distributions/probabilities.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/fit_statistics.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr std::int32_t kEntryWidth = 10;
constexpr std::int32_t kRSquareDecimals = 4;
constexpr std::string_view kPValueFormat = "PVALUE6.";
constexpr int kLeft = 1;
constexpr int kRight = 2;

constexpr double kNormalityPValueWhenZero = 0.9999;
// Floor for the printed p-value; with 2 degrees of freedom it takes effect once the statistic
// passes about 36.8.
constexpr double kSmallestNormalityPValue = 1e-8;
constexpr int kNormalityDf = 2;

// 1 - SSE / TSS of the response; missing when that sum is not positive or
// the value is negative.
double ShownTotalRSquare(const FitStatistics& fit) {
  // Written as a negated comparison so that a NaN total also ends up missing.
  if (!(fit.response_tss > 0)) return nuv::kOrdinaryMissing;
  const double value = 1 - fit.sse / fit.response_tss;
  return value < 0 ? nuv::kOrdinaryMissing : value;
}

// What the entries read.
struct SummaryValues {
  // Both references point at the caller's objects, so a SummaryValues must not outlive the
  // WriteFitSummary call that builds it.
  const FitStatistics& fit;
  const ModelReportOptions& report;
  std::int32_t durbin_watson_order;
};

// Shared by both layouts. AICC is worked out here from the stored AIC, parameter count and error
// degrees of freedom, so it is missing whenever CorrectedAic finds no usable divisor, even if AIC
// itself is shown.
void WriteInformationCriteria(FactoidWriter& summary, const SummaryValues& values) {
  const FitStatistics& fit = values.fit;
  summary.Number(kLeft, CatalogueOutputText(messages::kSbc), fit.sbc, kEntryWidth, kAutomaticDecimalsLong);
  summary.Number(kRight, CatalogueOutputText(messages::kAic), fit.aic, kEntryWidth, kAutomaticDecimalsLong);
  summary.Number(kRight, CatalogueOutputText(messages::kAicc),
                 CorrectedAic(fit.aic, fit.parameter_count, fit.error_df), kEntryWidth,
                 kAutomaticDecimalsLong);
  if (!values.report.nohqc) {
    summary.Number(kRight, CatalogueOutputText(messages::kHqc), fit.hqc, kEntryWidth, kAutomaticDecimalsLong);
  }
  summary.Number(kLeft, CatalogueOutputText(messages::kMae), fit.mae, kEntryWidth, kAutomaticDecimalsLong);
  summary.Number(kLeft, CatalogueOutputText(messages::kMape), fit.mape, kEntryWidth, kAutomaticDecimalsLong);
}

// Form A: the later fits of a model with a GARCH or HETERO part.
void WriteLikelihoodFitEntries(FactoidWriter& summary, const SummaryValues& values) {
  const FitStatistics& fit = values.fit;
  summary.Number(kLeft, CatalogueOutputText(messages::kSse), fit.sse, kEntryWidth, kAutomaticDecimalsLong);
  summary.Integer(kRight, CatalogueOutputText(messages::kObservations), fit.observations_used, kEntryWidth,
                  0);
  summary.Number(kLeft, CatalogueOutputText(messages::kMse), fit.mse, kEntryWidth, kAutomaticDecimalsShort);
  // The right-hand entry beside MSE depends on the model: the unconditional variance with a GARCH
  // part, the root MSE otherwise.
  if (values.report.has_garch) {
    summary.Number(kRight, CatalogueOutputText(messages::kUnconditionalVariance), fit.unconditional_variance,
                   kEntryWidth, kAutomaticDecimalsLong);
  } else {
    // Looks at the MSE alone; the regression layout goes through RootMse, which also requires
    // positive error degrees of freedom.
    const double root = !nuv::IsMissing(fit.mse) && fit.mse > 0 ? std::sqrt(fit.mse) : nuv::kOrdinaryMissing;
    summary.Number(kRight, CatalogueOutputText(messages::kRootMse), root, kEntryWidth,
                   kAutomaticDecimalsShort);
  }
  summary.Number(kLeft, CatalogueOutputText(messages::kLogLikelihood), fit.log_likelihood, kEntryWidth,
                 kAutomaticDecimalsLong);
  summary.Number(kRight, CatalogueOutputText(messages::kTotalRsq), ShownTotalRSquare(fit), kEntryWidth,
                 kRSquareDecimals);
  WriteInformationCriteria(summary, values);
  // The statistic is kept in a local because the p-value entry is derived from it; a missing
  // moment therefore makes both entries missing.
  const double jb = NormalityStatistic(fit.observations, fit.skewness, fit.kurtosis);
  summary.Number(kRight, CatalogueOutputText(messages::kNormality), jb, kEntryWidth, kRSquareDecimals);
  summary.Formatted(kRight, CatalogueOutputText(messages::kProbChiSq), NormalityPValue(jb), kPValueFormat);
  if (values.report.hetero_only && values.report.hetero_lagrange_test) {
    // A statistic of 0 or less is shown as missing, while the p-value below is passed on as the
    // fit holds it.
    const double lm = fit.hetero_statistic > 0 ? fit.hetero_statistic : nuv::kOrdinaryMissing;
    summary.Number(kLeft, CatalogueOutputText(messages::kHeteroTest), lm, kEntryWidth, kRSquareDecimals);
    summary.Formatted(kLeft, CatalogueOutputText(messages::kProbChiSq), fit.hetero_pvalue, kPValueFormat);
  }
}

// Relative rounding of SSE / SST below which a negative R-square is 0.
constexpr double kRSquareRoundingNoise = 1e-9;

// Form B up to the R-squares.
void WriteRegressionFitEntries(FactoidWriter& summary, const SummaryValues& values, EstimationTitle title) {
  const FitStatistics& fit = values.fit;
  summary.Number(kLeft, CatalogueOutputText(messages::kSse), fit.sse, kEntryWidth, kAutomaticDecimalsLong);
  summary.Integer(kRight, CatalogueOutputText(messages::kDfe), fit.error_df, kEntryWidth, 0);
  summary.Number(kLeft, CatalogueOutputText(messages::kMse), fit.mse, kEntryWidth, kAutomaticDecimalsShort);
  summary.Number(kRight, CatalogueOutputText(messages::kRootMse), RootMse(fit.mse, fit.error_df), kEntryWidth,
                 kAutomaticDecimalsShort);
  WriteInformationCriteria(summary, values);
  // Under the ordinary-least-squares title the regression R-square is left out and only the total
  // R-square appears.
  if (title != EstimationTitle::kOrdinaryLeastSquares) {
    summary.Number(kRight, CatalogueOutputText(messages::kRegressRsq), fit.regression_rsquare, kEntryWidth,
                   kRSquareDecimals);
  }
  // A fit no better than the mean (the only free terms dropped or held at 0
  // by restriction) has a total R-square of 0 that rounding may leave just
  // below it: that shows as 0. A clearly negative value has no meaning here.
  double total = fit.total_rsquare;
  // For example, -4e-12 is shown as 0 and -0.02 as missing. The missing test comes first so that a
  // missing value is passed through and not compared as a number.
  if (!nuv::IsMissing(total) && total < 0)
    total = total > -kRSquareRoundingNoise ? 0.0 : nuv::kOrdinaryMissing;
  summary.Number(kRight, CatalogueOutputText(messages::kTotalRsq), total, kEntryWidth, kRSquareDecimals);
}

// Form B after the R-squares: URSQ, LOGLIKL and a single Durbin-Watson statistic.
void WriteRegressionFitAddOns(FactoidWriter& summary, const SummaryValues& values) {
  const FitStatistics& fit = values.fit;
  const ModelReportOptions& report = values.report;
  // The uncentered pair belongs to the first fit: once ols_summary_written is set, URSQ adds
  // nothing to later summaries.
  if (!report.ols_summary_written && report.ursq) {
    summary.Number(kLeft, CatalogueOutputText(messages::kUncenteredRsq), fit.uncentered_rsquare, kEntryWidth,
                   kRSquareDecimals);
    summary.Number(kRight, CatalogueOutputText(messages::kUncorrectedTss), fit.uncorrected_tss, kEntryWidth,
                   kAutomaticDecimalsShort);
  }
  const bool loglik_wanted = report.loglikl || report.loglik_forced;
  // A forced log likelihood is held back during the OLS stage, even when LOGLIKL was also given.
  // LOGLIKL on its own is written at either stage, and a forced one is written after the OLS
  // stage.
  if (loglik_wanted && !(report.ols_stage && report.loglik_forced)) {
    summary.Number(kLeft, CatalogueOutputText(messages::kLogLikelihood), fit.log_likelihood, kEntryWidth,
                   kAutomaticDecimalsLong);
    summary.Integer(kRight, CatalogueOutputText(messages::kObservations), fit.observations_used, kEntryWidth,
                    0);
  }
  // Only order 1 becomes an entry of the summary itself. The check for an empty vector protects
  // the read of element 0, since a fit may have no statistics even when the order is 1.
  if (values.durbin_watson_order == 1 && !fit.durbin_watson.empty()) {
    summary.Number(kLeft, CatalogueOutputText(messages::kDurbinWatson), fit.durbin_watson[0], kEntryWidth,
                   kRSquareDecimals);
  }
}

}  // namespace

FitSummaryForm ChooseFitSummaryForm(const ModelReportOptions& report) {
  // During the first fit the flag is still false, so even a GARCH or HETERO model starts with the
  // regression layout and changes to the likelihood one for later fits.
  if (report.ols_summary_written && (report.has_garch || report.hetero_only))
    return FitSummaryForm::LikelihoodFit;
  return FitSummaryForm::RegressionFit;
}

std::string_view FitSummaryTemplate(const ModelReportOptions& report) {
  // CENTER is tested first and so wins when NOINT is also set.
  if (report.center) return "SummaryDepVarCen";
  if (report.noint) return "SummaryNoIntercept";
  return "FitSummary";
}

double NormalityStatistic(double n, double skewness, double kurtosis) {
  if (nuv::IsMissing(skewness) || nuv::IsMissing(kurtosis)) return nuv::kOrdinaryMissing;
  // Expects the raw kurtosis, which is 3 for a normal distribution. With n = 60, skewness 0.5 and
  // kurtosis 4 the two terms are 1/24 each and the statistic is 5.
  const double excess = kurtosis - 3;
  return n * (skewness * skewness / 6 + excess * excess / 24);
}

double NormalityPValue(double statistic) {
  if (nuv::IsMissing(statistic)) return nuv::kOrdinaryMissing;
  // A statistic of 5 gives exp(-2.5), about 0.082. Values of 0 or below skip the distribution call
  // and take the fixed p-value.
  const double p = statistic > 0 ? ChiSquareUpperTail(statistic, kNormalityDf) : kNormalityPValueWhenZero;
  // A missing result has to leave before the floor is applied, or the comparison could treat it as
  // a number.
  if (nuv::IsMissing(p)) return p;
  return p < kSmallestNormalityPValue ? kSmallestNormalityPValue : p;
}

namespace {

// Runs a section the procedure filled; an empty one writes nothing.
void RunSection(const FitSummarySection& section, FitSummaryFrame& frame) {
  // Calling an empty std::function throws std::bad_function_call, so the test is what makes a
  // section optional.
  if (section) section(frame);
}

}  // namespace

// The context's report and the input's fit are dereferenced at once and must not be null. Page
// space is requested before the writer is created, so that the request comes ahead of the table.
void WriteFitSummary(const ModelTableContext& context, const FitSummaryInput& input,
                     const FitSummarySections& sections, EstimationTitle title) {
  ModelReportOptions& report = *context.report;
  const SummaryValues values{*input.fit, report, input.durbin_watson_order};
  EnsurePageSpace(context.manager, kFitSummaryLines);

  const FitSummaryForm form = ChooseFitSummaryForm(report);
  FactoidWriter summary(context.manager, "FitSummary", FitSummaryTemplate(report),
                        CatalogueOutputText(FitSummaryHeading(title)),
                        CatalogueOutputText(messages::kSummaryLabel));
  // first_fit is copied from the flag here and keeps its value for the whole call, so setting the
  // flag at the end does not change what the sections see.
  FitSummaryFrame frame{&summary, !report.ols_summary_written};

  if (form == FitSummaryForm::LikelihoodFit) {
    WriteLikelihoodFitEntries(summary, values);
    // No Durbin-Watson section runs on this path, so the table is closed here before the next
    // section writes its own output.
    summary.End();
    RunSection(sections.independence_and_arch, frame);
    return;
  }

  WriteRegressionFitEntries(summary, values, title);
  if (report.summary_only) {
    summary.End();
    return;
  }
  WriteRegressionFitAddOns(summary, values);

  // The MiscStat output follows a finished summary, so the table is closed first. The
  // Durbin-Watson section then receives a writer that has already ended.
  if (frame.first_fit && (report.lagdep || report.normal)) {
    summary.End();
    RunSection(sections.misc_stat, frame);
  }
  RunSection(sections.durbin_watson, frame);
  // After the MiscStat branch this is a further End on the same writer, so End has to accept being
  // called again.
  summary.End();  // the Durbin-Watson section leaves it open when it adds nothing
  RunSection(sections.godfrey, frame);
  if (frame.first_fit) {
    RunSection(sections.break_points, frame);
    RunSection(sections.first_fit_tests, frame);
    RunSection(sections.stationarity, frame);
  }
  RunSection(sections.independence_and_arch, frame);
  if (frame.first_fit) {
    RunSection(sections.dependence_equations, frame);
    // Set last: from the next call on, the first-fit sections are skipped and ChooseFitSummaryForm
    // can select the likelihood layout.
    report.ols_summary_written = true;
  }
}

}  // namespace kestrel
