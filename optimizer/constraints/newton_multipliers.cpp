#include "optimizer/constraints/newton_multipliers.h"

#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/bunch_kaufman.h"
#include "optimizer/constraints/reduced_hessian.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/multipliers.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

NewtonMultiplierResult ComputeNewtonMultipliers(const SolverParts& run) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  ActiveSetState& activeSet = run.ActiveSet();
  const int t = settings.technique;
  if (t != 2 && t != 3 && t != 4 && t != 8) return NewtonMultiplierResult::kInconsistent;
  const int n = shape.paramCount;
  const int nz = FreeSpaceDimension(shape, activeSet);
  // The reduced Newton system reads Z'g from reducedGradient, so the
  // projection gets its own work vector.
  FormReducedHessian(shape, settings, activeSet, HessianView(shape, settings, iterate),
                     Leading(activeSet.reducedHessian, PackedSize(n)), Leading(run.Work().factorWork, n));
  const std::size_t packed = PackedSize(nz);
  const int fail = SymmetricIndefiniteFactor(nz, settings.singularityTol, nullptr,
                                             Leading(activeSet.reducedHessian, packed),
                                             Leading(run.Work().pivotIndex, nz));
  if (fail != 0) {
    for (int i = 0; i < n; ++i) activeSet.newtonMultipliers[i] = kUnset;
    return NewtonMultiplierResult::kFactorFailed;
  }
  const std::span<double> work = run.Work().diffVector;
  for (int i = 0; i < nz; ++i) work[i] = activeSet.reducedGradient[i];
  SymmetricIndefiniteSolve(nz, 1, 1, Leading(activeSet.reducedHessian, packed), Leading(work, nz),
                           Leading(run.Work().pivotIndex, nz));
  const std::span<double> p = activeSet.newtonMultipliers;
  for (int i = 0; i < n; ++i) p[i] = 0.0;
  // The reduced solve expanded into the full space, without a norm. (With
  // bounds only it could be moved onto a bound, but such a problem has no
  // general constraint and the multipliers below are refused for it.)
  if (std::isnan(NormReducedVector(shape, settings, iterate, run.Work(), run.Constraints(), activeSet, false,
                                   Leading(work, n), Leading(p, n)))) {
    return NewtonMultiplierResult::kInconsistent;
  }
  // H p, then g - H p.
  if (settings.hessianStorage == storage::kDiagonal) {
    for (int i = 0; i < n; ++i) work[i] = iterate.packedHessian[i] * p[i];
  } else {
    MultiplyPackedSymmetric(n, {}, Leading(iterate.packedHessian, PackedSize(n)), Leading(p, n),
                            Leading(work, n));
  }
  for (int i = 0; i < n; ++i) work[i] = iterate.gradient[i] - work[i];
  return ComputeLagrangeMultipliers(shape, run.Work(), run.Slots(), run.Constraints(), activeSet, false,
                                    Leading(work, n), Leading(activeSet.newtonMultipliers, n)) == 0
             ? NewtonMultiplierResult::kComputed
             : NewtonMultiplierResult::kInconsistent;
}

}  // namespace kestrel::optimizer
