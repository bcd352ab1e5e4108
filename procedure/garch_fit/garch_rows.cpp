#include "procedure/garch_fit/garch_rows.h"

#include <algorithm>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel {

void ReadGarchRows(ModelRowSource& rows, std::int32_t width, std::int32_t hetero_count, bool drop_intercept,
                   double missing, GarchRowBlock& out) {
  KESTREL_ASSERT(width >= 2 && hetero_count >= 0);
  const std::int32_t first = drop_intercept ? 1 : 0;
  const std::size_t model_values = sizes::Count(width - first);  // regressors and response
  const std::size_t k = sizes::Count(hetero_count);
  out.stride = width - first + hetero_count;
  out.values.clear();
  out.count = 0;
  out.leading_rows = 0;
  std::vector<double> sums(k, 0.0);
  std::int64_t complete_rows = 0;
  std::vector<double> raw(sizes::Count(width + hetero_count));
  const auto stored = sizes::Count(out.stride);
  bool complete_seen = false;
  rows.Rewind();
  while (rows.Next(raw)) {
    const std::span<const double> row = std::span<const double>(raw).subspan(sizes::Count(first), stored);
    const bool model_complete = AnyNaN(row.first(model_values)) == 0;
    if (!complete_seen) {
      if (!model_complete) {
        ++out.leading_rows;
        continue;
      }
      complete_seen = true;
    }
    out.values.insert(out.values.end(), row.begin(), row.end());
    ++out.count;
    const std::span<const double> hetero = row.subspan(model_values);
    if (k > 0 && model_complete && AnyNaN(hetero) == 0) {
      for (std::size_t j = 0; j < k; ++j) sums[j] += hetero[j];
      ++complete_rows;
    }
  }
  out.hetero_means.assign(k, missing);
  if (complete_rows > 0) {
    for (std::size_t j = 0; j < k; ++j) out.hetero_means[j] = sums[j] / static_cast<double>(complete_rows);
  }
}

}  // namespace kestrel
