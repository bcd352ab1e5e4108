#include "procedure/garch_fit/garch_rows.h"

#include <algorithm>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel {

RowSliceReader::RowSliceReader(ModelRowSource& rows, std::size_t raw_width, std::size_t first,
                               std::size_t stored, std::vector<double>& values)
    : rows_(rows),
      raw_width_(raw_width),
      first_(first),
      stored_(stored),
      values_(values),
      raw_(first > 0 ? raw_width : 0) {
  KESTREL_ASSERT(stored > 0 && first + stored <= raw_width);
  // A row is read at the block's end before it is known to be there, and
  // may run past its kept values by what the source delivers beyond them:
  // room for one whole raw row after the last, so that the read that finds
  // no more rows does not grow the block.
  const std::int64_t expected = rows.RowCount();
  values_.clear();
  values_.resize((expected > 0 ? static_cast<std::size_t>(expected) : 1) * stored + raw_width);
  rows_.Rewind();
}

bool RowSliceReader::Next(std::span<const double>& kept) {
  const std::size_t needed = used_ + (raw_.empty() ? raw_width_ : stored_);
  if (needed > values_.size()) values_.resize(std::max(needed, 2 * values_.size()));
  double* const place = values_.data() + used_;
  // With the row's first value kept, the source reads the row into its
  // place (or views its own copy, copied there once); otherwise the row is
  // read beside the block and its kept values copied in.
  const std::span<double> scratch = raw_.empty() ? std::span<double>(place, raw_width_)
                                                 : std::span<double>(raw_);
  std::span<const double> row;
  if (!rows_.NextHeld(scratch, row)) return false;
  leading_ = row.front();
  const std::span<const double> slice = row.subspan(first_, stored_);
  if (slice.data() != place) std::copy(slice.begin(), slice.end(), place);
  kept = std::span<const double>(place, stored_);
  return true;
}

namespace {

// Decides which rows the block keeps (all from the first complete one on)
// and sums the HETERO values of the complete ones, row by row in order.
class GarchRowTally {
 public:
  GarchRowTally(std::size_t model_values, std::size_t hetero_count)
      : model_values_(model_values), sums_(hetero_count, 0.0) {}

  // True when the block keeps `row` (its stored values).
  bool Add(std::span<const double> row, GarchRowBlock& out) {
    const bool model_complete = AnyNaN(row.first(model_values_)) == 0;
    if (!complete_seen_) {
      if (!model_complete) {
        ++out.leading_rows;
        return false;
      }
      complete_seen_ = true;
    }
    ++out.count;
    const std::span<const double> hetero = row.subspan(model_values_);
    if (!sums_.empty() && model_complete && AnyNaN(hetero) == 0) {
      for (std::size_t j = 0; j < sums_.size(); ++j) sums_[j] += hetero[j];
      ++complete_rows_;
    }
    return true;
  }

  void SetMeans(double missing, GarchRowBlock& out) const {
    out.hetero_means.assign(sums_.size(), missing);
    if (complete_rows_ == 0) return;
    for (std::size_t j = 0; j < sums_.size(); ++j) {
      out.hetero_means[j] = sums_[j] / static_cast<double>(complete_rows_);
    }
  }

 private:
  std::size_t model_values_;
  std::vector<double> sums_;
  std::int64_t complete_rows_ = 0;
  bool complete_seen_ = false;
};

// The rows the source holds in memory, when they are the raw rows in full
// (`raw_width` values each) and so already in the block's layout.
std::span<const double> HeldRawRows(const ModelRowSource& rows, std::size_t raw_width) {
  std::int32_t width = 0;
  const std::span<const double> held = rows.HeldRows(&width);
  if (held.empty() || sizes::Count(width) != raw_width) return {};
  KESTREL_ASSERT(held.size() % raw_width == 0);
  return held;
}

}  // namespace

namespace {

void StartBlock(std::int32_t stride, GarchRowBlock& out) {
  out.stride = stride;
  out.count = 0;
  out.leading_rows = 0;
  out.implicit_intercept = false;
  out.values.clear();
  out.held = {};
  out.columns.clear();
}

// The rows viewed in the data set's columns when the source holds them so:
// the raw rows in full (`width` values: the intercept's place, whose value
// is 1.0 unless `drop_intercept` leaves it out, then a column for every
// other value). No HETERO values (their missing ones take a mean). False
// when the rows are not held so.
bool ViewGarchColumns(const ModelRowSource& rows, std::int32_t width, std::int32_t hetero_count,
                      bool drop_intercept, GarchRowBlock& out) {
  const HeldRowColumns held = rows.HeldColumns();
  if (hetero_count != 0 || held.rows <= 0 || held.columns.size() != sizes::Count(width)) return false;
  if (held.columns.front() != nullptr || (!drop_intercept && held.constants.front() != 1.0)) return false;
  const std::span<const double* const> stored = held.columns.subspan(1);
  if (std::find(stored.begin(), stored.end(), nullptr) != stored.end()) return false;
  StartBlock(width - 1, out);
  out.columns.assign(stored.begin(), stored.end());
  out.count = held.rows;
  out.implicit_intercept = !drop_intercept;
  return true;
}

// Reads the rows into a block of their own from raw place `first` on; with
// `implicit_intercept` (first 1) gives up, returning false, at the first
// row whose intercept value is not 1.0.
bool CopyGarchRows(ModelRowSource& rows, std::int32_t width, std::int32_t hetero_count, std::int32_t first,
                   bool implicit_intercept, double missing, GarchRowBlock& out) {
  StartBlock(width - first + hetero_count, out);
  GarchRowTally tally(sizes::Count(width - first), sizes::Count(hetero_count));
  RowSliceReader reader(rows, sizes::Count(width + hetero_count), sizes::Count(first),
                        sizes::Count(out.stride), out.values);
  std::span<const double> row;
  while (reader.Next(row)) {
    if (implicit_intercept && reader.Leading() != 1.0) return false;
    if (tally.Add(row, out)) reader.Keep();
  }
  reader.Finish();
  out.implicit_intercept = implicit_intercept;
  tally.SetMeans(missing, out);
  return true;
}

}  // namespace

void ReadGarchRows(ModelRowSource& rows, std::int32_t width, std::int32_t hetero_count, bool drop_intercept,
                   double missing, GarchRowBlock& out) {
  KESTREL_ASSERT(width >= 2 && hetero_count >= 0);
  if (ViewGarchColumns(rows, width, hetero_count, drop_intercept, out)) {
    out.hetero_means.clear();
    return;
  }
  const std::size_t raw_stride = sizes::Count(width + hetero_count);
  const std::span<const double> held = drop_intercept ? std::span<const double>()
                                                      : HeldRawRows(rows, raw_stride);
  if (!held.empty()) {
    StartBlock(width + hetero_count, out);
    GarchRowTally tally(sizes::Count(width), sizes::Count(hetero_count));
    for (std::size_t at = 0; at < held.size(); at += raw_stride) tally.Add(held.subspan(at, raw_stride), out);
    out.held = held.subspan(sizes::Count(out.leading_rows) * raw_stride,
                            sizes::Count(out.count) * raw_stride);
    tally.SetMeans(missing, out);
    return;
  }
  if (drop_intercept) {
    CopyGarchRows(rows, width, hetero_count, 1, false, missing, out);
    return;
  }
  // A row without 1.0 in the intercept's place (none known) keeps the
  // column stored.
  if (!CopyGarchRows(rows, width, hetero_count, 1, true, missing, out)) {
    CopyGarchRows(rows, width, hetero_count, 0, false, missing, out);
  }
}

}  // namespace kestrel
