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

// Directional derivative over the free space: 0 when nothing is free; with
// the null-space basis the sum of u_i w_i over the m reduced coordinates;
// with bounds only the sum of d_i g_i over the free parameters; otherwise
// over all n. Terms whose factors are negligibly small are skipped.
double DotFreeComponents(const OptimizerContext& ctx, const double* u, const double* w, const double* d,
                         const double* g);

// Largest absolute component of the free-space gradient of ctx.gradient
// (Z'g with the null-space basis, also left in reducedGradient); stored in
// ctx.maxProjGradient and returned (0 when nothing is free).
double NormProjectedGradient(OptimizerContext& ctx);

// Reduced Hessian of H (packed, or diagonal with diagonal storage) over the
// free space into out: Z'HZ with the null-space basis (work: n doubles),
// else the free submatrix in freeIndexList order, else a copy.
void FormReducedHessian(const OptimizerContext& ctx, const double* H, double* out, double* work);

}  // namespace kestrel::optimizer
