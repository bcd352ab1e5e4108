#pragma once
// The parts of the optimiser's context (optimizer_context.h), each a plain
// record of the fields one concern reads and writes. A routine takes the
// parts it uses; context_parts.md beside this header maps every field to its
// part. The member names are the agreed names of the context's fields.
#include <cfloat>
#include <cstdint>

#include "module/machine_constants.h"
#include "optimizer/context/context_records.h"

namespace kestrel::optimizer {

// The problem's sizes and the counts of its constraints: set when the
// problem and its constraints are installed, before the preparation; the
// subproblem copies of the SQP technique set their own.
struct ProblemShape {
  std::int32_t paramCount = 0;   // n
  std::int32_t packedCount = 0;  // n(n+1)/2
  std::int32_t functionCount = 1;
  std::int32_t scalarObjective = 0;  // non-zero: differences use f, else functionValues
  std::int32_t objectiveSense = 0;   // non-zero: the user maximises
  std::int32_t qpLinearTermFlag = 0;
  std::int32_t leastSquares = 0;
  std::int32_t absoluteValueObjective = 0;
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
  std::int32_t sparseRows = 0;
};

// True when the problem has bounds or linear rows: the techniques then keep
// the factor of the free parameters and an active set.
inline bool HasBoundsOrLinearRows(const ProblemShape& shape) {
  return shape.hasBounds != 0 || shape.hasLinear != 0;
}

// The technique and its settings, from the validated options
// (optimizer_options.h); the techniques adjust a few of them within a run
// (first-step cap, line-search precision, initial step, derivative level)
// and set their own in the copies of their subproblems.
struct TechniqueSettings {
  double printLevel = 0.0;
  std::int32_t technique = 0;
  std::int32_t meritVariant = 0;
  std::int32_t updateKind = 1;   // 1 BFGS, 2 DFP
  std::int32_t scalingMode = 0;  // HESCAL mode 0 .. 3
  std::int32_t hessianAtStart = 0;
  double initialHessianValue = kUnset;
  double restartLimit = kUnlimitedRestarts;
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
  double fdDigits = kDoubleDigits;
  double constraintDigits = kDoubleDigits;
  std::int32_t hessianStorage = storage::kPacked;
  // Non-zero: derivatives must follow an objective evaluation at the same
  // point (the SQP technique evaluates the objective again first when the
  // last evaluation was not of it).
  std::int32_t refreshObjective = 0;
  std::int32_t iterationMessageLevel = 1;
  std::int32_t constraintMode = 0;  // 1: active set kept with the null-space basis
  std::int32_t useNewtonMultipliers = 0;
};

// Limits and tolerances of the termination tests, with the per-criterion
// counters of the iteration monitor.
struct StoppingRules {
  double maxTime = DBL_MAX;
  std::int32_t minIter = -1;
  std::int32_t maxIter = 200;
  // Iteration limit of the SQP technique's feasibility subproblem; 0 or
  // less switches the subproblem off.
  std::int32_t feasibilityMaxIter = 0;
  std::int32_t maxFunc = 500;
  double absConv = -machine::kRootLargest;
  double absFConv = 0.0;
  double fConv = kDefaultFConv;
  double fConv2 = 0.0;
  double absXConv = 0.0;
  double xConv = 0.0;
  double gConv = 0.001;    // relative gradient criterion (CONVERGE=)
  double absGConv = 1e-8;  // second gradient tolerance
  double gConv2 = 0.0;
  double fSize = 0.0;
  double xSize = 0.0;
  ConvergenceCounters* convergenceCounters = nullptr;
};

// The current iterate: the point, its objective, gradient and Hessian
// approximation, the previous point and the search direction.
struct IterateState {
  double* x = nullptr;
  double* xSaved = nullptr;  // previous iterate, base point of a line search
  double* gradient = nullptr;
  double* gradientSaved = nullptr;
  double* direction = nullptr;            // search direction in the full space
  double* lineSearchDirection = nullptr;  // reduced twin of `direction` in the line search's slopes
  double* functionValues = nullptr;       // objective cells (m values)
  double* functionWork = nullptr;
  double* packedHessian = nullptr;
  double f = 0.0;
  double lastEvaluationObjective = 0.0;
};

// Work storage of the techniques and the derivative routines; sized once
// per problem by its owner (OptimizerWorkspace), never inside an iteration.
struct WorkAreas {
  std::int32_t* pivotOrder = nullptr;  // pivot order of factor modes 4 and 5
  std::int32_t* orderWork = nullptr;
  std::int32_t* freeOrder = nullptr;  // factor-row order of the active-set factor
  double* lagWork = nullptr;
  double* reducedDirection = nullptr;  // technique work block (Jacobian block)
  double* diffVector = nullptr;        // work vector
  double* packedWork = nullptr;        // second Hessian storage
  double* scalingVector = nullptr;
  double* qpLinearTerm = nullptr;
  double* fdForwardIntervals = nullptr;
  double* fdCentralIntervals = nullptr;
  std::int16_t* constantGradientFlags = nullptr;
  double* fdWork = nullptr;  // max(2m, m + n) doubles; may be null
  double* factorWork = nullptr;
  std::int32_t* pivotIndex = nullptr;
  std::int32_t* sparseHessianIndex = nullptr;
  std::int32_t* sparseFactorIndex = nullptr;
  std::int32_t* sparseFactorOrder = nullptr;
  std::int32_t* sparseVariableMask = nullptr;
  std::int32_t* sparseFactorMask = nullptr;
  std::uint8_t hessianAllocated = 0;
  std::uint8_t reducedHessianAllocated = 0;
  std::uint8_t hessianCopyAllocated = 0;
  SqpWorkspace* sqpWorkspace = nullptr;  // storage of the SQP technique's run
};

// The constraints as the problem gives them: bounds, linear rows and the
// nonlinear values and Jacobian at the iterate.
struct ConstraintData {
  double* lowerBounds = nullptr;
  double* upperBounds = nullptr;
  double* linearRows = nullptr;  // dense rows (stride n) or sparse values
  double* linearRhs = nullptr;
  double* nonlinearValues = nullptr;
  double* nonlinearJacobian = nullptr;  // one row of n per constraint
  std::int32_t* linearColumns = nullptr;
  std::int32_t* linearRowStarts = nullptr;  // row ENDS of the sparse rows
};

// The active set and what is kept with it: bound states, the lists of
// active and free indexes, the null-space basis and its factors, the
// multipliers, and the counts of the last active-set change.
struct ActiveSetState {
  std::int32_t* boundState = nullptr;
  std::int32_t* freeIndexList = nullptr;  // free parameters first
  std::int32_t* activeConstraintList = nullptr;
  std::int32_t* constraintWorkList = nullptr;
  std::int32_t* qpRowMap = nullptr;
  double* reducedHessian = nullptr;
  double* reducedGradient = nullptr;
  double* multipliers = nullptr;
  double* newtonMultipliers = nullptr;
  double* rotationWork = nullptr;
  double* rowWork = nullptr;
  double* nullSpaceBasis = nullptr;  // Q = [Z Y], n x n, row stride n
  double* constraintFactor = nullptr;
  double* lagrangianGradient = nullptr;
  std::int32_t tolRetry = 0;  // k of the effective feasibility tolerance
  std::int32_t activeNonlinearCount = 0;
  std::int32_t activeLinearCount = 0;
  std::int32_t activeBoundCount = 0;
  std::int32_t skipTests = 0;        // signed count of the last active-set change
  std::int32_t activeSetChange = 0;  // index + 1 of the constraint released this iteration
  std::int32_t dependentBoundCount = 0;
  std::int32_t dependentConstraintCount = 0;
  std::int32_t qpFactorGiven = 0;
};

// The routines through which the optimiser reaches its problem and its
// services: the problem's evaluator (evaluation.h), the iteration hooks, the
// factor update and the line search.
struct RoutineSlots {
  ProblemEvaluator* evaluator = nullptr;  // the objective, its derivatives and the constraints
  IterationHooks* hooks = nullptr;        // told of every iteration; answers whether to go on
  LinearRowRoutine linearRowRoutine = nullptr;
  UpdateRoutine updateRoutine = nullptr;
  LineSearchRoutine lineSearchRoutine = nullptr;
  ParameterLimits* limits = nullptr;
  const MonitorServices* monitorServices = nullptr;  // what the iteration monitor calls besides the slots
  const ActiveSetOperations* activeSetOperations = nullptr;  // null: the bounds-only active set
};

// Counts and codes of the run: calls per slot, iterations, updates,
// restarts, and what the last slot call was for and how it ended.
struct RunCounters {
  std::int32_t evalError = 0;  // non-zero: the last slot call failed
  std::int32_t iterationCount = 0;
  EvalMode evalMode = EvalMode::kNone;
  std::int32_t returnCode = 0;
  std::int32_t funcCallCount = 0;
  std::int32_t gradCallCount = 0;
  std::int32_t hessCallCount = 0;
  std::int32_t jacobianCalls = 0;
  std::int32_t updateCount = 0;
  std::int32_t evalPurpose = 0;
  std::int32_t itersSinceRestart = 0;
  std::int32_t lineSearchCount = 0;
  std::int32_t restartCount = 0;
  std::int32_t updateSkipped = 0;
  std::int32_t largeStepWarnings = 0;  // iterations whose step reached hugeStep
};

// The measures the monitor, the line search and the techniques keep
// between iterations (previous objective, step, trust radius, violation...).
struct ProgressMeasures {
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
  double stepParameter = 0.0;  // lambda
  double rho = 0.0;
  double levMarCriterion = 0.0;
  double ridge = 0.0;
  double qpConstant = 0.0;
};

// Where the optimiser's tables go and what they name.
struct TableOutputs {
  OptimizerTableOutput* tableOutput = nullptr;  // null: nothing is printed
  const NameRecord* parameterNames = nullptr;   // null: X1, X2, ...
  void* iterationHistoryTable = nullptr;
  void* outputHandle = nullptr;
  HistoryCells historyCells;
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
};

// Moves to the trial point x = xSaved + t d of a line search.
inline void MoveAlongDirection(const ProblemShape& shape, const IterateState& iterate, double t) {
  for (int i = 0; i < shape.paramCount; ++i) iterate.x[i] = iterate.xSaved[i] + t * iterate.direction[i];
}

// Effective feasibility tolerance: feasibilityTol x 10^tolRetry (only a
// positive exponent multiplies).
inline double EffectiveFeasibilityTol(const TechniqueSettings& settings, const ActiveSetState& activeSet) {
  double tol = settings.feasibilityTol;
  for (int k = 0; k < activeSet.tolRetry; ++k) tol *= 10.0;
  return tol;
}

}  // namespace kestrel::optimizer
