#pragma once
// KESTREL's RESTRICT and TEST hypotheses turned into numbers: the names of
// the model's restriction set matched to the positions of its parameter
// vector, the hypotheses checked, and each equation written as a
// coefficient row and a right-hand side, or as text for the test tables.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "procedure/statements/restriction_set.h"

namespace kestrel {

// A second name of a parameter: the short form ("_AH_1") of a variance,
// autoregressive or HETERO parameter whose long form ("ARCH1") is its
// name in parameter order.
struct ParameterAlias {
  std::string name;
  int index = 0;
};

// Outcome of matching a set's names against one model's parameters.
struct RestrictionMatch {
  bool restrictions_valid = true;  // every RESTRICT equation names parameters only
  std::int32_t equality_count = 0;
  std::int32_t inequality_count = 0;
  std::int32_t largest_test_equations = 0;
};

// Gives every name of the set that is one of `parameter_names` (in
// parameter order) its position, clearing the matching of any earlier
// model or fit first, and checks every hypothesis. A RESTRICT equation that
// names something other than a parameter, or multiplies two parameters,
// makes the restrictions invalid (720/70 or 720/71 with the name). A TEST
// hypothesis with such an equation gets its own error flag and no other
// hypothesis is affected: each fit checks every hypothesis anew. TEST items
// without F, LM or LR get the default-test bit. Names with an attached value
// that match no parameter get 720/73. `aliases` reach the same positions by
// their second names.
RestrictionMatch MatchRestrictionNames(RestrictionSet& set, std::span<const std::string> parameter_names,
                                       std::span<const ParameterAlias> aliases = {});

// Adds the equation of one item into `row` (one value per parameter) and
// `rhs`: row . parameters = rhs for "=", row . parameters >= rhs for the
// four inequalities. The caller clears both first.
void RestrictionCoefficients(const RestrictionItem& item, std::span<double> row, double& rhs);

// The text of a hypothesis (the item and the equations chained behind it),
// at most 256 characters, with blanks around terms and relations.
std::string FormatRestrictionEquation(const RestrictionItem& item);
// The same text without any blank, cut to 255 characters; a text that still
// fills them ends in "...".
std::string CompactEquationText(const RestrictionItem& item);

// The RESTRICT equations as linear-constraint rows of the module's
// optimiser: per equation n coefficients, the constraint type 0 and the
// right-hand side (n + 2 values; inequalities are written like equalities).
// A row whose first value is a missing value on entry asks for the sparse
// form: its zero values become the ordinary missing value. Counts the rows
// with one nonzero coefficient and those with several, and the nonzero
// coefficients of the latter. The set must have been matched first.
struct ConstraintRowCounts {
  int one_coefficient = 0;
  int several_coefficients = 0;
  int several_nonzero = 0;
};
ConstraintRowCounts BuildRestrictionRows(const RestrictionSet& set, int n, std::span<double> rows);

// The equations of one item and its chain.
int ChainEquationCount(const RestrictionItem& item);

// Bounds of the parameters: every entry not yet bounded starts at the
// largest finite magnitude; BOUNDS items then narrow them (keeping bounds
// already set by the caller, the tighter of two when both exist). Result 0;
// -1 when a bound met an existing one (the tighter is kept); -2 when a lower
// and an upper bound are closer than the machine epsilon; -3 when a lower
// bound lies above its upper one.
int InitParameterBounds(const RestrictionSet& set, std::span<double> upper, std::span<double> lower);

}  // namespace kestrel
