#pragma once
// The part of the run state that belongs to the model being estimated: its
// decoded settings, options and flags, its cursors in the per-MODEL
// statement lists, the output group of its tables, and what its fit leaves
// for the result tables.
#include <cstdint>

#include "estimation/ar_errors_estimation.h"
#include "interface/output_delivery.h"
#include "procedure/run_state/covariance_extension_state.h"
#include "procedure/run_state/garch_shape.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/run_state/model_settings.h"
#include "tables/break_point_tables.h"
#include "tables/report_options.h"
#include "variance/likelihood_fit_settings.h"

namespace kestrel {

struct DependenceColumns;
struct SeriesPassSource;

struct MethodName {
  std::uint16_t capacity = 0;
  std::uint16_t length = 0;
  char* text = nullptr;
};

// How the last model's estimation ended, beside its status: when the
// RESTRICT statements name no parameter of the model, the handler stops
// the step's loop over the BY groups; a model refused before its fit (its
// distributed lags reach past what its rows support) has no fit for the
// plots and OUTPUT statements that follow it.
enum class ModelOutcome : std::uint8_t { kEstimated, kRestrictionNamesUnmatched, kRefusedBeforeFit };

struct ModelRunState {
  // the decoded MODEL statement
  ModelSettings settings;
  ModelFlags flags;
  MethodName method_name;
  // the number of AR lags the MODEL asks for (NLAG=, a LAGLIST), 0 before
  // the first model is decoded
  std::int32_t ar_lag_count = 0;
  // per-model options: MAXITER=, CONVERGE= and the UPDTE$= code as
  // fit_settings holds them, SINGULAR= and SLSTAY= as the statement gives
  // them
  double converge = 0, singular = 0, slstay = 0;
  ArMethod method = ArMethod::kYuleWalker;  // of the AR part
  std::int32_t max_iterations = 0;
  std::int32_t covest_code = 0;
  std::int32_t hac_kernel = 0;
  double hac_kernel_lb = 0, hac_bandwidth = 0, hac_c = 0, hac_gamma = 0, hac_rate = 0, hac_constant = 0;
  std::int32_t update_code = 0;
  // The optimiser settings of a likelihood fit, decoded once with the
  // model; every part of the fit reads them here.
  variance::LikelihoodFitSettings fit_settings;
  // The GARCH part's lag lists and STARTUP=, decoded with them.
  GarchShapeSettings garch_shape;
  CovarianceExtensionState covariance;
  // the model's place in the per-MODEL lists
  PdlSpec* pdl_cursor = nullptr;
  RestrictListNode* restrict_cursor = nullptr;
  TestListNode* test_cursor = nullptr;
  HeteroSpec* hetero_cursor = nullptr;
  // the output group of the model's tables (released after the model)
  nuv::OutputGroup* model_group = nullptr;
  // model results
  ModelOutcome model_outcome = ModelOutcome::kEstimated;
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
  // break tests: the regressor rows of the current model's least-squares
  // fit, set around its fit summary for the break-point estimates table
  const BreakEstimatesInput* break_point_rows = nullptr;
  // the least-squares columns whose dependence equations the first fit
  // summary writes, set around it by the writer of the least-squares results
  DependenceColumns* dependence_columns = nullptr;
  // result tables: the model's options and switches they read
  ModelReportOptions report;
};

}  // namespace kestrel
