#pragma once
// The values, small records and routine-slot types every part of the
// optimiser's context uses (context_parts.h, optimizer_context.h).
//
// Conventions every routine follows:
//  - n = paramCount; vectors hold n doubles unless a field says otherwise
//    (n' = n + 1 with nonlinear constraints).
//  - The optimiser always minimises; `objectiveSense` non-zero means the
//    user maximises and the objective slot stores minus the user's value.
//  - The problem is evaluated through its ProblemEvaluator (evaluation.h)
//    by the calls of slot_calls.h: they set `evalPurpose` (1 objective or
//    constraints, 2 gradient, 3 Hessian) before each call and `evalError`
//    (non-zero: the evaluation failed) after it.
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
#include <limits>
#include <span>

#include "module/machine_constants.h"
#include "optimizer/context/termination.h"
#include "optimizer/context/update_slot.h"

namespace kestrel::optimizer {

struct OptimizerContext;
class SearchParts;
class IterationParts;
struct RoutineSlots;
struct ProblemShape;
struct ConstraintData;
struct MonitorServices;
struct ActiveSetOperations;
class OptimizerTableOutput;
class SqpWorkspace;
class ProblemEvaluator;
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

// The host's handle of a table being built (OptimizerTableOutput::
// CreateTable) and of the output object a table was bound to (Bind). Empty
// when the host refused; only the host reads what they hold.
struct TableHandle {
  void* host = nullptr;
  explicit operator bool() const { return host != nullptr; }
  bool operator==(const TableHandle&) const = default;
};
struct OutputHandle {
  void* host = nullptr;
  explicit operator bool() const { return host != nullptr; }
  bool operator==(const OutputHandle&) const = default;
};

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

// ---- technique and update choices ----
// The technique (TechniqueSettings::technique stores its number, which the
// tables and the iteration monitor read).
enum class Technique : std::int32_t {
  kNone = 1,          // evaluate the start only
  kTrustRegion = 2,   // bounds and linear constraints only
  kQuasiNewton = 11,  // SQP when the problem has nonlinear constraints
  // Set only by the SQP technique on the copies that run its subproblems;
  // never an option.
  kFeasibilitySubproblem = 10,  // the quasi-Newton technique on the feasibility problem
  kQpSubproblem = 16,           // the active-set solver of the quadratic subproblem
};

// The quasi-Newton update formula (TechniqueSettings::updateKind stores its
// number).
enum class UpdateKind : std::int32_t { kBfgs = 1, kDfp = 2 };

// Who keeps the factor of the reduced Hessian across a change of the
// active set: the technique, which factors again after the change itself,
// or the active-set routines, whose set-up factors the reduced Hessian
// (ActiveSetState::qpFactorGiven stores the number; the SQP technique
// hands the factor to the active set of its quadratic subproblem).
enum class FactorKeeper : std::int32_t { kTechnique = 0, kActiveSet = 1 };

constexpr std::int32_t Code(Technique technique) { return static_cast<std::int32_t>(technique); }
constexpr std::int32_t Code(UpdateKind kind) { return static_cast<std::int32_t>(kind); }

// ---- routine slots ----
// The technique's line search (step_length_search.h), replaceable per run;
// it reads and writes the parts of a SearchParts (part_sets.h).
using LineSearchRoutine = int (*)(const SearchParts& run);
// What the caller of a technique implements to follow and steer its run.
// The techniques call AtIteration with hook::kBeforeFirstIteration before
// the first iteration, hook::kAfterIteration after each, hook::kCheckOnly
// for a check of errors and limits only, and their own negative code when
// they stop; the answer is the monitor's (iteration_monitor.h: 0 go on, a
// termination code, termination::kRestart ...). The standard hooks print
// the history and run the termination tests (StandardIterationHooks, bound
// to the context they monitor); a caller that wants to see every iteration
// wraps them. A hook sees the run read only (IterationParts, part_sets.h).
class IterationHooks {
 public:
  virtual int AtIteration(const IterationParts& run, int code) = 0;

 protected:
  IterationHooks() = default;
  IterationHooks(const IterationHooks&) = default;
  IterationHooks& operator=(const IterationHooks&) = default;
  ~IterationHooks() = default;
};
// Copies the n coefficients of linear row `row` into `out`.
using LinearRowRoutine = void (*)(const RoutineSlots& slots, const ProblemShape& shape,
                                  const ConstraintData& constraints, int row, std::span<double> out);

// ---- values with a fixed meaning ----
inline constexpr std::uint64_t kUnsetBits = 0xFFFFD10000000000ull;  // the host's missing value
inline constexpr double kUnset = std::bit_cast<double>(kUnsetBits);
inline constexpr std::uint64_t kExponentMask = 0x7FF0000000000000ull;

// True when every exponent bit is set: unset options, infinities and NaNs.
constexpr bool IsUnset(double value) {
  return (std::bit_cast<std::uint64_t>(value) & kExponentMask) == kExponentMask;
}

// Decimal digits a double carries, -log10(DBL_EPSILON) = 15.653559774527022:
// the accuracy assumed for an objective or constraint value when the caller
// states none (tests/optimizer/context_constants_test.cpp pins it).
inline constexpr double kDoubleDigits = 15.653559774527022;
// The default relative objective-change tolerance: DBL_EPSILON as the
// option's default has always been written, 2.220446049250303e-16 (41 ulps
// below the exact value; kept so that every run stops where it did).
inline constexpr double kDefaultFConv = machine::detail::StepUlps(machine::kEpsilon, -41);
// The default restart limit: the largest 32-bit count.
inline constexpr double kUnlimitedRestarts = std::numeric_limits<std::int32_t>::max();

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

// Storage of the Hessian and its approximations. The option field
// hessianStorage keeps the numeric code (storage::k...).
enum class HessianStorage : std::int32_t { kPacked = 0, kSparse = 1, kDiagonal = 2 };
namespace storage {
inline constexpr int kPacked = static_cast<int>(HessianStorage::kPacked);
inline constexpr int kSparse = static_cast<int>(HessianStorage::kSparse);
inline constexpr int kDiagonal = static_cast<int>(HessianStorage::kDiagonal);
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
  std::span<double> boundArray;         // rows of lower, upper, coefficients, type, rhs
  std::span<double> firstLinearRow;
};

}  // namespace kestrel::optimizer
