#pragma once
// The record through which KESTREL talks to the host's optimisation-engine
// bridge module (`nuvnlobr`). The procedure clears the record, the host
// loads the module, and the module's entry routine fills in its options
// record and its operations table; the procedure later describes a problem
// in it and calls the operations. Both sides read the same bytes, so the
// layout is pinned here.
#include <cstddef>
#include <cstdint>

namespace nuv {

struct EngineBridgeRecord;

// Operations of the bridge module, each called with the bridge record first.
using BridgeReleaseFn = void (*)(EngineBridgeRecord* bridge);
using BridgeOperationFn = int (*)(EngineBridgeRecord* bridge);
struct BridgeOptionsRecord;
using BridgeApplyOptionsFn = int (*)(EngineBridgeRecord* bridge, BridgeOptionsRecord* options,
                                     void* nloptions_statement);
using BridgeSetUpFn = int (*)(EngineBridgeRecord* bridge, std::int32_t parameter_count);

struct EngineBridgeOperations {
  BridgeReleaseFn release;             // +0: gives back what the entry made; end of step
  BridgeOperationFn run;               // +8: solve; a BridgeRunResult (0 converged)
  BridgeOperationFn reset;             // +16: prepare the records for a new problem
  BridgeApplyOptionsFn apply_options;  // +24: the NLOPTIONS statement; nonzero = rejected
  BridgeSetUpFn set_up;                // +32: after the options are complete; nonzero = failure
  void* reserved40[5];                 // +40
  BridgeOperationFn evaluate;          // +80: evaluate in the problem's mode; nonzero = failure
};
static_assert(offsetof(EngineBridgeOperations, run) == 8);
static_assert(offsetof(EngineBridgeOperations, reset) == 16);
static_assert(offsetof(EngineBridgeOperations, apply_options) == 24);
static_assert(offsetof(EngineBridgeOperations, set_up) == 32);
static_assert(offsetof(EngineBridgeOperations, evaluate) == 80);

// Print requests of the NLOPTIONS statement: this value means "not given".
inline constexpr std::int32_t kBridgePrintRequestNotGiven = 19840926;

struct BridgeParameterName;

// One parameter whose display factor follows another parameter: shown as
// x = exp(two_log_unit x_power) z, where x_power is the other parameter as
// shown (PGARCH's constant, whose unit is the response's squared scale to
// the power LAMBDA). Its gradient and the power's follow by the chain rule.
struct BridgeDisplayLink {
  std::int32_t position;  // +0: the parameter shown with the linked factor
  std::int32_t power;     // +4: the parameter its factor follows
  double two_log_unit;    // +8
};
static_assert(sizeof(BridgeDisplayLink) == 16);

// The options record the bridge's entry routine provides and the procedure
// completes. Doubles whose exponent bits are all ones mean "not set": the
// procedure writes its defaults there. The record's length is fixed; the
// bytes not named here are the engine's own.
struct BridgeOptionsRecord {
  std::uint8_t reserved0[4];
  std::int32_t print_request;  // +4: NLOPTIONS print request, kBridgePrintRequestNotGiven when absent
  std::uint8_t reserved8[11];
  std::uint8_t bounds_switch;     // +19: 1 when the bound arrays are given
  std::uint8_t linear_switch;     // +20: 1 when the problem has linear rows
  std::uint8_t nonlinear_switch;  // +21: 1 when the problem has nonlinear constraints
  // +22: direction of the default objective limit: 1 gives the "no limit"
  // default +sqrt(DBL_MAX), 0 its negative. The entry routine sets it; the
  // statement pass clears it after loading.
  std::uint8_t objective_limit_direction;
  // +23: 1 when the procedure has shown that the objective has no minimum
  // (a likelihood without maximum): the engine then spends no second
  // method on a run that stalls. The reset operation clears it.
  std::uint8_t no_minimum_shown;
  std::uint8_t reserved24[64];
  std::int32_t technique;  // +88: the engine's technique code (kBridgeTechnique*)
  std::uint8_t reserved92[28];
  std::int32_t parameter_count;  // +120: n
  std::uint8_t reserved124[20];
  std::int32_t linear_rows;           // +144: linear constraints in all
  std::int32_t linear_equalities;     // +148: of them equalities (numbered first)
  std::int32_t nonlinear_count;       // +152: nonlinear constraints
  std::int32_t nonlinear_equalities;  // +156: of them equalities
  std::uint8_t reserved160[4];
  // +164, +168: two of the engine's switches, which the procedure turns on
  // (1) for every problem; what they switch is the engine's choice.
  std::int32_t engine_switches[2];
  std::uint8_t reserved172[36];
  double iteration_limit;  // +208
  std::uint8_t reserved216[8];
  double call_limit;  // +224: function calls
  std::uint8_t reserved232[72];
  // +304, +352, +640: three of the engine's tolerances; the procedure gives
  // each a default where the statement left it unset (the root of the unit
  // roundoff scaled by a tenth, 1e-8, 1e-16), their meaning is the engine's.
  double root_roundoff_tolerance;  // +304
  std::uint8_t reserved312[16];
  double objective_limit;  // +328: stop once a feasible objective is at or below it
  std::uint8_t reserved336[16];
  double coarse_tolerance;  // +352
  std::uint8_t reserved360[24];
  double convergence;  // +384: convergence criterion (CONVERGE= or the NLOPTIONS GCONV=)
  std::uint8_t reserved392[88];
  double* parameters;  // +480: the n parameters the callbacks evaluate at
  std::uint8_t reserved488[48];
  const double* lower_bounds;  // +536: n lower bounds, read with bounds_switch
  const double* upper_bounds;  // +544: n upper bounds
  std::uint8_t reserved552[8];
  void* run_state;  // +560: what the callbacks reach through the user record
  std::uint8_t reserved568[68];
  std::uint8_t print_detail;  // +636: 1 with PHISTPARMS
  std::uint8_t reserved637[3];
  double fine_tolerance;  // +640
  std::uint8_t reserved648[36];
  // +684: a count of the engine's that the procedure always sets to 10;
  // its meaning is the engine's.
  std::int32_t engine_count;
  std::uint8_t reserved688[56];
  const BridgeParameterName* parameter_names;  // +744: n names, or null
  // +752: n factors s with which the engine's tables show the parameters
  // (x = s z for the z the engine works on); null: s = 1.
  const double* display_scales;
  // +760: a parameter whose factor is not fixed (it replaces its entry of
  // display_scales); null: none.
  const BridgeDisplayLink* display_link;
};
static_assert(offsetof(BridgeOptionsRecord, print_request) == 4);
static_assert(offsetof(BridgeOptionsRecord, bounds_switch) == 19);
static_assert(offsetof(BridgeOptionsRecord, linear_switch) == 20);
static_assert(offsetof(BridgeOptionsRecord, nonlinear_switch) == 21);
static_assert(offsetof(BridgeOptionsRecord, objective_limit_direction) == 22);
static_assert(offsetof(BridgeOptionsRecord, no_minimum_shown) == 23);
static_assert(offsetof(BridgeOptionsRecord, technique) == 88);
static_assert(offsetof(BridgeOptionsRecord, parameter_count) == 120);
static_assert(offsetof(BridgeOptionsRecord, linear_rows) == 144);
static_assert(offsetof(BridgeOptionsRecord, linear_equalities) == 148);
static_assert(offsetof(BridgeOptionsRecord, nonlinear_count) == 152);
static_assert(offsetof(BridgeOptionsRecord, nonlinear_equalities) == 156);
static_assert(offsetof(BridgeOptionsRecord, engine_switches) == 164);
static_assert(offsetof(BridgeOptionsRecord, iteration_limit) == 208);
static_assert(offsetof(BridgeOptionsRecord, call_limit) == 224);
static_assert(offsetof(BridgeOptionsRecord, root_roundoff_tolerance) == 304);
static_assert(offsetof(BridgeOptionsRecord, objective_limit) == 328);
static_assert(offsetof(BridgeOptionsRecord, coarse_tolerance) == 352);
static_assert(offsetof(BridgeOptionsRecord, convergence) == 384);
static_assert(offsetof(BridgeOptionsRecord, parameters) == 480);
static_assert(offsetof(BridgeOptionsRecord, lower_bounds) == 536);
static_assert(offsetof(BridgeOptionsRecord, upper_bounds) == 544);
static_assert(offsetof(BridgeOptionsRecord, run_state) == 560);
static_assert(offsetof(BridgeOptionsRecord, print_detail) == 636);
static_assert(offsetof(BridgeOptionsRecord, fine_tolerance) == 640);
static_assert(offsetof(BridgeOptionsRecord, engine_count) == 684);
static_assert(offsetof(BridgeOptionsRecord, parameter_names) == 744);
static_assert(offsetof(BridgeOptionsRecord, display_scales) == 752);
static_assert(offsetof(BridgeOptionsRecord, display_link) == 760);
static_assert(sizeof(BridgeOptionsRecord) == 768);

// The run state's bridge record: 184 bytes, cleared by the procedure before
// the module is loaded.
struct EngineBridgeRecord {
  void* callbacks;                           // +0: the procedure's callback table
  std::uint8_t reserved8[16];                // +8
  void* output_holder;                       // +24
  BridgeOptionsRecord* options;              // +32: set by the entry routine
  std::uint8_t reserved40[8];                // +40
  void* module;                              // +48: handle from the host's module loader
  std::uint8_t reserved56[16];               // +56
  void* problem;                             // +72: the problem record
  std::uint8_t reserved80[16];               // +80
  const EngineBridgeOperations* operations;  // +96: set by the entry routine
  std::uint8_t reserved104[80];              // +104
};
static_assert(sizeof(EngineBridgeRecord) == 184);
static_assert(offsetof(EngineBridgeRecord, output_holder) == 24);
static_assert(offsetof(EngineBridgeRecord, options) == 32);
static_assert(offsetof(EngineBridgeRecord, module) == 48);
static_assert(offsetof(EngineBridgeRecord, problem) == 72);
static_assert(offsetof(EngineBridgeRecord, operations) == 96);

// Callbacks the procedure installs in the table the bridge record points to
// (+0); the engine calls them with the bridge record first, on the
// procedure's thread. Each evaluates at the parameter vector the options
// record points to (BridgeOptionsRecord::parameters), which the engine
// fills before the call.
using BridgeLinearRowFn = int (*)(EngineBridgeRecord* bridge, std::int32_t row, double* coefficients,
                                  double* rhs);
using BridgeCallbackFn = int (*)(EngineBridgeRecord* bridge);

struct EngineBridgeCallbacks {
  BridgeLinearRowFn linear_row;            // +0: row a of the linear constraints (equalities first)
  BridgeCallbackFn objective;              // +8: objective into the user record; nonzero = failure
  BridgeCallbackFn objective_gradient;     // +16: objective and gradient into the user record
  void* reserved24[2];                     // +24
  BridgeCallbackFn hessian;                // +40: packed matrix into the result matrix holder
  void* reserved48;                        // +48
  BridgeCallbackFn nonlinear_constraints;  // +56: values (>= 0 feasible) into the problem's value array
};
static_assert(offsetof(EngineBridgeCallbacks, objective) == 8);
static_assert(offsetof(EngineBridgeCallbacks, objective_gradient) == 16);
static_assert(offsetof(EngineBridgeCallbacks, hessian) == 40);
static_assert(offsetof(EngineBridgeCallbacks, nonlinear_constraints) == 56);
static_assert(sizeof(EngineBridgeCallbacks) == 64);

// Print requests of the NLOPTIONS statement (BridgeOptionsRecord::
// print_request), from the least to the most output.
// kBridgePrintRequestNotGiven means none was given and the procedure chooses
// the tables.
inline constexpr std::int32_t kBridgePrintNone = 0;     // NOPRINT
inline constexpr std::int32_t kBridgePrintSummary = 1;  // PSUMMARY
inline constexpr std::int32_t kBridgePrintShort = 2;    // PSHORT
inline constexpr std::int32_t kBridgePrintHistory = 3;  // PHISTORY
inline constexpr std::int32_t kBridgePrintLong = 4;     // PLONG
inline constexpr std::int32_t kBridgePrintAll = 5;      // PALL

// One parameter name as the procedure hands it over (the options record's
// parameter_names and the output holder's byte 48 point to an array of n of them).
struct BridgeParameterName {
  std::int16_t length;  // +0
  std::uint8_t reserved2[6];
  const char* text;  // +8: `length` bytes, not terminated
};
static_assert(offsetof(BridgeParameterName, text) == 8);
static_assert(sizeof(BridgeParameterName) == 16);

// The output-control record: how the engine's tables reach the procedure's
// output. Table names are null-terminated texts; a table whose name
// pointer is null is not printed when the procedure chose the tables
// (print mode 16).
inline constexpr std::int32_t kBridgePrintModeChosen = 16;
inline constexpr std::int32_t kBridgePrintModeOff = 1;
struct BridgeOutputControl {
  std::uint8_t reserved0[4];
  std::int32_t print_mode;  // +4: 16 tables chosen by the procedure, 1 output off
  std::uint8_t reserved8[4];
  std::int32_t output_flags;  // +12
  std::uint8_t reserved16[28];
  std::int32_t suppress;  // +44: 1 no table at all
  std::uint8_t reserved48[32];
  std::int32_t phase;  // +80: the objective callback writes 2
  std::uint8_t reserved84[108];
  void* output_manager;  // +192: the procedure's output manager
  std::uint8_t reserved200[136];
  const char* table_names[44];  // +336 to +688: one slot per 8 bytes, see kBridgeTable*
  std::uint8_t reserved688[8];
  char product[32];               // +696
  std::int32_t product_length;    // +728
  char procedure[32];             // +732
  std::int32_t procedure_length;  // +764
};
static_assert(offsetof(BridgeOutputControl, print_mode) == 4);
static_assert(offsetof(BridgeOutputControl, output_flags) == 12);
static_assert(offsetof(BridgeOutputControl, suppress) == 44);
static_assert(offsetof(BridgeOutputControl, phase) == 80);
static_assert(offsetof(BridgeOutputControl, output_manager) == 192);
static_assert(offsetof(BridgeOutputControl, table_names) == 336);
static_assert(offsetof(BridgeOutputControl, product) == 696);
static_assert(offsetof(BridgeOutputControl, product_length) == 728);
static_assert(offsetof(BridgeOutputControl, procedure) == 732);
static_assert(offsetof(BridgeOutputControl, procedure_length) == 764);

// Index of each table's name slot in BridgeOutputControl::table_names (the
// slot at byte 336 + 8 x index).
enum class BridgeTable : int {
  kConvergenceStatus = 2,           // +352
  kInputOptions = 12,               // +432
  kIterHist = 15,                   // +456
  kIterStart = 16,                  // +464
  kIterStop = 17,                   // +472
  kLagrange = 25,                   // +536
  kLinCon = 26,                     // +544
  kLinConDel = 27,                  // +552
  kLinConSol = 28,                  // +560
  kParameterEstimatesStart = 33,    // +600
  kParameterEstimatesResults = 34,  // +608
  kProblemDescription = 35,         // +616
  kProjGrad = 36,                   // +624
};
constexpr std::size_t BridgeTableNameOffset(BridgeTable table) {
  return 336 + 8 * static_cast<std::size_t>(table);
}
static_assert(BridgeTableNameOffset(BridgeTable::kConvergenceStatus) == 352);
static_assert(BridgeTableNameOffset(BridgeTable::kInputOptions) == 432);
static_assert(BridgeTableNameOffset(BridgeTable::kIterHist) == 456);
static_assert(BridgeTableNameOffset(BridgeTable::kIterStart) == 464);
static_assert(BridgeTableNameOffset(BridgeTable::kIterStop) == 472);
static_assert(BridgeTableNameOffset(BridgeTable::kLagrange) == 536);
static_assert(BridgeTableNameOffset(BridgeTable::kLinCon) == 544);
static_assert(BridgeTableNameOffset(BridgeTable::kLinConDel) == 552);
static_assert(BridgeTableNameOffset(BridgeTable::kLinConSol) == 560);
static_assert(BridgeTableNameOffset(BridgeTable::kParameterEstimatesStart) == 600);
static_assert(BridgeTableNameOffset(BridgeTable::kParameterEstimatesResults) == 608);
static_assert(BridgeTableNameOffset(BridgeTable::kProblemDescription) == 616);
static_assert(BridgeTableNameOffset(BridgeTable::kProjGrad) == 624);

// The output holder (bridge record +24): made by the entry routine.
struct BridgeOutputHolder {
  std::uint8_t reserved0[16];
  BridgeOutputControl* control;  // +16
  std::int64_t* cleared_word;    // +24: the procedure clears it
  std::uint8_t reserved32[16];
  const BridgeParameterName* names;  // +48
};
static_assert(offsetof(BridgeOutputHolder, control) == 16);
static_assert(offsetof(BridgeOutputHolder, cleared_word) == 24);
static_assert(offsetof(BridgeOutputHolder, names) == 48);

// Technique codes the engine takes; the procedure maps every other one.
inline constexpr std::int32_t kBridgeTechniqueTrustRegion = 2;
inline constexpr std::int32_t kBridgeTechniqueQuasiNewton = 11;

// Evaluation modes of the evaluation operation (problem record +180).
inline constexpr std::int32_t kBridgeEvaluateActiveSet = 8;       // objective, constraints, active list
inline constexpr std::int32_t kBridgeEvaluateHessian = 1;         // second derivatives by differences
inline constexpr std::int32_t kBridgeEvaluateCallbackMatrix = 2;  // the Hessian callback's matrix

// Results of the run operation, which returns them as an int
// (BridgeRunCode): >= 0 success.
enum class BridgeRunResult : std::int32_t {
  kConverged = 0,
  kIterationLimit = -1,
  kCallLimit = -2,
  kInfeasible = -3,
  kEvaluationFailed = -4,
  kNotSolved = -5,
  kNotSetUp = -6,
  kTimeLimit = -7,
};
constexpr int BridgeRunCode(BridgeRunResult result) { return static_cast<int>(result); }

// Entry of the active-constraint list: one per linear row, then one per
// nonlinear constraint.
inline constexpr std::int32_t kBridgeConstraintInactive = -1;
inline constexpr std::int32_t kBridgeConstraintActive = 1;

// The records the problem record points to. The bridge owns them; the
// procedure reads and writes the fields named.
struct BridgeUserRecord {
  std::int32_t parameter_count;  // +0
  std::uint8_t reserved4[52];    // +4
  double objective;              // +56
  double* gradient;              // +64: n doubles
  std::uint8_t reserved72[8];    // +72
  void* run_state;               // +80
  std::uint8_t reserved88[8];    // +88
};
static_assert(offsetof(BridgeUserRecord, objective) == 56);
static_assert(offsetof(BridgeUserRecord, gradient) == 64);
static_assert(offsetof(BridgeUserRecord, run_state) == 80);

// result_vector: the n solution values, then one multiplier per linear row
// and per nonlinear constraint (the procedure's sign: >= 0 for an
// inequality the solution holds, gradient = sum of multiplier x constraint
// gradient), then one per parameter for its bound (>= 0 when held).
struct BridgeResultRecord {
  std::uint8_t reserved0[232];
  double* result_vector;              // +232
  std::uint8_t reserved240[104];      // +240
  std::int32_t first_own_multiplier;  // +344
  std::uint8_t reserved348[36];       // +348
  std::uint8_t* constraint_types;     // +384: one byte per linear row
  std::uint8_t reserved392[8];        // +392
};
static_assert(offsetof(BridgeResultRecord, result_vector) == 232);
static_assert(offsetof(BridgeResultRecord, first_own_multiplier) == 344);
static_assert(offsetof(BridgeResultRecord, constraint_types) == 384);

struct BridgeEvaluationSettings {
  std::uint8_t reserved0[40];
  double tolerance;  // +40: relative difference step of the Hessian by differences
};
static_assert(offsetof(BridgeEvaluationSettings, tolerance) == 40);

struct BridgeLimits {
  std::uint8_t reserved0[24];
  double iteration_limit;  // +24
  std::uint8_t reserved32[8];
  double call_limit;  // +40
};
static_assert(offsetof(BridgeLimits, iteration_limit) == 24);
static_assert(offsetof(BridgeLimits, call_limit) == 40);

struct BridgeEvaluationRecord {
  std::uint8_t reserved0[24];
  std::int32_t call_count;  // +24: objective calls, counted by the objective callback
  std::uint8_t reserved28[148];
  std::int32_t iteration_count;  // +176
  std::uint8_t reserved180[76];
  std::int64_t objective_called;  // +256
  std::uint8_t reserved264[112];
  double* solution;  // +376: n doubles
  std::uint8_t reserved384[40];
  double* objective_cell;  // +424
  std::uint8_t reserved432[112];
  std::int32_t* active_list;  // +544: one entry per linear row and nonlinear constraint
};
static_assert(offsetof(BridgeEvaluationRecord, call_count) == 24);
static_assert(offsetof(BridgeEvaluationRecord, iteration_count) == 176);
static_assert(offsetof(BridgeEvaluationRecord, objective_called) == 256);
static_assert(offsetof(BridgeEvaluationRecord, solution) == 376);
static_assert(offsetof(BridgeEvaluationRecord, objective_cell) == 424);
static_assert(offsetof(BridgeEvaluationRecord, active_list) == 544);

struct BridgeCovarianceSettings {
  std::uint8_t reserved0[96];
  std::uint8_t enabled;  // +96
  std::uint8_t reserved97[47];
  std::int64_t observation_count;  // +144
  std::uint8_t reserved152[80];
  double* result_vector;  // +232
  std::uint8_t reserved240[144];
  std::int32_t covariance_kind;  // +384: 2 HESSIAN, 1 QML, 5 otherwise
};
static_assert(offsetof(BridgeCovarianceSettings, enabled) == 96);
static_assert(offsetof(BridgeCovarianceSettings, observation_count) == 144);
static_assert(offsetof(BridgeCovarianceSettings, result_vector) == 232);
static_assert(offsetof(BridgeCovarianceSettings, covariance_kind) == 384);

// A symmetric matrix packed by rows of its lower triangle: row i holds
// i + 1 entries, n(n + 1)/2 in all.
struct BridgeMatrixHolder {
  std::int32_t entry_count;  // +0
  std::uint8_t reserved4[20];
  double* packed;  // +24
};
static_assert(offsetof(BridgeMatrixHolder, packed) == 24);

struct BridgeProblemRecord {
  std::uint8_t reserved0[104];
  BridgeUserRecord* user;                // +104
  BridgeResultRecord* result;            // +112
  BridgeEvaluationSettings* settings;    // +120
  std::uint8_t reserved128[8];           // +128
  BridgeLimits* limits;                  // +136
  BridgeEvaluationRecord* evaluation;    // +144
  BridgeCovarianceSettings* covariance;  // +152
  BridgeMatrixHolder* result_matrix;     // +160
  double* nonlinear_values;              // +168: one per nonlinear constraint
  std::uint8_t reserved176[4];           // +176
  std::int32_t evaluation_mode;          // +180: 8, 1 or 2
  std::uint8_t reserved184[8];           // +184
};
static_assert(offsetof(BridgeProblemRecord, user) == 104);
static_assert(offsetof(BridgeProblemRecord, result) == 112);
static_assert(offsetof(BridgeProblemRecord, settings) == 120);
static_assert(offsetof(BridgeProblemRecord, limits) == 136);
static_assert(offsetof(BridgeProblemRecord, evaluation) == 144);
static_assert(offsetof(BridgeProblemRecord, covariance) == 152);
static_assert(offsetof(BridgeProblemRecord, result_matrix) == 160);
static_assert(offsetof(BridgeProblemRecord, nonlinear_values) == 168);
static_assert(offsetof(BridgeProblemRecord, evaluation_mode) == 180);

// The module's entry routine, returned by the host for a loaded module:
// fills the options and operations fields; 0 = ready.
using BridgeEntryFn = int (*)(EngineBridgeRecord* bridge, std::int64_t* word);

}  // namespace nuv
