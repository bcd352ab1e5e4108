#pragma once
// Which HETERO values of a variance model have no coefficient of their own:
// a value that is constant, or a linear combination of the variance's
// constant and the values before it (in the statement's order), over the
// rows the likelihood uses cannot be told apart from them (a constant
// column, the last level of a CLASS variable, z2 = a + b z1). Its
// coefficient is held at 0, as least squares holds a collinear regressor,
// and the caller reports it.
//
// Used by the HETERO models (the constant is the scale sigma) and by the
// HETERO terms inside a GARCH variance (the constant is ARCH0; a model
// without one compares the values among themselves).
#include <cstdint>
#include <span>
#include <vector>

#include "variance/variance_rows.h"

namespace kestrel::variance {

// Where the HETERO values sit in the stored rows and which rows count.
struct HeteroValueColumns {
  std::int32_t row_length = 0;   // values per stored row
  std::int32_t first_value = 0;  // position of the first HETERO value
  std::int32_t count = 0;        // HETERO values
  // A row counts when its leading `required` values are all present.
  std::int32_t required = 0;
  // Per HETERO value, what stands in for a missing one (a GARCH variance);
  // empty: a row with a missing HETERO value does not count.
  std::span<const double> replacements;
  // The variance has a constant term the values are compared with.
  bool constant = true;
};

// A value whose sum of squares about the constant and the values before it
// is below this fraction of its own is dependent.
inline constexpr double kHeteroDependenceTolerance = 1e-9;

// The dependent HETERO values (their indices among the values, ascending).
std::vector<int> FindDependentHeteroColumns(const VarianceRows& rows, const HeteroValueColumns& columns);

}  // namespace kestrel::variance
