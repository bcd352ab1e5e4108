#include "design/row_blocks.h"

#include <algorithm>

#include "design/row_routines.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"

namespace kestrel {

namespace {
// A block fills about this many bytes (a cache's worth of records), with at
// least kFewestBlockRows rows.
constexpr std::size_t kBlockBytes = std::size_t{32} << 10;
constexpr std::size_t kFewestBlockRows = 16;
}  // namespace

bool DesignRowBlocks::Applies(const DesignContext& context) {
  const ModelDataSource* source = context.data_source;
  if (source == nullptr || source->data_set == nullptr) return false;
  const auto* element = static_cast<const nuv::PipeElement*>(source->data_set);
  const NextRowRoutine read_next = &ReadNextRow;
  const StartRowsRoutine start = &StartRows;
  return context.next_row == read_next && context.start_rows == start &&
         (context.fetch == nullptr || context.fetch == &FetchRowByLetters) &&
         (element->flags & nuv::kPipeHostRun) != 0;
}

void DesignRowBlocks::Start(DesignContext* context, bool formatted, std::int32_t block_rows) {
  KESTREL_ASSERT(Applies(*context));
  EnsureRowLayouts(context, 1);
  formatted_ = formatted;
  // Records start at multiples of 8 bytes, where the doubles of a record lie.
  const auto size = static_cast<std::size_t>(std::max(ReadLayoutRecordSize(*context, formatted), 1));
  stride_ = (size + sizeof(double) - 1) / sizeof(double) * sizeof(double);
  const std::size_t rows = block_rows > 0 ? static_cast<std::size_t>(block_rows)
                                          : std::max(kFewestBlockRows, kBlockBytes / stride_);
  capacity_ = static_cast<std::int32_t>(rows);
  if (records_.size() < rows * stride_) records_.resize(rows * stride_);
  count_ = 0;
  next_ = 0;
  ended_ = false;
}

const char* DesignRowBlocks::ReadBlock(DesignContext* context) {
  auto* element = static_cast<nuv::PipeElement*>(context->data_source->data_set);
  count_ = 0;
  next_ = 0;
  if (!ended_) {
    const nuv::Handle layout = formatted_ ? context->data_source->formatted_layout
                                          : context->data_source->raw_layout;
    std::int32_t read = 0;
    const int status = HostLayoutFetchRows(layout, records_.data(), static_cast<std::int32_t>(stride_),
                                           capacity_, &read);
    // A failure was reported by the host; the pass ends as at the group's end.
    count_ = status == 0 ? read : 0;
    ended_ = count_ < capacity_;
    // Counted as the per-row reader counts its rows.
    element->rows_counted += count_;
  }
  if (count_ == 0) {
    element->current_row = nullptr;
    return nullptr;
  }
  element->current_row = element->next_row;
  next_ = 1;
  return records_.data();
}

}  // namespace kestrel
