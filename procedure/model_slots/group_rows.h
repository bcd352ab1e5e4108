#pragma once
// The rows of one model in one BY group: counting them (all, unusable,
// leading unusable), choosing whether they are kept in memory or re-read
// from the data set, and delivering them the same way from either source.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace row_flag {
inline constexpr std::uint32_t kDesignMissing = 2;
inline constexpr std::uint32_t kResponseMissing = 4;
inline constexpr std::uint32_t kLevelMissing = 8;
// Set with the design or response bit when a value is beyond the magnitude
// limit (the row is unusable like one with a missing value, but is counted
// apart so that the step can say why it was left out). Above every bit the
// observation map sets.
inline constexpr std::uint32_t kTooLarge = 0x100;
inline constexpr std::uint32_t kUnusable = kDesignMissing | kResponseMissing | kLevelMissing;
}  // namespace row_flag

// Values above this magnitude count as missing while a group is counted:
// their squares would overflow the cross products.
inline constexpr double kRowMagnitudeLimit = machine::kRootLargestOver1e2Decimal;

inline bool IsUnusableRow(std::uint32_t flags) { return (flags & row_flag::kUnusable) != 0; }

// RowFlags for a row whose design values' largest MagnitudeBits, `peak`,
// were found while the row was built (0 for a row without design values):
// the same flags without a second look at the row. `design` is read only
// when a NaN sits in a row whose mapped flags lack the design bit.
inline std::uint32_t RowFlagsOfPeak(std::uint32_t mapped_flags, std::uint64_t peak,
                                    std::span<const double> design, double response, bool magnitude_check) {
  const auto too_large = [](double value) { return std::fabs(value) > kRowMagnitudeLimit; };
  constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000ull;
  const bool design_missing = peak > kInfinityBits;
  std::uint32_t flags = mapped_flags;
  if (!design_missing) flags &= ~row_flag::kDesignMissing;
  if (std::isnan(response)) flags |= row_flag::kResponseMissing;
  if (magnitude_check) {
    if ((flags & row_flag::kDesignMissing) == 0) {
      const bool design_too_large = design_missing ? std::any_of(design.begin(), design.end(), too_large)
                                                   : peak > std::bit_cast<std::uint64_t>(kRowMagnitudeLimit);
      if (design_too_large) flags |= row_flag::kDesignMissing | row_flag::kTooLarge;
    }
    if ((flags & row_flag::kResponseMissing) == 0 && too_large(response)) {
      flags |= row_flag::kResponseMissing | row_flag::kTooLarge;
    }
  }
  return flags;
}

// Flags of one built row: the mapped flags of the observation with the
// design bit kept only when a design value is really missing, the response
// bit for a missing response and, under the magnitude check, huge values.
// Inline: the row builder calls it for every row of every pass.
inline std::uint32_t RowFlags(std::uint32_t mapped_flags, std::span<const double> design, double response,
                              bool magnitude_check) {
  std::uint64_t peak = 0;
  for (const double value : design) peak = std::max(peak, MagnitudeBits(value));
  return RowFlagsOfPeak(mapped_flags, peak, design, response, magnitude_check);
}

struct GroupRowCounts {
  std::int32_t rows = 0;
  std::int32_t unusable = 0;
  std::int32_t leading_unusable = 0;
  std::int32_t too_large = 0;  // unusable for a value beyond the magnitude limit
  std::int32_t Usable() const { return rows - unusable; }
};

class GroupRowCounter {
 public:
  void Add(std::uint32_t flags);
  GroupRowCounts Counts() const { return counts_; }

 private:
  GroupRowCounts counts_;
  bool seen_usable_ = false;
};

enum class RowSource { Memory, DataSet };

// Rows are kept in memory when there are enough usable rows for the
// regressors and rows x row size (in 64 bits) is strictly below the limit.
RowSource ChooseRowSource(const GroupRowCounts& counts, std::int32_t regressors, std::int32_t row_bytes,
                          std::int64_t memory_limit);

// Where the values of a model row lie: the regressor parameters first, then
// the HETERO parameters that share no regressor's column (the row's HETERO
// part), then the response.
struct GroupRowLayout {
  std::int32_t regressors = 0;
  std::int32_t hetero_columns = 0;
  std::int32_t Columns() const { return regressors + hetero_columns; }
  std::int32_t Values() const { return Columns() + 1; }
};

// The rows of a group where the data set holds them, column by column:
// value v of row t is columns[v][t], or constants[v] for a value without a
// column (the intercept's 1.0, the 0 of a place no value takes). At millions
// of rows the data set's columns are the data: reading them in place spares
// the module a copy of its own beside them.
struct GroupRowColumns {
  std::vector<const double*> columns;  // one per row value; null: constants[v]
  std::vector<double> constants;
  std::int64_t rows = 0;
  bool Present() const { return !columns.empty(); }
  // Row t's first out.size() values.
  void Gather(std::int64_t t, std::span<double> out) const {
    for (std::size_t v = 0; v < out.size(); ++v)
      out[v] = columns[v] != nullptr ? columns[v][t] : constants[v];
  }
};

// Whether every value of the viewed columns is one a row takes as it stands:
// finite and within the magnitude limit (a row with any other value is
// unusable, and is kept with its response made missing, so not as viewed).
bool ColumnsUsableAsTheyStand(const GroupRowColumns& viewed);

// One pass over the group's observations, building each row (design values
// then the response) into the given span; returns false at the end.
// ModelGroupRows hands `next` its one row buffer on every call and writes
// nothing into it, so a row may keep what it shares with the row before.
// A producer may read ahead of the row it delivers (several rows of the data
// set in one host call); `read_row_by_row`, when given, makes every pass
// from the next rewind on read each row as it is delivered, so that the
// input data set stands at that row.
struct GroupRowProducer {
  std::function<void()> rewind;
  std::function<bool(std::span<double> row, std::uint32_t& flags)> next;
  std::function<void()> read_row_by_row;
  // When given: the group's rows as columns the data set holds in memory,
  // when every row `next` builds is their values as they stand (see
  // GroupRowColumns); nothing otherwise.
  std::function<GroupRowColumns()> columns;
};

// The rows of the current model in the current BY group.
class ModelGroupRows {
 public:
  // Counts the group through the producer and keeps its rows in memory
  // when they fit; returns false for a group without observations.
  // `expected_rows` (0: not known) is how many rows the producer is
  // expected to deliver: when that many fit, the rows are kept as they are
  // counted, in one pass over the data set instead of two. The rows, the
  // counts and the choice of source are the same either way.
  bool Prepare(GroupRowProducer producer, GroupRowLayout layout, std::int64_t memory_limit,
               std::int64_t expected_rows = 0);

  // Start again; the next row delivered is the first (or, skipping, the
  // first after the leading unusable rows; false when the rows run out).
  void Rewind();
  bool RewindSkipLeading();
  // The next row in full (columns design values then the response).
  bool Next(std::span<const double>& row);
  // The next row's values at the positions of the value order.
  bool ReadOrdered(std::span<double> out);
  // ReadOrdered into `scratch`, except that a row whose first
  // scratch.size() values are those the read would give, in that order (the
  // value order in place), is viewed where it is kept or built: `row`
  // views the row's values until the next call, and nothing is copied.
  // Whoever reads this way must not hold the view across a call.
  bool ReadInPlace(std::span<double> scratch, std::span<const double>& row);
  void SetValueOrder(std::vector<std::int32_t> order);
  // From now on the rows come from the data set, with the magnitude check.
  void SwitchToDataSet();
  // SwitchToDataSet, and from the next rewind on the input data set stands
  // at each row as it is delivered (its current observation is that row).
  void SwitchToDataSetRowByRow();

  // The model is done with the group's rows (the statements after it are
  // another model's): the kept rows and the producer, with its block of
  // records and row plan, are let go; the counts, the layout and the value
  // order stay. The rows are prepared again before any other read.
  void Release();

  RowSource Source() const { return source_; }
  // The group's rows as the data set's columns, when every row is their
  // values as they stand (all rows usable), whichever the source: a reader
  // may view them there in place of a copy. Null otherwise. Valid until the
  // rows are prepared again or released; the values of a read in the value
  // order in place.
  const GroupRowColumns* ColumnsAsDelivered() const {
    const bool as_viewed = columns_.Present() && order_in_place_ &&
                           order_.size() == static_cast<std::size_t>(RowValues());
    return as_viewed ? &columns_ : nullptr;
  }
  // The rows kept in memory, one after the other, when Next delivers them
  // as they are kept (RowValues() values a row, the value order in place);
  // empty otherwise. Valid until the rows are prepared again or switched
  // to the data set.
  std::span<const double> RowsAsDelivered() const {
    const bool as_kept = source_ == RowSource::Memory && order_in_place_ &&
                         order_.size() == static_cast<std::size_t>(RowValues());
    return as_kept ? std::span<const double>(memory_) : std::span<const double>();
  }
  const GroupRowCounts& Counts() const { return counts_; }
  const GroupRowLayout& Layout() const { return layout_; }
  std::int32_t RowValues() const { return layout_.Values(); }
  // The HETERO part of a row (the values after the regressors) and its
  // response.
  std::span<const double> HeteroValues(std::span<const double> row) const {
    return row.subspan(static_cast<std::size_t>(layout_.regressors),
                       static_cast<std::size_t>(layout_.hetero_columns));
  }
  double Response(std::span<const double> row) const {
    return row[static_cast<std::size_t>(layout_.Columns())];
  }

 private:
  void CopyOrdered(std::span<const double> row, std::span<double> out) const;
  bool ReserveRows(std::int64_t rows);
  bool ViewsColumns() const { return source_ == RowSource::Memory && columns_.Present(); }
  // The next row gathered from the viewed columns into buffer_.
  bool NextViewed(std::span<const double>& row);
  bool KeepRowsInMemory();
  GroupRowProducer producer_;
  GroupRowCounts counts_;
  RowSource source_ = RowSource::DataSet;
  GroupRowLayout layout_;
  std::vector<double> buffer_;
  std::vector<double> memory_;
  // The rows viewed in the data set's columns; with source_ Memory they
  // stand for memory_ (kept empty then).
  GroupRowColumns columns_;
  std::int32_t delivered_ = 0;
  std::vector<std::int32_t> order_;
  // order_ is 0, 1, 2, ...: a read copies the row's leading values.
  bool order_in_place_ = false;
};

// Regressor or HETERO parameter status within a BY group.
namespace parameter_status {
inline constexpr std::uint8_t kInUse = 0;
inline constexpr std::uint8_t kKeptOut = 1;
inline constexpr std::uint8_t kAbsent = 2;
}  // namespace parameter_status

struct HeteroOrderItem {
  std::uint8_t status = parameter_status::kInUse;
  std::int32_t row_position = 0;  // its own place, or the place of the regressor on its column
};

// Positions delivered by a read, in a row whose regressor i lies at
// position i: the regressor parameters in use, the response at position
// columns, then the HETERO parameters in use (the HETERO intercept, a
// constant, is left out when it comes first).
std::vector<std::int32_t> BuildValueOrder(std::span<const std::uint8_t> regressor_status,
                                          std::span<const HeteroOrderItem> hetero,
                                          bool hetero_intercept_first, std::int32_t columns);

}  // namespace kestrel
