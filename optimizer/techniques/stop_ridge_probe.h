#pragma once
// The probe along a ridge of the objective that a quasi-Newton run makes
// before it accepts a GCONV stop the trial step (stop_trial_step.h) let
// stand.
//
// The trial step tests the matrix B along its own direction d only. Where
// the objective has a ridge (two parameters that nearly trade off, such as
// a GARCH variance's constant and its GARCH term at a fixed unconditional
// variance), a matrix made of few secant pairs, most of them taken far
// from x, can hold the curvature along d well and still hold a hundred
// times the curvature the objective has along the ridge: d leans on the
// other terms, its trial agrees with the model, and the GCONV measure
// g'B^-1 g is small while the objective still falls far along the ridge.
// (GARCH(1,1) over 500 rows, BY groups stopped after five or six
// iterations: the trial step agreed with the model within 1%, while along
// the ridge the likelihood was not even concave there, and the maximum lay
// 0.9 to 2.7 higher.)
//
// The objective's functions know their ridges (ObjectiveFunctions::
// RidgeDirection); the run knows none of its own. At the stop, with u that
// direction over the free parameters turned downhill (a = g'u < 0) and
// b = u'Bu, the run evaluates f once at the model's best step along u,
// x + tau u with tau = -a / b (or its feasible part), and takes the mean
// curvature found there, c = 2 (f(x + tau u) - f - tau a) / tau^2. As the
// GCONV measure with the Hessian H is g'H^-1 g >= a^2 / u'Hu, the stop does
// not stand when
//   c <= 0:            the objective is not convex along u, and no
//                      quadratic model bounds what is left; or
//   a^2 / c > GCONV's tolerance:  the GCONV test fails on the curvature
//                      the objective shows.
// A fall that differs from the model's by less than the rounding of f (as
// for the trial step) proves nothing, and the stop stands. The stopping
// rules are not tightened: a stop within the tolerance by the objective's
// own curvature stands, however far B was from it (a GARCH(1,1) stop 0.018
// below the maximum, where B held 52 along the ridge and the likelihood
// 0.2, stands: the gradient's measure with the likelihood's own Hessian is
// 0.075 against a tolerance of 0.72).
//
// Cost: one objective evaluation at a stop whose functions name a ridge;
// x, f, the gradient and the objective cells are restored, the factor and
// the directions are not touched.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_factor.h"

namespace kestrel::optimizer {

enum class RidgeProbe {
  kStopStands,
  kGainBeyondTolerance  // the objective along the ridge refutes the stop: go on
};

// `factorKind` and `freeCount` describe the factor of B over the free
// space held in the iterate's Hessian storage.
RidgeProbe CheckStopAlongRidge(const SolverParts& run, FactorKind factorKind, int freeCount);

}  // namespace kestrel::optimizer
