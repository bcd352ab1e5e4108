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
  const std::span<const double> slice = row.subspan(first_, stored_);
  if (slice.data() != place) std::copy(slice.begin(), slice.end(), place);
  kept = std::span<const double>(place, stored_);
  return true;
}

void ReadGarchRows(ModelRowSource& rows, std::int32_t width, std::int32_t hetero_count, bool drop_intercept,
                   double missing, GarchRowBlock& out) {
  KESTREL_ASSERT(width >= 2 && hetero_count >= 0);
  const std::int32_t first = drop_intercept ? 1 : 0;
  const std::size_t model_values = sizes::Count(width - first);  // regressors and response
  const std::size_t k = sizes::Count(hetero_count);
  out.stride = width - first + hetero_count;
  out.count = 0;
  out.leading_rows = 0;
  std::vector<double> sums(k, 0.0);
  std::int64_t complete_rows = 0;
  bool complete_seen = false;
  RowSliceReader reader(rows, sizes::Count(width + hetero_count), sizes::Count(first),
                        sizes::Count(out.stride), out.values);
  std::span<const double> row;
  while (reader.Next(row)) {
    const bool model_complete = AnyNaN(row.first(model_values)) == 0;
    if (!complete_seen) {
      if (!model_complete) {
        ++out.leading_rows;
        continue;
      }
      complete_seen = true;
    }
    reader.Keep();
    ++out.count;
    const std::span<const double> hetero = row.subspan(model_values);
    if (k > 0 && model_complete && AnyNaN(hetero) == 0) {
      for (std::size_t j = 0; j < k; ++j) sums[j] += hetero[j];
      ++complete_rows;
    }
  }
  reader.Finish();
  out.hetero_means.assign(k, missing);
  if (complete_rows > 0) {
    for (std::size_t j = 0; j < k; ++j) out.hetero_means[j] = sums[j] / static_cast<double>(complete_rows);
  }
}

}  // namespace kestrel
