#pragma once
// The LinConDel table: the linear rows about to be removed (those marked -1
// in constraintWorkList, in the numbering before the removal), each written
// as a relation: the right-hand side, " <= ", " >= " or " == ", then one
// group of Sign, Coefficient, Asterisk and Parameter cells per non-zero
// coefficient. A row whose signs are mostly negative is shown negated.
#include <cstdint>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

class OptimizerTableOutput;

// Why the listed rows go (each kind has its own title).
enum class DeletedRowsKind : std::int32_t {
  kRepeated = 1,   // title messages::kRepeatedRowsTitle
  kDependent = 2,  // title messages::kDependentEqualitiesTitle
};

// Writes nothing when no row is marked. A refused output call ends the
// table; the caller goes on.
// The parameter names come from `tables`.
void PrintDeletedConstraints(const ActiveSetChangeParts& run, const TableOutputs& tables,
                             DeletedRowsKind kind, OptimizerTableOutput& out);

}  // namespace kestrel::optimizer
