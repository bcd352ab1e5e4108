#pragma once
// The linear dependences among the regressor columns that the least-squares
// sweep left out of a model's fit. Each dropped column is expressed through
// the kept columns it depends on, read off the swept cross products; the
// kept columns named in an equation are marked 'B' in the column status, so
// that the parameter-estimates table shows their estimates as biased (DF
// .B). The equations are written once per model, after its first fit
// summary, as the equation object "DependenceEquations" behind a rank note.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "interface/output_delivery.h"
#include "module/machine_constants.h"

namespace kestrel {

// Column status characters besides the sweep's '0' and '1': a kept column
// that a dropped column depends on.
inline constexpr char kDependenceMark = 'B';

// The least-squares results the equations read. Positions are those of the
// design columns: the intercept at 0, the regressors after it, the response
// last.
struct DependenceColumns {
  // The swept cross products, packed, of an order above every regressor
  // position: element (i, j) of a dropped column i and a kept column j holds
  // the coefficient of column j in column i (with the sign of the sweep).
  std::span<const double> swept;
  std::span<const double> corrected_ss;  // corrected sum of squares of each column
  std::span<const std::string> names;    // name of each column
  std::span<char> status;                // '1' kept, '0' dropped; receives the marks
  std::int32_t first = 0;                // 1 without an intercept: position 0 is not a regressor's
  std::int32_t end = 0;                  // one past the last regressor position
};

struct DependenceTerm {
  std::int32_t column = 0;
  double coefficient = 0;
};

// Column `column` = the sum of the terms' coefficient times their column.
struct DependenceEquation {
  std::int32_t column = 0;
  std::vector<DependenceTerm> terms;
};

// Coefficients whose standardized size (the coefficient times the ratio of
// the two columns' root corrected sums of squares) is at most this are
// rounding, not dependence: they get no term and no mark.
inline constexpr double kNegligibleDependence = machine::kUnitRoundoffTimes1e5Decimal;

// One equation per dropped regressor column, in position order, each with
// its terms in position order; marks the columns of the terms 'B' in
// `columns.status`. No equation when no regressor column was dropped.
std::vector<DependenceEquation> FindDependenceEquations(const DependenceColumns& columns);

// Writes the rank note and the equation object (after a new page when the
// page is nearly full); nothing without equations.
void WriteDependenceEquations(nuv::OutputManager* manager, const DependenceColumns& columns,
                              std::span<const DependenceEquation> equations);

}  // namespace kestrel
