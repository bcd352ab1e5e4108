#pragma once
// The BY group's rows of a GARCH-family model in memory, in the layout the
// likelihood passes read (variance/variance_rows.h): per observation the r
// regression columns (the intercept column of 1.0 when the model fits one),
// the response, then the model's HETERO values. The group's leading rows
// with a missing regressor or response are left out; later incomplete rows
// stay, as the recursion walks over them. When the source already holds
// its rows in memory in this very layout (the model's rows kept in memory,
// intercept column included), the block views them instead of copying:
// at a few million rows a second copy was the largest single block of the
// step. The source's rows must then stay put until the fit is done with
// the block (nothing lets them go while a model is being fitted). A block
// of its own leaves out the intercept column when every row holds 1.0
// there (the passes put it back, variance_rows.h): a column of ones was a
// third of a block of one regressor and the response. Rows the source
// holds as the data set's own columns, every row usable (no leading rows to
// leave out) and every stored value in a column, are read there in place:
// at a few million rows the data set's columns are the data, and a block of
// its own was as large again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/model_row_source.h"
#include "variance/variance_rows.h"

namespace kestrel {

struct GarchRowBlock {
  std::vector<double> values;    // the rows, when they are copied
  std::span<const double> held;  // else the source's own rows
  // else the data set's columns, one per stored value
  std::vector<const double*> columns;
  std::int32_t stride = 0;
  std::int64_t count = 0;
  std::int64_t leading_rows = 0;    // incomplete rows before the first complete one
  bool implicit_intercept = false;  // the rows' intercept value of 1.0 is not stored
  // What stands in for a missing HETERO value: the mean of each HETERO
  // variable over the least-squares rows (regressors and response present)
  // whose HETERO values are all present; missing when there is none.
  std::vector<double> hetero_means;

  const double* Data() const { return held.empty() ? values.data() : held.data(); }
  variance::VarianceRows View() const {
    return {columns.empty() ? Data() : nullptr,        count, stride, nullptr, implicit_intercept,
            columns.empty() ? nullptr : columns.data()};
  }
};

// Reads a source's rows into one block, keeping of each raw row (`raw_width`
// values) the `stored` values from place `first` on. The block is sized once
// from the number of rows the source holds (doubled when the source cannot
// tell it or delivers more), and each row is read straight into its place:
// no row is copied twice and the block is never moved row by row.
class RowSliceReader {
 public:
  RowSliceReader(ModelRowSource& rows, std::size_t raw_width, std::size_t first, std::size_t stored,
                 std::vector<double>& values);
  // The next row's kept values, in their place at the block's end; false
  // after the last row.
  bool Next(std::span<const double>& kept);
  // The first raw value of the row Next read (kept or not).
  double Leading() const { return leading_; }
  // Keeps the row Next read; a row not kept gives its place to the next.
  void Keep() { used_ += stored_; }
  // Gives the block the size of the rows kept.
  void Finish() { values_.resize(used_); }

 private:
  ModelRowSource& rows_;
  std::size_t raw_width_;
  std::size_t first_;
  std::size_t stored_;
  std::vector<double>& values_;
  std::vector<double> raw_;  // the raw row, when a leading value is not kept
  std::size_t used_ = 0;
  double leading_ = 0;
};

// Reads every row of `rows` (raw rows of `width` values: the intercept
// column, the regressors, the response, then `hetero_count` HETERO values).
// With `drop_intercept` the intercept column is not stored. `missing` is the
// value a HETERO mean without rows takes. Rows the source holds in memory,
// `width` + `hetero_count` values each, are viewed where they are unless
// the intercept column is dropped. Rows read into a block of their own
// leave the intercept column out, as implicit, when it holds 1.0 in every
// row.
void ReadGarchRows(ModelRowSource& rows, std::int32_t width, std::int32_t hetero_count, bool drop_intercept,
                   double missing, GarchRowBlock& out);

}  // namespace kestrel
