#pragma once
// The Hessian restricted to the reduced space of the active set: the block
// of the free parameters with bounds only or an implicit basis, Z'HZ over
// the null-space columns of the basis otherwise; and the step measures that
// go with it.
#include <cstdint>
#include <span>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

enum class ReduceMode : std::int32_t {
  // Bounds only: rebuild freeIndexList from the states and compress H in
  // place (R is not written; no constraints at all: nothing to do).
  kInPlace = 1,
  // Always write a separate R and leave H unchanged.
  kSeparate = 2,
};

// R := the reduced Hessian of the packed H (n(n+1)/2 values; see
// ReduceMode). `mayGather`: with no general constraint active the free
// block is gathered instead of projected. work: n doubles; R empty when the
// mode writes none. kInconsistent for constraintMode 2, else 0.
[[nodiscard]] int ApplyReducedHessian(ProblemShape& shape, const TechniqueSettings& settings,
                                      const WorkAreas& workAreas, ActiveSetState& activeSet, ReduceMode mode,
                                      bool mayGather, std::span<double> work, std::span<double> H,
                                      std::span<double> R);

// The reduced Hessian in mode kInPlace with the implicit-basis rule of the
// technique, then (unless the technique is the QP subproblem) the
// projected gradient into gr (n doubles), maxProjGradient, and
// gradientMeasure = the largest |gr_i| / sqrt(|f h_ii|) over the reduced
// diagonal entries h_ii > 0 (terms with |f h_ii| <= DBL_MIN count 0).
// Everything held at bounds: both measures 0, nothing else written.
[[nodiscard]] int ReduceHessian(ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate,
                                const WorkAreas& work, ActiveSetState& activeSet, ProgressMeasures& progress,
                                std::span<double> gr, std::span<double> H, std::span<double> R);

// Finishes a reduced step p: with `withNorm` (the trust region's trial
// step) returns its Euclidean norm (scaled by scalingVector when
// scalingMode is set), computed first; with bounds only, snaps each
// component whose point xSaved + p lands within tolerance of a bound, or
// beyond it, exactly onto the bound (the upper bound wins); then expands p
// into out (p and out n doubles) as ScatterReduced does. Without
// `withNorm` (the Newton multipliers' expansion) 0 is returned. Uses
// diffVector for the scaled step. An empty reduced space returns 0 and
// writes nothing; constraintMode 2 returns a NaN without expanding.
double NormReducedVector(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const WorkAreas& work,
                         const ConstraintData& constraintData, const ActiveSetState& activeSet, bool withNorm,
                         std::span<double> p, std::span<double> out);

}  // namespace kestrel::optimizer
