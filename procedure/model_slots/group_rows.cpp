/*
 * Counts a group's rows in a first pass, chooses where later reads take them from, and delivers
 * them in the same order from viewed columns, a kept copy or the producer run again. Prepare comes
 * before any read because it sets the counts, source and buffer the reads rely on, and
 * SetValueOrder comes before the ordered reads. The reads share one cursor and one row buffer, so
 * mixing them advances the same pass.
 */
#include "procedure/model_slots/group_rows.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "kernels/huge_pages.h"

namespace kestrel {

void GroupRowCounter::Add(std::uint32_t flags) {
  ++counts_.rows;
  if (IsUnusableRow(flags)) {
    ++counts_.unusable;
    if ((flags & row_flag::kTooLarge) != 0) ++counts_.too_large;
    // Stops growing at the first usable row: unusable, unusable, usable, unusable gives 4 rows, 3
    // unusable and 2 leading.
    if (!seen_usable_) ++counts_.leading_unusable;
  } else {
    seen_usable_ = true;
  }
}

RowSource ChooseRowSource(const GroupRowCounts& counts, std::int32_t regressors, std::int32_t row_bytes,
                          std::int64_t memory_limit) {
  if (counts.Usable() < regressors) return RowSource::DataSet;
  // Widened before multiplying: 3,000,000 rows of 800 bytes make 2,400,000,000, more than 32 bits
  // signed can hold.
  const std::int64_t bytes = static_cast<std::int64_t>(counts.rows) * static_cast<std::int64_t>(row_bytes);
  return bytes < memory_limit ? RowSource::Memory : RowSource::DataSet;
}

bool ColumnsUsableAsTheyStand(const GroupRowColumns& viewed) {
  const auto rows = static_cast<std::size_t>(viewed.rows);
  for (const double* column : viewed.columns) {
    // A null column stands for a constant, which is not checked here.
    if (column == nullptr) continue;
    // MagnitudeBits orders the magnitudes, non-finite values above every
    // finite one: one look at the column's largest says both.
    std::uint64_t peak = 0;
    for (std::size_t t = 0; t < rows; ++t) peak = std::max(peak, MagnitudeBits(column[t]));
    if (peak > std::bit_cast<std::uint64_t>(kRowMagnitudeLimit)) return false;
  }
  return true;
}

bool ModelGroupRows::Prepare(GroupRowProducer producer, GroupRowLayout layout, std::int64_t memory_limit,
                             std::int64_t expected_rows) {
  producer_ = std::move(producer);
  layout_ = layout;
  // The buffer's size is the row width from here on: the producer fills it and Gather reads one
  // value for each of its places.
  buffer_.assign(static_cast<std::size_t>(RowValues()), 0.0);
  memory_.clear();
  columns_ = {};
  delivered_ = 0;
  producer_.rewind();
  // Rows the data set holds as they stand are viewed there, never copied:
  // the count below confirms them (every row usable, as many rows).
  if (producer_.columns) {
    GroupRowColumns viewed = producer_.columns();
    if (viewed.Present() && viewed.columns.size() == buffer_.size() && viewed.rows > 0 &&
        ColumnsUsableAsTheyStand(viewed)) {
      columns_ = std::move(viewed);
    }
  }

  const auto row_bytes = static_cast<std::int32_t>(sizeof(double)) * RowValues();
  // The rows are kept while they are counted when the expected rows would
  // be kept: the memory is then sized once, and a group that turns out
  // longer than expected stops the keeping (the second pass below reads it).
  bool keeping = !columns_.Present() && expected_rows > 0 &&
                 ChooseRowSource(GroupRowCounts{static_cast<std::int32_t>(std::min<std::int64_t>(
                                     expected_rows, std::numeric_limits<std::int32_t>::max()))},
                                 layout_.regressors, row_bytes, memory_limit) == RowSource::Memory &&
                 ReserveRows(expected_rows);
  GroupRowCounter counter;
  std::uint32_t flags = 0;
  // The pass runs to the end even when columns are viewed or keeping has stopped, because the
  // counts come from here alone.
  while (producer_.next(buffer_, flags)) {
    counter.Add(flags);
    if (!keeping) continue;
    // Checking the room first keeps the insert from reallocating: with room for exactly 1000 rows
    // of 5 values, row 1001 ends the keeping.
    if (memory_.capacity() - memory_.size() < buffer_.size()) {
      keeping = false;
      memory_ = {};
      continue;
    }
    memory_.insert(memory_.end(), buffer_.begin(), buffer_.end());
  }
  counts_ = counter.Counts();
  if (counts_.rows == 0) {
    memory_ = {};
    columns_ = {};
    return false;
  }
  // A single unusable row or a differing row count drops the view, and the rows then come from a
  // copy or the producer.
  if (counts_.unusable != 0 || counts_.rows != columns_.rows) columns_ = {};

  // Chosen again from the real counts: rows kept on the expected number are still given up when
  // too few of them are usable.
  source_ = ChooseRowSource(counts_, layout_.regressors, row_bytes, memory_limit);
  if (source_ == RowSource::Memory && columns_.Present()) {
    memory_ = {};
  } else if (source_ == RowSource::Memory) {
    if (!keeping && !KeepRowsInMemory()) source_ = RowSource::DataSet;
  } else {
    memory_ = {};
  }
  // Must follow the choice of source, since the producer is rewound only when the rows come from
  // it.
  Rewind();
  return true;
}

bool ModelGroupRows::ReserveRows(std::int64_t rows) {
  // Without room for the copy the group is re-read instead: same rows.
  try {
    memory_.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(RowValues()));
  } catch (const std::bad_alloc&) {
    memory_ = {};
    return false;
  } catch (const std::length_error&) {
    memory_ = {};
    return false;
  }
  AdviseHugePages(memory_.data(), memory_.capacity() * sizeof(double));
  return true;
}

// Second pass over the producer, used when the rows were not kept while counting. Rows go in
// whatever their flags, so they stay numbered as counted and leading_unusable still tells how many
// to skip.
bool ModelGroupRows::KeepRowsInMemory() {
  memory_.clear();
  if (!ReserveRows(counts_.rows)) return false;
  std::uint32_t flags = 0;
  producer_.rewind();
  while (producer_.next(buffer_, flags)) memory_.insert(memory_.end(), buffer_.begin(), buffer_.end());
  return true;
}

void ModelGroupRows::Rewind() {
  delivered_ = 0;
  if (source_ == RowSource::DataSet) producer_.rewind();
}

bool ModelGroupRows::NextViewed(std::span<const double>& row) {
  if (delivered_ >= counts_.rows) return false;
  columns_.Gather(delivered_, buffer_);
  ++delivered_;
  row = buffer_;
  return true;
}

bool ModelGroupRows::Next(std::span<const double>& row) {
  // Tested before the source, which is Memory for viewed columns too, while memory_ is then empty.
  if (ViewsColumns()) return NextViewed(row);
  if (source_ == RowSource::Memory) {
    if (delivered_ >= counts_.rows) return false;
    const auto width = static_cast<std::size_t>(RowValues());
    // Rows lie end to end: at width 5, row 2 starts at value 10.
    row = std::span<const double>(memory_).subspan(static_cast<std::size_t>(delivered_) * width, width);
    ++delivered_;
    return true;
  }
  std::uint32_t flags = 0;
  if (!producer_.next(buffer_, flags)) return false;
  ++delivered_;
  row = buffer_;
  return true;
}

// Skips by reading and discarding, because a producer can only move forward from its start. With
// no leading unusable rows it is a plain Rewind.
bool ModelGroupRows::RewindSkipLeading() {
  Rewind();
  std::span<const double> row;
  for (std::int32_t i = 0; i < counts_.leading_unusable; ++i) {
    if (!Next(row)) return false;
  }
  return true;
}

void ModelGroupRows::SetValueOrder(std::vector<std::int32_t> order) {
  order_ = std::move(order);
  // Holds for an empty order and for a leading part of the row as well: 0, 1, 2 is in place in a
  // row of 5 values, 0, 2, 3 is not.
  order_in_place_ = true;
  for (std::size_t i = 0; i < order_.size(); ++i)
    order_in_place_ &= order_[i] == static_cast<std::int32_t>(i);
}

bool ModelGroupRows::ReadOrdered(std::span<double> out) {
  std::span<const double> row;
  if (!Next(row)) return false;
  CopyOrdered(row, out);
  return true;
}

bool ModelGroupRows::ReadInPlace(std::span<double> scratch, std::span<const double>& row) {
  const std::size_t count = scratch.size();
  const auto width = static_cast<std::size_t>(RowValues());
  // A view can replace the copy only if all the requested values lie at the front of the row in
  // order. Otherwise the row is copied into scratch, and row views that.
  if (!order_in_place_ || count > order_.size() || count > width) {
    std::span<const double> kept;
    if (!Next(kept)) return false;
    CopyOrdered(kept, scratch);
    row = scratch;
    return true;
  }
  // As Next, the row's leading values viewed where they lie.
  if (ViewsColumns()) {
    std::span<const double> gathered;
    if (!NextViewed(gathered)) return false;
    row = gathered.first(count);
    return true;
  }
  if (source_ == RowSource::Memory) {
    if (delivered_ >= counts_.rows) return false;
    // Steps by the full row width but views only count values, so a shorter request still lands on
    // the start of each row.
    row = std::span<const double>(memory_).subspan(static_cast<std::size_t>(delivered_) * width, count);
    ++delivered_;
    return true;
  }
  std::uint32_t flags = 0;
  if (!producer_.next(buffer_, flags)) return false;
  ++delivered_;
  row = std::span<const double>(buffer_).first(count);
  return true;
}

// Fills the smaller of the order's and the output's length and leaves further places in out
// untouched. Order 0, 2, 3 on the row 7, 8, 9, 1 gives 7, 9, 1.
void ModelGroupRows::CopyOrdered(std::span<const double> row, std::span<double> out) const {
  const std::size_t count = std::min(order_.size(), out.size());
  if (order_in_place_ && count <= row.size()) {
    std::copy_n(row.begin(), count, out.begin());
    return;
  }
  const std::int32_t* order = order_.data();
  const double* values = row.data();
  for (std::size_t i = 0; i < count; ++i) out[i] = values[order[i]];
}

// Does not rewind: the producer stands where its last pass ended, so a Rewind has to come before
// the next read. The viewed columns stay, but Next no longer uses them once the source has
// changed.
void ModelGroupRows::SwitchToDataSet() {
  if (source_ == RowSource::DataSet) return;
  source_ = RowSource::DataSet;
  memory_.clear();
  memory_.shrink_to_fit();
}

void ModelGroupRows::Release() {
  producer_ = GroupRowProducer{};
  columns_ = {};
  // Swapping with an empty vector gives up the storage, which clear alone would keep.
  std::vector<double>().swap(memory_);
  std::vector<double>().swap(buffer_);
  delivered_ = 0;
}

void ModelGroupRows::SwitchToDataSetRowByRow() {
  SwitchToDataSet();
  // Reached even when the source was DataSet already, so the producer is told in either case.
  if (producer_.read_row_by_row) producer_.read_row_by_row();
}

// With regressors in use, kept out, in use, 4 columns, and a leading HETERO intercept followed by
// an item at place 3, the order is 0, 2, 4, 3. An item sharing a regressor's column repeats that
// regressor's position.
std::vector<std::int32_t> BuildValueOrder(std::span<const std::uint8_t> regressor_status,
                                          std::span<const HeteroOrderItem> hetero,
                                          bool hetero_intercept_first, std::int32_t columns) {
  std::vector<std::int32_t> order;
  order.reserve(regressor_status.size() + hetero.size() + 1);
  for (std::size_t i = 0; i < regressor_status.size(); ++i) {
    if (regressor_status[i] == parameter_status::kInUse) order.push_back(static_cast<std::int32_t>(i));
  }
  order.push_back(columns);  // the response follows the design values
  const std::size_t first = hetero_intercept_first ? 1 : 0;
  for (std::size_t i = first; i < hetero.size(); ++i) {
    const HeteroOrderItem& item = hetero[i];
    // A place outside the row cannot be read.
    if (item.status != parameter_status::kInUse || item.row_position < 0 || item.row_position >= columns)
      continue;
    order.push_back(item.row_position);
  }
  return order;
}

}  // namespace kestrel
