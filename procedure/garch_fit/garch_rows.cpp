#include "procedure/garch_fit/garch_rows.h"

#include <algorithm>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"

namespace kestrel {

void ReadGarchRows(ModelRowSource& rows, std::int32_t width, bool drop_intercept, GarchRowBlock& out) {
  KESTREL_ASSERT(width >= 2);
  const std::int32_t first = drop_intercept ? 1 : 0;
  out.stride = width - first;
  out.values.clear();
  out.count = 0;
  out.leading_rows = 0;
  std::vector<double> raw(static_cast<std::size_t>(width));
  const auto stored = static_cast<std::size_t>(out.stride);
  bool complete_seen = false;
  rows.Rewind();
  while (rows.Next(raw)) {
    const std::span<const double> row = std::span<const double>(raw).subspan(static_cast<std::size_t>(first));
    if (!complete_seen) {
      if (AnyNaN(row) != 0) {
        ++out.leading_rows;
        continue;
      }
      complete_seen = true;
    }
    out.values.insert(out.values.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(stored));
    ++out.count;
  }
}

}  // namespace kestrel
