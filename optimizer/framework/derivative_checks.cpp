#include "optimizer/framework/derivative_checks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "distributions/safe_exp_pow.h"
#include "module/host/catalogue_messages.h"
#include "module/machine_constants.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/context/table_output.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/streamed_jacobian.h"

namespace kestrel::optimizer {

namespace {

constexpr double kHalfLn10 = std::numbers::ln10 / 2.0;
constexpr double kDefaultStep = machine::kTwiceRootUnitRoundoffDecimal;
constexpr double kConstraintStep = machine::kRootUnitRoundoffDecimal;
constexpr double kConstraintLog10Step = -7.977294885095501;
constexpr double kNearZero = 0.001;
constexpr double kZeroShift = 1.0;
constexpr double kBoundedShift = 0.5;
constexpr double kBoundedRoom = 0.8;
constexpr double kRoomFactor = 10.0;
constexpr double kUnchangedRatio = machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kAgreementFloor = machine::kUnitRoundoffDecimal;
constexpr double kReproducedTolerance = machine::kUnitRoundoffTimes1e4Decimal;
constexpr double kGradientWarning = 0.75;
constexpr double kConstraintWarning = 0.8;

// Moves x to the test point; a derivative_check code.
int PlaceTestPoint(const ProblemShape& shape, const IterateState& iterate,
                   const ConstraintData& constraintData, const ActiveSetState& activeSet, double c,
                   int noRoomCode) {
  const int n = shape.paramCount;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(iterate.x[i]) > kNearZero) continue;
    if (shape.hasLinear != 0) return derivative_check::kNoTestPoint;
    if (shape.hasBounds == 0) {
      iterate.x[i] += kZeroShift;
    } else if (activeSet.boundState[i] == bound_state::kFixed) {
      return derivative_check::kNoTestPoint;
    } else if (constraintData.upperBounds[i] >= iterate.x[i] + kBoundedRoom) {
      iterate.x[i] += kBoundedShift;
    } else if (iterate.x[i] - kBoundedRoom >= constraintData.lowerBounds[i]) {
      iterate.x[i] -= kBoundedShift;
    } else {
      return derivative_check::kNoTestPoint;
    }
  }
  if (shape.hasBounds == 0) return derivative_check::kTested;
  for (int j = 0; j < n; ++j) {
    if (activeSet.boundState[j] == bound_state::kFixed) continue;
    const double s = std::max(c, c * std::fabs(iterate.x[j]));
    if (iterate.x[j] + s <= constraintData.upperBounds[j]) continue;
    const double below = constraintData.upperBounds[j] - kRoomFactor * s;
    if (!(below > constraintData.lowerBounds[j])) return noRoomCode;
    iterate.x[j] = below;
  }
  return derivative_check::kTested;
}

// Direction d_j = |t_j| (1 at 0) and the shifted point t + c d in x; the
// test point stays in diffVector.
void ShiftAlongDirection(const ProblemShape& shape, const IterateState& iterate, WorkAreas& work, double c) {
  for (int j = 0; j < shape.paramCount; ++j) {
    work.diffVector[j] = iterate.x[j];
    const double d = iterate.x[j] == 0.0 ? 1.0 : std::fabs(iterate.x[j]);
    iterate.x[j] += c * d;
  }
}

double Direction(double t) { return t == 0.0 ? 1.0 : std::fabs(t); }

void BackToTestPoint(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work) {
  for (int j = 0; j < shape.paramCount; ++j) iterate.x[j] = work.diffVector[j];
}

// 0 at 2D digits of agreement or more, 1 at D digits or fewer.
double Score(double a, double b, double p, double c, double log10c) {
  if (std::fabs(a) <= DBL_MIN || std::fabs(b) <= DBL_MIN) return 0.0;
  const double w = std::fabs(b - a) < kUnchangedRatio * std::fabs(a)
                       ? 0.0
                       : c * std::fabs((b - a) / c - p) / (std::fabs(a) + std::fabs(b));
  if (w >= c) return 1.0;
  if (w > kAgreementFloor) return 1.0 - (std::log10(w) - log10c) / log10c;
  return 0.0;
}

// Records the first warning; with a print level also a note in the output.
// False when the note was refused (scoring then stops).
bool Warn(const TechniqueSettings& settings, const TableOutputs& tables, DerivativeCheckOutcome& out,
          TableMessage message) {
  if (out.disagreement) return true;
  out.disagreement = true;
  if (settings.printLevel != 0.0 && tables.tableOutput != nullptr &&
      !tables.tableOutput->Note(MessageText::Plain(message), 1)) {
    out.noteFailed = true;
    return false;
  }
  return true;
}

void TestReproducedValue(const IterateState& iterate, double fEntry, DerivativeCheckOutcome& out) {
  const double change = std::fabs(iterate.f - fEntry) /
                        (0.5 * (std::fabs(fEntry) + std::fabs(iterate.f)) + 1.0);
  out.valueNotReproduced = change > kReproducedTolerance;
}

void RestoreCallerPoint(const ProblemShape& shape, const IterateState& iterate, RunCounters& counters) {
  for (int j = 0; j < shape.paramCount; ++j) iterate.x[j] = iterate.xSaved[j];
  counters.evalPurpose = purpose::kObjective;
}

}  // namespace

DerivativeCheckOutcome CheckDerivatives(OptimizerContext& ctx, int kind, double* shiftedValues) {
  const int n = ctx.paramCount;
  const int m = ctx.functionCount;
  const bool jacobian = kind == derivative_check::kLeastSquaresJacobian;
  const double c = ctx.fdDigits > 0.0 ? SafeExp(-kHalfLn10 * ctx.fdDigits) : kDefaultStep;
  const double log10c = std::log10(c);
  const double f_entry = ctx.f;
  for (int j = 0; j < n; ++j) ctx.xSaved[j] = ctx.x[j];
  DerivativeCheckOutcome out;

  auto run = [&]() -> int {
    const int placed = PlaceTestPoint(ctx.Shape(), ctx.Iterate(), ctx.Constraints(), ctx.ActiveSet(), c,
                                      derivative_check::kNoRoom);
    if (placed != derivative_check::kTested) return placed;
    ShiftAlongDirection(ctx.Shape(), ctx.Iterate(), ctx.Work(), c);
    if (!EvaluateObjectiveSlot(ctx)) return derivative_check::kShiftedFailed;
    const double f_shifted = ctx.f;
    if (jacobian) std::copy(ctx.functionValues, ctx.functionValues + m, shiftedValues);
    BackToTestPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
    if (!EvaluateObjectiveSlot(ctx)) return derivative_check::kTestPointFailed;
    if (!EvaluateTarget(jacobian ? EvalTarget::kLeastSquaresJacobian : EvalTarget::kGradient, ctx))
      return derivative_check::kDerivativeFailed;
    if (!jacobian) {
      double p = 0.0;
      for (int j = 0; j < n; ++j) p += ctx.gradient[j] * Direction(ctx.diffVector[j]);
      if (Score(ctx.f, f_shifted, p, c, log10c) >= kGradientWarning) {
        Warn(ctx.Settings(), ctx.Tables(), out, messages::kGradientDisagrees);
      }
      return derivative_check::kTested;
    }
    for (int j = 0; j < n; ++j) ctx.x[j] = Direction(ctx.diffVector[j]);
    // The test point is no longer needed: its buffer takes the file's rows.
    const StreamedProductStatus product = MultiplyStreamedJacobian(
        ctx.Shape(), ctx.Tables(), ArrayView(ctx.x, ctx.paramCount),
        ArrayView(ctx.functionWork, ctx.functionCount), ArrayView(ctx.diffVector, ctx.paramCount));
    if (!product.ok()) {
      out.jacobianReadStatus = product.status;
      return derivative_check::kDerivativeFailed;
    }
    for (int k = 0; k < m; ++k) {
      ctx.functionWork[k] = Score(ctx.functionValues[k], shiftedValues[k], ctx.functionWork[k], c, log10c);
      if (ctx.functionWork[k] >= kGradientWarning &&
          !Warn(ctx.Settings(), ctx.Tables(), out, messages::kGradientDisagrees)) {
        break;
      }
    }
    return derivative_check::kTested;
  };

  out.code = run();
  RestoreCallerPoint(ctx.Shape(), ctx.Iterate(), ctx.Counters());
  if (out.code == derivative_check::kShiftedFailed || out.code == derivative_check::kTestPointFailed)
    return out;
  if (!EvaluateObjectiveSlot(ctx)) {
    out.code = derivative_check::kRestoreFailed;
    return out;
  }
  TestReproducedValue(ctx, f_entry, out);
  return out;
}

DerivativeCheckOutcome CheckConstraintJacobian(OptimizerContext& ctx, double* products,
                                               double* shiftedValues) {
  DerivativeCheckOutcome out;
  if (ctx.hasNonlinear == 0) return out;
  const int n = ctx.paramCount;
  const int m = ctx.nonlinearCount;
  const double c = kConstraintStep;
  const double f_entry = ctx.f;
  for (int j = 0; j < n; ++j) ctx.xSaved[j] = ctx.x[j];

  auto run = [&]() -> int {
    const int placed = PlaceTestPoint(ctx.Shape(), ctx.Iterate(), ctx.Constraints(), ctx.ActiveSet(), c,
                                      derivative_check::kNoTestPoint);
    if (placed != derivative_check::kTested) return placed;
    ShiftAlongDirection(ctx.Shape(), ctx.Iterate(), ctx.Work(), c);
    if (!EvaluateConstraintSlot(ctx)) return derivative_check::kShiftedFailed;
    std::copy(ctx.nonlinearValues, ctx.nonlinearValues + m, shiftedValues);
    BackToTestPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
    if (!EvaluateConstraintSlot(ctx)) return derivative_check::kTestPointFailed;
    // The Jacobian keeps the purpose of the constraint values it follows.
    const std::int32_t purpose = ctx.evalPurpose;
    const bool jacobian_ok = EvaluateJacobianSlot(ctx);
    ctx.evalPurpose = purpose;
    if (!jacobian_ok) return derivative_check::kDerivativeFailed;
    for (int j = 0; j < n; ++j) ctx.diffVector[j] = Direction(ctx.diffVector[j]);
    for (int i = 0; i < m; ++i) {
      const double* row = ctx.nonlinearJacobian + static_cast<std::ptrdiff_t>(i) * n;
      double p = 0.0;
      for (int k = 0; k < n; ++k) p += row[k] * ctx.diffVector[k];
      products[i] = p;
    }
    for (int i = 0; i < m; ++i) {
      products[i] = Score(ctx.nonlinearValues[i], shiftedValues[i], products[i], c, kConstraintLog10Step);
      if (products[i] >= kConstraintWarning &&
          !Warn(ctx.Settings(), ctx.Tables(), out, messages::kConstraintJacobianDisagrees)) {
        break;
      }
    }
    return derivative_check::kTested;
  };

  out.code = run();
  RestoreCallerPoint(ctx.Shape(), ctx.Iterate(), ctx.Counters());
  if (!EvaluateConstraintSlot(ctx)) {
    out.code = derivative_check::kRestoreFailed;
    return out;
  }
  TestReproducedValue(ctx, f_entry, out);
  return out;
}

}  // namespace kestrel::optimizer
