#pragma once
// The rows of the current model in the current BY group, as every data pass
// of the estimation reads them: the raw row is the intercept value, the
// model's variables in statement order, the response, then any HETERO
// variables. The procedure driver connects its row reader (memory copy or
// re-read of the data set) to this interface; tests hold rows in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// Rows a data set holds column by column: value v of row t is
// columns[v][t], or constants[v] where columns[v] is null.
struct HeldRowColumns {
  std::span<const double* const> columns;
  std::span<const double> constants;
  std::int64_t rows = 0;
};

class ModelRowSource {
 public:
  virtual ~ModelRowSource() = default;
  // Positions the source before the first row of the BY group.
  virtual void Rewind() = 0;
  // Copies the next row into `row` (the raw row length); false after the
  // last row.
  virtual bool Next(std::span<double> row) = 0;
  // The next row where the source holds it, when it holds the values Next
  // would write into `scratch` (scratch.size() of them) one after the
  // other: `row` views them until the next call. Otherwise the row is read
  // into `scratch` by Next and `row` views that. False after the last row.
  virtual bool NextHeld(std::span<double> scratch, std::span<const double>& row) {
    if (!Next(scratch)) return false;
    row = scratch;
    return true;
  }
  // How many rows Next delivers, when the source knows it before reading
  // them (readers size their memory once from it); -1 otherwise.
  virtual std::int64_t RowCount() const { return -1; }
  // Every row Next delivers, held in memory one after the other (`*width`
  // values a row: all that Next writes), when the source has them so;
  // empty otherwise. Valid until the source's rows change.
  virtual std::span<const double> HeldRows(std::int32_t* width) const {
    *width = 0;
    return {};
  }
  // Every row Next delivers (all that Next writes), held column by column
  // where a reader may view them in place, when the source has them so;
  // no columns otherwise. Valid until the source's rows change.
  virtual HeldRowColumns HeldColumns() const { return {}; }
};

// The next row with the intercept value 1 at place 0, as the passes after
// the cross products read it: where the source holds it when it holds 1
// there already, else in `scratch` with 1 put in its place (the other
// values as the source gave them). False after the last row.
inline bool NextRowWithIntercept(ModelRowSource& rows, std::span<double> scratch,
                                 std::span<const double>& row) {
  if (!rows.NextHeld(scratch, row)) return false;
  if (row.empty() || row[0] == 1.0) return true;
  if (row.data() != scratch.data()) std::copy(row.begin(), row.end(), scratch.begin());
  scratch[0] = 1.0;
  row = scratch;
  return true;
}

// Rows held in memory, row after row, `width` values each.
class InMemoryModelRows final : public ModelRowSource {
 public:
  InMemoryModelRows(std::span<const double> values, int width) : values_(values), width_(width) {}

  void Rewind() override { next_ = 0; }
  bool Next(std::span<double> row) override {
    const std::size_t width = static_cast<std::size_t>(width_);
    if ((next_ + 1) * width > values_.size()) return false;
    const std::size_t count = row.size() < width ? row.size() : width;
    for (std::size_t k = 0; k < count; ++k) row[k] = values_[next_ * width + k];
    ++next_;
    return true;
  }
  bool NextHeld(std::span<double> scratch, std::span<const double>& row) override {
    const std::size_t width = static_cast<std::size_t>(width_);
    if (scratch.size() > width) return ModelRowSource::NextHeld(scratch, row);
    if ((next_ + 1) * width > values_.size()) return false;
    row = values_.subspan(next_ * width, scratch.size());
    ++next_;
    return true;
  }
  std::int64_t RowCount() const override {
    return static_cast<std::int64_t>(values_.size() / static_cast<std::size_t>(width_));
  }
  std::span<const double> HeldRows(std::int32_t* width) const override {
    *width = width_;
    return values_;
  }

 private:
  std::span<const double> values_;
  int width_;
  std::size_t next_ = 0;
};

}  // namespace kestrel
