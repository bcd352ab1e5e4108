#pragma once
// The state of one nonlinear-optimisation problem, shared by every routine of
// the optimiser: sizes, technique and options, the tolerances and limits of
// the termination tests, the vectors and matrices of the current iterate, the
// bounds and constraints with their active set, the counters and results of
// a run, and the routine slots through which the optimiser reaches its
// problem. The optimiser sees its problem only through these slots; the
// estimation drivers fill the record, point its arrays at storage they own,
// and install the slots.
//
// Conventions every routine follows:
//  - n = paramCount; vectors hold n doubles unless a field says otherwise
//    (n' = n + 1 with nonlinear constraints).
//  - The optimiser always minimises; `objectiveSense` non-zero means the
//    user maximises and the objective slot stores minus the user's value.
//  - A slot returns 0 on success. A failure is a non-zero result OR a
//    non-zero `evalError` after the call; every caller tests both. The caller
//    sets `evalPurpose` (1 objective or constraints, 2 gradient, 3 Hessian)
//    before each call.
//  - Options that may be unset (instep, initialHessianValue, probeStep,
//    fDecrease) hold the host's missing value; the optimiser tests only the
//    exponent bits (IsUnset).
//  - Packed symmetric storage: lower triangle by rows, element (i, j), j <= i,
//    at i(i+1)/2 + j.
//  - An absent bound is -DBL_MAX (lower) or DBL_MAX (upper); DBL_MAX also
//    stands for an unlimited step and for a failed objective value.
#include <bit>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "module/machine_constants.h"
#include "optimizer/framework/termination.h"

namespace kestrel::optimizer {

struct OptimizerContext;
struct MonitorServices;
struct ActiveSetOperations;
class OptimizerTableOutput;
class SqpWorkspace;
class ObjectiveFunctions;
struct NameRecord;

// What the calling application tells the result and derivative-test tables.
struct ProblemRecord {
  double errorDegreesOfFreedom = 0.0;   // truncated toward zero for the t tests
  std::uint8_t noDerivativeTables = 0;  // no GradTest and no symmetry analysis
  std::uint8_t noSymmetryAnalysis = 0;
  std::uint8_t rawAsymmetryOnFailure = 0;  // print the raw asymmetry matrix without memory
};

// A text cell of an output table: the host reads `length` characters at
// `text` when a row is written (length 0: an empty cell).
struct TextCell {
  std::int16_t capacity = 0;
  std::int16_t length = 0;
  std::uint8_t reserved[4] = {};
  const char* text = nullptr;
};
static_assert(sizeof(TextCell) == 16);
static_assert(offsetof(TextCell, length) == 2);
static_assert(offsetof(TextCell, text) == 8);

// The row cells of the iteration history; the table's columns point at
// them, and the host reads them at every row.
struct HistoryCells {
  char marker1 = ' ';
  char marker2 = ' ';
  TextCell marker1Cell;
  TextCell marker2Cell;
  std::int32_t activeCount = 0;
  std::int32_t iteration = 0;
  double objective = 0.0;
  double difference = 0.0;
  double gradientMeasure = 0.0;
  double criterion = 0.0;
};

// ---- routine slots ----
using ObjectiveRoutine = int (*)(OptimizerContext& ctx);
using IterationHook = int (*)(OptimizerContext& ctx, int code, std::intptr_t word1, std::intptr_t word2);
using PreIterationHook = void (*)(OptimizerContext& ctx);
using LinearRowRoutine = void (*)(OptimizerContext& ctx, int code, double* out);
using UpdateRoutine = int (*)(OptimizerContext& ctx, int mode, const double* scaling, double* s, double* y,
                              double* factor, double* w1, double* w2, double* w3);

// ---- values with a fixed meaning ----
inline constexpr std::uint64_t kUnsetBits = 0xFFFFD10000000000ull;  // the host's missing value
inline constexpr double kUnset = std::bit_cast<double>(kUnsetBits);
inline constexpr std::uint64_t kExponentMask = 0x7FF0000000000000ull;

// True when every exponent bit is set: unset options, infinities and NaNs.
constexpr bool IsUnset(double value) {
  return (std::bit_cast<std::uint64_t>(value) & kExponentMask) == kExponentMask;
}

inline constexpr double kNoLowerBound = -DBL_MAX;
inline constexpr double kNoUpperBound = DBL_MAX;
// Pivot tolerances below DBL_MIN are raised to this value.
inline constexpr double kToleranceFloor = machine::kSmallestNormalTimes1e2;
// Log-determinant stored after a failed factorisation.
inline constexpr double kFailedLogDet = -708.3964185;

// Result of a routine that met an internal inconsistency (a mode outside its
// range, an index outside 0 .. n-1). The caller ends the step with the
// module's internal-check completion code; numerical routines never do.
inline constexpr int kInconsistent = Code(Termination::kInconsistent);

// What a slot call is for (evalPurpose).
namespace purpose {
inline constexpr int kObjective = 1;
inline constexpr int kGradient = 2;
inline constexpr int kHessian = 3;
}  // namespace purpose

// What the optimiser is evaluating for (evalMode): written by the caller of
// a slot, restored by every routine that changes it. The codes are those
// the estimation drivers' slots read (a HETERO objective does not count a
// call at 7 and above).
enum class EvalMode : std::int32_t {
  kNone = 0,
  kFinal = -1,  // everything once more at the solution
  kPreparation = 2,
  kDerivativeTest = 3,
  kRun = 4,
  kProbe = 6,
  kDifferenceGradient = 7,
  kDifferenceHessianValues = 8,
  kDifferenceHessianGradients = 9,
  kConstraintsWithGradient = 10,  // start repair's measure with its gradient; interval search at x
  kDifferenceJacobian = 11,       // also the start repair's measure alone
};

namespace eval_mode {
inline constexpr EvalMode kPreparation = EvalMode::kPreparation;
inline constexpr EvalMode kDerivativeTest = EvalMode::kDerivativeTest;
inline constexpr EvalMode kRun = EvalMode::kRun;
inline constexpr EvalMode kProbe = EvalMode::kProbe;
inline constexpr EvalMode kDifferenceGradient = EvalMode::kDifferenceGradient;
inline constexpr EvalMode kDifferenceHessianValues = EvalMode::kDifferenceHessianValues;
inline constexpr EvalMode kDifferenceHessianGradients = EvalMode::kDifferenceHessianGradients;
inline constexpr EvalMode kDifferenceJacobian = EvalMode::kDifferenceJacobian;
inline constexpr EvalMode kFinal = EvalMode::kFinal;
}  // namespace eval_mode

// Storage of the Hessian and its approximations (hessianStorage).
namespace storage {
inline constexpr int kPacked = 0;
inline constexpr int kSparse = 1;
inline constexpr int kDiagonal = 2;
}  // namespace storage

// Bound state of a parameter (boundState).
namespace bound_state {
inline constexpr int kFree = 0;
inline constexpr int kAtLower = 1;
inline constexpr int kAtUpper = -1;
inline constexpr int kFixed = 2;
}  // namespace bound_state

// Termination and monitor results of a run.
namespace termination {
// The codes of Termination (termination.h) as the ints the monitor and the
// hooks exchange.
inline constexpr int kAbsConv = Code(Termination::kAbsConv);
inline constexpr int kAbsFConv = Code(Termination::kAbsFConv);
inline constexpr int kAbsGConv = Code(Termination::kAbsGConv);
inline constexpr int kAbsXConv = Code(Termination::kAbsXConv);
inline constexpr int kFConv = Code(Termination::kFConv);
inline constexpr int kGConv = Code(Termination::kGConv);
inline constexpr int kXConv = Code(Termination::kXConv);
inline constexpr int kFConv2 = Code(Termination::kFConv2);
inline constexpr int kGConv2 = Code(Termination::kGConv2);
inline constexpr int kAllFixed = Code(Termination::kAllFixed);
inline constexpr int kRestart = 100;
inline constexpr int kPendingCriterionOffset = 100;  // 102 .. 109
inline constexpr int kEvaluationFailure = Code(Termination::kObjectiveFailedAtSolution);
inline constexpr int kObjectiveRose = Code(Termination::kNoProgress);
inline constexpr int kIterationOrCallLimit = Code(Termination::kIterationOrCallLimit);
inline constexpr int kTimeLimit = Code(Termination::kTimeLimit);
inline constexpr int kInfeasibleStart = Code(Termination::kInfeasibleStart);
}  // namespace termination

// Hook call codes.
namespace hook {
inline constexpr int kCheckOnly = 0;
inline constexpr int kAfterIteration = 1;
inline constexpr int kBeforeFirstIteration = 10;
}  // namespace hook

// Per-criterion counters of the iteration monitor: [1..8] the required
// numbers of successive satisfying iterations of criteria 2 to 9 (0 or 1 =
// one), [11..18] the running counts, [20..29] a save area of the QP
// subproblem.
struct ConvergenceCounters {
  static constexpr int kSize = 60;
  static constexpr int kRequiredBase = 0;  // criterion c at index c - 1
  static constexpr int kRunningBase = 10;  // criterion c at index c + 9
  static constexpr int kSaveBase = 20;
  std::int32_t value[kSize] = {};
  std::int32_t& Required(int criterion) { return value[kRequiredBase + criterion - 1]; }
  std::int32_t& Running(int criterion) { return value[kRunningBase + criterion - 1]; }
};
static_assert(sizeof(ConvergenceCounters) == 240);

// Evaluation flags and the bound array of the estimation drivers.
struct ParameterLimits {
  std::int32_t uncountedObjective = 0;  // objective calls are not counted while set
  std::int32_t uncountedGradient = 0;   // gradient calls are not counted while set
  double* boundArray = nullptr;         // rows of lower, upper, coefficients, type, rhs
  double* firstLinearRow = nullptr;
};

// The record. Arrays are owned by whoever fills the context; the optimiser
// reads and writes through them and allocates none of them.
struct OptimizerContext {
  // ---- problem ----
  std::int32_t paramCount = 0;   // n
  std::int32_t packedCount = 0;  // n(n+1)/2
  std::int32_t functionCount = 1;
  std::int32_t scalarObjective = 0;  // non-zero: differences use f, else functionValues
  double printLevel = 0.0;
  std::int32_t objectiveSense = 0;  // non-zero: the user maximises
  std::int32_t qpLinearTermFlag = 0;
  std::int32_t leastSquares = 0;
  std::int32_t absoluteValueObjective = 0;
  std::int32_t technique = 0;
  std::int32_t meritVariant = 0;
  std::int32_t updateKind = 1;   // 1 BFGS, 2 DFP
  std::int32_t scalingMode = 0;  // HESCAL mode 0 .. 3
  std::int32_t hessianAtStart = 0;
  double initialHessianValue = kUnset;
  double restartLimit = 2147483647.0;

  // ---- constraints ----
  std::int32_t hasBounds = 0;
  std::int32_t hasLinear = 0;
  std::int32_t hasNonlinear = 0;
  std::int32_t fixedParameterCount = 0;
  std::int32_t boundedParameterCount = 0;
  std::int32_t linearRowCount = 0;
  std::int32_t linearEqualityRowCount = 0;
  std::int32_t nonlinearCount = 0;
  std::int32_t nonlinearEqualityCount = 0;
  std::int32_t equalityCount = 0;
  std::int32_t constraintCount = 0;

  // ---- tolerances and step options ----
  double feasibilityTol = 1e-8;
  double dependenceTol = 1e-8;
  double multiplierTol = kUnset;
  std::int32_t lineSearchMethod = 2;
  double stepFactor = 1.0;  // DAMPSTEP cap of the first trial step
  double maxStepCap = DBL_MAX;
  std::int32_t cappedSearchCount = 0;  // line searches during which maxStepCap applies
  double instep = kUnset;
  double lsPrecision = 0.4;
  double singularityTol = 1e-8;  // pivot tolerance of the factorisations
  double probeStep = kUnset;
  double hugeStep = 1e20;
  std::int32_t derivativeLevel = 0;  // 0 values only, else a gradient routine is in use
  std::int32_t fdCode = 0;
  std::int32_t derivativeCheck = 0;
  double fdSwitchToCentral = 0.0;
  std::int32_t fdIntervalOption = 0;
  double fdDigits = 15.653559774527022;
  double constraintDigits = 15.653559774527022;
  std::int32_t hessianStorage = storage::kPacked;
  // Non-zero: derivatives must follow an objective evaluation at the same
  // point (the SQP technique evaluates the objective again first when the
  // last evaluation was not of it).
  std::int32_t refreshObjective = 0;

  // ---- limits and termination tolerances ----
  double maxTime = DBL_MAX;
  std::int32_t minIter = -1;
  std::int32_t maxIter = 200;
  // Iteration limit of the SQP technique's feasibility subproblem; 0 or
  // less switches the subproblem off.
  std::int32_t feasibilityMaxIter = 0;
  std::int32_t maxFunc = 500;
  double absConv = -machine::kRootLargest;
  double absFConv = 0.0;
  double fConv = 2.220446049250303e-16;
  double fConv2 = 0.0;
  double absXConv = 0.0;
  double xConv = 0.0;
  double gConv = 0.001;    // relative gradient criterion (CONVERGE=)
  double absGConv = 1e-8;  // second gradient tolerance
  double gConv2 = 0.0;
  double fSize = 0.0;
  double xSize = 0.0;
  ConvergenceCounters* convergenceCounters = nullptr;

  // ---- index and work blocks ----
  std::int32_t* pivotOrder = nullptr;  // pivot order of factor modes 4 and 5
  std::int32_t* orderWork = nullptr;
  std::int32_t* freeOrder = nullptr;  // factor-row order of the active-set factor
  double* lagWork = nullptr;

  // ---- iterate ----
  double* x = nullptr;
  double* xSaved = nullptr;  // previous iterate, base point of a line search
  double* gradient = nullptr;
  double* gradientSaved = nullptr;
  double* direction = nullptr;            // search direction in the full space
  double* reducedDirection = nullptr;     // technique work block (Jacobian block)
  double* lineSearchDirection = nullptr;  // reduced twin of `direction` in the line search's slopes
  double* functionValues = nullptr;       // objective cells (m values)
  double* functionWork = nullptr;
  double* diffVector = nullptr;  // work vector
  double* packedHessian = nullptr;
  double* packedWork = nullptr;  // second Hessian storage
  double* scalingVector = nullptr;
  double* qpLinearTerm = nullptr;
  double* fdForwardIntervals = nullptr;
  double* fdCentralIntervals = nullptr;
  std::int16_t* constantGradientFlags = nullptr;
  double* fdWork = nullptr;  // max(2m, m + n) doubles; may be null
  double* factorWork = nullptr;
  std::int32_t* pivotIndex = nullptr;

  // ---- sparse Hessian structure (hessianStorage 1) ----
  std::int32_t* sparseHessianIndex = nullptr;
  std::int32_t* sparseFactorIndex = nullptr;
  std::int32_t* sparseFactorOrder = nullptr;
  std::int32_t* sparseVariableMask = nullptr;
  std::int32_t* sparseFactorMask = nullptr;

  // ---- bounds and active set ----
  std::int32_t* boundState = nullptr;
  double* lowerBounds = nullptr;
  double* upperBounds = nullptr;
  std::int32_t* freeIndexList = nullptr;  // free parameters first
  std::int32_t* activeConstraintList = nullptr;
  std::int32_t* constraintWorkList = nullptr;
  std::int32_t* qpRowMap = nullptr;
  double* linearRows = nullptr;  // dense rows (stride n) or sparse values
  double* linearRhs = nullptr;
  double* reducedHessian = nullptr;
  double* reducedGradient = nullptr;
  double* multipliers = nullptr;
  double* newtonMultipliers = nullptr;
  double* rotationWork = nullptr;
  double* rowWork = nullptr;
  double* nullSpaceBasis = nullptr;  // Q = [Z Y], n x n, row stride n
  double* constraintFactor = nullptr;
  double* nonlinearValues = nullptr;
  double* nonlinearJacobian = nullptr;  // one row of n per constraint
  double* lagrangianGradient = nullptr;
  std::uint8_t hessianAllocated = 0;
  std::uint8_t reducedHessianAllocated = 0;
  std::uint8_t hessianCopyAllocated = 0;

  // ---- routine slots ----
  ObjectiveRoutine objectiveRoutine = nullptr;
  ObjectiveRoutine gradientRoutine = nullptr;
  ObjectiveRoutine leastSquaresJacobianRoutine = nullptr;
  ObjectiveRoutine hessianRoutine = nullptr;
  ObjectiveRoutine constraintRoutine = nullptr;
  ObjectiveRoutine jacobianRoutine = nullptr;
  PreIterationHook preIterationHook = nullptr;
  IterationHook iterationHook = nullptr;
  LinearRowRoutine linearRowRoutine = nullptr;
  // The problem's functions behind the slots of objective_slots.h (null
  // when the caller installs slots of its own).
  ObjectiveFunctions* functions = nullptr;

  // ---- run ----
  std::int32_t evalError = 0;  // non-zero: the last slot call failed
  std::int32_t iterationCount = 0;
  EvalMode evalMode = EvalMode::kNone;
  std::int32_t returnCode = 0;
  std::int32_t tolRetry = 0;  // k of the effective feasibility tolerance
  std::int32_t sparseRows = 0;
  std::int32_t iterationMessageLevel = 1;
  std::int32_t constraintMode = 0;  // 1: active set kept with the null-space basis
  std::int32_t useNewtonMultipliers = 0;
  std::int32_t funcCallCount = 0;
  std::int32_t gradCallCount = 0;
  std::int32_t hessCallCount = 0;
  std::int32_t jacobianCalls = 0;
  std::int32_t updateCount = 0;
  std::int32_t activeNonlinearCount = 0;
  std::int32_t activeLinearCount = 0;
  std::int32_t activeBoundCount = 0;
  std::int32_t* linearColumns = nullptr;
  std::int32_t* linearRowStarts = nullptr;  // row ENDS of the sparse rows
  double f = 0.0;
  double lastEvaluationObjective = 0.0;
  double fPrevious = 0.0;
  double maxProjGradient = 0.0;
  double slope = 0.0;  // -g'd of the driver
  double gradientMeasure = 0.0;
  double trustRadius = 0.0;
  double startTime = 0.0;
  double fDecrease = kUnset;
  double stepLength = 0.0;
  double maxFeasibleStep = DBL_MAX;
  double maxViolation = 0.0;
  double lagrangianValue = 0.0;
  double lagrangianGradientMax = 0.0;
  double meritValue = 0.0;
  UpdateRoutine updateRoutine = nullptr;
  SqpWorkspace* sqpWorkspace = nullptr;  // storage of the SQP technique's run
  ObjectiveRoutine lineSearchRoutine = nullptr;
  void* runState = nullptr;
  ParameterLimits* limits = nullptr;

  // ---- optimiser-only working fields ----
  std::int32_t evalPurpose = 0;
  std::int32_t itersSinceRestart = 0;
  std::int32_t lineSearchCount = 0;
  std::int32_t restartCount = 0;
  std::int32_t updateSkipped = 0;
  std::int32_t skipTests = 0;        // signed count of the last active-set change
  std::int32_t activeSetChange = 0;  // index + 1 of the constraint released this iteration
  std::int32_t dependentBoundCount = 0;
  std::int32_t dependentConstraintCount = 0;
  std::int32_t qpFactorGiven = 0;
  double stepParameter = 0.0;  // lambda
  double rho = 0.0;
  double levMarCriterion = 0.0;
  double ridge = 0.0;
  double qpConstant = 0.0;
  const MonitorServices* monitorServices = nullptr;  // what the iteration monitor calls besides the slots
  const ActiveSetOperations* activeSetOperations = nullptr;  // null: the bounds-only active set
  std::int32_t largeStepWarnings = 0;                        // iterations whose step reached hugeStep

  // ---- output of the optimiser's tables ----
  OptimizerTableOutput* tableOutput = nullptr;  // null: nothing is printed
  const NameRecord* parameterNames = nullptr;   // null: X1, X2, ...
  void* iterationHistoryTable = nullptr;
  void* outputHandle = nullptr;
  HistoryCells historyCells;

  // ---- problem description for the result, constraint and test tables ----
  std::int32_t parameterNameLength = 0;       // longest of parameterNames; 0 = no names
  const NameRecord* functionNames = nullptr;  // null: F1, F2, ...
  std::int32_t functionNameLength = 0;
  const char* constraintNames = nullptr;  // fixed-width names of the nonlinear constraints
  std::int32_t constraintNameLength = 0;
  const double* constraintRhs = nullptr;          // base values of the NonLinCons Value column
  const std::int16_t* constraintSense = nullptr;  // their signs (both or neither)
  const double* approxStdErrors = nullptr;        // null: no standard-error columns
  const ProblemRecord* problemRecord = nullptr;   // the calling application's record
  void* jacobianFile = nullptr;                   // utility file of a least-squares Jacobian

  // Effective feasibility tolerance: feasibilityTol x 10^tolRetry (only a
  // positive exponent multiplies).
  double EffectiveFeasibilityTol() const {
    double tol = feasibilityTol;
    for (int k = 0; k < tolRetry; ++k) tol *= 10.0;
    return tol;
  }
};

}  // namespace kestrel::optimizer
