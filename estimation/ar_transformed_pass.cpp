#include "estimation/ar_transformed_pass.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

using sizes::Count;

// A percentage error is formed only where the response is not negligibly
// small against the error.
constexpr double kPercentageGuard = machine::kRootLargest;

}  // namespace

void AccumulateTransformedData(const OlsModel& model, const TransformedPassInput& input, ArRowTransform& ar,
                               bool final_pass, ModelRowSource& rows, OlsWork& work,
                               TransformedPassWork& pass, TransformedPassResult& out) {
  KESTREL_ASSERT(model.design_columns >= 2 && input.coefficients.size() >= Count(model.design_columns - 1));
  const int e = model.design_columns;
  out.step_status = 0;
  out.non_stationary = false;
  out.prediction_variance_out_of_range = false;
  const int lag_count = ar.lag_count();
  const int largest = ar.largest_lag();
  const int dw_order = std::max(1, input.durbin_watson_order);
  const int window = std::max(largest, dw_order);

  if (!final_pass) {
    out.matrix.assign(PackedSize(e), 0.0);
    if (ar.Start() != 0) {
      // Sound behaviour: the pass fails; the caller must not go on with a
      // zeroed matrix as if it were a fit.
      out.non_stationary = true;
      out.objective = MissingValue();
      out.step_status = kArFitFailed;
      return;
    }
  } else {
    pass.residual_filter.Configure(ar.lags(), ar.coefficients(), 1);
    // The score rows need the whole row whitened, which the full-width
    // filter does alongside the residual's.
    if (pass.residual_filter.Start() != 0 || (input.keep_score_rows && ar.Start() != 0)) {
      out.non_stationary = true;
      out.step_status = kArFitFailed;
      return;
    }
  }
  const int noint = model.DropsIntercept() ? 1 : 0;
  out.score_rows.clear();
  out.score_row_count = 0;
  out.score_row_width = e - noint;
  const bool keep_scores = final_pass && input.keep_score_rows;
  if (keep_scores) out.score_rows.reserve(Count(input.row_count) * Count(e - noint));
  pass.transformed.assign(Count(e), 0.0);
  pass.residual_ring.assign(Count(window + 1), 0.0);
  pass.innovation_ring.assign(Count(window + 1), 0.0);
  pass.dw_sums.assign(Count(dw_order), 0.0);
  if (model.PdlMode()) ResetPdlLagBuffers(*model.pdl);
  if (work.raw_row.size() < Count(model.RawRowLength()))
    work.raw_row.assign(Count(model.RawRowLength()), 0.0);
  if (work.design_row.size() < Count(e)) work.design_row.assign(Count(e), 0.0);

  rows.Rewind();
  for (int skipped = 0; skipped < input.leading_rows; ++skipped) {
    if (!rows.Next(work.raw_row)) break;
  }
  double abs_sum = 0.0, pct_sum = 0.0, u_squares = 0.0;
  // `position` walks the complete rows (the Durbin-Watson differences join
  // them); `lag_position` walks every row, so that lag l reaches l periods back.
  int abs_count = 0, pct_count = 0, complete = 0, position = 0, lag_position = 0;
  std::span<double> row(work.design_row.data(), Count(e));
  for (int r = 0; r < input.row_count; ++r) {
    if (!rows.Next(work.raw_row)) break;
    work.raw_row[0] = 1.0;
    if (model.PdlMode()) {
      ExpandPdlRow(*model.pdl, work.raw_row, model.raw_columns, work.design_row);
    } else {
      std::copy_n(work.raw_row.begin(), e, work.design_row.begin());
    }
    double& response = row[Count(e - 1)];
    if (model.center && !IsMissingValue(response)) response -= input.center_mean;
    if (AnyMissingValue(row) != 0) {
      if (final_pass) {
        pass.residual_filter.SkipMissingRow();
        if (keep_scores) ar.SkipMissingRow();
        // The row keeps its place in time: a later row whose lag reaches it
        // has no residual there, and its innovation leaves that term out.
        pass.residual_ring[Count(lag_position)] = 0.0;
        lag_position = (lag_position + 1) % (window + 1);
      } else {
        ar.SkipMissingRow();
      }
      continue;
    }
    const double residual = response -
                            DotProduct(row.first(Count(e - 1)), input.coefficients.first(Count(e - 1)));
    if (!final_pass) {
      const double f = ar.PredictionVariance();
      if (!(f >= kSmallestPredictionVariance && f <= kLargestPredictionVariance)) {
        out.prediction_variance_out_of_range = true;
        out.objective = MissingValue();
        out.step_status = kArFitFailed;
        return;
      }
      ar.TransformRow(row, pass.transformed);
      PackedRankOneUpdate(pass.transformed, 1.0, out.matrix);
      continue;
    }
    // Final pass: the whitened residual for MAE and MAPE, the innovation
    // from the plain filter for the Durbin-Watson statistics.
    double whitened = 0.0;
    pass.residual_filter.TransformRow(std::span<const double>(&residual, 1), std::span<double>(&whitened, 1));
    if (keep_scores) {
      ar.TransformRow(row, pass.transformed);
      out.score_rows.insert(out.score_rows.end(), pass.transformed.begin() + noint,
                            pass.transformed.begin() + (e - 1));
      out.score_rows.push_back(whitened);
      ++out.score_row_count;
    }
    double u = residual;
    for (int j = 0; j < lag_count; ++j) {
      const int back = (lag_position - ar.lags()[Count(j)] + 2 * (window + 1)) % (window + 1);
      u += ar.coefficients()[Count(j)] * pass.residual_ring[Count(back)];
    }
    ++abs_count;
    abs_sum += std::fabs(whitened);
    if (kPercentageGuard * std::fabs(response) > std::fabs(whitened)) {
      ++pct_count;
      pct_sum += std::fabs(whitened) / std::fabs(response);
    }
    const int reach = std::min(complete, dw_order);
    for (int d = 1; d <= reach; ++d) {
      const double earlier = pass.innovation_ring[Count((position - d + 2 * (window + 1)) % (window + 1))];
      pass.dw_sums[Count(d - 1)] += (u - earlier) * (u - earlier);
    }
    pass.residual_ring[Count(lag_position)] = residual;
    lag_position = (lag_position + 1) % (window + 1);
    pass.innovation_ring[Count(position)] = u;
    position = (position + 1) % (window + 1);
    ++complete;
    u_squares += u * u;
  }

  if (!final_pass) {
    const int c = e;  // order of the regression block with the response
    if (model.no_intercept) out.matrix[0] = 0.0;
    const double last = out.matrix[Count(PackedIndex(c - 1, c - 1))];
    out.objective = IsMissingValue(last) ? 0.0 : std::max(0.0, last);
    const double a00 = out.matrix[0];
    const double a0y = out.matrix[Count(PackedIndex(0, c - 1))];
    out.sst = a00 > 0.0 ? out.objective - a0y * a0y / a00 : out.objective;
    out.log_determinant = ar.LogDeterminant();
    return;
  }
  out.mape = pct_count > 0 ? 100.0 * pct_sum / pct_count : MissingValue();
  out.mae = abs_count > 0 ? abs_sum / abs_count : MissingValue();
  out.durbin_watson.assign(Count(dw_order), MissingValue());
  if (u_squares > 0.0) {
    for (int d = 0; d < dw_order; ++d) {
      const double dw = pass.dw_sums[Count(d)] / u_squares;
      out.durbin_watson[Count(d)] = (dw < 0.0 || dw >= 4.0) ? MissingValue() : dw;
    }
  }
  out.log_determinant = pass.residual_filter.LogDeterminant();
}

}  // namespace kestrel
