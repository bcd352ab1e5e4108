/*
 * Measures how far a given coefficient vector b misses the response, as a mean absolute and a mean
 * absolute percentage error. ComputeResidualErrors walks the rows itself and averages plain
 * residuals, while ComputeWhitenedResidualErrors sets up an autoregressive row transform and takes
 * both means from the transformed pass. Both take the leading rows and span from the least-squares
 * fit, and both use the caller's row source and work buffers.
 */
#include "estimation/residual_errors.h"

#include <algorithm>
#include <cmath>

#include "estimation/pdl_terms.h"
#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// |u| < this x |y| holds exactly when y is not 0 (for finite u).
constexpr double kNonzeroResponseRatio = machine::kRootLargest;
constexpr double kPercent = 100.0;

using sizes::Count;

}  // namespace

ResidualErrors ComputeResidualErrors(const OlsModel& model, const OlsFit& fit, std::span<const double> b,
                                     double sse, ModelRowSource& rows, OlsWork& work) {
  ResidualErrors errors;
  if (sse == 0.0) return errors;
  const int e = model.design_columns;
  // Only the row buffers are used: the cross products the fit left in the
  // work stay as they are.
  const std::size_t widest = Count(
      std::max(model.RawRowLength(), model.design_columns + model.hetero_columns));
  // The buffers are only enlarged, never shrunk. The raw row length counts in widest because
  // without PDL terms the raw row is copied whole into design_row.
  if (work.raw_row.size() < Count(model.RawRowLength()))
    work.raw_row.assign(Count(model.RawRowLength()), 0.0);
  if (work.design_row.size() < widest) work.design_row.assign(widest, 0.0);
  rows.Rewind();
  for (int skipped = 0; skipped < fit.leading_rows; ++skipped) {
    if (!rows.Next(work.raw_row)) break;
  }
  // The skipped leading rows never reach ExpandPdlRow, so the lag windows start empty at the first
  // row of the span.
  if (model.PdlMode()) ResetPdlLagBuffers(*model.pdl);
  double absolute_sum = 0, percent_sum = 0;
  int absolute_count = 0, percent_count = 0;
  for (int t = 0; t < fit.span; ++t) {
    if (!rows.Next(work.raw_row)) break;
    work.raw_row[0] = 1.0;
    if (model.PdlMode()) {
      ExpandPdlRow(*model.pdl, work.raw_row, model.raw_columns, work.design_row);
    } else {
      std::copy(work.raw_row.begin(), work.raw_row.end(), work.design_row.begin());
    }
    const std::span<const double> row = std::span<const double>(work.design_row).first(Count(e));
    // This also drops rows whose lag window is still filling: with a lag length of 2, the first
    // two rows of the span at least.
    if (AnyMissingValue(row) != 0) continue;
    const double y = row[Count(e - 1)];
    const double u = y - DotProduct(row.first(Count(e - 1)), b.first(Count(e - 1)));
    ++absolute_count;
    absolute_sum += std::fabs(u);
    // A zero response fails this test, so its row counts in the absolute mean only. Responses 10
    // and 0 with residuals 1 and 3 give a mae of 2 and a mape of 10.
    if (std::fabs(u) < kNonzeroResponseRatio * std::fabs(y)) {
      ++percent_count;
      percent_sum += std::fabs(u) / std::fabs(y);
    }
  }
  errors.mae = absolute_count > 0 ? absolute_sum / absolute_count : MissingValue();
  errors.mape = percent_count > 0 ? kPercent * percent_sum / percent_count : MissingValue();
  return errors;
}

ResidualErrors ComputeWhitenedResidualErrors(const OlsModel& model, const OlsFit& ols,
                                             std::span<const int> lags,
                                             std::span<const double> ar_coefficients,
                                             std::span<const double> b, ModelRowSource& rows, OlsWork& work) {
  ArRowTransform transform;
  transform.Configure(lags, ar_coefficients, model.design_columns);
  transform.SetCoefficients(ar_coefficients);
  TransformedPassInput input;
  input.coefficients = b;
  input.leading_rows = ols.leading_rows;
  input.row_count = ols.span;
  input.center_mean = ols.response_mean;
  input.durbin_watson_order = ols.durbin_watson_order;
  TransformedPassWork pass;
  TransformedPassResult result;
  AccumulateTransformedData(model, input, transform, true, rows, work, pass, result);
  ResidualErrors errors;
  // A failed step makes both errors missing, so no partial means reach the caller.
  if (result.step_status != 0) {
    errors.mae = errors.mape = MissingValue();
    return errors;
  }
  errors.mae = result.mae;
  errors.mape = result.mape;
  return errors;
}

}  // namespace kestrel
