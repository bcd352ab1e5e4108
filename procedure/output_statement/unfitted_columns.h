#pragma once
// The regression columns the fit never saw: 0 on every row of the fit (a
// CLASS level that occurs only in rows with a missing response). Their
// coefficients are not estimable, so a row where such a column is nonzero
// gets no prediction; the log names each column and how many rows it cost.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel {

struct KestrelOlsColumns;

struct UnfittedColumns {
  std::vector<std::int32_t> positions;  // regression positions (the intercept is 0)
  // Per position: the CLASS levels of the column ("c=z"), empty for a
  // regressor of its own, and the column's name.
  std::vector<std::string> levels;
  std::vector<std::string> names;
};

// The regression positions (after the intercept's) whose uncorrected sum of
// squares over the fit's rows, `column_ss` (one per position), is 0,
// described by `columns`.
UnfittedColumns FindUnfittedColumns(std::span<const double> column_ss, std::size_t positions,
                                    const KestrelOlsColumns& columns);

// One NOTE per column that left rows without a prediction
// (`unestimable_rows` per entry of `unfitted.positions`).
void NoteUnestimableRows(const UnfittedColumns& unfitted, std::span<const std::int64_t> unestimable_rows);

}  // namespace kestrel
