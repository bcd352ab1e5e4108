#pragma once
// Moves between the full parameter space and the reduced space of the
// current active set. With nb = activeBoundCount parameters held at bounds,
// F = n - nb free ones (listed first in freeIndexList) and na =
// activeLinearCount active general constraints, a reduced vector has one
// entry per free position, or, when the basis is explicit, one entry per
// column of nullSpaceBasis Q: row k of Q belongs to the parameter at free
// position k, columns 0 .. nz-1 (nz = F - na) span the null space Z of the
// active constraints. The basis is explicit when the problem has general
// (linear or nonlinear) constraints and either one is active or the
// technique keeps reduced quantities in basis coordinates throughout
// (quasi-Newton, SQP and its subproblems: codes 9, 10, 11, 12, 16);
// otherwise reduced coordinates are the free components in free-list order.
#include <cstddef>
#include <cstdint>
#include <span>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/ratio_test.h"

namespace kestrel::optimizer {

// Techniques that keep reduced quantities in basis coordinates even while no
// general constraint is active.
bool KeepsBasisExplicit(int technique);

// True when reduced coordinates are basis coordinates.
bool BasisIsExplicit(const ProblemShape& shape, const TechniqueSettings& settings,
                     const ActiveSetState& activeSet);

// Dimension of the free space: n - activeBoundCount - activeLinearCount.
int FreeSpaceDimension(const ProblemShape& shape, const ActiveSetState& activeSet);

// True when the free space is spanned by the null-space basis.
bool UsesNullSpaceBasis(const ProblemShape& shape, const TechniqueSettings& settings,
                        const ActiveSetState& activeSet);

// out (F doubles) := the gradient in reduced coordinates, all F of them:
// Q'g over the free rows (null-space coordinates, then range coordinates)
// with an explicit basis, else the free components (all n without bounds).
void ReduceGradient(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                    const ActiveSetState& activeSet, std::span<double> out);

// r := the null-space coordinates of the full vector v (Z'v, or v gathered
// over the free parameters, or a copy); nothing when no free direction is
// left.
void GatherReduced(const ProblemShape& shape, const TechniqueSettings& settings,
                   const ActiveSetState& activeSet, std::span<const double> v, std::span<double> r);

// w (n doubles) := the full-space vector of the free-space vector v: Z v,
// or v scattered over the free parameters with zeros elsewhere, or a copy.
// Writes nothing when no free direction exists.
void ScatterReduced(const ProblemShape& shape, const TechniqueSettings& settings,
                    const ActiveSetState& activeSet, std::span<const double> v, std::span<double> w);

// v := -(gradient in the free space): -(Z'g) from reducedGradient, or -g over
// the free parameters, or -g. Returns the free-space dimension written.
int NegativeFreeGradient(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const ActiveSetState& activeSet, std::span<double> v);

// Directional derivative over the free space: 0 when nothing is free; with
// general constraints the sum of u_i w_i over the nz reduced coordinates;
// with bounds only the sum of d_i g_i over the free parameters; otherwise
// over all n. Terms whose factors are negligibly small are skipped.
// u and w are read only with general constraints, d and g only without.
double DotFreeComponents(const ProblemShape& shape, const ActiveSetState& activeSet,
                         std::span<const double> u, std::span<const double> w, std::span<const double> d,
                         std::span<const double> g);

// Largest absolute component of the projected gradient Z'g (the free
// components with bounds only or an implicit basis) into maxProjGradient,
// which is also returned (0 when nothing is free). The projected gradient is
// written to `out` when given, else, with general constraints, to
// reducedGradient.
double NormProjectedGradient(const ProblemShape& shape, const TechniqueSettings& settings,
                             const IterateState& iterate, const ActiveSetState& activeSet,
                             ProgressMeasures& progress, std::span<double> out = {});

// The direction -Z p (p: nz null-space coordinates; the free components with
// an implicit basis) in diffVector, scaled to length 1 when longer than 10,
// then the ratio test from x along it (mode 1: the step is not cut at 1),
// which sets maxFeasibleStep, *blocking and the optional near-active list.
// Returns 1 when no positive step is possible along it, else 0.
int ExpandReducedStep(const SolverParts& run, std::span<const double> p, int& blocking,
                      std::span<std::int32_t> list);

// The iterate's Hessian as stored: n diagonal entries with diagonal storage,
// else the packed n(n+1)/2.
std::span<const double> HessianView(const ProblemShape& shape, const TechniqueSettings& settings,
                                    const IterateState& iterate);

// Reduced Hessian of H (packed, or diagonal with diagonal storage) over the
// free space into out: Z'HZ with the null-space basis (work: n doubles),
// else the free submatrix in freeIndexList order, else a copy.
void FormReducedHessian(const ProblemShape& shape, const TechniqueSettings& settings,
                        const ActiveSetState& activeSet, std::span<const double> H, std::span<double> out,
                        std::span<double> work);

}  // namespace kestrel::optimizer
