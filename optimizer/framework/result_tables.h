#pragma once
// The printed results of one optimisation: ParameterEstimates, the
// objective (and Lagrangian) notes, FiniteDiff, the constraint tables, and
// at the higher detail the Lagrange and ProjGrad tables of the active set,
// then OptStartRes. The open iteration history is ended and published
// first. Nothing is printed at print level 0.
//
// detail: 2 or 3 after a run (print level 3, or 4 and more); -2 or -3 list
// the start point (start labels, bounds columns, LinCon in place of
// LinConSol, no standard errors); -10 lists an unusable start point and
// stops after ParameterEstimates, the notes and the constraint tables.
// startResults non-zero adds OptStartRes when there is more than one
// function.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

void PrintOptimizationResults(const OutputParts& run, int detail, int startResults);

// The result detail for a print level after a run: 2 at level 3, 3 at 4 and
// above, 0 (no result tables) otherwise.
int ResultDetailForPrintLevel(double printLevel);

}  // namespace kestrel::optimizer
