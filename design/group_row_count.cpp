#include "design/group_row_count.h"

#include <vector>

#include "module/host/data_sets.h"

namespace kestrel {

namespace {

// Rows per host call of the block count.
constexpr std::int32_t kCountBlockRows = 4096;
// A record of the empty layout: the stride only has to be positive.
constexpr std::int32_t kCountRecordStride = 8;

std::int64_t CountRowByRow(nuv::ObservationReader& reader) {
  std::int64_t count = 0;
  while (ReadNextRow(&reader, /*counting=*/true)) ++count;
  return count;
}

}  // namespace

std::int64_t CountGroupRows(nuv::ObservationReader& reader) {
  nuv::PipeElement* element = reader.element;
  if (element == nullptr) return 0;
  if ((element->flags & nuv::kPipeHostRun) == 0) return CountRowByRow(reader);
  Handle layout = nullptr;
  if (HostLayoutBegin(element, 0, &layout) != 0 || layout == nullptr) return CountRowByRow(reader);
  if (HostLayoutEnd(layout) != 0) {
    HostLayoutRelease(layout);
    return CountRowByRow(reader);
  }
  std::vector<char> records(static_cast<std::size_t>(kCountBlockRows) * kCountRecordStride);
  std::int64_t count = 0;
  for (;;) {
    std::int32_t read = 0;
    // A failure was reported by the host; the count ends there, as the
    // per-row count ends at a failed step.
    if (HostLayoutFetchRows(layout, records.data(), kCountRecordStride, kCountBlockRows, &read) != 0)
      read = 0;
    count += read;
    element->rows_counted += read;
    if (read < kCountBlockRows) break;
  }
  element->current_row = nullptr;
  HostLayoutRelease(layout);
  return count;
}

}  // namespace kestrel
