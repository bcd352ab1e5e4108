#pragma once
// Optimal finite-difference intervals per parameter, by the interval search
// of Gill, Murray, Saunders and Wright ("Computing forward-difference
// intervals for numerical optimization", SIAM J. Sci. Stat. Comput. 4, 1983).
//
// For each parameter i and each differenced function F (the objective, the
// nonlinear constraints or both, by the option), trial values at x + h e_i
// and x + 2h e_i estimate the second derivative Phi and the cancellation
// errors of the first and second differences; h moves up or down (at most
// four trials) until the second-difference cancellation ratio lies in
// [0.001, 0.1]. The forward interval is then 2 sqrt(epsA / |Phi|) (epsA the
// absolute noise of F), the central interval the accepted h. Intervals are
// stored relative to 1 + |x_i| in fdForwardIntervals and fdCentralIntervals;
// the difference routines use them when fdIntervalOption asks for them.
//
// By-products: the central-type gradient estimate of every accepted search
// in `gradient` (objective) and nonlinearJacobian (constraint rows, stride
// n); constantGradientFlags[i] = 1 for a component that looks constant (no
// usable difference at any trial and confirmed by a check at a moved point).
#include <cstdint>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Which functions the interval search differences (fdIntervalOption).
namespace fd_interval_option {
inline constexpr int kNone = 0;
inline constexpr int kObjective = 1;
inline constexpr int kConstraints = 2;
inline constexpr int kBoth = 3;
}  // namespace fd_interval_option

// Results of EvaluateFdTrialPoints.
enum class [[nodiscard]] FdTrialResult : std::int32_t{
    kSuccess = 0,
    kObjectiveFailed = -1,            // at x (parameter < 0) or at x + h
    kConstraintsFailed = -2,          // at x (parameter < 0) or at x + h
    kObjectiveFailedFarPoint = -3,    // at x + 2h
    kConstraintsFailedFarPoint = -4,  // at x + 2h
};

// Results of ChooseFdIntervals.
enum class [[nodiscard]] FdIntervalResult : std::int32_t{
    kSuccess = 0,
    // The objective (or the constraints) could not be evaluated at the
    // restored point after the search: the context no longer describes x, and
    // the caller ends the step.
    kFinalEvaluationFailed = -1,
};

// a / b without traps. a = 0 gives 0 (flag 1 when b is 0 too); b = 0 gives
// sign(a) DBL_MAX (flag 1); for |b| >= 1 the quotient, flushed to 0 below
// DBL_MIN; for |b| < 1 the quotient when it cannot overflow, else
// +-DBL_MAX with the quotient's sign (flag 1). Returns the flag.
int SafeDivide(double a, double b, double& out);

// Evaluations of the interval search. With parameter < 0: the objective at x
// (evalMode 8, or 3 when `function` is non-zero) and, when `function` is
// non-zero, the constraints too (evalMode 10); out1 = the objective value.
// With parameter i >= 0: function -1 (the objective, evalMode 8) or
// constraint j >= 0 (evalMode 11, through the constraint slot or the
// objective slot when none is installed) at x + h e_i into out1 and at
// x + 2h e_i into out2. x_i and evalMode are always restored.
FdTrialResult EvaluateFdTrialPoints(const EvaluationParts& run, int function, int parameter, double h,
                                    double& out1, double& out2);

// Chooses the intervals of every parameter for the functions named by
// `option` (a fd_interval_option value; 0 returns at once). Reads f (the
// objective at x) and, with constraints, nonlinearValues (their values at
// x); uses xSaved as scratch. An evaluation failure during the search ends
// it: the later parameters keep missing intervals. Ends with an evaluation
// at x.
FdIntervalResult ChooseFdIntervals(const SolverParts& run, int option);

}  // namespace kestrel::optimizer
