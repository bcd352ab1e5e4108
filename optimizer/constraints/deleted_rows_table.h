#pragma once
// The LinConDel table: the linear rows about to be removed (those marked -1
// in constraintWorkList, in the numbering before the removal), each written
// as a relation: the right-hand side, " <= ", " >= " or " == ", then one
// group of Sign, Coefficient, Asterisk and Parameter cells per non-zero
// coefficient. A row whose signs are mostly negative is shown negated.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

class OptimizerTableOutput;

namespace deleted_rows {
inline constexpr int kRepeated = 1;   // title messages::kRepeatedRowsTitle
inline constexpr int kDependent = 2;  // title messages::kDependentEqualitiesTitle
}  // namespace deleted_rows

// Writes nothing when no row is marked. A refused output call ends the
// table; the caller goes on.
void PrintDeletedConstraints(OptimizerContext& ctx, int kind, OptimizerTableOutput& out);

}  // namespace kestrel::optimizer
