/*
 * Turns the observations behind a fitted model into design rows and hands them to a callback, a
 * file, a vector or a plain matrix of regressors. DesignRowPass does the reading: Start comes
 * first, then each Next yields one row, which PlainArFilter may change before the following Next.
 * ForEachDesignRow shapes those rows into a layout and serves the file and vector writers, while
 * ApplyArFilterToRows runs a pass of its own. Each pass rewinds and advances the shared row
 * source, so two passes over one source must not be interleaved. HeldTestRows runs no pass and
 * views the source's own storage.
 */
#include "estimation/series_test_passes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "estimation/ar_transform.h"
#include "estimation/pdl_terms.h"
#include "kernels/huge_pages.h"
#include "kernels/vector_kernels.h"
#include "module/host/data_sets.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

using sizes::Count;

// Reads the span's design rows one by one, keeping the last rows read (in
// reading order, usable or not) for the plain AR filter.
class DesignRowPass {
 public:
  explicit DesignRowPass(const SeriesPassSource& source)
      : source_(source),
        model_(*source.model),
        e_(model_.design_columns),
        raw_(Count(std::max(model_.RawRowLength(), model_.design_columns)), 0.0),
        design_(Count(std::max(model_.RawRowLength(), e_ + model_.hetero_columns)), 0.0) {
    // The lags ascend, so the last is the largest. One slot more than that lag lets the ring hold
    // the current row together with the row furthest back that the filter can ask for.
    const int largest = source.ar_lags.empty() ? 0 : source.ar_lags.back();
    history_.assign(Count(largest + 1), std::vector<double>(Count(e_), 0.0));
  }

  // Positions before the span's first row.
  void Start() {
    source_.rows->Rewind();
    for (std::int32_t k = 0; k < source_.leading_rows; ++k) {
      if (!source_.rows->Next(raw_)) break;
    }
    // Reset after the leading rows are skipped: those rows are never expanded, so the distributed
    // lags start from the span's first row. The history needs no clearing, because read_ keeps the
    // filter from reaching rows of an earlier pass.
    if (model_.PdlMode()) ResetPdlLagBuffers(*model_.pdl);
    read_ = 0;
    usable_ = 0;
  }

  // The next row of the span (E values), or false at its end.
  bool Next(std::span<double>& row, bool& usable) {
    if (read_ >= source_.span || !source_.rows->Next(raw_)) return false;
    raw_[0] = 1.0;
    // Overwrites the oldest row of the ring. With lags {1, 2} there are 3 slots, so the span's row
    // 5 (counted from 0) goes to slot 2 and row 3, two back, is still in slot 0.
    std::vector<double>& current = history_[Count(read_) % history_.size()];
    if (model_.PdlMode()) {
      ExpandPdlRow(*model_.pdl, raw_, model_.raw_columns, design_);
      std::copy_n(design_.begin(), e_, current.begin());
    } else {
      std::copy_n(raw_.begin(), e_, current.begin());
    }
    double& response = current[Count(e_ - 1)];
    if (model_.center && !std::isnan(response)) response -= source_.response_mean;
    ++read_;
    // Tested on the finished design row, so a missing response, regressor or expanded
    // distributed-lag column makes the whole row unusable.
    usable = !AnyNaN(current);
    if (usable) ++usable_;
    // The caller may filter its copy; the history keeps the rows as read.
    row_.assign(current.begin(), current.end());
    // The span points into row_, so it holds good only until the next call.
    row = row_;
    return true;
  }

  // Adds phi_j times the regressors of the row l_j places back (in reading
  // order) to the current row's regressors, for each lag that reaches a
  // usable row of the span.
  void PlainArFilter(std::span<double> row) {
    // Two columns are just the intercept and the response, which leaves no regressor to filter.
    if (e_ <= 2) return;
    filtered_.assign(row.begin(), row.end());
    for (std::size_t j = 0; j < source_.ar_lags.size(); ++j) {
      const int lag = source_.ar_lags[j];
      // usable_ already counts the current row, so on the third usable row lag 2 applies and lag 3
      // does not. As usable_ never exceeds read_, the index below cannot go negative.
      if (lag >= usable_ || lag >= read_) continue;
      // The current row is number read_ - 1. The ring holds rows as read, so the filter adds
      // unfiltered earlier values and does not feed on its own output.
      const std::vector<double>& earlier = history_[Count(read_ - 1 - lag) % history_.size()];
      if (AnyNaN(earlier)) continue;
      for (std::int32_t k = 1; k <= e_ - 2; ++k)
        filtered_[Count(k)] += source_.ar_coefficients[j] * earlier[Count(k)];
    }
    std::copy(filtered_.begin(), filtered_.end(), row.begin());
  }

  std::int32_t usable() const { return usable_; }

 private:
  const SeriesPassSource& source_;
  const OlsModel& model_;
  std::int32_t e_;
  std::vector<double> raw_;
  std::vector<double> design_;
  std::vector<std::vector<double>> history_;
  std::vector<double> filtered_;
  std::vector<double> row_;
  std::int32_t read_ = 0;
  std::int32_t usable_ = 0;
};

// Positions outside 1 .. E-2, and those past the end of column_status, count as kept; an empty
// status therefore drops nothing.
bool RegressorDropped(const SeriesPassSource& source, std::int32_t position) {
  return position >= 1 && position <= source.model->design_columns - 2 &&
         Count(position) < source.column_status.size() && source.column_status[Count(position)] == '0';
}

// The positions of a full row of `layout` that stay under `columns`.
std::vector<std::size_t> KeptRowPositions(const SeriesPassSource& source, DesignRowLayout layout,
                                          DesignColumns columns) {
  const std::int32_t length = DesignRowLength(source, layout);
  // Where design position k sits in a row of the layout.
  const std::int32_t offset = layout == DesignRowLayout::kLaggedResiduals && !source.model->DropsIntercept()
                                  ? 1
                                  : 0;
  std::vector<std::size_t> kept;
  for (std::int32_t at = 0; at < length; ++at) {
    if (columns == DesignColumns::kEstimable && RegressorDropped(source, at - offset)) continue;
    kept.push_back(Count(at));
  }
  return kept;
}

}  // namespace

void ForEachDesignRow(const SeriesPassSource& source, DesignRowLayout layout, DesignColumns columns,
                      const std::function<bool(std::span<const double>)>& emit) {
  const OlsModel& model = *source.model;
  const std::int32_t e = model.design_columns;
  const std::int32_t noint = model.DropsIntercept() ? 1 : 0;
  const std::int32_t length = DesignRowLength(source, layout);
  const auto lags = static_cast<std::int32_t>(source.ar_lags.size());
  std::vector<double> out(Count(length));
  const std::vector<std::size_t> kept = KeptRowPositions(source, layout, columns);
  std::vector<double> kept_values(kept.size());
  // Hands on the row's kept positions.
  const auto emit_kept = [&]() {
    // With nothing dropped the full row is handed on directly, without the copy into kept_values.
    if (kept.size() == out.size()) return emit(out);
    for (std::size_t i = 0; i < kept.size(); ++i) kept_values[i] = out[kept[i]];
    return emit(kept_values);
  };
  // Exact AR transformation of (u, intercept, regressors) and the ring of
  // least-squares residuals, for the lagged-residual layout.
  ArRowTransform transform;
  std::vector<double> transform_in(Count(e)), transform_out(Count(e));
  const int largest = source.ar_lags.empty() ? 0 : source.ar_lags.back();
  // Ring of residuals indexed by usable rows alone, unlike the pass's history, which counts each
  // row read. An unusable row does not advance `taken`, so residual lags step over it.
  std::vector<double> residuals(Count(largest + 1), 0.0);
  if (layout == DesignRowLayout::kLaggedResiduals) {
    // E values go through the transformation: the residual in front, then the E - 1 intercept and
    // regressor values.
    transform.Configure(source.ar_lags, source.ar_coefficients, e);
    transform.Start();
  }
  DesignRowPass pass(source);
  pass.Start();
  std::span<double> row;
  bool usable = false;
  std::int32_t taken = 0;
  while (pass.Next(row, usable)) {
    if (!usable) {
      if (layout == DesignRowLayout::kDesign) {
        std::copy(row.begin(), row.end(), out.begin());
      } else {
        std::fill(out.begin(), out.end(), std::nan(""));
        // The transformation keeps state from row to row, so it has to be told of the gap even
        // though the row emitted is all missing.
        if (layout == DesignRowLayout::kLaggedResiduals) transform.SkipMissingRow();
      }
      if (!emit_kept()) return;
      continue;
    }
    switch (layout) {
      case DesignRowLayout::kDesign:
        std::copy(row.begin(), row.end(), out.begin());
        break;
      case DesignRowLayout::kPlainArFilter:
        pass.PlainArFilter(row);
        std::copy(row.begin(), row.end(), out.begin());
        break;
      case DesignRowLayout::kLaggedResiduals: {
        double fitted = 0;
        for (std::int32_t k = 0; k < e - 1; ++k) fitted += source.parameters[Count(k)] * row[Count(k)];
        const double u = row[Count(e - 1)] - fitted;
        transform_in[0] = u;
        for (std::int32_t k = 0; k < e - 1; ++k) transform_in[Count(k + 1)] = row[Count(k)];
        transform.TransformRow(transform_in, transform_out);
        std::size_t at = 0;
        if (noint == 0) out[at++] = 1.0;
        // Builds the response of this regression: the transformed residual, plus the fitted part
        // on the transformed columns, less the AR terms subtracted in the lag loop.
        double last = transform_out[0];
        for (std::int32_t k = 1; k < e; ++k) {
          out[at++] = transform_out[Count(k)];
          last += source.parameters[Count(k - 1)] * transform_out[Count(k)];
        }
        for (std::int32_t j = 0; j < lags; ++j) {
          const int lag = source.ar_lags[Count(j)];
          // `taken` is the number of usable rows before this one. With taken = 2, lag 2 reads the
          // first residual and lag 3 gives 0.
          const double earlier = lag <= taken ? residuals[Count((taken - lag) % (largest + 1))] : 0.0;
          out[at++] = -earlier;
          last -= source.ar_coefficients[Count(j)] * earlier;
        }
        out[at] = last;
        // Stores the untransformed residual, since later rows need u itself for their lag columns.
        residuals[Count(taken % (largest + 1))] = u;
        break;
      }
    }
    ++taken;
    if (!emit_kept()) return;
  }
}

std::int32_t DesignRowLength(const SeriesPassSource& source, DesignRowLayout layout, DesignColumns columns) {
  const std::int32_t e = source.model->design_columns;
  const std::int32_t dropped = columns == DesignColumns::kEstimable ? DroppedRegressorCount(source) : 0;
  if (layout != DesignRowLayout::kLaggedResiduals) return e - dropped;
  const auto lags = static_cast<std::int32_t>(source.ar_lags.size());
  // With E = 5, two lags and an intercept a row has 8 values; under NOINT it has 7. Each dropped
  // regressor takes one off.
  return e + lags + (source.model->DropsIntercept() ? 0 : 1) - dropped;
}

std::int32_t DroppedRegressorCount(const SeriesPassSource& source) {
  std::int32_t dropped = 0;
  for (std::int32_t k = 1; k <= source.model->design_columns - 2; ++k) dropped += RegressorDropped(source, k);
  return dropped;
}

std::vector<std::int32_t> KeptDesignPositions(const SeriesPassSource& source) {
  std::vector<std::int32_t> kept;
  // Stops at E-2 to leave out the response. With E = 5 and regressor 2 dropped the result is 0, 1,
  // 3.
  for (std::int32_t k = 0; k <= source.model->design_columns - 2; ++k) {
    if (!RegressorDropped(source, k)) kept.push_back(k);
  }
  return kept;
}

std::int32_t ApplyArFilterToRows(const SeriesPassSource& source, bool ar_filter, std::span<double> out,
                                 DesignColumns columns) {
  const OlsModel& model = *source.model;
  const std::int32_t e = model.design_columns;
  const std::int32_t noint = model.DropsIntercept() ? 1 : 0;
  const bool estimable = columns == DesignColumns::kEstimable;
  const std::int32_t width = e - noint - 1 - (estimable ? DroppedRegressorCount(source) : 0);
  // The loop below writes without bounds checks, so the room for every expected row is settled
  // here. Fewer observations than columns is refused too.
  if (source.observations_used < width || out.size() < Count(source.observations_used) * Count(width))
    return 1;
  DesignRowPass pass(source);
  pass.Start();
  std::span<double> row;
  bool usable = false;
  std::size_t at = 0;
  while (pass.Next(row, usable)) {
    if (!usable) continue;
    // Tested before the row is written: one usable row more than expected would run past the size
    // checked above. On this return `out` already holds the earlier rows.
    if (pass.usable() > source.observations_used) return 1;
    if (ar_filter) pass.PlainArFilter(row);
    for (std::int32_t k = noint; k <= e - 2; ++k) {
      if (!estimable || !RegressorDropped(source, k)) out[at++] = row[Count(k)];
    }
  }
  return pass.usable() == source.observations_used ? 0 : 1;
}

std::int32_t WriteDesignRowsToUtility(const SeriesPassSource& source, DesignRowLayout layout,
                                      nuv::Handle file, std::int32_t& host_status, DesignColumns columns) {
  host_status = HostFileSeek(file, 0);
  if (host_status < 0) return 1;
  ForEachDesignRow(source, layout, columns, [&](std::span<const double> row) {
    host_status = HostFileWrite(file, row.data(), static_cast<std::int64_t>(row.size() * sizeof(double)));
    // Returning false on a failed write ends the pass, which leaves that write's status in
    // host_status for the caller.
    return host_status >= 0;
  });
  return host_status < 0 ? 1 : 0;
}

std::span<const double> HeldTestRows(const SeriesPassSource& source) {
  if (source.rows == nullptr || source.model == nullptr) return {};
  const OlsModel& model = *source.model;
  const std::int32_t e = model.design_columns;
  // The pass writes position 0 with the intercept's 1.0 and centres the
  // response: the held rows are those values only with the model's own
  // intercept first and no centring. The rows are read e values wide.
  if (model.DropsIntercept() || model.center || model.PdlMode() || DroppedRegressorCount(source) != 0 ||
      model.RawRowLength() > e || e < 1) {
    return {};
  }
  std::int32_t width = 0;
  const std::span<const double> held = source.rows->HeldRows(&width);
  const std::size_t first = Count(source.leading_rows) * Count(e);
  const std::size_t values = Count(source.span) * Count(e);
  // The held rows must be exactly E wide and cover the leading rows as well as the span. With 2
  // leading rows, a span of 100 and E = 4, at least 408 values are needed and the view starts at
  // value 8.
  if (width != e || held.size() < first + values) return {};
  const std::span<const double> rows = held.subspan(first, values);
  // Position 0 must already hold the 1.0 the pass would write there.
  for (std::size_t at = 0; at < values; at += Count(e)) {
    if (rows[at] != 1.0) return {};
  }
  return rows;
}

void CollectDesignRows(const SeriesPassSource& source, DesignRowLayout layout, std::vector<double>& out,
                       DesignColumns columns) {
  // Whatever `out` held before is discarded.
  out.clear();
  // One row per row of the span: room for them all at once.
  out.reserve(Count(source.span) * Count(DesignRowLength(source, layout, columns)));
  // Comes after the reserve, which fixes the address, and before the inserts first write to the
  // memory. The pass emits at most `span` rows, so the inserts do not reallocate.
  AdviseHugePages(out.data(), out.capacity() * sizeof(double));
  ForEachDesignRow(source, layout, columns, [&](std::span<const double> row) {
    out.insert(out.end(), row.begin(), row.end());
    return true;
  });
}

}  // namespace kestrel
