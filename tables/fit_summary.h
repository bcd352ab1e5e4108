#pragma once
// The fit summary of one fit of one model, and the frame that runs the
// model's diagnostic-test sections after it.
#include <cstdint>
#include <string_view>

namespace kestrel {

struct RunState;

// Heading (catalogue group 0) of the ordinary-least-squares fit summary.
inline constexpr int kOlsSummaryHeading = 23;
// Lines the fit summary wants on the page before it starts.
inline constexpr std::int32_t kFitSummaryLines = 12;

enum class FitSummaryForm { LikelihoodFit /* A */, RegressionFit /* B */ };

// Form A for the later fits of a model with a GARCH or HETERO part, else B.
FitSummaryForm ChooseFitSummaryForm(const RunState& run);
// "SummaryDepVarCen" with CENTER, else "SummaryNoIntercept" with NOINT,
// else "FitSummary".
std::string_view FitSummaryTemplate(const RunState& run);

// Jarque-Bera normality statistic n(S^2/6 + (K - 3)^2/24); missing when a
// moment is missing.
double NormalityStatistic(double n, double skewness, double kurtosis);
// Its chi-square(2) p-value, 0.9999 when JB <= 0, at least 1e-8.
double NormalityPValue(double statistic);

// Writes the fit summary of the current fit (`heading`: group-0 message
// over it) and the test sections the model asks for.
void WriteFitSummary(RunState& run, int heading);

}  // namespace kestrel
