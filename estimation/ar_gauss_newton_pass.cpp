#include "estimation/ar_gauss_newton_pass.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "estimation/ar_transformed_pass.h"
#include "interface/completion_code.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

using sizes::Count;

// A percentage error is formed only where the response is not negligibly
// small against the error.
constexpr double kPercentageGuard = machine::kRootLargest;
// The largest diagonal cross product a row may leave, as in the
// least-squares pass: every other cross product is bounded by the diagonal
// (Cauchy-Schwarz), so none can overflow while the diagonal stays below it.
constexpr double kLargestCrossProduct = 0x1p1022;

// False when adding the row to the cross products would take a diagonal
// entry past kLargestCrossProduct: data in units near 1e150 reach that in
// the whitened rows and their lagged residuals even where the least-squares
// pass had room.
bool RowLeavesRoom(std::span<const double> r, std::span<const double> matrix) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double square = r[i] * r[i];
    const double diagonal = matrix[Count(PackedIndex(static_cast<int>(i), static_cast<int>(i)))];
    if (square > kLargestCrossProduct - diagonal) return false;
  }
  return true;
}

// Reads the next usable design row into work.design_row (E values, the
// response last, centred when asked); false after the last row.
bool NextDesignRow(const OlsModel& model, const GaussNewtonPassInput& input, ModelRowSource& rows,
                   OlsWork& work) {
  if (!rows.Next(work.raw_row)) return false;
  work.raw_row[0] = 1.0;
  const int e = model.design_columns;
  if (model.PdlMode()) {
    ExpandPdlRow(*model.pdl, work.raw_row, model.raw_columns, work.design_row);
  } else {
    std::copy_n(work.raw_row.begin(), e, work.design_row.begin());
  }
  double& response = work.design_row[Count(e - 1)];
  if (model.center && !IsMissingValue(response)) response -= input.center_mean;
  return true;
}

void PositionRows(const OlsModel& model, const GaussNewtonPassInput& input, ModelRowSource& rows,
                  OlsWork& work) {
  if (model.PdlMode()) ResetPdlLagBuffers(*model.pdl);
  if (work.raw_row.size() < Count(model.RawRowLength()))
    work.raw_row.assign(Count(model.RawRowLength()), 0.0);
  if (work.design_row.size() < Count(model.design_columns))
    work.design_row.assign(Count(model.design_columns), 0.0);
  rows.Rewind();
  for (int skipped = 0; skipped < input.leading_rows; ++skipped) {
    if (!rows.Next(work.raw_row)) break;
  }
}

// Folds the gradient of the log-determinant term into the AR columns: the
// pass then minimises sum (s k_t)^2 with s = det^(1/2n), whose derivative
// with respect to phi_l is s (dk_t/dphi_l + k_t (1/2n) d ln det / d phi_l).
// With g_l = -(1/2n) d ln det / d phi_l the AR column z_l becomes
// z_l + g_l k; the cross products follow from that.
void AdjustForDeterminant(std::span<double> a, int e, int m, std::span<const double> g) {
  const int c = e + m;
  auto at = [&a](int i, int j) -> double& { return a[Count(PackedIndex(std::max(i, j), std::min(i, j)))]; };
  const double p = at(c - 1, c - 1);
  for (int k = 0; k < m; ++k) {
    for (int l = 0; l <= k; ++l) {
      const int row = e - 1 + k, column = e - 1 + l;
      const double gk = g[Count(k)], gl = g[Count(l)];
      at(row, column) += gl * at(row, c - 1) + gk * (at(column, c - 1) + p * gl);
    }
  }
  for (int l = 0; l < m; ++l) {
    for (int j = 0; j < e - 1; ++j) at(e - 1 + l, j) += g[Count(l)] * at(j, c - 1);
  }
  for (int l = 0; l < m; ++l) at(c - 1, e - 1 + l) += g[Count(l)] * p;
}

// One attempt at the given parameters; false when the pass failed.
bool RunPass(const OlsModel& model, const GaussNewtonPassInput& input, std::span<double> parameters,
             ArRowTransform& ar, ModelRowSource& rows, OlsWork& work, GaussNewtonPassWork& pass,
             GaussNewtonPassResult& out) {
  const int e = model.design_columns;
  const int m = ar.lag_count();
  const int order = e + m;
  std::span<double> ar_part = parameters.subspan(Count(e - 1), Count(m));
  out.matrix.assign(PackedSize(order), 0.0);
  ar.SetCoefficients(ar_part);
  if (ar.Start() != 0) {
    // The AR polynomial left the stationary region: start again from white
    // noise errors rather than give up.
    model.AddFinding(messages::kArNotStationary);
    model.AddFinding(messages::kArCoefficientsReset);
    out.coefficients_reset = true;
    std::fill(ar_part.begin(), ar_part.end(), 0.0);
    ar.SetCoefficients(ar_part);
    ar.Start();
  }
  pass.input_row.assign(Count(e), 0.0);
  pass.output_row.assign(Count(order + 1), 0.0);
  PositionRows(model, input, rows, work);
  const int first_kept = model.no_intercept ? 1 : 0;
  out.score_rows.clear();
  out.score_row_count = 0;
  out.score_row_width = order - first_kept;

  const std::span<const double> b = parameters.first(Count(e - 1));
  const std::span<double> row(work.design_row.data(), Count(e));
  const std::span<double> r = std::span<double>(pass.output_row).subspan(1, Count(order));
  double intercept_response = 0.0, sst = 0.0, abs_sum = 0.0, pct_sum = 0.0;
  int abs_count = 0, pct_count = 0;
  for (int t = 0; t < input.row_count; ++t) {
    if (!NextDesignRow(model, input, rows, work)) break;
    if (AnyMissingValue(row) != 0) {
      ar.SkipMissingRow();
      continue;
    }
    const double response = row[Count(e - 1)];
    const double residual = response - DotProduct(row.first(Count(e - 1)), b);
    const double f = ar.PredictionVariance();
    if (!(f >= kSmallestPredictionVariance && f <= kLargestPredictionVariance)) {
      model.AddFinding(messages::kArNotStationary);
      out.prediction_variance_out_of_range = true;
      out.sse = MissingValue();
      out.step_status = kArFitFailed;
      return false;
    }
    pass.input_row[0] = residual;
    std::copy_n(row.begin(), e - 1, pass.input_row.begin() + 1);
    ar.TransformRow(pass.input_row, std::span<double>(pass.output_row).first(Count(order)));
    const double k = pass.output_row[0];
    const double transformed_response = DotProduct(r.first(Count(e - 1)), b) + k;
    intercept_response += r[0] * transformed_response;
    sst += transformed_response * transformed_response;
    r[Count(order - 1)] = k;
    ++abs_count;
    abs_sum += std::fabs(k);
    if (kPercentageGuard * std::fabs(response) > std::fabs(k)) {
      ++pct_count;
      pct_sum += std::fabs(k) / std::fabs(response);
    }
    if (!RowLeavesRoom(r, out.matrix)) {
      model.AddFinding(messages::kOverflow);
      out.sse = MissingValue();
      out.step_status = nuv::completion::kFailed;
      return false;
    }
    PackedRankOneUpdate(r, 1.0, out.matrix);
    if (input.keep_score_rows) {
      out.score_rows.insert(out.score_rows.end(), r.begin() + first_kept, r.end());
      ++out.score_row_count;
    }
  }

  out.mape = pct_count > 0 ? 100.0 * pct_sum / pct_count : MissingValue();
  out.mae = abs_count > 0 ? abs_sum / abs_count : MissingValue();
  if (model.no_intercept) out.matrix[0] = 0.0;
  const double last = out.matrix[Count(PackedIndex(order - 1, order - 1))];
  out.objective = IsMissingValue(last) ? 0.0 : std::max(0.0, last);
  out.sse = out.objective;
  out.sst = sst;
  out.log_determinant = ar.LogDeterminant();
  if (!model.no_intercept) {
    const double a00 = out.matrix[0];
    out.sst = a00 > 0.0 ? sst - intercept_response * intercept_response / a00 : MissingValue();
  }
  if (input.likelihood && input.observations > 0) {
    const double n = input.observations;
    std::vector<double> g(ar.LogDeterminantDerivatives().begin(), ar.LogDeterminantDerivatives().end());
    for (double& value : g) value *= -1.0 / (2.0 * n);
    AdjustForDeterminant(out.matrix, e, m, g);
    out.objective = std::exp(out.log_determinant / n) / n * out.objective;
  }
  return true;
}

}  // namespace

void AccumulateGaussNewtonData(const OlsModel& model, const GaussNewtonPassInput& input,
                               std::span<double> parameters, std::span<const double> old_parameters,
                               double previous_objective, ArRowTransform& ar, ModelRowSource& rows,
                               OlsWork& work, GaussNewtonPassWork& pass, GaussNewtonPassResult& out) {
  // Regressors, then one AR parameter per lag of the transform.
  KESTREL_ASSERT(parameters.size() == Count(model.design_columns - 1 + ar.lag_count()));
  KESTREL_ASSERT(old_parameters.size() == parameters.size());
  out.step_status = 0;
  out.coefficients_reset = false;
  out.prediction_variance_out_of_range = false;
  out.halvings = 0;
  out.step_refused = false;
  for (;;) {
    if (!RunPass(model, input, parameters, ar, rows, work, pass, out)) return;
    if (!(out.objective > previous_objective)) return;
    if (out.halvings >= kMostObjectiveHalvings) break;
    // The step made the fit worse: try half of it.
    ++out.halvings;
    for (std::size_t j = 0; j < parameters.size(); ++j)
      parameters[j] = (parameters[j] + old_parameters[j]) * 0.5;
  }
  // Even a thousandth of the step leaves the objective higher. A rise
  // within the rounding of the sums is no rise (near the minimum the
  // objective only wobbles); a larger one means the step is no descent
  // step, and taking it would end the fit at a worse point than one it has.
  // The previous point stays: the pass is made again there so that its
  // cross products, not those of the refused point, carry on.
  if (out.objective <= previous_objective + kObjectiveRoundingUlps * DBL_EPSILON * previous_objective) return;
  std::copy(old_parameters.begin(), old_parameters.end(), parameters.begin());
  out.step_refused = true;
  RunPass(model, input, parameters, ar, rows, work, pass, out);
}

void FinishGaussNewtonFit(const OlsModel& model, const GaussNewtonPassInput& input,
                          std::span<const double> parameters, std::span<const int> lags, ModelRowSource& rows,
                          OlsWork& work, GaussNewtonPassWork& pass, GaussNewtonPassResult& out) {
  const int e = model.design_columns;
  const int m = static_cast<int>(lags.size());
  const int dw_order = std::max(1, input.durbin_watson_order);
  const int window = std::max(lags.empty() ? 0 : lags.back(), dw_order) + 1;
  pass.residual_ring.assign(Count(window), 0.0);
  pass.innovation_ring.assign(Count(window), 0.0);
  pass.dw_sums.assign(Count(dw_order), 0.0);
  PositionRows(model, input, rows, work);
  const std::span<const double> b = parameters.first(Count(e - 1));
  const std::span<const double> phi = parameters.subspan(Count(e - 1), Count(m));
  const std::span<const double> row(work.design_row.data(), Count(e));
  double u_squares = 0.0;
  // `position` walks the complete rows (the Durbin-Watson differences join
  // them); `lag_position` walks every row, so that lag l reaches l periods
  // back and a missing row leaves its term out of the innovation.
  int complete = 0, position = 0, lag_position = 0;
  for (int t = 0; t < input.row_count; ++t) {
    if (!NextDesignRow(model, input, rows, work)) break;
    if (AnyMissingValue(row) != 0) {
      pass.residual_ring[Count(lag_position)] = 0.0;
      lag_position = (lag_position + 1) % window;
      continue;
    }
    const double residual = row[Count(e - 1)] - DotProduct(row.first(Count(e - 1)), b);
    double u = residual;
    for (int j = 0; j < m; ++j) {
      u += phi[Count(j)] * pass.residual_ring[Count((lag_position - lags[Count(j)] + 2 * window) % window)];
    }
    const int reach = std::min(complete, dw_order);
    for (int d = 1; d <= reach; ++d) {
      const double earlier = pass.innovation_ring[Count((position - d + 2 * window) % window)];
      pass.dw_sums[Count(d - 1)] += (u - earlier) * (u - earlier);
    }
    pass.residual_ring[Count(lag_position)] = residual;
    lag_position = (lag_position + 1) % window;
    pass.innovation_ring[Count(position)] = u;
    position = (position + 1) % window;
    ++complete;
    u_squares += u * u;
  }
  out.durbin_watson.assign(Count(dw_order), MissingValue());
  if (u_squares > 0.0) {
    for (int d = 0; d < dw_order; ++d) {
      const double dw = pass.dw_sums[Count(d)] / u_squares;
      out.durbin_watson[Count(d)] = (dw < 0.0 || dw >= 4.0) ? MissingValue() : dw;
    }
  }
}

}  // namespace kestrel
