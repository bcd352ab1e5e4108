#pragma once
// The covariance (CovB) and correlation (CorrB) matrices of the estimates
// of one parameter-estimates table, square over that table's positions.
#include <cstdint>
#include <span>

#include "interface/completion_code.h"
#include "module/machine_constants.h"
#include "tables/model_table_context.h"

namespace kestrel {

struct NameBuffer;

// Where the elements come from.
struct CovarianceSource {
  const double* packed = nullptr;          // P: swept cross products or likelihood covariance
  std::span<const char> status;            // '0' marks a dropped position
  std::span<const double> pivot_diagonal;  // X'X diagonal before the sweep
  double mse = 0;                          // missing MSE: every element missing
  bool likelihood_form = false;
  std::int32_t first_position = 0;            // g: 1 with NOINT in the least-squares form
  std::span<const double> correlation_scale;  // 1/sqrt(P(k,k)) or 0, per position
};

inline constexpr int kCovarianceElement = 1;
inline constexpr int kCorrelationElement = 2;

// Pivot-times-diagonal at or below this gives no correlation.
inline constexpr double kSmallestScaledPivot = machine::kEpsilonTimes512Decimal;

// One element for matrix indices i and j (positions i + g, j + g).
double GetCovarianceElement(int kind, const CovarianceSource& source, std::int32_t i, std::int32_t j);

// 0 for a dropped position or an unusable pivot, else 1/sqrt(P(k,k)).
void ComputeCorrelationScale(const CovarianceSource& source, std::span<double> scale);

// The common end of every matrix call of a model's tables: true when the
// call succeeded; after a failed one (already reported) writes the host's
// text for the status, raises the step status to at least 1012 and
// returns false, and the caller writes no further matrix.
bool AcceptMatrixCallStatus(const ModelTableContext& context, std::int32_t status);

// Writes CovB (COVB) and CorrB (CORRB) over `count` positions from g on,
// labelled by names[h + g ...], as the context's report options ask. A
// failed matrix call raises the step status to 1012 and ends the writing.
void WriteEstimateMatrices(const ModelTableContext& context, CovarianceSource source, std::int32_t positions,
                           std::int32_t count, const NameBuffer* labels);

}  // namespace kestrel
