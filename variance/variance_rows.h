#pragma once
// The rows of a BY group as the variance passes read them: a contiguous
// block in memory, one row per observation after the group's leading
// unusable rows, each row holding the r regression columns (the intercept
// column of 1.0 included when the model has one), the response and the k
// HETERO values, at a fixed stride. A missing value is the missing value.
// A wide, mostly-zero regression block may also be listed row by row
// (listed_regressors.h); the listing is owned elsewhere and outlives the view.
// A block may leave the intercept column out of its rows, every row's
// value there being 1.0: at millions of rows the column of ones was a
// third to a half of the block. Readers then take rows through Row with a
// scratch row, which puts the 1.0 back in front of the stored values, so
// that every pass sees, and computes with, the same full row either way.
// A block may also be the data set's own columns, read in place (`columns`,
// one per stored value, `values` then unused): a model of a few regressors
// on millions of rows then holds no copy of its data beside the data set's.
// Row with a scratch row gathers such a row, the same full row again.
#include <algorithm>
#include <cstdint>
#include <span>

#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

class ListedRegressors;

struct VarianceRows {
  const double* values = nullptr;
  std::int64_t count = 0;
  std::int32_t stride = 0;                   // doubles from one row to the next (at least the row length)
  const ListedRegressors* listed = nullptr;  // the regression columns listed, or null
  // The rows are stored without their leading intercept value of 1.0.
  bool implicit_intercept = false;
  // The stored values column by column (`stride` columns of `count`
  // values), or null when they are stored row by row at `values`.
  const double* const* columns = nullptr;

  // Row t's first `length` values, where they are stored; only for blocks
  // that store every value of their rows one after the other.
  std::span<const double> Row(std::int64_t t, std::int32_t length) const {
    KESTREL_ASSERT(!implicit_intercept && columns == nullptr && t >= 0 && t < count && length <= stride);
    return {values + t * stride, sizes::Count(length)};
  }
  // Row t's first `length` values in full: where they are stored, or with
  // an implicit intercept the 1.0 and the stored values copied into
  // `scratch` (room for `length` values).
  std::span<const double> Row(std::int64_t t, std::int32_t length, std::span<double> scratch) const {
    if (columns != nullptr) return Gathered(t, length, scratch);
    if (!implicit_intercept) return Row(t, length);
    KESTREL_ASSERT(t >= 0 && t < count && length >= 1 && length - 1 <= stride &&
                   scratch.size() >= sizes::Count(length));
    const double* stored = values + t * stride;
    scratch[0] = 1.0;
    std::copy(stored, stored + (length - 1), scratch.begin() + 1);
    return scratch.first(sizes::Count(length));
  }

 private:
  std::span<const double> Gathered(std::int64_t t, std::int32_t length, std::span<double> scratch) const {
    const std::int32_t first = implicit_intercept ? 1 : 0;
    KESTREL_ASSERT(t >= 0 && t < count && length >= first && length - first <= stride &&
                   scratch.size() >= sizes::Count(length));
    if (implicit_intercept) scratch[0] = 1.0;
    for (std::int32_t j = first; j < length; ++j) scratch[sizes::Count(j)] = columns[j - first][t];
    return scratch.first(sizes::Count(length));
  }
};

}  // namespace kestrel::variance
