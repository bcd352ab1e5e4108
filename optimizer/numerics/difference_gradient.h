#pragma once
// Gradients of the objective and the Jacobian of the nonlinear constraints by
// finite differences, through the context's slots only. One coordinate moves
// at a time and x is always put back.
//
// Step factors: eta = 10^(-D/2) with D the accurate digits (fdDigits for the
// objective, constraintDigits for the constraints), 2.107342425544702e-8 when
// D <= 0; central differences use etaC = eta^(2/3). With stored intervals
// (fdIntervalOption 1 or 3 for the objective, 2 or 3 for the constraints) the
// factor of parameter i is the stored one. Parameter i steps by
// h = fl(x_i + (1 + |x_i|) factor) - x_i, at least 1.110223024625157e-15 |x_i|.
//
// With bounds, a point too close to a bound for the step is first moved
// inside (fixed parameters are never moved) and differenced there.
#include <cstdint>
#include <span>

#include "module/machine_constants.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Results of the difference routines. The Hessian variants name the
// evaluation that failed (after retries with halved steps); their values
// share the gradients' numbers, as nothing outside tells them apart by
// number.
enum class [[nodiscard]] FdResult : std::int32_t{
    kSuccess = 0,
    kBaseFailed = -1,            // constraints (or objective/gradient) failed at the base point
    kNoUsableStep = -2,          // some parameter could not be differenced
    kOverflow = -3,              // a gradient component overflowed (gradients)
    kStepOutFailed = -2,         // values: f at x + h e_i (forward) or x + h e_i, x + 2h e_i (central)
    kStepBackFailed = -3,        // values: f at x - h e_i (forward) or x - h e_i, x - 2h e_i (central)
    kMixedStepFailed = -4,       // values: f at x + h e_i + h e_j (forward) or x + h e_i +- h e_j (central)
    kMixedStepBackFailed = -5,   // values, central: f at x - h e_i +- h e_j
    kTrialGradientFailed = -2,   // gradients, forward: the gradient at x + h e_i
    kTrialObjectiveFailed = -3,  // gradients, forward: the objective at x + h e_i
    kFinalObjective = -10,       // re-evaluation of the objective at the restored point failed
    kFinalGradient = -11,        // re-evaluation of the gradient at the restored point failed
};

// What a difference routine reads and writes: the evaluations (the point,
// its objective, gradient, Hessian and constraint storage, the counts), the
// digits and interval options (settings), the intervals and work vectors
// (work) and the bound states (activeSet).
class DifferenceParts : public EvaluationParts {
 public:
  DifferenceParts(const EvaluationParts& evaluation, const TechniqueSettings& settings, const WorkAreas& work,
                  const ActiveSetState& activeSet)
      : EvaluationParts(evaluation), settings_(settings), work_(work), activeSet_(activeSet) {}

  const TechniqueSettings& Settings() const { return settings_; }
  const WorkAreas& Work() const { return work_; }
  const ActiveSetState& ActiveSet() const { return activeSet_; }

 private:
  const TechniqueSettings& settings_;
  const WorkAreas& work_;
  const ActiveSetState& activeSet_;
};

// The difference parts of a run that holds every part but the tables (a
// context converts to one).
inline DifferenceParts DifferencePartsOf(const SolverParts& run) {
  return {run, run.Settings(), run.Work(), run.ActiveSet()};
}

inline constexpr double kDefaultEta = machine::kTwiceRootUnitRoundoffDecimal;
inline constexpr double kStepFloor = machine::kUnitRoundoffTimes1e1Decimal;

// 10^(-D/2), or kDefaultEta for D <= 0.
double DifferenceEta(double digits);
// eta^(2/3).
double CentralEta(double eta);

// Forward or central difference gradient into the iterate's gradient. Returns kSuccess,
// kNoUsableStep, kOverflow or kFinalObjective; f and evalMode are as on
// entry. When the point was moved inside the bounds, a differencing failure
// is returned as such (the gradient is then not usable), else the result of
// the re-evaluation at the restored point.
[[nodiscard]] FdResult EstimateGradientForward(const DifferenceParts& run);
[[nodiscard]] FdResult EstimateGradientCentral(const DifferenceParts& run);

// The differencing loop of both, also used by the difference Hessians:
// central 0 or 1, eta the default factor, fBase the objective at the point.
// With scalarObjective 0 the m function values at the point are read from
// the first half of fdWork.
[[nodiscard]] FdResult AccumulateFdGradient(const DifferenceParts& run, int central, double eta,
                                            double fBase);

// Moves x inside the bounds for differencing with the given factors (stored
// intervals when `stored` is non-null): one-sided as the forward gradient
// when `symmetric` is false. Copies x to diffVector first. True when any
// coordinate moved.
bool MoveInsideBounds(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work,
                      const ConstraintData& constraintData, const ActiveSetState& activeSet, bool symmetric,
                      double eta, std::span<const double> stored);

// Forward-difference Jacobian of the nonlinear constraints into
// nonlinearJacobian (row j = constraint j, stride n). Returns kSuccess; kBaseFailed
// when the constraints fail at the base point (x, evalMode and f then stay
// as they are); kNoUsableStep when a column could not be differenced (the
// remaining columns hold the base values); kFinalObjective when the final
// re-evaluation failed.
[[nodiscard]] FdResult EstimateConstraintJacobian(const DifferenceParts& run);

}  // namespace kestrel::optimizer
