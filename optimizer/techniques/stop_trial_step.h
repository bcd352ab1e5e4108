#pragma once
// The trial step a quasi-Newton run takes before it accepts a GCONV stop
// that no Hessian confirms.
//
// The GCONV measure is -g'd = g'B^-1 g for the quasi-Newton matrix B: twice
// the gain the quadratic model q(t) = f + t g'd + t^2 d'Bd / 2 still
// promises along d = -B^-1 g, where d'Bd = -g'd. The measure says how far
// x is from a minimum only as far as B holds the curvature of f. On a
// ridge where two parameters nearly trade off (GARCH(1,1)'s intercept and
// GARCH term), or near a saddle point, a matrix made of few secant pairs
// can hold far more curvature than f has along the direction it is least
// sure of, and d, the direction B^-1 stretches most, points there: the
// measure is then small while the objective still falls along d, or along
// a direction next to it, well beyond what the model allows.
//
// So the run evaluates f once at the model's step x + t d (t = 1, or the
// feasible part of it) and compares the fall with the model's:
//   model: f - q(t) = t s (1 - t/2), with s = -g'd (the measure);
//   found: f - f(x + t d), whence the mean curvature along d
//          c = 2 (t s - (f - f(x + t d))) / t^2, against the model's s.
// Where B holds the curvature of f along d (as at a minimum the run has
// approached over its iterations), c is about s; where c falls below
// kTrialCurvatureShare s, B overstates the curvature along its own
// direction by more than a third, the measure it gave understates what is
// left along d at least as much (s / c instead of s), and, more to the
// point, it reads a matrix the objective has just contradicted: the stop
// does not stand, and the run goes on from x (its next line search moves
// along the new direction and its update corrects B). On 1,000 GARCH(1,1)
// fits of 500 rows, c / s at the ends a GCONV stop reached after a dozen
// iterations or so was below 0.75 in one of twenty (those fits then gained
// a little more), and at the stops that came after five or six iterations
// on the ridge, up to 10 below the maximum, in 33 of 46 (below 0 in 8).
// A fall that differs from the model's by less than the
// rounding of f (kTrialNoise max(|f|, FSIZE), or FCONV's change when
// larger) is no evidence either way, and the stop stands.
//
// Cost: one objective evaluation at the stop (one pass over the data of a
// likelihood); x, f and the objective cells are restored, and the
// gradient, the factor and the directions are not touched.
#include <limits>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// The stop stands unless the curvature found along d is below this share
// of the model's.
inline constexpr double kTrialCurvatureShare = 0.75;

// Differences of f below this share of max(|f|, FSIZE) are rounding.
inline constexpr double kTrialNoise = 1e3 * std::numeric_limits<double>::epsilon();

// Trial steps that refuted a stop, at most this many a run; beyond them a
// stop stands on the first-order tests alone.
inline constexpr int kMaxTrialRefutations = 10;

enum class TrialStep {
  kModelHolds,               // the stop stands
  kModelOverstatesCurvature  // the objective fell clearly beyond the model: go on
};

// Evaluates f at x + t d for the run's direction d (its slope -g'd in
// progress.slope, d computed from the factor at x). Restores x, f and the
// objective cells; an evaluation that fails leaves the stop standing.
TrialStep CheckStopByTrialStep(const SolverParts& run);

}  // namespace kestrel::optimizer
