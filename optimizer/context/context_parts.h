#pragma once
// The parts of the optimiser's context (optimizer_context.h), each a plain
// record of the fields one concern reads and writes. A routine takes the
// parts it uses, or the set of parts its routine slot hands out
// (part_sets.h). The member names are the agreed names of the context's
// fields; the field table at the end of this header maps each to its part
// and to its glossary entry.
#include <cfloat>
#include <cstdint>
#include <span>

#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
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
  // Non-zero: a quasi-Newton GCONV stop is checked against the Hessian.
  std::int32_t confirmStopByCurvature = 0;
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
  std::span<double> x;
  std::span<double> xSaved;  // previous iterate, base point of a line search
  std::span<double> gradient;
  std::span<double> gradientSaved;
  std::span<double> direction;            // search direction in the full space
  std::span<double> lineSearchDirection;  // reduced twin of `direction` in the line search's slopes
  std::span<double> functionValues;       // objective cells (m values)
  std::span<double> functionWork;
  std::span<double> packedHessian;
  double f = 0.0;
  double lastEvaluationObjective = 0.0;
};

// Work storage of the techniques and the derivative routines; sized once
// per problem by its owner (OptimizerWorkspace), never inside an iteration.
struct WorkAreas {
  std::span<std::int32_t> pivotOrder;  // pivot order of factor modes 4 and 5
  std::span<std::int32_t> orderWork;
  std::span<std::int32_t> freeOrder;  // factor-row order of the active-set factor
  std::span<double> lagWork;
  std::span<double> reducedDirection;  // technique work block (Jacobian block)
  std::span<double> diffVector;        // work vector
  std::span<double> packedWork;        // second Hessian storage
  std::span<double> scalingVector;
  std::span<double> qpLinearTerm;
  std::span<double> fdForwardIntervals;
  std::span<double> fdCentralIntervals;
  std::span<std::int16_t> constantGradientFlags;
  std::span<double> fdWork;  // max(2m, m + n) doubles; may be empty
  std::span<double> factorWork;
  std::span<std::int32_t> pivotIndex;
  std::span<std::int32_t> sparseHessianIndex;
  std::span<std::int32_t> sparseFactorIndex;
  std::span<std::int32_t> sparseFactorOrder;
  std::span<std::int32_t> sparseVariableMask;
  std::span<std::int32_t> sparseFactorMask;
  std::uint8_t hessianAllocated = 0;
  std::uint8_t reducedHessianAllocated = 0;
  std::uint8_t hessianCopyAllocated = 0;
  SqpWorkspace* sqpWorkspace = nullptr;  // storage of the SQP technique's run
};

// The constraints as the problem gives them: bounds, linear rows and the
// nonlinear values and Jacobian at the iterate.
struct ConstraintData {
  std::span<double> lowerBounds;
  std::span<double> upperBounds;
  std::span<double> linearRows;  // dense rows (stride n) or sparse values
  std::span<double> linearRhs;
  std::span<double> nonlinearValues;
  std::span<double> nonlinearJacobian;  // one row of n per constraint
  std::span<std::int32_t> linearColumns;
  std::span<std::int32_t> linearRowStarts;  // row ENDS of the sparse rows
};

// The active set and what is kept with it: bound states, the lists of
// active and free indexes, the null-space basis and its factors, the
// multipliers, and the counts of the last active-set change.
struct ActiveSetState {
  std::span<std::int32_t> boundState;
  std::span<std::int32_t> freeIndexList;  // free parameters first
  std::span<std::int32_t> activeConstraintList;
  std::span<std::int32_t> constraintWorkList;
  std::span<std::int32_t> qpRowMap;
  std::span<double> reducedHessian;
  std::span<double> reducedGradient;
  std::span<double> multipliers;
  std::span<double> newtonMultipliers;
  std::span<double> rotationWork;
  std::span<double> rowWork;
  std::span<double> nullSpaceBasis;  // Q = [Z Y], n x n, row stride n
  std::span<double> constraintFactor;
  std::span<double> lagrangianGradient;
  std::int32_t tolRetry = 0;  // k of the effective feasibility tolerance
  std::int32_t activeNonlinearCount = 0;
  std::int32_t activeLinearCount = 0;
  std::int32_t activeBoundCount = 0;
  std::int32_t skipTests = 0;        // signed count of the last active-set change
  std::int32_t activeSetChange = 0;  // index + 1 of the constraint released this iteration
  std::int32_t dependentBoundCount = 0;
  std::int32_t dependentConstraintCount = 0;
  FactorKeeper qpFactorGiven = FactorKeeper::kTechnique;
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
  std::span<const NameRecord> parameterNames;   // empty: X1, X2, ...
  TableHandle iterationHistoryTable;
  OutputHandle outputHandle;
  HistoryCells historyCells;
  std::int32_t parameterNameLength = 0;       // longest of parameterNames; 0 = no names
  std::span<const NameRecord> functionNames;  // empty: F1, F2, ...
  std::int32_t functionNameLength = 0;
  std::span<const char> constraintNames;  // fixed-width names of the nonlinear constraints
  std::int32_t constraintNameLength = 0;
  std::span<const double> constraintRhs;          // base values of the NonLinCons Value column
  std::span<const std::int16_t> constraintSense;  // their signs (both or neither)
  std::span<const double> approxStdErrors;        // empty: no standard-error columns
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

// ---- Field table ----
// Every field of the parts above, its part, and its entry in the shared
// optimiser-context glossary (/work/shared/optimizer-context-glossary.md,
// section 1; "optimiser-only working field" for the fields it lists apart,
// "-" for fields it does not list). context_parts.md counts the fields per
// part; this is the one table of the fields
// (tests/optimizer/context_field_table_test.cpp checks it is complete).
//
// clang-format off
//   field                     part               glossary entry
//   paramCount                ProblemShape       parameter count
//   packedCount               ProblemShape       packed size
//   functionCount             ProblemShape       two unit counts
//   scalarObjective           ProblemShape       two unit counts
//   objectiveSense            ProblemShape       maximise switch
//   qpLinearTermFlag          ProblemShape       subproblem word
//   leastSquares              ProblemShape       least-squares function count
//   absoluteValueObjective    ProblemShape       -
//   hasBounds                 ProblemShape       bounds / linear / nonlinear switches
//   hasLinear                 ProblemShape       bounds / linear / nonlinear switches
//   hasNonlinear              ProblemShape       bounds / linear / nonlinear switches
//   fixedParameterCount       ProblemShape       fixed-, bounded-parameter counts
//   boundedParameterCount     ProblemShape       fixed-, bounded-parameter counts
//   linearRowCount            ProblemShape       linear row / equality count
//   linearEqualityRowCount    ProblemShape       linear row / equality count
//   nonlinearCount            ProblemShape       nonlinear count / equality count
//   nonlinearEqualityCount    ProblemShape       nonlinear count / equality count
//   equalityCount             ProblemShape       equality total
//   constraintCount           ProblemShape       constraint total T
//   sparseRows                ProblemShape       sparse-rows switch
//   printLevel                TechniqueSettings  print level
//   technique                 TechniqueSettings  technique code
//   meritVariant              TechniqueSettings  technique setting (SQP)
//   updateKind                TechniqueSettings  update kind
//   scalingMode               TechniqueSettings  two technique words
//   hessianAtStart            TechniqueSettings  two technique words
//   initialHessianValue       TechniqueSettings  initial Hessian value
//   restartLimit              TechniqueSettings  restart limit
//   feasibilityTol            TechniqueSettings  feasibility tolerance
//   dependenceTol             TechniqueSettings  second tolerance
//   multiplierTol             TechniqueSettings  active-set value
//   lineSearchMethod          TechniqueSettings  line-search method
//   stepFactor                TechniqueSettings  first-step cap
//   maxStepCap                TechniqueSettings  second step cap
//   cappedSearchCount         TechniqueSettings  second step cap
//   instep                    TechniqueSettings  initial step
//   lsPrecision               TechniqueSettings  line-search precision
//   singularityTol            TechniqueSettings  singularity tolerance
//   probeStep                 TechniqueSettings  probe step
//   hugeStep                  TechniqueSettings  large-step bound
//   derivativeLevel           TechniqueSettings  technique setting (probes, line searches)
//   fdCode                    TechniqueSettings  derivative-mode code
//   derivativeCheck           TechniqueSettings  derivative-check option, central-switch threshold, FD-interval option
//   fdSwitchToCentral         TechniqueSettings  derivative-check option, central-switch threshold, FD-interval option
//   fdIntervalOption          TechniqueSettings  derivative-check option, central-switch threshold, FD-interval option
//   fdDigits                  TechniqueSettings  accurate digits: objective, constraints
//   constraintDigits          TechniqueSettings  accurate digits: objective, constraints
//   hessianStorage            TechniqueSettings  Hessian storage kind
//   refreshObjective          TechniqueSettings  optimiser-only working field
//   iterationMessageLevel     TechniqueSettings  iteration-message level
//   constraintMode            TechniqueSettings  active-set switch
//   useNewtonMultipliers      TechniqueSettings  second-order multiplier switch
//   confirmStopByCurvature    TechniqueSettings  optimiser-only working field
//   maxTime                   StoppingRules      time limit
//   minIter                   StoppingRules      minimum iterations
//   maxIter                   StoppingRules      iteration, function-call limits
//   feasibilityMaxIter        StoppingRules      optimiser-only working field
//   maxFunc                   StoppingRules      iteration, function-call limits
//   absConv                   StoppingRules      absolute objective bound, absolute and relative objective change
//   absFConv                  StoppingRules      absolute objective bound, absolute and relative objective change
//   fConv                     StoppingRules      absolute objective bound, absolute and relative objective change
//   fConv2                    StoppingRules      constraint-measure tolerance
//   absXConv                  StoppingRules      absolute, relative parameter change
//   xConv                     StoppingRules      absolute, relative parameter change
//   gConv                     StoppingRules      gradient tolerance
//   absGConv                  StoppingRules      second gradient tolerance
//   gConv2                    StoppingRules      least-squares tolerance
//   fSize                     StoppingRules      objective, parameter size
//   xSize                     StoppingRules      objective, parameter size
//   convergenceCounters       StoppingRules      counters
//   x                         IterateState       parameter vector
//   xSaved                    IterateState       saved parameter vector
//   gradient                  IterateState       gradient
//   gradientSaved             IterateState       two further vectors
//   direction                 IterateState       two further vectors
//   lineSearchDirection       IterateState       -
//   functionValues            IterateState       objective cells, second cell
//   functionWork              IterateState       objective cells, second cell
//   packedHessian             IterateState       Hessian storage
//   f                         IterateState       current objective value
//   lastEvaluationObjective   IterateState       last-evaluation copy
//   pivotOrder                WorkAreas          free permutation
//   orderWork                 WorkAreas          index block
//   freeOrder                 WorkAreas          -
//   lagWork                   WorkAreas          lag work block
//   reducedDirection          WorkAreas          Jacobian block
//   diffVector                WorkAreas          work vector
//   packedWork                WorkAreas          second Hessian storage
//   scalingVector             WorkAreas          trust-region scaling
//   qpLinearTerm              WorkAreas          first nonlinear work vector
//   fdForwardIntervals        WorkAreas          FD-interval work; FD intervals
//   fdCentralIntervals        WorkAreas          FD-interval work; FD intervals
//   constantGradientFlags     WorkAreas          FD-interval work; FD intervals
//   fdWork                    WorkAreas          extended vector
//   factorWork                WorkAreas          optimiser-only working field
//   pivotIndex                WorkAreas          index block
//   sparseHessianIndex        WorkAreas          -
//   sparseFactorIndex         WorkAreas          -
//   sparseFactorOrder         WorkAreas          -
//   sparseVariableMask        WorkAreas          -
//   sparseFactorMask          WorkAreas          -
//   hessianAllocated          WorkAreas          storage flags
//   reducedHessianAllocated   WorkAreas          storage flags
//   hessianCopyAllocated      WorkAreas          storage flags
//   sqpWorkspace              WorkAreas          optimiser-only working field
//   lowerBounds               ConstraintData     lower, upper bounds
//   upperBounds               ConstraintData     lower, upper bounds
//   linearRows                ConstraintData     linear values; right-hand sides
//   linearRhs                 ConstraintData     linear values; right-hand sides
//   nonlinearValues           ConstraintData     nonlinear values
//   nonlinearJacobian         ConstraintData     nonlinear Jacobian
//   linearColumns             ConstraintData     column-index list, row-end list
//   linearRowStarts           ConstraintData     column-index list, row-end list
//   boundState                ActiveSetState     bound state
//   freeIndexList             ActiveSetState     free-index list
//   activeConstraintList      ActiveSetState     active-set lists
//   constraintWorkList        ActiveSetState     active-set lists
//   qpRowMap                  ActiveSetState     constraint index block
//   reducedHessian            ActiveSetState     linear Hessian copy
//   reducedGradient           ActiveSetState     null-space block
//   multipliers               ActiveSetState     null-space block
//   newtonMultipliers         ActiveSetState     null-space block
//   rotationWork              ActiveSetState     null-space block
//   rowWork                   ActiveSetState     null-space block
//   nullSpaceBasis            ActiveSetState     null-space block
//   constraintFactor          ActiveSetState     null-space block
//   lagrangianGradient        ActiveSetState     second nonlinear work vector
//   tolRetry                  ActiveSetState     tolerance exponent
//   activeNonlinearCount      ActiveSetState     active nonlinear / linear / bound counts
//   activeLinearCount         ActiveSetState     active nonlinear / linear / bound counts
//   activeBoundCount          ActiveSetState     active nonlinear / linear / bound counts
//   skipTests                 ActiveSetState     optimiser-only working field
//   activeSetChange           ActiveSetState     optimiser-only working field
//   dependentBoundCount       ActiveSetState     optimiser-only working field
//   dependentConstraintCount  ActiveSetState     optimiser-only working field
//   qpFactorGiven             ActiveSetState     optimiser-only working field
//   evaluator                 RoutineSlots       routine slots (the objective, derivative and constraint routines, as one evaluator)
//   hooks                     RoutineSlots       routine slots (the iteration hook; the pre-iteration hook, which nothing set, is gone)
//   linearRowRoutine          RoutineSlots       routine slots
//   updateRoutine             RoutineSlots       QN-update, line-search slots
//   lineSearchRoutine         RoutineSlots       QN-update, line-search slots
//   limits                    RoutineSlots       run-state link, limits link
//   monitorServices           RoutineSlots       -
//   activeSetOperations       RoutineSlots       -
//   evalError                 RunCounters        error flag
//   iterationCount            RunCounters        iteration count
//   evalMode                  RunCounters        evaluation mode
//   returnCode                RunCounters        run result code
//   funcCallCount             RunCounters        function / gradient / Hessian calls
//   gradCallCount             RunCounters        function / gradient / Hessian calls
//   hessCallCount             RunCounters        function / gradient / Hessian calls
//   jacobianCalls             RunCounters        optimiser-only working field
//   updateCount               RunCounters        quasi-Newton update count
//   evalPurpose               RunCounters        optimiser-only working field
//   itersSinceRestart         RunCounters        optimiser-only working field
//   lineSearchCount           RunCounters        optimiser-only working field
//   restartCount              RunCounters        optimiser-only working field
//   updateSkipped             RunCounters        optimiser-only working field
//   largeStepWarnings         RunCounters        -
//   fPrevious                 ProgressMeasures   monitor quantities
//   maxProjGradient           ProgressMeasures   monitor quantities
//   slope                     ProgressMeasures   monitor quantities
//   gradientMeasure           ProgressMeasures   monitor quantities
//   trustRadius               ProgressMeasures   trust radius
//   startTime                 ProgressMeasures   elapsed time
//   fDecrease                 ProgressMeasures   previous-reduction estimate
//   stepLength                ProgressMeasures   step, ratio-test step
//   maxFeasibleStep           ProgressMeasures   step, ratio-test step
//   maxViolation              ProgressMeasures   violation, nonlinear measures
//   lagrangianValue           ProgressMeasures   violation, nonlinear measures
//   lagrangianGradientMax     ProgressMeasures   violation, nonlinear measures
//   meritValue                ProgressMeasures   violation, nonlinear measures
//   stepParameter             ProgressMeasures   optimiser-only working field
//   rho                       ProgressMeasures   optimiser-only working field
//   levMarCriterion           ProgressMeasures   optimiser-only working field
//   ridge                     ProgressMeasures   -
//   qpConstant                ProgressMeasures   optimiser-only working field
//   tableOutput               TableOutputs       -
//   parameterNames            TableOutputs       optimiser-only working field
//   iterationHistoryTable     TableOutputs       -
//   outputHandle              TableOutputs       -
//   historyCells              TableOutputs       -
//   parameterNameLength       TableOutputs       -
//   functionNames             TableOutputs       -
//   functionNameLength        TableOutputs       -
//   constraintNames           TableOutputs       -
//   constraintNameLength      TableOutputs       -
//   constraintRhs             TableOutputs       -
//   constraintSense           TableOutputs       -
//   approxStdErrors           TableOutputs       -
//   problemRecord             TableOutputs       -
//   jacobianFile              TableOutputs       -
// clang-format on
