#include "optimizer/techniques/sqp_evaluation.h"

#include <algorithm>
#include <cstddef>

#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

// Source of row k: a linear row (>= 0) or nonlinear constraint -(j + 1).
int Source(const ProblemShape& shape, int k) {
  const int le = shape.linearEqualityRowCount;
  const int me = shape.nonlinearEqualityCount;
  const int li = shape.linearRowCount - le;
  if (k < le) return k;
  if (k < le + me) return -(k - le + 1);
  if (k < le + me + li) return le + (k - le - me);
  return -(me + (k - le - me - li) + 1);
}

}  // namespace

bool EvaluateSqpValues(OptimizerContext& ctx, SqpWorkspace& ws) {
  const int n = ctx.paramCount;
  if (!EvaluateObjectiveSlot(ctx)) return false;
  if (ctx.nonlinearCount > 0 && !EvaluateConstraintSlot(ctx)) return false;
  for (int k = 0; k < ws.rowCount(); ++k) {
    const int source = Source(ctx, k);
    if (source < 0) {
      ws.values[k] = ctx.nonlinearValues[-source - 1];
      continue;
    }
    ReadLinearRow(ctx, source, ctx.rowWork);
    double ax = -ctx.linearRhs[source];
    for (int j = 0; j < n; ++j) ax += ctx.rowWork[j] * ctx.x[j];
    ws.values[k] = ax;
  }
  return true;
}

bool EvaluateSqpJacobian(OptimizerContext& ctx, SqpWorkspace& ws) {
  const int n = ctx.paramCount;
  if (ctx.nonlinearCount > 0) {
    if (!EvaluateJacobianSlot(ctx)) return false;
  }
  for (int k = 0; k < ws.rowCount(); ++k) {
    const int source = Source(ctx, k);
    double* row = ws.jacobian.data() + static_cast<std::size_t>(k) * n;
    if (source < 0) {
      std::copy_n(ctx.nonlinearJacobian + static_cast<std::size_t>(-source - 1) * n, n, row);
    } else {
      ReadLinearRow(ctx, source, row);
    }
  }
  return true;
}

bool EvaluateSqpDerivatives(OptimizerContext& ctx, SqpWorkspace& ws) {
  return EvaluateGradientSlot(ctx) && EvaluateSqpJacobian(ctx, ws);
}

}  // namespace kestrel::optimizer
