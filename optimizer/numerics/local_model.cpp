#include "optimizer/numerics/local_model.h"

#include <algorithm>
#include <cmath>

#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/difference_hessian.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/violation.h"

namespace kestrel::optimizer {

namespace {

int HessianStep(OptimizerContext& ctx) {
  if (Provides(ctx, EvalTarget::kHessian) && ctx.leastSquares == 0) return EvaluateHessianSlot(ctx) ? 0 : 1;
  switch ((ctx.fdCode % 10000) / 1000) {
    case 2:
      return EstimateHessianFromValuesCentral(ctx);
    case 3:
      return EstimateHessianFromGradientsForward(ctx);
    case 4:
      return EstimateHessianFromGradientsCentral(ctx);
    case 0:
      return ctx.derivativeLevel > 0 ? EstimateHessianFromGradientsForward(ctx)
                                     : EstimateHessianFromValuesForward(ctx);
    default:
      return EstimateHessianFromValuesForward(ctx);
  }
}

}  // namespace

int EvaluateObjectiveAndHessian(OptimizerContext& ctx) {
  if (!EvaluateObjectiveSlot(ctx)) return 1;
  return HessianStep(ctx);
}

int EvaluateLocalModel(OptimizerContext& ctx, ActiveSetSetup setupActiveSet, std::span<double> work) {
  const int result = EvaluateObjectiveAndHessian(ctx);
  if (result != 0) return result;
  if (ctx.hasBounds == 0 && ctx.hasLinear == 0 && ctx.hasNonlinear == 0) return 0;
  ctx.maxViolation = ctx.hasLinear != 0 || ctx.hasNonlinear != 0 ? MeasureGeneralViolation(ctx) : 0.0;
  if (setupActiveSet != nullptr) {
    const int setup = setupActiveSet(ctx);
    if (setup < 0) return setup;
  }
  if (ctx.reducedHessian != nullptr)
    FormReducedHessian(ctx.Shape(), ctx.Settings(), ctx.ActiveSet(),
                       HessianView(ctx.Shape(), ctx.Settings(), ctx.Iterate()),
                       ArrayView(ctx.reducedHessian, PackedSize(ctx.paramCount)), work);
  return 0;
}

}  // namespace kestrel::optimizer
