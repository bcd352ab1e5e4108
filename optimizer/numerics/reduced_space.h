#pragma once
// Moves between the full parameter space and the free space of the current
// active set: with linear or nonlinear constraints active the free space is
// spanned by the columns of Z (the leading columns of nullSpaceBasis, row
// stride n); with bounds only it is the free parameters, listed first in
// freeIndexList; without either it is the whole space.
#include "optimizer/framework/optimizer_context.h"

namespace kestrel::optimizer {

// Dimension of the free space: n - activeBoundCount - activeLinearCount.
int FreeSpaceDimension(const OptimizerContext& ctx);

// True when the free space is spanned by the null-space basis.
bool UsesNullSpaceBasis(const OptimizerContext& ctx);

// w (n doubles) := the full-space vector of the free-space vector v: Z v,
// or v scattered over the free parameters with zeros elsewhere, or a copy.
// Writes nothing when no free direction exists.
void ScatterReduced(const OptimizerContext& ctx, const double* v, double* w);

// v := -(gradient in the free space): -(Z'g) from reducedGradient, or -g over
// the free parameters, or -g. Returns the free-space dimension written.
int NegativeFreeGradient(const OptimizerContext& ctx, double* v);

}  // namespace kestrel::optimizer
