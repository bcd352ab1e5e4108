#pragma once
// RESTRICT equations whose solution lies outside a bound the model itself
// sets (ARCH coefficients at least 0, for one): the optimiser can then find
// no start point, and says only that. This finds the first equation that,
// with the equations before it, fixes a parameter beyond its bound, so
// that the message can name the equation, the parameter and the bound.

#include <span>

#include "variance/constraint_choices.h"

namespace kestrel::variance {

struct RestrictionBoundClash {
  int relation = -1;   // position among the relations; -1 when none clashes
  int parameter = -1;  // position in the parameter vector
  double value = 0.0;  // what the equations fix the parameter at
  double bound = 0.0;  // the bound it breaks
  bool below = false;  // true: below a lower bound; false: above an upper one

  bool Found() const { return relation >= 0; }
};

// Takes the equalities among `restrictions` in order (inequalities are
// passed over) and, after each, every parameter the equations so far fix
// uniquely; the first one outside [lower, upper] by more than rounding is
// the clash. Equations that contradict each other are someone else's to
// report: one that adds nothing (or contradicts) is passed over.
RestrictionBoundClash FindRestrictionBoundClash(std::span<const double> lower, std::span<const double> upper,
                                                std::span<const RestrictionRelation> restrictions);

}  // namespace kestrel::variance
