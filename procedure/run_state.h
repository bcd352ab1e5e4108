#pragma once
// The state of one procedure step: made and zeroed by the handler in its own
// frame, first argument of most procedure routines, dropped when the handler
// returns. Nothing in it outlives the step.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "design/name_hash.h"
#include "estimation/ar_errors_estimation.h"
#include "estimation/covariance_request.h"
#include "interface/data_set.h"
#include "interface/engine_bridge.h"
#include "interface/host_object.h"
#include "interface/parser_slots.h"
#include "interface/statements.h"
#include "outputs/outest_buffers.h"
#include "procedure/covariance_extension_state.h"
#include "procedure/model_lists.h"
#include "procedure/model_settings.h"
#include "procedure/statement_pass/statement_pass.h"
#include "tables/break_point_tables.h"
#include "tables/fit_statistics.h"
#include "tables/report_options.h"
#include "variance/parameter_layout.h"

namespace kestrel {

// Records filled by later parts of the procedure; the handler only needs the
// few fields named here.
struct ArLagSet {
  std::int32_t lag_count = 0;
  std::int32_t* lags = nullptr;
  double* coefficients = nullptr;
  double* work = nullptr;
  std::uint8_t non_stationary = 0;
};

// The optimisation-engine bridge loaded by the statement pass (the record
// shared with the host's bridge module).
using EngineBridge = nuv::EngineBridgeRecord;

// MERLIN's per-model terms and estimation buffers (procedure/merlin); the
// release is defined there, so the run state needs only the name.
struct MerlinModelStore;
struct MerlinModelStoreRelease {
  void operator()(MerlinModelStore* store) const;
};

// The step's model slots (procedure/model_slots), one per MODEL statement;
// the run state owns them for the step.
struct ModelSlotTable;
struct ModelSlotTableRelease {
  void operator()(ModelSlotTable* table) const;
};

struct MethodName {
  std::uint16_t capacity = 0;
  std::uint16_t length = 0;
  char* text = nullptr;
};

inline constexpr int kUtilityFileSlots = 5;

// The fit of the current model in the current BY group, kept where the fit
// ends so that later passes over the group (the residual series of the
// independence tests) can run the fitted model over the rows again. Filled
// by KeepArErrorsFit (autoregressive-error road) and KeepFittedModel (end of
// every fit), both in procedure/residual_series/fitted_model.cpp.
struct FittedModel {
  bool present = false;              // the model was fitted in this group
  std::int32_t model_position = -1;  // the MODEL statement and BY group it belongs to
  std::int32_t by_group = -1;
  std::vector<double> regression;       // E - 1 coefficients: intercept position, regressors
  bool ar_fit = false;                  // the autoregressive-error road fitted it
  std::vector<int> ar_lags;             // ascending; empty without AR errors
  std::vector<double> ar_coefficients;  // one per lag, module sign convention
  bool hetero_fit = false;              // the HETERO road fitted it
  std::vector<double> hetero;           // HETERO fit: the scale, then its coefficients
  bool no_intercept = false;            // NOINT or CENTER: the intercept position is not fitted
  bool center = false;
  double response_mean = 0;
  std::int32_t error_df = 0;
  std::int32_t leading_rows = 0;  // unusable rows before the first usable one
  std::string response_name;      // the dependent variable, for the graphs
  std::int32_t span = 0;          // rows from the first usable one to the last the fit read
  std::int32_t observations = 0;  // rows the fit used
  // A GARCH-family fit: the likelihood's parameter vector (no intercept
  // place under NOINT) and the variance model it belongs to. The spans of
  // garch_settings (lag lists, HETERO replacement values) are not kept:
  // GarchSettingsOf points them at the vectors here.
  bool garch_fit = false;
  std::vector<double> garch_parameters;
  std::vector<std::int32_t> garch_arch_lags, garch_garch_lags, garch_ar_lags;
  std::vector<double> garch_hetero_means;
  variance::VarianceModelSettings garch_settings;
};

// The kept variance model's settings with their lag lists in `kept`.
variance::VarianceModelSettings GarchSettingsOf(const FittedModel& kept);

struct ArErrorsFit;
struct FitPlotRequest;
struct RestrictionSetNode;
struct OutputDefinitionEntry;
struct OlsFit;
struct DependenceColumns;
struct ModelEstimation;
struct SeriesPassSource;

enum class ProcedureMode : std::uint8_t { None = 0, Kestrel = 1, Merlin = 2 };

// How the last model's estimation ended, beside its status: when the
// RESTRICT statements name no parameter of the model, the handler stops
// the step's loop over the BY groups.
enum class ModelOutcome : std::uint8_t { kEstimated, kRestrictionNamesUnmatched };

struct RunState {
  // statement-pass links: the PLOTS= action the restriction sets hand on
  nuv::GrammarActionHook plots_action = nullptr;
  nuv::ProcedureContext* context = nullptr;
  // design
  DesignContext design;
  // BY group
  std::int32_t by_group_number = -1;
  // model slots
  std::int32_t slot_count = 0;
  std::int32_t current_model_index = -1;
  std::unique_ptr<ModelSlotTable, ModelSlotTableRelease> model_slots;
  // memory limit
  std::int64_t in_memory_limit = 0;
  // pools
  nuv::HostPool* allocator_pool = nullptr;
  nuv::HostPool* per_group_pool = nullptr;
  nuv::NamedPool* run_pool = nullptr;
  // optimisation engine
  std::int32_t engine_choice = 0;  // 0 default engine through the bridge, 1 NLP
  EngineBridge bridge{};
  // KESTREL restrictions
  RestrictionSetNode* restriction_sets = nullptr;
  std::int32_t restriction_set_count = 0;
  // 328/661 (inequalities imposed as equalities) is written once a step.
  std::uint8_t inequality_note_issued = 0;
  std::int32_t model_statements_seen = 0;
  // NLOPTIONS
  nuv::ParsedStatement* nloptions = nullptr;
  // model results
  ModelOutcome model_outcome = ModelOutcome::kEstimated;
  // output delivery
  void* output_session = nullptr;
  void* manager = nullptr;
  void* model_group = nullptr;
  // the most rows a BY group has had so far (grown by GrowObservationCapacity):
  // the residual series have a place for each
  std::int32_t observation_capacity = 0;
  // the rows of the current BY group, counted at its start (0 before)
  std::int64_t group_rows = 0;
  // fit statistics
  FitStatistics fit;
  // print widths
  std::int32_t name_print_width = 12;
  // Durbin-Watson
  std::int32_t durbin_watson_order = 0;
  std::uint8_t durbin_watson_flag = 0;
  // Durbin's h or t of a model with a lagged dependent variable (LAGDEP),
  // kept with the least-squares results for the MiscStat table.
  double durbin_statistic = 0;
  bool durbin_is_t = false;
  bool lagdep_found = false;  // LAGDEP= named a regressor of the model
  // The design rows of the fit being reported, for the exact Durbin-Watson
  // p-values; set by the estimation driver around each fit summary.
  const SeriesPassSource* series_pass_source = nullptr;
  // per-model settings
  ModelSettings settings;
  ArLagSet ar_lags_body;
  ArLagSet* ar_lags = nullptr;
  // per-model options
  double converge = 0, singular = 0, slstay = 0;
  ArMethod method = ArMethod::kYuleWalker;  // of the AR part
  std::int32_t max_iterations = 0;
  std::int32_t covest_code = 0;
  std::int32_t hac_kernel = 0;
  double hac_kernel_lb = 0, hac_bandwidth = 0, hac_c = 0, hac_gamma = 0, hac_rate = 0, hac_constant = 0;
  std::int32_t update_code = 0;
  CovarianceExtensionState covariance;
  // statement counters
  std::int32_t current_model_position = -1;
  std::int32_t current_output_position = -1;
  std::int32_t model_statement_count = 0;
  std::int32_t output_statement_count = 0;
  // per-MODEL lists: heads and cursors
  PdlSpec* pdl_head = nullptr;
  PdlSpec* pdl_cursor = nullptr;
  RestrictListNode* restrict_head = nullptr;
  RestrictListNode* restrict_cursor = nullptr;
  TestListNode* test_head = nullptr;
  TestListNode* test_cursor = nullptr;
  HeteroSpec* hetero_head = nullptr;
  HeteroSpec* hetero_cursor = nullptr;
  // row layouts
  void** row_layouts = nullptr;  // one host layout per MODEL position
  // input
  nuv::Handle input = nullptr;
  // reader
  nuv::ObservationReader reader{};
  // OUTEST
  nuv::Handle outest = nullptr;
  nuv::Handle outest_writer = nullptr;
  OutestRowBuffers outest_rows;
  std::unique_ptr<OutestLayout, OutestLayoutRelease> outest_layout;
  // utility files
  std::array<nuv::Handle, kUtilityFileSlots> utility_files{};
  // BY information
  std::int32_t input_variable_count = 0;
  std::int32_t by_variable_count = 0;
  const std::int32_t* by_variable_numbers = nullptr;
  // method name
  MethodName method_name;
  ModelFlags flags;
  // mode
  ProcedureMode mode = ProcedureMode::None;
  std::uint8_t output_extra[3] = {};
  // step status
  std::int32_t step_status = 0;
  // statement pass: run-wide unions and counters, output definitions
  StatementPassState pass;
  double* output_row = nullptr;
  bool output_rows_carry_variance = false;
  OutputDefinitionEntry* output_definitions = nullptr;  // one per OUTPUT statement
  std::uint8_t* startup_flags = nullptr;                // one per MODEL statement
  std::int32_t current_output_index = -1;
  // PLOTS
  FitPlotRequest* plot_request = nullptr;
  // worst status
  std::int32_t worst_status = 0;
  // break tests: the regressor rows of the current model's least-squares
  // fit, set around its fit summary for the break-point estimates table
  const BreakEstimatesInput* break_point_rows = nullptr;
  // the least-squares columns whose dependence equations the first fit
  // summary writes, set around it by the writer of the least-squares results
  DependenceColumns* dependence_columns = nullptr;
  // result tables: the model's options and switches they read
  ModelReportOptions report;
  // MERLIN: distributed-lag terms per MODEL statement, estimation buffers
  std::unique_ptr<MerlinModelStore, MerlinModelStoreRelease> merlin;
  // the current model's fit, for the passes after it
  FittedModel fitted_model;
};

inline std::int32_t& ObservationCapacity(RunState& run) { return run.observation_capacity; }

inline bool IsMainProcedure(const RunState& run) { return run.mode == ProcedureMode::Kestrel; }

// KESTREL with the default engine reaches the optimiser through the bridge
// the statement pass loads.
inline bool UsesEngineBridge(const RunState& run) {
  return run.mode == ProcedureMode::Kestrel && run.engine_choice == 0;
}

// The larger of the run's worst status and the given one, kept and returned.
std::int32_t KeepWorstStatus(RunState& run, std::int32_t status);

// Keep the current model's fit in run.fitted_model: the autoregressive-error
// fit when it ends, and every fit (OLS unless the AR fit was kept) at the end
// of the model.
void KeepArErrorsFit(RunState& run, const ArErrorsFit& fit);
// The HETERO road's fit: the regression coefficients (intercept position,
// regressors) and the HETERO parameters (the scale, then its coefficients).
void KeepHeteroFit(RunState& run, std::vector<double> regression, std::vector<double> hetero);
void KeepFittedModel(RunState& run, const ModelEstimation& estimation);
// Keep the likelihood fit of a GARCH-family model (before KeepFittedModel).
void KeepGarchFit(RunState& run, const OlsFit& ols, std::span<const double> estimates,
                  const variance::VarianceModelSettings& settings, bool no_intercept);

}  // namespace kestrel
