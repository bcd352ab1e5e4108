/*
 * Refreshes the objective, the Hessian and, on a constrained problem, the violation, active set
 * and reduced Hessian at the current x, each stage relying on what the one before it left. The
 * objective comes first, and a failure there ends the call. The Hessian then comes from its slot
 * or from differences, and a nonzero result stops the work before any constraint stage runs.
 */
#include "optimizer/numerics/local_model.h"

#include <algorithm>
#include <cmath>

#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/difference_hessian.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/violation.h"

namespace kestrel::optimizer {

namespace {

// The difference variant by the thousands digit of fdCode (0: from
// gradients when they are given, else from values).
FdResult ChosenDifferenceHessian(const DifferenceParts& run, const TechniqueSettings& settings) {
  // The modulus drops the higher digits, so fdCode 12045 gives 2045 and then case 2. A digit of 1
  // reaches the default and uses values even when gradients are supplied.
  switch ((settings.fdCode % 10000) / 1000) {
    case 2:
      return EstimateHessianFromValuesCentral(run);
    case 3:
      return EstimateHessianFromGradientsForward(run);
    case 4:
      return EstimateHessianFromGradientsCentral(run);
    case 0:
      return settings.derivativeLevel > 0 ? EstimateHessianFromGradientsForward(run)
                                          : EstimateHessianFromValuesForward(run);
    default:
      return EstimateHessianFromValuesForward(run);
  }
}

// The model's Hessian step keeps the difference routines' numbers (0 on
// success), beside 1 for a failed Hessian slot.
int DifferenceCode(FdResult result) { return static_cast<int>(result); }

int HessianStep(const DifferenceParts& run) {
  const TechniqueSettings& settings = run.Settings();
  // A least-squares problem takes the difference route even when a Hessian slot exists.
  if (Provides(run.Slots(), EvalTarget::kHessian) && run.Shape().leastSquares == 0)
    return EvaluateHessianSlot(run) ? 0 : 1;
  return DifferenceCode(ChosenDifferenceHessian(run, settings));
}

}  // namespace

int EvaluateObjectiveAndHessian(const DifferenceParts& run) {
  if (!EvaluateObjectiveSlot(run)) return 1;
  return HessianStep(run);
}

int EvaluateLocalModel(const SolverParts& run, ActiveSetSetup setupActiveSet, std::span<double> work) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  ActiveSetState& activeSet = run.ActiveSet();
  const int result = EvaluateObjectiveAndHessian(DifferencePartsOf(run));
  if (result != 0) return result;
  // An unconstrained problem ends here, so setupActiveSet is not called and reducedHessian keeps
  // its old contents.
  if (shape.hasBounds == 0 && shape.hasLinear == 0 && shape.hasNonlinear == 0) return 0;
  run.Progress().maxViolation = shape.hasLinear != 0 || shape.hasNonlinear != 0
                                    ? MeasureGeneralViolation(run, activeSet)
                                    : 0.0;
  // Setup has to precede the reduced Hessian, which is formed from the active set. Only a negative
  // result stops the call, and maxViolation has already been updated by then.
  if (setupActiveSet != nullptr) {
    const int setup = setupActiveSet(run);
    if (setup < 0) return setup;
  }
  if (!activeSet.reducedHessian.empty())
    FormReducedHessian(shape, settings, activeSet, HessianView(shape, settings, run.Iterate()),
                       Leading(activeSet.reducedHessian, PackedSize(shape.paramCount)), work);
  return 0;
}

}  // namespace kestrel::optimizer
