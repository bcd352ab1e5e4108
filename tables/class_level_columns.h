#pragma once
// The CLASS level columns of the tables that list the model's regressors
// (the parameter estimates and the break-point estimates): one column per
// CLASS variable of the BY group's design, bound to cells that hold the
// levels of the row being written.
#include <cstdint>
#include <span>
#include <vector>

#include "interface/missing_values.h"
#include "tables/parameter_estimates_input.h"
#include "tables/table_writer.h"

namespace kestrel {

// The cell value of a regressor outside a CLASS variable's effect: the
// special missing value ._ (shown blank).
inline constexpr double kNoClassLevel = nuv::MissingValue('_');

class ClassLevelCells {
 public:
  // Defines one column per CLASS variable, in the order given, bound to
  // this object's cells: a numeric variable as a double column (shown by its
  // format, or by the host's automatic format when it has none), a
  // character variable as a column as long as its longest trimmed level
  // text with the width setting of its format (or of its name). The cells
  // stay where they are for the life of the table: call once per table.
  void DefineColumns(DataTableWriter& table, std::span<const ClassColumnInput> columns);

  // Every cell without a level: ._ in numeric cells, blanks in the others.
  void Clear();

  // Clears the cells, then puts in the level of each column that `levels`
  // gives (a negative index leaves its cell without a level).
  void Fill(std::span<const ClassColumnInput> columns, std::span<const std::int32_t> levels);

 private:
  std::vector<double> numbers_;
  std::vector<std::vector<char>> texts_;
};

}  // namespace kestrel
