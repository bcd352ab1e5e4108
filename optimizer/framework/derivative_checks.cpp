/*
 * Checks user derivatives against a difference quotient along a single direction. Both checks save
 * x, move it to a test point away from zero and the bounds, evaluate at the shifted point and then
 * at the test point, and score how well the quotient agrees with the derivative times the
 * direction. The caller's x is then put back and the values are evaluated again. diffVector first
 * holds the test point and is later reused, so the order of the steps matters.
 */
#include "optimizer/framework/derivative_checks.h"

#include "module/host/debug_assert.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "distributions/safe_exp_pow.h"
#include "module/host/catalogue_messages.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/context/table_output.h"
#include "optimizer/numerics/streamed_jacobian.h"

namespace kestrel::optimizer {

namespace {

constexpr double kHalfLn10 = std::numbers::ln10 / 2.0;
constexpr double kDefaultStep = machine::kTwiceRootUnitRoundoffDecimal;
constexpr double kConstraintStep = machine::kRootUnitRoundoffDecimal;
// Base-10 logarithm of kConstraintStep. Score takes the two as a pair, so a change of the step has
// to change this value too.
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

// Moves x to the test point.
DerivativeCheckCode PlaceTestPoint(const ProblemShape& shape, const IterateState& iterate,
                                   const ConstraintData& constraintData, const ActiveSetState& activeSet,
                                   double c, DerivativeCheckCode noRoomCode) {
  const int n = shape.paramCount;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(iterate.x[i]) > kNearZero) continue;
    // Moving a single coordinate could break a linear constraint, so with linear constraints a
    // coordinate near zero leaves no test point.
    if (shape.hasLinear != 0) return DerivativeCheckCode::kNoTestPoint;
    if (shape.hasBounds == 0) {
      iterate.x[i] += kZeroShift;
    } else if (activeSet.boundState[i] == bound_state::kFixed) {
      return DerivativeCheckCode::kNoTestPoint;
    } else if (constraintData.upperBounds[i] >= iterate.x[i] + kBoundedRoom) {
      // Room of 0.8 is required for a move of 0.5, which leaves at least 0.3 to the bound. From x
      // = 0 with upper bound 0.6 and lower bound -1, the point goes to -0.5 instead.
      iterate.x[i] += kBoundedShift;
    } else if (iterate.x[i] - kBoundedRoom >= constraintData.lowerBounds[i]) {
      iterate.x[i] -= kBoundedShift;
    } else {
      return DerivativeCheckCode::kNoTestPoint;
    }
  }
  if (shape.hasBounds == 0) return DerivativeCheckCode::kTested;
  for (int j = 0; j < n; ++j) {
    if (activeSet.boundState[j] == bound_state::kFixed) continue;
    // s is at least the step ShiftAlongDirection will take. If that step would cross the upper
    // bound, x moves 10 * s below the bound: x = 1, upper bound 1 and c = 1e-8 give 1 - 1e-7.
    const double s = std::max(c, c * std::fabs(iterate.x[j]));
    if (iterate.x[j] + s <= constraintData.upperBounds[j]) continue;
    const double below = constraintData.upperBounds[j] - kRoomFactor * s;
    if (!(below > constraintData.lowerBounds[j])) return noRoomCode;
    iterate.x[j] = below;
  }
  return DerivativeCheckCode::kTested;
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

// Must follow the same rule as ShiftAlongDirection, or the product and the quotient would belong
// to different directions.
double Direction(double t) { return t == 0.0 ? 1.0 : std::fabs(t); }

void BackToTestPoint(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work) {
  for (int j = 0; j < shape.paramCount; ++j) iterate.x[j] = work.diffVector[j];
}

// 0 at 2D digits of agreement or more, 1 at D digits or fewer.
double Score(double a, double b, double p, double c, double log10c) {
  if (std::fabs(a) <= DBL_MIN || std::fabs(b) <= DBL_MIN) return 0.0;
  // Gap between the quotient and p, relative to the size of the values and scaled by the step. A
  // change too small to tell from rounding counts as full agreement.
  const double w = std::fabs(b - a) < kUnchangedRatio * std::fabs(a)
                       ? 0.0
                       : c * std::fabs((b - a) / c - p) / (std::fabs(a) + std::fabs(b));
  if (w >= c) return 1.0;
  // Linear in log10(w): with c = 1e-8, w = 1e-8 scores 1, w = 1e-12 scores 1 - (-12 + 8) / -8 =
  // 0.5, and the gradient limit 0.75 is reached at w = 1e-10.
  if (w > kAgreementFloor) return 1.0 - (std::log10(w) - log10c) / log10c;
  return 0.0;
}

// Records the first warning; with a print level also a note in the output.
// False when the note was refused (scoring then stops).
bool Warn(const TechniqueSettings& settings, const TableOutputs& tables, DerivativeCheckOutcome& out,
          TableMessage message) {
  // Later disagreements return here, so one check writes at most one note.
  if (out.disagreement) return true;
  out.disagreement = true;
  if (settings.printLevel != 0.0 && tables.tableOutput != nullptr &&
      !tables.tableOutput->Note(MessageText::Plain(message), 1)) {
    out.noteFailed = true;
    return false;
  }
  return true;
}

// The + 1.0 makes the change absolute near zero and relative for large values: 0 against 1e-6, and
// 1000 against 1000.001, both give about 1e-6.
void TestReproducedValue(const IterateState& iterate, double fEntry, DerivativeCheckOutcome& out) {
  const double change = std::fabs(iterate.f - fEntry) /
                        (0.5 * (std::fabs(fEntry) + std::fabs(iterate.f)) + 1.0);
  out.valueNotReproduced = change > kReproducedTolerance;
}

// Puts back x and the purpose only; f and the function values belong to an earlier evaluation
// until the caller evaluates again.
void RestoreCallerPoint(const ProblemShape& shape, const IterateState& iterate, RunCounters& counters) {
  for (int j = 0; j < shape.paramCount; ++j) iterate.x[j] = iterate.xSaved[j];
  counters.evalPurpose = purpose::kObjective;
}

}  // namespace

// Tests a gradient as one number and a least-squares Jacobian function by function. The Jacobian
// case needs functionCount entries in shiftedValues and leaves its scores in functionWork.
DerivativeCheckOutcome CheckDerivatives(const SolverParts& run, const TableOutputs& tables, int kind,
                                        std::span<double> shiftedValues) {
  const int n = run.Shape().paramCount;
  const int m = run.Shape().functionCount;
  const bool jacobian = kind == derivative_check::kLeastSquaresJacobian;
  // Equals 10^(-fdDigits / 2): 8 digits give a step of 1e-4.
  const double c = run.Settings().fdDigits > 0.0 ? SafeExp(-kHalfLn10 * run.Settings().fdDigits)
                                                 : kDefaultStep;
  const double log10c = std::log10(c);
  KESTREL_ASSERT(!jacobian || shiftedValues.size() == static_cast<std::size_t>(m));
  const double f_entry = run.Iterate().f;
  for (int j = 0; j < n; ++j) run.Iterate().xSaved[j] = run.Iterate().x[j];
  DerivativeCheckOutcome out;

  // A lambda, so that each early return still passes through the restoring of x below.
  auto check = [&]() -> DerivativeCheckCode {
    const DerivativeCheckCode placed = PlaceTestPoint(run.Shape(), run.Iterate(), run.Constraints(),
                                                      run.ActiveSet(), c, DerivativeCheckCode::kNoRoom);
    if (placed != DerivativeCheckCode::kTested) return placed;
    ShiftAlongDirection(run.Shape(), run.Iterate(), run.Work(), c);
    if (!EvaluateObjectiveSlot(run)) return DerivativeCheckCode::kShiftedFailed;
    const double f_shifted = run.Iterate().f;
    // Saved now because the evaluation at the test point would overwrite them. That one comes
    // second, so that values and derivatives belong to the same point.
    if (jacobian) std::ranges::copy(Leading(run.Iterate().functionValues, m), shiftedValues.begin());
    BackToTestPoint(run.Shape(), run.Iterate(), run.Work());
    if (!EvaluateObjectiveSlot(run)) return DerivativeCheckCode::kTestPointFailed;
    if (!EvaluateTarget(jacobian ? EvalTarget::kLeastSquaresJacobian : EvalTarget::kGradient, run))
      return DerivativeCheckCode::kDerivativeFailed;
    if (!jacobian) {
      double p = 0.0;
      for (int j = 0; j < n; ++j) p += run.Iterate().gradient[j] * Direction(run.Work().diffVector[j]);
      if (Score(run.Iterate().f, f_shifted, p, c, log10c) >= kGradientWarning) {
        Warn(run.Settings(), tables, out, messages::kGradientDisagrees);
      }
      return DerivativeCheckCode::kTested;
    }
    // x now carries the direction as the factor of the Jacobian product. This has to wait until
    // the evaluations at the test point are done.
    for (int j = 0; j < n; ++j) run.Iterate().x[j] = Direction(run.Work().diffVector[j]);
    // The test point is no longer needed: its buffer takes the file's rows.
    const StreamedProductStatus product = MultiplyStreamedJacobian(
        run.Shape(), tables, Leading(run.Iterate().x, run.Shape().paramCount),
        Leading(run.Iterate().functionWork, run.Shape().functionCount),
        Leading(run.Work().diffVector, run.Shape().paramCount));
    if (!product.ok()) {
      out.jacobianReadStatus = product.status;
      return DerivativeCheckCode::kDerivativeFailed;
    }
    for (int k = 0; k < m; ++k) {
      // Goes in as the product for function k and comes out as its score; after a refused note the
      // remaining entries are still products.
      run.Iterate().functionWork[k] = Score(run.Iterate().functionValues[k], shiftedValues[k],
                                            run.Iterate().functionWork[k], c, log10c);
      if (run.Iterate().functionWork[k] >= kGradientWarning &&
          !Warn(run.Settings(), tables, out, messages::kGradientDisagrees)) {
        break;
      }
    }
    return DerivativeCheckCode::kTested;
  };

  out.code = check();
  RestoreCallerPoint(run.Shape(), run.Iterate(), run.Counters());
  // When the objective failed during the check it is not called again: x is back, but f is not
  // recomputed.
  if (out.code == DerivativeCheckCode::kShiftedFailed || out.code == DerivativeCheckCode::kTestPointFailed)
    return out;
  if (!EvaluateObjectiveSlot(run)) {
    out.code = DerivativeCheckCode::kRestoreFailed;
    return out;
  }
  TestReproducedValue(run.Iterate(), f_entry, out);
  return out;
}

// Follows the steps of CheckDerivatives with the constraint values and a fixed step. Both spans
// need nonlinearCount entries, and products ends up holding the scores. Without nonlinear
// constraints nothing is evaluated.
DerivativeCheckOutcome CheckConstraintJacobian(const SolverParts& run, const TableOutputs& tables,
                                               std::span<double> products, std::span<double> shiftedValues) {
  DerivativeCheckOutcome out;
  if (run.Shape().hasNonlinear == 0) return out;
  const int n = run.Shape().paramCount;
  const int m = run.Shape().nonlinearCount;
  KESTREL_ASSERT(products.size() == static_cast<std::size_t>(m) && shiftedValues.size() == products.size());
  const double c = kConstraintStep;
  const double f_entry = run.Iterate().f;
  for (int j = 0; j < n; ++j) run.Iterate().xSaved[j] = run.Iterate().x[j];

  auto check = [&]() -> DerivativeCheckCode {
    const DerivativeCheckCode placed = PlaceTestPoint(run.Shape(), run.Iterate(), run.Constraints(),
                                                      run.ActiveSet(), c, DerivativeCheckCode::kNoTestPoint);
    if (placed != DerivativeCheckCode::kTested) return placed;
    ShiftAlongDirection(run.Shape(), run.Iterate(), run.Work(), c);
    if (!EvaluateConstraintSlot(run)) return DerivativeCheckCode::kShiftedFailed;
    std::ranges::copy(Leading(run.Constraints().nonlinearValues, m), shiftedValues.begin());
    BackToTestPoint(run.Shape(), run.Iterate(), run.Work());
    if (!EvaluateConstraintSlot(run)) return DerivativeCheckCode::kTestPointFailed;
    // The Jacobian keeps the purpose of the constraint values it follows.
    const std::int32_t purpose = run.Counters().evalPurpose;
    const bool jacobian_ok = EvaluateJacobianSlot(run);
    run.Counters().evalPurpose = purpose;
    if (!jacobian_ok) return DerivativeCheckCode::kDerivativeFailed;
    for (int j = 0; j < n; ++j) run.Work().diffVector[j] = Direction(run.Work().diffVector[j]);
    for (int i = 0; i < m; ++i) {
      // The Jacobian rows lie one behind the other with n entries each: for n = 4, row 2 starts at
      // entry 8.
      const std::span<const double> row = From(run.Constraints().nonlinearJacobian,
                                               static_cast<std::ptrdiff_t>(i) * n);
      double p = 0.0;
      for (int k = 0; k < n; ++k) p += row[k] * run.Work().diffVector[k];
      products[i] = p;
    }
    for (int i = 0; i < m; ++i) {
      products[i] = Score(run.Constraints().nonlinearValues[i], shiftedValues[i], products[i], c,
                          kConstraintLog10Step);
      if (products[i] >= kConstraintWarning &&
          !Warn(run.Settings(), tables, out, messages::kConstraintJacobianDisagrees)) {
        break;
      }
    }
    return DerivativeCheckCode::kTested;
  };

  out.code = check();
  RestoreCallerPoint(run.Shape(), run.Iterate(), run.Counters());
  // Runs whatever the check returned, so a failure here replaces the earlier code.
  if (!EvaluateConstraintSlot(run)) {
    out.code = DerivativeCheckCode::kRestoreFailed;
    return out;
  }
  TestReproducedValue(run.Iterate(), f_entry, out);
  return out;
}

}  // namespace kestrel::optimizer
