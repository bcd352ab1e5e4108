#include "procedure/outest/outest_model_rows.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "design/parameter_names.h"
#include "estimation/model_estimation.h"
#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "outputs/outest_rows.h"
#include "procedure/merlin/merlin_models.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/outest/outest_data_set.h"
#include "procedure/outest/outest_likelihood_fit.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/statements/statement_readers.h"

namespace kestrel {

namespace {

using kestrel_options::ModelBit;
using kestrel_options::ModelSlot;
constexpr std::size_t kOutestModelLabelLength = 32;

// Items of a KESTREL model: the response, then the design columns after the
// intercept in parameter order, as the least-squares fit orders them (none
// without the model's slot or response).
std::vector<OutestItem> KestrelItems(const ModelStatementSlot* slot) {
  std::vector<OutestItem> items;
  const ModelNameEntry* response = slot != nullptr ? GetDependentVariable(*slot) : nullptr;
  if (response == nullptr) return items;
  const std::vector<ParameterColumn>* parameters = &slot->parameters;
  items.push_back({response->run_number, response->text, false});
  const auto first_in_use = std::find_if(parameters->begin(), parameters->end(),
                                         [](const ParameterColumn& p) { return p.status == 0; });
  bool skip_intercept = first_in_use != parameters->end() && first_in_use->intercept != 0;
  for (const ParameterColumn& parameter : *parameters) {
    if (skip_intercept && parameter.intercept != 0) {
      skip_intercept = false;  // design column 0 stands for it
      continue;
    }
    const std::int32_t number = parameter.name != nullptr ? parameter.name->run_number : 0;
    items.push_back({number, parameter.ShownName(), parameter.status != 0});
  }
  return items;
}

// Items of a MERLIN model: the MODEL statement's variables, response first.
std::vector<OutestItem> MerlinItems(const StepRunState& run, const nuv::ParsedStatement& model) {
  std::vector<OutestItem> items;
  for (std::int32_t number : SlotCodes(model, merlin_options::ModelSlot::kVariables)) {
    items.push_back({number, InputVariableName(run, number), false});
  }
  return items;
}

bool RowsAvailable(RunState& run, const nuv::ParsedStatement& model) {
  if (run.outest == nullptr || run.outest_layout == nullptr) return false;
  if (!IsMainProcedure(run) && MerlinPdlModel(run, run.current_model_position) != nullptr) return false;
  (void)model;
  return true;
}

// The OUTEST status of each outcome.
[[nodiscard]] constexpr OutestStatus OutestStatusOf(EstimationOutcome outcome) {
  switch (outcome) {
    case EstimationOutcome::kNotStationary:
    case EstimationOutcome::kStepRefused:
      return OutestStatus::kWarning;
    case EstimationOutcome::kIterationLimit:
      return OutestStatus::kIterationLimit;
    case EstimationOutcome::kNoFinalEstimates:
      return OutestStatus::kFailed;
    case EstimationOutcome::kConverged:
      break;
  }
  return OutestStatus::kConverged;
}

OutestFit LeastSquaresFit(const ModelEstimation& estimation) {
  const OlsFit& ols = estimation.ols;
  OutestFit fit;
  fit.kind = OutestFitKind::LeastSquares;
  fit.parameters = ols.parameters;
  fit.covariance = ols.matrix;
  fit.status = ols.status;
  fit.raw_diagonal = ols.raw_ss;
  fit.mse = estimation.mse;
  fit.sse = ols.sse;
  fit.log_likelihood = ols.log_likelihood;
  fit.error_df = ols.error_df;
  fit.derivative_rows = ols.score_rows;
  fit.derivative_width = ols.score_row_width;
  // Each row set shows its own model's status, not one an earlier model
  // of the step left behind.
  fit.outest_status = OutestStatusOf(EstimationOutcome::kConverged);
  return fit;
}

// The row set of an AR fit without final estimates (no more observations
// than parameters): the layout of the estimated one, "3 Failed", and the
// missing value for every estimate, covariance and statistic, since the
// values the fit started from are not estimates of the model.
OutestFit NoFinalArFit(const ArErrorsFitRecord& ar) {
  OutestFit fit;
  fit.kind = OutestFitKind::LeastSquares;
  fit.ar.lags = ar.lags;
  fit.ar.joint_covariance = ar.joint_ar_covariance;
  fit.mse = MissingValue();
  fit.sse = MissingValue();
  fit.log_likelihood = MissingValue();
  fit.outest_status = OutestStatusOf(EstimationOutcome::kNoFinalEstimates);
  return fit;
}

// The final fit of a model with autoregressive errors: the regression part
// is laid out as a least-squares fit's, the AR part follows by lag.
OutestFit FinalArFit(const ModelEstimation& estimation, const FittedModel& fitted,
                     const ArErrorsFitRecord& ar) {
  if (ar.outcome == EstimationOutcome::kNoFinalEstimates) return NoFinalArFit(ar);
  OutestFit fit;
  fit.kind = OutestFitKind::LeastSquares;
  fit.parameters = fitted.regression();
  fit.covariance = ar.inverse;
  fit.status = ar.status;
  fit.raw_diagonal = ar.raw_diagonal;
  fit.mse = estimation.mse;
  fit.sse = fitted.statistics.sse;
  fit.log_likelihood = ar.log_likelihood;
  fit.error_df = fitted.statistics.error_df;
  fit.ar.lags = ar.lags;
  fit.ar.coefficients = ar.coefficients;
  fit.ar.joint_covariance = ar.joint_ar_covariance;
  fit.derivative_rows = ar.score_rows.values;
  fit.derivative_width = ar.score_rows.width;
  fit.outest_status = OutestStatusOf(ar.outcome);
  return fit;
}

// The fit of a likelihood road (GARCH-family or HETERO): its estimates,
// covariance, statistics, status text and score rows.
OutestFit LikelihoodFit(std::span<const double> estimates, const LikelihoodEstimates& kept,
                        const FittedModel& fitted, OutestFitKind kind) {
  OutestFit fit;
  fit.kind = kind;
  fit.parameters = estimates;
  fit.covariance = kept.covariance;
  fit.status = kept.covariance_status;
  fit.mse = kept.mse;
  fit.sse = fitted.statistics.sse;
  fit.log_likelihood = fitted.statistics.log_likelihood;
  fit.error_df = fitted.statistics.error_df;
  fit.maximum_likelihood = true;
  fit.outest_status = kept.status_text;
  fit.derivative_rows = kept.score_rows.values;
  fit.derivative_width = kept.score_rows.width;
  return fit;
}

// A HETERO model without GARCH part: the regression estimates, then the
// scale (HET0) and the HETERO coefficients.
OutestFit HeteroOnlyFit(const HeteroFitRecord& hetero, const FittedModel& fitted,
                        std::int32_t regression_count) {
  OutestFit fit = LikelihoodFit(hetero.parameters(), hetero.likelihood(), fitted, OutestFitKind::HeteroOnly);
  fit.hetero_count = static_cast<std::int32_t>(hetero.parameters().size()) - regression_count;
  return fit;
}

// The regression entries of a likelihood vector: the intercept unless
// NOINT, and one per design column with an estimate.
std::int32_t RegressionEntries(const OutestModelRows& rows) {
  std::int32_t count = rows.noint ? 0 : 1;
  for (std::size_t i = 1; i < rows.items.size(); ++i) {
    if (!rows.items[i].excluded) ++count;
  }
  return count;
}

// JACOBOUT asks for rows of scores that could not be evaluated at the
// estimates (the fit failed before they were): the other rows are written.
void NoteJacobianRowsNotKept(std::string_view models) {
  IssueMessage(messages::kJacobianRowsNotWritten,
               MessageText{static_cast<int>(models.size()), models.data()});
}

std::string ModelLabel(const nuv::ParsedStatement& model) {
  std::string label(SlotText(model, ModelSlot::kLabel));
  const std::size_t first = label.find_first_not_of(' ');
  label = first == std::string::npos ? std::string() : label.substr(first);
  return label.substr(0, kOutestModelLabelLength);
}

// The variance part of a GARCH-family model as the OUTEST rows lay it out.
OutestVariancePart VariancePartOf(const variance::VarianceModelSettings& s) {
  OutestVariancePart part;
  part.ar_lags.assign(s.ar_lags.begin(), s.ar_lags.end());
  part.arch_lags.assign(s.arch_lags.begin(), s.arch_lags.end());
  part.garch_lags.assign(s.garch_lags.begin(), s.garch_lags.end());
  const variance::VarianceProcess& process = s.Process();
  part.type_base = process.name_code_base;
  if (s.HasSecondSet()) part.second_set_type = part.type_base + kVarianceSecondArch;
  part.arch0 = s.variance_constant;
  part.theta = process.shape_parameter == variance::ShapeParameter::kTheta;
  part.lambda = process.shape_parameter == variance::ShapeParameter::kLambda;
  part.delta = s.arch_in_mean;
  part.tdfi = s.student_t;
  part.startup = s.startup == variance::StartupKind::kEstimate;
  return part;
}

OutestModelRows ModelRowsOf(RunState& run, const nuv::ParsedStatement& model, std::vector<OutestItem> items,
                            const std::string& label) {
  OutestModelRows rows;
  rows.label = label;
  rows.dependent_name = items.front().name;
  const ModelStatementSlot* slot = IsMainProcedure(run) ? ModelSlotAt(run, run.current_model_index) : nullptr;
  rows.noint = slot != nullptr ? slot->noint != 0 : run.flags.noint != 0;
  rows.old_type = HasBit(model, ModelBit::kOldtype);
  rows.jacobian_rows = run.flags.jacobout != 0;
  rows.items = std::move(items);
  return rows;
}

}  // namespace

void WriteGarchOutestRows(RunState& run, const nuv::ParsedStatement& model) {
  if (run.outest == nullptr || run.outest_layout == nullptr) return;
  // The record the fit kept, with the settings it ran with.
  const GarchFitRecord* garch = CurrentFitRecord<GarchFitRecord>(run);
  if (garch == nullptr) return;
  std::vector<OutestItem> items = KestrelItems(ModelSlotAt(run, run.current_model_index));
  if (items.empty()) return;
  const LikelihoodEstimates& kept = garch->likelihood();
  const std::string label = ModelLabel(model);
  const std::string dependent = items.front().name;
  OutestModelRows rows = ModelRowsOf(run, model, std::move(items), label);
  rows.dependent_name = dependent;
  OutestFit fit = LikelihoodFit(garch->parameters(), kept, run.fitted_model, OutestFitKind::VarianceModel);
  fit.variance = VariancePartOf(garch->settings());
  fit.hetero_count = garch->settings().hetero_count;
  if (rows.jacobian_rows && kept.score_rows.values.empty()) {
    NoteJacobianRowsNotKept("the GARCH model");
  }
  WriteOutestRows(OutestSinkOf(run), rows, fit);
}

std::function<void(const ModelEstimation&)> OutestRowHook(RunState& run, const nuv::ParsedStatement& model) {
  if (!RowsAvailable(run, model)) return {};
  return [&run, &model](const ModelEstimation& estimation) {
    std::vector<OutestItem> items = IsMainProcedure(run)
                                        ? KestrelItems(ModelSlotAt(run, run.current_model_index))
                                        : MerlinItems(run, model);
    if (items.empty()) return;
    const std::string label = ModelLabel(model);
    const std::string dependent = items.front().name;
    OutestModelRows rows = ModelRowsOf(run, model, std::move(items), label);
    rows.dependent_name = dependent;

    if (run.flags.hetero_only != 0) {
      // Only a HETERO fit that stands has rows.
      const HeteroFitRecord* hetero = CurrentFitRecord<HeteroFitRecord>(run);
      if (hetero == nullptr) return;
      if (rows.jacobian_rows && hetero->likelihood().score_rows.values.empty()) {
        NoteJacobianRowsNotKept("the HETERO model");
      }
      WriteOutestRows(OutestSinkOf(run), rows,
                      HeteroOnlyFit(*hetero, run.fitted_model, RegressionEntries(rows)));
      return;
    }
    // A GARCH model comes here only when its least-squares fit left nothing
    // to estimate (no error degrees of freedom, or an exact fit): its rows
    // are the least-squares ones; once estimated it writes its own rows.
    const ArErrorsFitRecord* ar = CurrentFitRecord<ArErrorsFitRecord>(run);
    const OutestFit fit = ar != nullptr ? FinalArFit(estimation, run.fitted_model, *ar)
                                        : LeastSquaresFit(estimation);
    WriteOutestRows(OutestSinkOf(run), rows, fit);
  };
}

}  // namespace kestrel
