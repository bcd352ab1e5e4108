#pragma once
// The OUTEST row set of one least-squares model in one BY group: the
// estimate row ("PARM", or "OLS" under OLDTYPE) and, with COVOUT, one "COV"
// row per parameter. Every cell a row does not set holds the missing value.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/run_state.h"

namespace kestrel {

// One design column of the model as the rows see it: the run-wide number
// that finds its OUTEST column, the name its COV row carries, and whether
// the column has no estimate (a level the BY group lacks, say).
struct OutestItem {
  std::int32_t number = 0;
  std::string name;
  bool excluded = false;
};

struct OutestModelRows {
  std::string_view label;           // the MODEL statement's label, or empty
  std::string_view dependent_name;  // _DEPVAR_
  bool noint = false;
  bool old_type = false;            // OLDTYPE: the estimate row's type is OLS
  // Item 0 is the response (its COV slot is the intercept); items 1 .. u-1
  // the regressor columns in design order.
  std::vector<OutestItem> items;
};

// The least-squares fit: the vector holds the intercept slot (whatever
// NOINT) and then one entry per item that is not excluded; the packed
// inverse cross products, the column status and the diagonal of the cross
// products before the sweep use the same indexes.
struct OutestLeastSquaresFit {
  std::span<const double> parameters;
  std::span<const double> inverse;
  std::string_view status;
  std::span<const double> raw_diagonal;
  double mse = 0;
  double sse = 0;
  double log_likelihood = 0;
};

// Writes the row set; needs the OUTEST definition of the step.
void WriteOutestRows(RunState& run, const OutestModelRows& model, const OutestLeastSquaresFit& fit);

}  // namespace kestrel
