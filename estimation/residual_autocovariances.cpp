/*
 * Turns the coefficients of a finished fit into serial correlation diagnostics in a single walk
 * over its rows. ResidualPassAfterOls gathers what the walk needs from the fit, and
 * ComputeResidualAutocovariances then forms one residual per complete row and feeds it to the lag
 * sums, the Durbin-Watson sums and the auxiliary cross products. Only after the last row are the
 * statistics formed: DurbinH is tried first, and DurbinT sweeps the auxiliary matrix when h comes
 * back missing. The buffers in ResidualPassWork carry state from row to row, so the order of
 * updates inside the loop matters.
 */
#include "estimation/residual_autocovariances.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "estimation/sweep_cross_products.h"
#include "kernels/packed_storage.h"
#include "kernels/row_nonzeros.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// A sum at or below this counts as zero; DurbinT holds its squared standard error to the same
// bound before dividing by its root.
constexpr double kSmallResidualSum = machine::kUnitRoundoffTimes1e5Decimal;
constexpr double kSmallLagdepProduct = machine::kEpsilonTimes512Decimal;

using sizes::Count;

// Durbin's h from the first-order residual correlation, when 1/n exceeds
// the variance of the lagged dependent variable's coefficient.
double DurbinH(const ResidualPassInput& input, int n, double sum_squares, double sum_consecutive) {
  // The tests are written as negated comparisons so that a NaN also ends in the missing value.
  if (!(sum_squares > kSmallResidualSum) || !input.lagdep_found) return MissingValue();
  if (input.lagdep_column >= static_cast<int>(input.coefficients.size())) return MissingValue();
  if (!(input.lagdep_cross_product * input.lagdep_inverse > kSmallLagdepProduct)) return MissingValue();
  if (input.error_df <= 0) return MissingValue();
  // With n = 100 and a coefficient variance of 0.0075, q is 0.0025 and the factor 20, so a
  // correlation of 0.1 gives h = 2.
  const double q = 1.0 / n - input.lagdep_inverse * input.mse;
  if (!(q > 0.0)) return MissingValue();
  return std::sqrt(1.0 / q) * (sum_consecutive / sum_squares);
}

// Durbin's t: the t statistic of the lagged residual in the regression of
// e_t on the design columns and e_{t-1}.
double DurbinT(const OlsModel& model, ResidualPassWork& pass, OlsWork& work, int complete_rows,
               ResidualAutocovariances& out) {
  const int e = model.design_columns;
  // The first complete row has no predecessor, hence the final - 1. With 20 complete rows and e =
  // 4, 19 observations less 3 regressors and the lagged residual leave 15; without an intercept,
  // 16.
  const int df = complete_rows - e + (model.no_intercept ? 1 : 0) - 1;
  if (df <= 0) {
    model.AddFinding(messages::kDurbinTooFewDf);
    out.too_few_df_for_t = true;
    return MissingValue();
  }
  const double tolerance = std::max(model.singular, kSmallestSingularTolerance);
  // The sweep works in place, so pass.auxiliary no longer holds cross products afterwards.
  NoteSweepOverflow(model.findings, SweepCrossProducts(pass.auxiliary, e, e + 1, pass.auxiliary_status,
                                                       tolerance, work.sweep));
  const int m = e - 1;
  // After the sweep the last diagonal is the residual sum of squares and element (m, m) the
  // inverse diagonal of the lagged residual, so g is its coefficient's squared standard error. A
  // sum of 30, an inverse of 0.005 and 15 df give g = 0.01; a coefficient of 0.3 then gives t = 3.
  const double g = pass.auxiliary[Count(PackedIndex(m + 1, m + 1))] *
                   pass.auxiliary[Count(PackedIndex(m, m))] / df;
  if (!(g > kSmallResidualSum)) return MissingValue();
  return pass.auxiliary[Count(PackedIndex(m + 1, m))] / std::sqrt(g);
}

}  // namespace

ResidualPassInput ResidualPassAfterOls(const OlsModel& model, const OlsFit& fit) {
  ResidualPassInput input;
  input.coefficients = fit.parameters;
  input.leading_rows = fit.leading_rows;
  input.row_count = fit.span;
  input.durbin_watson_order = fit.durbin_watson_order;
  input.sse = fit.sse;
  const std::string& name = model.lagdep_name;
  input.want_durbin = model.lagged_dependent || name.find_first_not_of(' ') != std::string::npos;
  input.center_mean = fit.response_mean;
  input.lagdep_column = fit.lagdep_column;
  // Column e - 1 is the response, so a position there or beyond means no regressor matched. The
  // two diagonals then stay 0 and DurbinH gives the missing value.
  input.lagdep_found = fit.lagdep_column < model.design_columns - 1;
  if (input.lagdep_found) {
    const int j = fit.lagdep_column;
    input.lagdep_cross_product = fit.raw_ss[Count(j)];
    input.lagdep_inverse = fit.swept[Count(PackedIndex(j, j))];
  }
  input.mse = fit.mse;
  input.error_df = fit.error_df;
  return input;
}

namespace {

// Places in a ring of `size` values without a division per row: the place
// after `place`, and the place `back` steps before it (0 <= back < size).
int NextRingPlace(int place, int size) { return place + 1 == size ? 0 : place + 1; }
// In a ring of 4, three steps back from place 1 is 1 - 3 + 4 = 2.
int RingPlaceBack(int place, int back, int size) {
  return place >= back ? place - back : place - back + size;
}

}  // namespace

void ComputeResidualAutocovariances(const OlsModel& model, const ResidualPassInput& input,
                                    ModelRowSource& rows, OlsWork& work, ResidualPassWork& pass,
                                    ResidualAutocovariances& out) {
  const int e = model.design_columns;
  // Lags 0 to the largest need one slot each: a largest lag of 2 keeps three residuals.
  const int ring = model.largest_ar_lag + 1;
  const int dw_order = std::max(1, input.durbin_watson_order);
  KESTREL_ASSERT(e >= 2 && model.largest_ar_lag >= 0);
  KESTREL_ASSERT(input.coefficients.size() >= Count(e - 1));
  work.SizeRows(model);
  out = ResidualAutocovariances{};
  out.durbin_statistic = MissingValue();
  out.lagged_products.assign(Count(ring), 0.0);
  pass.lag_ring.assign(Count(ring), 0.0);
  pass.dw_ring.assign(Count(dw_order), 0.0);
  std::vector<double> dw_sums(Count(dw_order), 0.0);
  if (input.want_durbin) {
    pass.auxiliary.assign(PackedSize(e + 1), 0.0);
    pass.auxiliary_row.assign(Count(e + 1), 0.0);
    pass.auxiliary_status.assign(Count(e + 1), '0');
  }
  const double center_mean = model.center ? input.center_mean : 0.0;
  // Lag values left by an earlier pass would otherwise enter the first rows of this one.
  if (model.PdlMode()) ResetPdlLagBuffers(*model.pdl);

  rows.Rewind();
  for (int skipped = 0; skipped < input.leading_rows; ++skipped) {
    if (!rows.Next(work.raw_row)) break;
  }
  const int n = input.row_count;
  // The pass still runs after this finding. With 3 rows and a largest lag of 5, the sums for lags
  // 3 to 5 stay 0.
  if (n <= model.largest_ar_lag) {
    model.AddFinding(messages::kFewRowsForLags, model.largest_ar_lag, n);
    out.few_rows_for_lags = true;
  }
  // Both callers pass the span of a fit with at least one usable row.
  KESTREL_ASSERT(n > 0);
  if (n <= 0) {
    out.durbin_watson.assign(Count(dw_order), MissingValue());
    return;
  }

  int complete = 0;
  int lag_position = 0;
  int dw_position = 0;
  double sum_squares = 0.0;
  double sum_consecutive = 0.0;
  double previous = 0.0;
  const DesignRowFit fit_row(input.coefficients.first(Count(e - 1)));
  for (int r = 0; r < n; ++r) {
    // Read where the source holds it (see NextRowWithIntercept).
    std::span<const double> raw;
    if (!NextRowWithIntercept(rows, work.raw_row, raw)) break;
    std::span<const double> row;
    if (model.PdlMode()) {
      ExpandPdlRow(*model.pdl, raw, model.raw_columns, work.design_row);
      row = std::span<const double>(work.design_row).first(Count(e));
    } else {
      row = raw.first(Count(e));
    }
    // The missing test and x'b in one look at the row (see DesignRowFit).
    const FittedRow fitted = fit_row(row);
    // Only the lag ring advances here; previous and the Durbin-Watson ring skip the gap. For
    // residuals 2, missing, 3 the lag 1 product gains 0 and the lag 2 product 6, while the
    // first-order Durbin-Watson sum gains (3 - 2)^2 = 1.
    if (fitted.missing) {
      // The row keeps its place in the lag structure as a zero residual.
      pass.lag_ring[Count(lag_position)] = 0.0;
      lag_position = NextRingPlace(lag_position, ring);
      continue;
    }
    const double e_t = (row[Count(e - 1)] - center_mean) - fitted.fitted;
    ++complete;
    sum_squares += e_t * e_t;
    if (complete > 1 && input.want_durbin) {
      std::copy_n(row.begin(), e - 1, pass.auxiliary_row.begin());
      pass.auxiliary_row[Count(e - 1)] = previous;
      pass.auxiliary_row[Count(e)] = e_t;
      PackedRankOneUpdate(pass.auxiliary_row, 1.0, pass.auxiliary);
      sum_consecutive += previous * e_t;
    }
    if (complete > 1) {
      // Limits the orders to residuals already seen, so the ring's initial zeros are not taken for
      // residuals.
      const int reach = std::min(complete - 1, dw_order);
      for (int d = 1; d <= reach; ++d) {
        // At d = dw_order the place found is dw_position itself, which still holds the oldest
        // residual because it is overwritten only after this loop.
        const double back = pass.dw_ring[Count(RingPlaceBack(dw_position, d, dw_order))];
        dw_sums[Count(d - 1)] += (e_t - back) * (e_t - back);
      }
    }
    pass.dw_ring[Count(dw_position)] = e_t;
    dw_position = NextRingPlace(dw_position, dw_order);
    // Stored before the products are summed, so that k = 0 reads e_t itself and adds its square.
    pass.lag_ring[Count(lag_position)] = e_t;
    for (int k = 0; k < ring; ++k) {
      out.lagged_products[Count(k)] += e_t * pass.lag_ring[Count(RingPlaceBack(lag_position, k, ring))];
    }
    lag_position = NextRingPlace(lag_position, ring);
    previous = e_t;
  }
  out.complete_rows = complete;

  if (input.want_durbin) {
    out.durbin_statistic = DurbinH(input, n, sum_squares, sum_consecutive);
    if (IsMissingValue(out.durbin_statistic)) {
      out.durbin_is_t = true;
      out.durbin_statistic = DurbinT(model, pass, work, complete, out);
    }
  }
  out.durbin_watson.assign(Count(dw_order), MissingValue());
  // The divisor is the fit's own sum of squares, not the one summed here. A ratio outside [0, 4)
  // leaves its order missing.
  if (input.sse > 0.0) {
    for (int d = 0; d < dw_order; ++d) {
      const double value = dw_sums[Count(d)] / input.sse;
      if (value >= 0.0 && value < 4.0) out.durbin_watson[Count(d)] = value;
    }
  }
}

}  // namespace kestrel
