#include "estimation/ols_pass.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <utility>

#include "estimation/ols_score_rows.h"
#include "kernels/huge_pages.h"
#include "kernels/inverse_workspace.h"
#include "kernels/packed_storage.h"
#include "kernels/row_nonzeros.h"
#include "kernels/sweep_step.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "tables/fit_statistics.h"

namespace kestrel {

namespace {

// Bounds of the accumulation: a row value below 2^511 squares below 2^1022,
// and no cross product may pass 2^1022 (a quarter of the largest double),
// which leaves room for the sums the fit statistics form from them.
constexpr double kLargestRowMagnitude = 0x1p511;
constexpr double kLargestCrossProduct = 0x1p1022;
// A sum of squares below this has left the normal range of doubles.
constexpr double kSmallestNormal = machine::kSmallestNormal;
constexpr std::uint8_t kDurbinWatsonReducedFlag = 99;

// Relative size below which a corrected sum of squares is rounding noise.
constexpr double kCorrectedNoise = machine::kUnitRoundoffTimes1e3Decimal;
// A residual sum below this times the uncorrected sum of squares is an
// exact fit.
constexpr double kExactFitRelative = machine::kUnitRoundoffDecimal;
// |u| < this x |y| holds exactly when y is not 0 (for finite u).
constexpr double kNonzeroResponseRatio = machine::kRootLargest;

using sizes::Count;

double& Element(std::vector<double>& packed, int i, int j) { return packed[Count(PackedIndex(i, j))]; }

// The design row of a raw row: its PDL expansion, or the raw row itself
// where it lies.
std::span<const double> DesignRow(const OlsModel& model, std::span<const double> raw, OlsWork& work) {
  if (model.PdlMode()) {
    ExpandPdlRow(*model.pdl, raw, model.raw_columns, work.design_row);
    return std::span<const double>(work.design_row).first(Count(model.design_columns));
  }
  return raw.first(Count(model.design_columns));
}

// Usable rows are added to the cross products this many at a time.
constexpr std::size_t kRowBlockRows = 16;
// The squares of the rows added since the diagonal was last read, summed in
// doubles, bound what those rows added to any diagonal element; their
// rounding and that of the diagonal's own sums (a relative 2^-53 an
// addition, at most 2^-22 for the 2^31 rows a pass can count) stay far
// inside this relative margin.
constexpr double kPendingBoundMargin = 1.0 + 0x1p-20;
// A row with at most one nonzero value in this many is added at its nonzero
// pairs alone (CLASS rows, one nonzero per effect among the level columns);
// denser rows wait in a block for the vector update over every pair. Both
// give every element the same additions in row order.
constexpr std::size_t kListedDensityDivisor = 4;
// Rows narrower than this (plain models) have no runs of zeros worth
// passing over: they take the plain scan and always wait in the block.
constexpr int kListedRowsLeastOrder = 16;

// What pass 1 needs to know of a row before adding it (see RowNonzeros):
// wide rows list their nonzero values in `positions`; narrow ones take
// ScanMagnitudes and say there are more nonzero values than fit.
RowNonzeros LookAtRow(std::span<const double> row, std::span<std::uint32_t> positions) {
  if (positions.empty()) {
    const MagnitudeScan scan = ScanMagnitudes(row);
    return RowNonzeros{scan.peak, scan.missing, false, 1};
  }
  return ListRowNonzeros(row, positions);
}

// The rows of pass 1 on their way to the packed matrix. Dense rows wait in
// a block, added when it is full, when a listed row comes (so that every
// element takes its rows in order), when the overflow test needs the exact
// diagonal, and at the end. Rows of few nonzero values are added at once.
class PendingRows {
 public:
  PendingRows(std::vector<double>& storage, int order, std::span<double> packed)
      : order_(Count(order)), packed_(packed), storage_(storage) {
    storage_.assign(order_ * kRowBlockRows, 0.0);
  }

  // Keeps a usable row; `peak` is its largest magnitude.
  void Add(std::span<const double> row, double peak) {
    std::copy(row.begin(), row.end(), storage_.begin() + static_cast<std::ptrdiff_t>(count_ * order_));
    squares_ += peak * peak;
    if (++count_ == kRowBlockRows) AddWaiting();
  }

  // Adds a usable row of finite values at once, at the pairs of its nonzero
  // values (`positions`, every one of them, ascending).
  void AddListed(std::span<const double> row, std::span<const std::uint32_t> positions, double peak) {
    AddWaiting();
    PackedRankListedUpdate(row, positions, packed_);
    squares_ += peak * peak;
  }

  // A bound on how much the rows added since the last DiagonalRead (waiting
  // or not) add to any diagonal element.
  double SquaresSinceDiagonalRead() const { return squares_; }
  // The caller has read the diagonal with every row added.
  void DiagonalRead() { squares_ = 0.0; }

  // Adds the rows waiting in the block.
  void AddWaiting() {
    if (count_ == 0) return;
    PackedRankRowsUpdate(storage_, order_, count_, packed_);
    count_ = 0;
  }

 private:
  std::size_t order_;
  std::span<double> packed_;
  std::vector<double>& storage_;
  std::size_t count_ = 0;
  double squares_ = 0.0;
};

double LargestDiagonal(const std::vector<double>& packed, int order) {
  double largest = 0.0;
  for (int i = 0; i < order; ++i) largest = std::max(largest, packed[Count(PackedIndex(i, i))]);
  return largest;
}

// Pass 1: cross products, usable-row counts by lag, leading unusable rows.
// Returns false when the accumulation overflowed.
bool AccumulateCrossProducts(const OlsModel& model, ModelRowSource& rows, OlsWork& work, OlsFit& fit) {
  const int order = model.design_columns;
  const int ring = model.largest_ar_lag + 1;
  std::fill(work.matrix.begin(), work.matrix.end(), 0.0);
  std::fill(work.usable_ring.begin(), work.usable_ring.end(), 0);
  work.column_seen.assign(Count(order), 0);
  fit.lag_pair_counts.assign(Count(ring), 0);
  if (model.PdlMode()) ResetPdlLagBuffers(*model.pdl);
  rows.Rewind();
  std::span<double> leading(work.matrix.data(), PackedSize(order));
  PendingRows pending(work.row_block, order, leading);
  int leading_count = 0;
  int read = 0;
  // The largest diagonal element of the matrix as it stood when last read.
  double largest_diagonal = 0.0;
  // Where the nonzero values of a row of few of them lie.
  work.row_nonzeros.assign(order >= kListedRowsLeastOrder ? Count(order) / kListedDensityDivisor : 0, 0);
  const std::span<std::uint32_t> positions(work.row_nonzeros);
  // The place of the current row in the ring of usable flags (read % ring).
  int position = 0;
  // Columns with no nonzero value yet: once there is none, the rows need not
  // be looked at for it.
  int unseen_columns = order;
  // Each row is read where the source holds it (see NextHeld).
  std::span<const double> raw;
  while (rows.NextHeld(work.raw_row, raw)) {
    std::span<const double> row = DesignRow(model, raw, work);
    // The row's products are at most peak^2 and every element of a
    // cross-product matrix at most its largest diagonal: the update is taken
    // only when their sum stays well inside the range of doubles. Anything
    // short of that the sweep handles in any units.
    // What the row's values say before it is added: its largest magnitude
    // (missing values do not count), whether it holds a missing value, and
    // where its nonzero values lie.
    const RowNonzeros scan = LookAtRow(row, positions);
    // A row holding a missing value is not added, so its other values cannot
    // overflow anything: a row left out for a huge value (its response made
    // missing) must not end the fit it was left out of.
    const double room = scan.missing ? kLargestCrossProduct : kLargestCrossProduct - scan.peak * scan.peak;
    // The rows added since the diagonal was read can only have raised it by
    // their squares: while that bound leaves room the test below cannot
    // fail; otherwise the waiting rows are added and the test reads the
    // exact diagonal, as it would after a row-by-row update.
    if ((largest_diagonal + pending.SquaresSinceDiagonalRead()) * kPendingBoundMargin > room) {
      pending.AddWaiting();
      largest_diagonal = LargestDiagonal(work.matrix, order);
      pending.DiagonalRead();
    }
    if ((!scan.missing && scan.peak >= kLargestRowMagnitude) || largest_diagonal > room) {
      fit.sse = MissingValue();
      fit.error_df = 0;
      fit.step_status = nuv::completion::kUnresolvedVariable;
      fit.messages.overflow = true;
      model.AddFinding(messages::kOverflow);
      return false;
    }
    if (!scan.missing) {
      // The listed update leaves out products of a zero, which only a value
      // that is not finite (a NaN here) would have made count.
      if (!scan.nonfinite && scan.count <= positions.size()) {
        pending.AddListed(row, positions.first(scan.count), scan.peak);
      } else {
        pending.Add(row, scan.peak);
      }
      work.usable_ring[Count(position)] = 1;
      if (unseen_columns > 0) {
        for (int j = 0; j < order; ++j) {
          if (work.column_seen[Count(j)] == 0 && row[Count(j)] != 0.0) {
            work.column_seen[Count(j)] = 1;
            --unseen_columns;
          }
        }
      }
      for (int j = 0; j < ring; ++j) {
        const int lagged = position >= j ? position - j : position - j + ring;
        fit.lag_pair_counts[Count(j)] += work.usable_ring[Count(lagged)];
      }
      // Only the diagonal can hold the largest element of a cross-product
      // matrix, and it only grows: it is looked at again when the pending
      // rows' bound no longer leaves room.
    } else {
      work.usable_ring[Count(position)] = 0;
      if (fit.lag_pair_counts[0] == 0) {
        ++leading_count;
      } else if (model.nomiss) {
        break;  // the span ends before this row
      }
    }
    ++read;
    if (++position == ring) position = 0;
  }
  pending.AddWaiting();
  // A column with values whose squares all fall below the normal range of
  // doubles has lost its sum of squares (1e-200 squares to 0): no scaling
  // after the fact brings it back.
  for (int j = 1; j < order; ++j) {
    if (work.column_seen[Count(j)] == 0 || Element(work.matrix, j, j) >= kSmallestNormal) continue;
    fit.sse = MissingValue();
    fit.error_df = 0;
    fit.step_status = nuv::completion::kUnresolvedVariable;
    fit.messages.underflow = true;
    std::string name = Count(j) < model.column_names.size() ? model.column_names[Count(j)] : std::string("?");
    if (Count(j) < model.column_levels.size() && !model.column_levels[Count(j)].empty())
      name += " (" + model.column_levels[Count(j)] + ")";
    model.AddFinding(messages::kUnderflow, MessageText{static_cast<int>(name.size()), name.c_str()});
    return false;
  }
  // The rows that fill the PDL windows are read again by every later pass.
  if (model.PdlMode()) leading_count = std::max(0, leading_count - model.pdl->largest_lag);
  fit.rows_read = read;
  fit.leading_rows = leading_count;
  fit.span = read - leading_count;
  return true;
}

}  // namespace

std::string LagdepMatchKey(std::string_view name) {
  std::string key(name);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

namespace {

void FindLagdepColumn(const OlsModel& model, OlsFit& fit) {
  const int e = model.design_columns;
  fit.lagdep_column = e - 1;
  const std::string wanted = LagdepMatchKey(model.lagdep_name);
  if (wanted.empty()) return;
  for (int j = 1; j <= e - 2 && Count(j) < model.column_names.size(); ++j) {
    if (LagdepMatchKey(model.column_names[Count(j)]) == wanted) {
      fit.lagdep_column = j;
      return;
    }
  }
}

// Publishes the leading block of the matrix over the intercept and the
// regressors (the intercept left out under NOINT); in the inverse every row
// and column of a column the sweep left out is missing. False when the
// output call failed, which ends the model.
bool PrintCrossProductBlock(const OlsModel& model, OlsWork& work, OlsFit& fit, CrossProductKind kind) {
  const int e = model.design_columns;
  const int skip = model.DropsIntercept() ? 1 : 0;
  const int order = e - 1 - skip;
  work.printed.assign(PackedSize(e - 1), 0.0);
  CopyPackedBlock(work.matrix, work.printed, e - 1, skip);
  if (kind == CrossProductKind::Inverse) {
    const auto dropped = [&](int i) { return fit.status[Count(skip + i)] != kSweepSwept; };
    for (int i = 0; i < order; ++i) {
      for (int j = 0; j <= i; ++j) {
        if (dropped(i) || dropped(j)) work.printed[Count(PackedIndex(i, j))] = MissingValue();
      }
    }
  }
  CrossProductMatrix matrix;
  matrix.kind = kind;
  matrix.stage = CrossProductStage::LeastSquares;
  matrix.packed = std::span<const double>(work.printed).first(PackedSize(order));
  matrix.order = order;
  if (model.column_names.size() >= Count(skip + order)) {
    matrix.labels = std::span<const std::string>(model.column_names).subspan(Count(skip), Count(order));
  }
  if (work.printing.publish(matrix) >= 0) return true;
  fit.step_status = std::max<std::int32_t>(fit.step_status, nuv::completion::kFailed);
  return false;
}

// DEBUG$: the title, the column labels and the layout of the cross
// products the generalized inverse lists.
constexpr int kListedColumnWidth = 12;
constexpr int kListedBestDecimals = 99;  // the host's code: as many decimals as fit

struct ListedCrossProducts {
  std::vector<const char*> labels;
  InverseLabelSource source{};
};

void DescribeListedCrossProducts(const OlsModel& model, int order, ListedCrossProducts& listed) {
  listed.labels.clear();
  if (model.column_names.size() >= Count(order)) {
    for (int i = 0; i < order; ++i) listed.labels.push_back(model.column_names[Count(i)].c_str());
  }
  listed.source.title = messages::kCrossProductsHeading;
  listed.source.labels = listed.labels.empty() ? nullptr : listed.labels.data();
  listed.source.column_width = kListedColumnWidth;
  listed.source.decimals = kListedBestDecimals;
}

// Between the passes: column sums, totals, the sweep and the estimates.
bool SolveCrossProducts(const OlsModel& model, OlsWork& work, OlsFit& fit) {
  const int e = model.design_columns;
  const int a = model.restriction_count;
  std::vector<double>& m = work.matrix;
  const bool pdl_mode = model.PdlMode();
  if (work.printing.PrintsCrossProducts(pdl_mode) &&
      !PrintCrossProductBlock(model, work, fit, CrossProductKind::CrossProducts)) {
    return false;
  }
  fit.raw_ss.assign(Count(e), 0.0);
  fit.corrected_ss.assign(Count(e), 0.0);
  const double n00 = Element(m, 0, 0);
  for (int j = 0; j < e; ++j) {
    const double diagonal = Element(m, j, j);
    fit.raw_ss[Count(j)] = diagonal;
    double corrected = 0.0;
    if (n00 != 0.0) {
      const double cross = Element(m, j, 0);
      corrected = diagonal - cross * (cross / n00);
      if (corrected < kCorrectedNoise * diagonal) corrected = 0.0;
    }
    fit.corrected_ss[Count(j)] = corrected;
  }
  fit.uncorrected_ss = Element(m, e - 1, e - 1);
  fit.sst = fit.uncorrected_ss;
  fit.response_sum = Element(m, e - 1, 0);
  fit.response_mean = n00 != 0.0 ? fit.response_sum / n00 : MissingValue();
  if (!model.no_intercept || model.center) {
    fit.sst = fit.uncorrected_ss - fit.response_sum * (fit.response_sum / n00);
    // What is left of the uncorrected sum at the rounding level is no
    // variation; the test is relative so that it holds in any units.
    if (fit.sst < kExactFitRelative * fit.uncorrected_ss) fit.sst = 0.0;
  }
  // A zero diagonal keeps the intercept out of the sweep (NOINT, CENTER).
  if (model.DropsIntercept()) Element(m, 0, 0) = 0.0;

  RestrictionRows& rows = work.restrictions;
  rows.Assign(e, a);
  if (a > 0) {
    if (!model.append_restrictions || model.append_restrictions(rows) != 0) {
      fit.step_status = nuv::completion::kFailed;
      return false;
    }
  }
  fit.status.assign(Count(e + a), kSweepNotSwept);
  const double tolerance = std::max(model.singular, kSmallestSingularTolerance);
  ListedCrossProducts listed;
  if (model.list_swept_cross_products) DescribeListedCrossProducts(model, e + a, listed);
  // The RESTRICT constant of the largest magnitude, read before the sweep
  // changes the rows: an overflow of a restricted sweep names it.
  int largest_constant = -1;
  for (int k = 0; k < a; ++k) {
    if (largest_constant < 0 || std::fabs(rows.At(k, e - 1)) > std::fabs(rows.At(largest_constant, e - 1))) {
      largest_constant = k;
    }
  }
  const double constant = largest_constant >= 0 ? rows.At(largest_constant, e - 1) : 0.0;
  const int rank = SweepCrossProducts(m, e - 1, rows, fit.status, tolerance, work.sweep,
                                      model.list_swept_cross_products ? &listed.source : nullptr);
  if (rank == kSweepOverflowed && a > 0) {
    model.AddFinding(messages::kRestrictedSweepOverflow, largest_constant + 1, constant);
    fit.step_status = nuv::completion::kFailed;
    return false;
  }
  if (rank < 0) {
    NoteSweepOverflow(model.findings, rank);
    fit.step_status = nuv::completion::kFailed;
    return false;
  }
  fit.rank = rank;
  if (work.printing.PrintsInverse(pdl_mode) &&
      !PrintCrossProductBlock(model, work, fit, CrossProductKind::Inverse)) {
    return false;
  }
  if (model.DropsIntercept()) Element(m, e - 1, 0) = 0.0;
  fit.parameters.assign(Count(e - 1), 0.0);
  for (int j = 0; j < e - 1; ++j) fit.parameters[Count(j)] = Element(m, e - 1, j);
  fit.multipliers.assign(Count(a), 0.0);
  for (int k = 0; k < a; ++k) fit.multipliers[Count(k)] = rows.At(k, e - 1);

  double sse = model.center ? fit.sst : std::max(0.0, Element(m, e - 1, e - 1));
  // The restricted fit's residuals can leave the range of double where the
  // data do not (a RESTRICT constant of 1e300 on a regressor near 1): its
  // residual sum of squares is then infinite and no statistic comes from it.
  if (a > 0 && std::isinf(sse)) {
    model.AddFinding(messages::kRestrictedSweepOverflow, largest_constant + 1, constant);
    fit.step_status = nuv::completion::kFailed;
    return false;
  }
  // Judged against the response's own size only, so that an exact fit is
  // recognised (and a near one is not taken for it) in any units.
  if (sse < kExactFitRelative * fit.uncorrected_ss) sse = 0.0;
  fit.sse = sse;
  fit.durbin_watson.assign(Count(fit.durbin_watson_order), MissingValue());
  fit.error_df = fit.observations_used - rank;
  ComputeOlsFitStatistics(model, fit);
  fit.total_rsquare = fit.rsquare;
  fit.uncentered_rsquare = fit.uncorrected_ss > 0.0 ? 1.0 - sse / fit.uncorrected_ss : MissingValue();
  const double n = fit.observations_used;
  fit.log_likelihood = !(sse / n > 0.0) ? MissingValue()
                                        : -0.5 * n * (std::log(sse / n) + kLogLikelihoodConstant);
  fit.statistics.total_rsquare = fit.total_rsquare;
  fit.statistics.uncentered_rsquare = fit.uncentered_rsquare;
  fit.statistics.log_likelihood = fit.log_likelihood;
  const double s = IsNonFinite(fit.mse) ? 0.0 : fit.mse;
  fit.standard_errors.assign(Count(e - 1), 0.0);
  for (int i = 0; i < e - 1; ++i) {
    const double variance = s * Element(m, i, i);
    if (fit.status[Count(i)] == kSweepSwept && variance > 0.0) {
      fit.standard_errors[Count(i)] = std::sqrt(variance);
    }
  }
  fit.swept.assign(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(PackedSize(e)));
  return true;
}

// Pass 2: residual summaries, the series-test rows, score rows, HETERO means.
void SummarizeResiduals(const OlsModel& model, ModelRowSource& rows, OlsWork& work, OlsFit& fit) {
  const int e = model.design_columns;
  const int noint = model.DropsIntercept() ? 1 : 0;
  rows.Rewind();
  for (int skipped = 0; skipped < fit.leading_rows; ++skipped) {
    if (!rows.Next(work.raw_row)) break;
  }
  if (model.PdlMode()) ResetPdlLagBuffers(*model.pdl);
  // CENTER without regressors fits the mean, so its residuals are y minus
  // the mean; NOINT without regressors fits nothing, and they are y itself
  // (its parameter vector is all zero, which the general form gives).
  const bool only_mean = model.center && e == 2;
  double mae_sum = 0, mape_sum = 0;
  int mae_count = 0, mape_count = 0;
  std::vector<double> hetero_sums(Count(model.hetero_columns), 0.0);
  int hetero_count = 0;
  fit.score_rows.clear();
  fit.score_row_count = 0;
  fit.score_row_width = e - noint;
  // Large score rows for the extension alone are not held: the residuals
  // and the usable marks are, and the extension reads the rows back.
  const bool streamed = StreamsScoreRows(model, fit);
  const bool held = !streamed && (model.keep_score_rows || model.UsesCovarianceExtension());
  work.score_row_usable.clear();
  work.score_residuals.clear();
  if (streamed) {
    work.score_row_usable.assign(Count(fit.span), 0);
    work.score_residuals.reserve(Count(fit.observations_used));
  }
  // Every usable row of pass 1 gives one score row: room for them all at
  // once, instead of copying the rows over each time the vector grows.
  if (held) {
    fit.score_rows.reserve(Count(fit.observations_used) * Count(fit.score_row_width));
    AdviseHugePages(fit.score_rows.data(), fit.score_rows.capacity() * sizeof(double));
  }
  // The missing test and x'b in one look at each row; a CLASS model's row
  // is mostly zeros, and only the pairs of products that are not zero are
  // added, to the same sum.
  const DesignRowFit fit_row(fit.parameters);
  for (int t = 0; t < fit.span; ++t) {
    // Without PDL terms the raw row is the design row (then the HETERO
    // values): it is read where the source holds it.
    std::span<const double> values;
    if (!NextRowWithIntercept(rows, work.raw_row, values)) break;
    if (model.PdlMode()) {
      ExpandPdlRow(*model.pdl, values, model.raw_columns, work.design_row);
      values = work.design_row;
    }
    const std::span<const double> row = values.first(Count(e));
    if (model.hetero_columns > 0 && !model.PdlMode()) {
      std::span<const double> hetero = values.subspan(Count(model.raw_columns), hetero_sums.size());
      if (AnyMissingValue(hetero) == 0) {
        ++hetero_count;
        for (std::size_t k = 0; k < hetero_sums.size(); ++k) hetero_sums[k] += hetero[k];
      }
    }
    if (model.write_series_row) {
      const std::span<const double> series(values.data() + noint, Count(model.raw_columns - noint));
      if (!model.write_series_row(series)) {
        fit.step_status = nuv::completion::kOutputDelivery;
        return;
      }
    }
    const FittedRow fitted = fit_row(row);
    if (fitted.missing) continue;
    const double y = row[Count(e - 1)];
    const double u = only_mean ? y - fit.response_mean : y - fitted.fitted;
    ++mae_count;
    mae_sum += std::fabs(u);
    if (std::fabs(u) < kNonzeroResponseRatio * std::fabs(y)) {
      ++mape_count;
      mape_sum += std::fabs(u) / std::fabs(y);
    }
    if (held) {
      fit.score_rows.insert(fit.score_rows.end(), row.begin() + noint, row.begin() + (e - 1));
      fit.score_rows.push_back(u);
      ++fit.score_row_count;
    } else if (streamed) {
      work.score_row_usable[Count(t)] = 1;
      work.score_residuals.push_back(u);
      ++fit.score_row_count;
    }
  }
  if (fit.sse != 0.0) {
    fit.mape = mape_count > 0 ? 100.0 * mape_sum / mape_count : MissingValue();
    fit.mae = mae_count > 0 ? mae_sum / mae_count : MissingValue();
  } else {
    fit.mape = 0.0;
    fit.mae = 0.0;
  }
  fit.statistics.mae = fit.mae;
  fit.statistics.mape = fit.mape;
  fit.hetero_means.assign(hetero_sums.size(), 0.0);
  if (hetero_count > 0) {
    for (std::size_t k = 0; k < hetero_sums.size(); ++k) fit.hetero_means[k] = hetero_sums[k] / hetero_count;
  }
}

}  // namespace

ExtensionCovarianceOutcome ReplaceByExtensionCovariance(const OlsModel& model, const ScoreRows& scores,
                                                        const std::string& column_status, double mse,
                                                        std::span<double> matrix, OlsWork& work) {
  const int e = model.design_columns;
  const int a = model.restriction_count;
  const int noint = model.DropsIntercept() ? 1 : 0;
  const int w = scores.row_width;
  if (w <= 1 || scores.row_count < 1) return ExtensionCovarianceOutcome::kNotAsked;
  work.covariance_rows.Assign(e, a);
  work.restriction_rows.assign(Count(a) * Count(w - 1), 0.0);
  if (a > 0) {
    if (!model.append_restrictions || model.append_restrictions(work.covariance_rows) != 0) {
      return ExtensionCovarianceOutcome::kFailed;
    }
    for (int m = 0; m < a; ++m) {
      for (int j = 0; j < w - 1; ++j) {
        work.restriction_rows[Count(m) * Count(w - 1) + Count(j)] = work.covariance_rows.At(m, noint + j);
      }
    }
  }
  work.covariance_result.assign(PackedSize(w - 1), 0.0);
  CovarianceInputs inputs;
  inputs.score_rows = scores.rows;
  inputs.read_score_rows = scores.reader;
  inputs.read_context = scores.reader_context;
  inputs.row_count = scores.row_count;
  inputs.row_width = w;
  inputs.restriction_rows = work.restriction_rows;
  inputs.restriction_count = a;
  // The extension reads one status character per score column; under NOINT
  // the intercept's column 0 is not among them.
  inputs.column_status = column_status.c_str() + noint;
  inputs.result = work.covariance_result;
  CovarianceSettings settings = model.covariance;
  settings.no_intercept = model.DropsIntercept();
  // A sandwich whose middle overflows (x e beyond 1e154 in some row: a
  // regressor in units of 1e150 with a response in units of 1e146) comes
  // back with values that are not finite; standard errors from it would
  // show as 0. It is refused as one the extension could not compute.
  const bool computed = RequestCovarianceMatrix(settings, inputs, work.covariance_request,
                                                model.covariance_estimator) == 0;
  if (!computed || std::any_of(work.covariance_result.begin(), work.covariance_result.end(),
                               [](double v) { return IsNonFinite(v) && !IsMissingValue(v); })) {
    model.AddFinding(messages::kCovarianceUnavailable);
    return ExtensionCovarianceOutcome::kRefused;
  }
  EmbedPackedTriangle(work.covariance_result, matrix, w - 1, noint);
  if (!IsNonFinite(mse) && mse > std::fabs(model.singular)) ScaleMatrixRows(matrix, w - 1, noint, 1.0 / mse);
  return ExtensionCovarianceOutcome::kReplaced;
}

void OlsWork::SizeRows(const OlsModel& model) {
  const std::size_t widest = Count(
      std::max(model.RawRowLength(), model.design_columns + model.hetero_columns));
  raw_row.assign(Count(model.RawRowLength()), 0.0);
  design_row.assign(widest, 0.0);
  usable_ring.assign(Count(model.largest_ar_lag + 1), 0);
}

void OlsWork::Size(const OlsModel& model) {
  SizeRows(model);
  matrix.assign(PackedSize(model.design_columns), 0.0);
}

void FitOrdinaryLeastSquares(const OlsModel& model, ModelRowSource& rows, OlsWork& work, OlsFit& fit) {
  // The intercept slot and the response at least; a PDL model expands its
  // raw columns into at least as many design columns.
  KESTREL_ASSERT(model.design_columns >= 2 && model.raw_columns >= 1);
  KESTREL_ASSERT(model.restriction_count >= 0 && model.largest_ar_lag >= 0 && model.hetero_columns >= 0);
  KESTREL_ASSERT(!model.PdlMode() || model.design_columns >= model.raw_columns);
  fit = OlsFit{};
  fit.durbin_watson_order = std::max(1, model.durbin_watson_order);
  fit.durbin_watson_flag = model.durbin_watson_given ? 1 : 0;
  work.Size(model);
  if (!AccumulateCrossProducts(model, rows, work, fit)) return;
  // Order 1 is never reduced: there is nothing to say about it.
  if (fit.durbin_watson_order > 1 && fit.durbin_watson_order >= fit.span) {
    model.AddFinding(messages::kDurbinWatsonOrder, fit.durbin_watson_order, fit.span);
    fit.messages.durbin_watson_reduced = true;
    fit.durbin_watson_order = 1;
    if (fit.durbin_watson_flag != 0) fit.durbin_watson_flag = kDurbinWatsonReducedFlag;
  }
  FindLagdepColumn(model, fit);
  fit.observations_used = fit.lag_pair_counts[0];
  if (fit.observations_used < 1) {
    fit.sse = MissingValue();
    fit.messages.no_observations = true;
    model.AddFinding(model.by_groups ? messages::kNoObservationsInByGroup : messages::kNoObservations);
    return;
  }
  if (!SolveCrossProducts(model, work, fit)) return;
  SummarizeResiduals(model, rows, work, fit);
  if (fit.step_status == 0 && model.UsesCovarianceExtension()) {
    ScoreRows scores{fit.score_rows, fit.score_row_count,
                     model.design_columns - (model.DropsIntercept() ? 1 : 0)};
    OlsScoreRowReader reader(model, rows, work, fit, work.score_row_usable, work.score_residuals);
    if (StreamsScoreRows(model, fit)) {
      scores.reader = &OlsScoreRowReader::Read;
      scores.reader_context = &reader;
    }
    switch (ReplaceByExtensionCovariance(model, scores, fit.status, fit.mse, work.matrix, work)) {
      case ExtensionCovarianceOutcome::kFailed:
        fit.step_status = nuv::completion::kFailed;
        break;
      case ExtensionCovarianceOutcome::kRefused:
        fit.messages.covariance_unavailable = true;
        break;
      case ExtensionCovarianceOutcome::kNotAsked:
      case ExtensionCovarianceOutcome::kReplaced:
        break;
    }
  }
  // Handed over, not copied: nothing reads the work's matrix or rows
  // before the next model sizes them again.
  fit.matrix.swap(work.matrix);
  std::swap(fit.restrictions, work.restrictions);
}

void ComputeOlsFitStatistics(const OlsModel& model, OlsFit& fit) {
  FitStatistics& out = fit.statistics;
  out.sse = fit.sse;
  out.sst = fit.sst;
  out.observations_used = fit.observations_used;
  out.observations = fit.observations_used;
  out.error_df = fit.error_df;
  out.parameter_count = fit.rank;
  out.row_count = fit.span;
  out.model_column_count = model.design_columns;
  out.response_tss = fit.sst;
  out.determinant_factor = 1.0;
  out.no_criteria = 0;
  out.uncorrected_tss = fit.uncorrected_ss;
  ComputeFitStatistics(out, fit.sse);
  out.root_mse = RootMse(out.mse, out.error_df);
  fit.mse = out.mse;
  fit.root_mse = out.root_mse;
  fit.rsquare = out.regression_rsquare;
  fit.aic = out.aic;
  fit.sbc = out.sbc;
  fit.hqc = out.hqc;
}

void CopyPackedBlock(std::span<const double> source, std::span<double> destination, int k, int skip) {
  if (skip == 0) {
    std::copy_n(source.begin(), PackedSize(k), destination.begin());
    return;
  }
  std::size_t out = 0;
  for (int i = 1; i < k; ++i) {
    for (int j = 1; j <= i; ++j) destination[out++] = source[Count(PackedIndex(i, j))];
  }
}

}  // namespace kestrel
