#pragma once
// The fit summary of one fit of one model, and the frame that runs the
// model's diagnostic-test sections after it.
#include <cstdint>
#include <functional>
#include <string_view>

#include "module/host/catalogue_messages.h"
#include "tables/fit_statistics.h"
#include "tables/model_table_context.h"
#include "tables/report_options.h"
#include "tables/table_writer.h"

namespace kestrel {

// What the sections after the summary share within one WriteFitSummary call.
struct FitSummaryFrame {
  FactoidWriter* summary = nullptr;  // still open until the Durbin-Watson section closes it
  bool first_fit = false;            // the model's ordinary-least-squares fit
  bool exact_fit_noted = false;      // the note on an exact fit is written (once per summary)
};

// The diagnostic-test sections that WriteFitSummary runs after the summary
// itself, in this order. The procedure fills them; an empty one writes
// nothing.
using FitSummarySection = std::function<void(FitSummaryFrame&)>;
struct FitSummarySections {
  // MiscStat (LAGDEP, NORMAL): first fit only; the frame closes the fit
  // summary before it runs.
  FitSummarySection misc_stat;
  // Durbin-Watson statistics, exact p-values, DWTest; closes the fit summary.
  FitSummarySection durbin_watson;
  // The common request fields and the Godfrey table.
  FitSummarySection godfrey;
  // First fit only: the structural-change break-point group (BP=).
  FitSummarySection break_points;
  // First fit only: ChowTest, ResetTest.
  FitSummarySection first_fit_tests;
  // First fit only: the stationarity group (unit-root and KPSS tests).
  FitSummarySection stationarity;
  // Independence group and ARCH tables (also after a likelihood fit).
  FitSummarySection independence_and_arch;
  // First fit only: the dependence equations.
  FitSummarySection dependence_equations;
};

// What the summary shows: the fit's statistics and the Durbin-Watson order
// (a single statistic is an entry of the summary).
struct FitSummaryInput {
  const FitStatistics* fit = nullptr;
  std::int32_t durbin_watson_order = 0;
};

// The estimation a fit's report names: the heading of its fit summary
// (catalogue group 0) and the label of its "Estimate" group (group 328).
enum class EstimationTitle : std::uint8_t {
  kOrdinaryLeastSquares,
  kMaximumLikelihood,
  kUnconditionalLeastSquares,
  kYuleWalker,
};

constexpr CatalogueMessage<> FitSummaryHeading(EstimationTitle title) {
  switch (title) {
    case EstimationTitle::kOrdinaryLeastSquares:
      return messages::kOlsSummaryHeading;
    case EstimationTitle::kMaximumLikelihood:
      return messages::kLikelihoodSummaryHeading;
    case EstimationTitle::kUnconditionalLeastSquares:
      return messages::kUlsSummaryHeading;
    case EstimationTitle::kYuleWalker:
      return messages::kYuleWalkerSummaryHeading;
  }
  return messages::kOlsSummaryHeading;
}

constexpr CatalogueMessage<> EstimateGroupLabel(EstimationTitle title) {
  switch (title) {
    case EstimationTitle::kOrdinaryLeastSquares:
      return messages::kOlsGroupLabel;
    case EstimationTitle::kMaximumLikelihood:
      return messages::kLikelihoodGroupLabel;
    case EstimationTitle::kUnconditionalLeastSquares:
      return messages::kUlsGroupLabel;
    case EstimationTitle::kYuleWalker:
      return messages::kYuleWalkerGroupLabel;
  }
  return messages::kOlsGroupLabel;
}
// Lines the fit summary wants on the page before it starts.
inline constexpr std::int32_t kFitSummaryLines = 12;

enum class FitSummaryForm { LikelihoodFit /* A */, RegressionFit /* B */ };

// Form A for the later fits of a model with a GARCH or HETERO part, else B.
FitSummaryForm ChooseFitSummaryForm(const ModelReportOptions& report);
// "SummaryDepVarCen" with CENTER, else "SummaryNoIntercept" with NOINT,
// else "FitSummary".
std::string_view FitSummaryTemplate(const ModelReportOptions& report);

// Jarque-Bera normality statistic n(S^2/6 + (K - 3)^2/24); missing when a
// moment is missing.
double NormalityStatistic(double n, double skewness, double kurtosis);
// Its chi-square(2) p-value, 0.9999 when JB <= 0, at least 1e-8.
double NormalityPValue(double statistic);

// Writes the fit summary of the current fit (headed by the title's
// heading) and the test sections the model asks for; marks the first fit's
// summary written in the context's report options.
void WriteFitSummary(const ModelTableContext& context, const FitSummaryInput& input,
                     const FitSummarySections& sections, EstimationTitle title);

}  // namespace kestrel
