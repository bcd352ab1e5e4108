#pragma once
// The rows of a BY group as the variance passes read them: a contiguous
// block in memory, one row per observation after the group's leading
// unusable rows, each row holding the r regression columns (the intercept
// column of 1.0 included when the model has one), the response and the k
// HETERO values, at a fixed stride. A missing value is the missing value.
// A wide, mostly-zero regression block may also be listed row by row
// (listed_regressors.h); the listing is owned elsewhere and outlives the view.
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

  std::span<const double> Row(std::int64_t t, std::int32_t length) const {
    KESTREL_ASSERT(t >= 0 && t < count && length <= stride);
    return {values + t * stride, sizes::Count(length)};
  }
};

}  // namespace kestrel::variance
