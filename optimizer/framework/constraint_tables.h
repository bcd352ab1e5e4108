#pragma once
// The optimiser's constraint tables:
//  - LinCon: the linear constraints written out at a start listing, each
//    oriented so that its positive signs are not outnumbered;
//  - LinConSol: the linear constraints at the solution (residual = -b +
//    sum of signed terms);
//  - NonLinCons: the nonlinear constraints with their values, multipliers
//    and a classification;
//  - the dependent-constraint tables DepBoundCons, LinDepLinCon,
//    DepNonlinCon and LinDepGradNonLin of the constraints the active set put
//    aside as pending.
// Each returns false when the output refused a call (the routine then
// stopped; tables published before stay).
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Detail of a start listing whose start point is unusable: no
// dependent-constraint tables follow the constraint tables.
inline constexpr int kUnusableStartDetail = -10;

bool PrintDependentConstraints(const ProblemShape& shape, const ActiveSetState& activeSet,
                               const TableOutputs& tables);
bool PrintLinearConstraints(const OutputParts& run, int detail);
bool PrintLinearConstraintsAtSolution(const OutputParts& run);
bool PrintNonlinearConstraints(const ProblemShape& shape, const TechniqueSettings& settings,
                               const ConstraintData& constraintData, const ActiveSetState& activeSet,
                               const TableOutputs& tables, int detail);

}  // namespace kestrel::optimizer
