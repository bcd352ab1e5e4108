#pragma once
// RESTRICT equations whose solution lies outside what the model itself
// allows (ARCH coefficients at least 0, an IGARCH sum of 1, a stationarity
// row): the optimiser can then find no start point, and says only that.
// This finds the first equation that, with the equations before it, leaves
// no point within the model's bounds and rows, and what it clashes with, so
// that the message can name the equation, the combination it fixes and the
// bounds or the model's row.

#include <span>
#include <vector>

#include "variance/constraint_choices.h"

namespace kestrel::variance {

enum class ClashKind {
  kNone,
  kFixesBeyondBound,  // the equations fix one parameter beyond its bound
  kOutOfReach,        // they fix a combination the bounds cannot reach
  kModelRow,          // with them, a row of the model's own cannot be met
};

struct RestrictionBoundClash {
  ClashKind kind = ClashKind::kNone;
  int relation = -1;   // position among the relations; -1 when none clashes
  int parameter = -1;  // kFixesBeyondBound: position in the parameter vector
  double value = 0.0;  // what the equations fix the parameter (or combination) at
  double bound = 0.0;  // kFixesBeyondBound: the bound it breaks
  bool below = false;  // kFixesBeyondBound: true below a lower bound, false above an upper one
  // kOutOfReach: combination'x = value, while the bounds keep it within
  // [least, most]. kModelRow: the model's row, combination'x = value when
  // `equality`, combination'x >= value otherwise.
  std::vector<double> combination;
  bool equality = true;
  double least = 0.0;
  double most = 0.0;
  int model_row = -1;  // kModelRow: the row among the model's own
  // The model's bounds, for the message to name those involved.
  std::vector<double> lower;
  std::vector<double> upper;

  bool Found() const { return relation >= 0; }
};

// The model's own linear rows: n coefficients per row, equalities first,
// then rows a'x >= b.
struct ModelRows {
  std::span<const double> coefficients;
  std::span<const double> rhs;
  int equality_rows = 0;
};

// Takes the equalities among `restrictions` in order (inequalities are
// passed over) into one elimination; after each, every combination the
// equations so far fix (a parameter alone or several) is held against
// [lower, upper], and the first out of reach by more than rounding is the
// clash. After the last, the model's own equality rows join the
// elimination and each of its inequality rows is held against the
// parameters the equations fix and the bounds of the others. Equations
// that contradict each other are someone else's to report: one that adds
// nothing (or contradicts) is passed over.
RestrictionBoundClash FindRestrictionBoundClash(std::span<const double> lower, std::span<const double> upper,
                                                std::span<const RestrictionRelation> restrictions,
                                                const ModelRows& model = {});

}  // namespace kestrel::variance
