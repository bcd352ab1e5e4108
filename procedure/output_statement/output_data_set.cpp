// WriteOutputDataSet: the OUTPUT statement's data set for the current BY
// group, from the fit of the MODEL statement before it. The values are
// computed by RunOutputPass (outputs/output_pass.h); this file connects it
// to the model's rows, the AR transformation of the fit, the test series and
// the host's writer.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "estimation/model_estimation.h"
#include "interface/merlin_options.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "kernels/text_routines.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "module/sizes.h"
#include "outputs/output_pass.h"
#include "procedure/kestrel_fit/kestrel_ols.h"
#include "procedure/merlin/merlin_models.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/output_statement/fit_ar_filter.h"
#include "procedure/output_statement/output_row_layout.h"
#include "procedure/output_statement/output_test_series.h"
#include "procedure/output_statement/output_variables.h"
#include "procedure/output_statement/unfitted_columns.h"
#include "procedure/residual_series/fitted_variance_stage.h"
#include "procedure/residual_series/likelihood_coefficient_covariance.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/residual_series/residual_rows.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/settings/statement_kind.h"
#include "procedure/statements/statement_readers.h"
#include "procedure/step_features.h"
#include "procedure/table_columns/significance_levels.h"

namespace kestrel {

namespace {

// The model's rows, read again from the data set so that the copied input
// variables and the TRANSFORM= layout see the observation just read.
class OutputRowsIo final : public OutputPassIo {
 public:
  OutputRowsIo(RunState& run, const FittedModel& fitted, nuv::Handle writer, nuv::Handle transform_layout,
               std::int32_t transforms, OutputTestSeries& series, bool hetero_values)
      : reader_(run, ResidualViewOf(fitted)),
        writer_(writer),
        transform_layout_(transform_layout),
        columns_(fitted.regression().size()),
        series_(series),
        fetched_(sizes::Count(transforms) + 2, 0.0) {
    row_.assign(std::max(sizes::Count(reader_.Width()), columns_ + 1), 0.0);
    // A HETERO model's rows hold its HETERO values after the response.
    if (hetero_values) hetero_ = std::span<const double>(row_).subspan(columns_ + 1);
    reader_.StartFrom(ResidualRowReader::Origin::kDataSet, false);
  }

  bool NextRow(std::span<double> x, double& y, std::span<double> transforms) override {
    if (!reader_.Next(row_)) return false;
    std::copy_n(row_.begin(), columns_, x.begin());
    y = row_[columns_];
    if (!transforms.empty() && transform_layout_ != nullptr) {
      HostLayoutFetch(transform_layout_, fetched_.data());
      std::copy_n(fetched_.begin() + 2, transforms.size(), transforms.begin());
    }
    return true;
  }
  void FillSeries(std::int32_t index, std::span<double> row) override { series_.Fill(index, row); }
  // The row holds the HETERO values after the response.
  std::span<const double> HeteroValues() const override { return hetero_; }
  bool WriteRow() override {
    status_ = HostWriteObservation(writer_);
    return status_ >= 0;
  }
  int status() const { return status_; }

 private:
  ResidualRowReader reader_;
  nuv::Handle writer_;
  nuv::Handle transform_layout_;
  std::size_t columns_;
  OutputTestSeries& series_;
  std::vector<double> fetched_;
  std::vector<double> row_;
  std::span<const double> hetero_;
  int status_ = 0;
};

// The covariance of the regression coefficients (order E - 1): the final
// fit's swept cross products after an AR fit, else the least-squares ones,
// times the error variance; positions the fit did not estimate are zeros.
std::vector<double> CoefficientCovariance(const ModelEstimation& estimation, const FittedModel& fitted,
                                          std::size_t columns) {
  const ArErrorsFitRecord* ar = FitRecordOf<ArErrorsFitRecord>(fitted);
  const std::vector<double>& swept = ar != nullptr ? ar->inverse : estimation.ols.matrix;
  const std::string& status = ar != nullptr ? ar->status : estimation.ols.status;
  const int n = static_cast<int>(columns);
  std::vector<double> covariance(PackedSize(n), 0.0);
  if (swept.size() < covariance.size() || status.size() < columns) return covariance;
  for (int i = 0; i < n; ++i) {
    if (status[sizes::Count(i)] != kSweepSwept) continue;
    for (int j = 0; j <= i; ++j) {
      if (status[sizes::Count(j)] != kSweepSwept) continue;
      const std::size_t at = sizes::Count(PackedIndex(i, j));
      covariance[at] = swept[at] * estimation.mse;
    }
  }
  return covariance;
}

double ClampedLevel(double alpha, CatalogueMessage<message_argument::Double> message) {
  bool changed = false;
  const double level = ClampOutputAlpha(alpha, changed);
  if (changed) IssueMessage(message, level);
  return level;
}

// How the OUTPUT row ends: the TRANSFORM= and PARMS= counts and the elements
// after the computed ones.
struct OutputRowPlan {
  std::int32_t transforms = 0;
  std::int32_t parameters = 0;
  OutputTailElements tail{};
};

OutputRowPlan OutputRowPlanOf(const nuv::ParsedStatement& output, bool carry_variance) {
  using namespace output_slot;
  OutputRowPlan plan;
  plan.transforms = SlotPresent(output, kTransform) ? ListCount(output, kTransform) : 0;
  plan.parameters = SlotPresent(output, kParms) ? ListCount(output, kParms) : 0;
  plan.tail = TailElements(carry_variance, plan.transforms, plan.parameters);
  return plan;
}

void FillConstants(const OutputRowPlan& plan, const FittedModel& fitted, std::span<double> row) {
  const OutputTailElements& tail = plan.tail;
  const double missing = MissingValue();
  row[sizes::Count(tail.sse)] = fitted.statistics.sse;
  const std::span<const double> regression = fitted.regression();
  row[sizes::Count(tail.intercept)] = fitted.no_intercept || regression.empty() ? missing : regression[0];
  // PARMS= names the coefficients after the intercept, then the AR ones,
  // read where the fit keeps them.
  const std::span<const double> regressors = regression.subspan(regression.empty() ? 0 : 1);
  const std::span<const double> ar_coefficients = FittedArCoefficients(fitted);
  for (std::int32_t j = 0; j < plan.parameters; ++j) {
    const std::size_t at = sizes::Count(j);
    const std::size_t ar_at = at - std::min(at, regressors.size());
    row[sizes::Count(tail.first_parameter + j)] = at < regressors.size()           ? regressors[at]
                                                  : ar_at < ar_coefficients.size() ? ar_coefficients[ar_at]
                                                                                   : missing;
  }
}

std::string UpperName(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The MODEL statement the OUTPUT statement follows.
const nuv::ParsedStatement* ModelBefore(const StepRunState& run, const nuv::ParsedStatement* output) {
  const nuv::ParsedStatement* model = nullptr;
  for (const nuv::ParsedStatement* s = run.context->statements; s != nullptr && s != output; s = s->next) {
    if (IsStatement(*s, StatementKind::kModel)) model = s;
  }
  return model;
}

// A TRANSFORM= variable must be the response or a regressor of the model:
// the AR transformation is the model's, and another variable has no place
// in it. Returns the first name that is not, or an empty text.
std::string TransformOutsideModel(StepRunState& step_run, const ByGroupRunState& group_run,
                                  const nuv::ParsedStatement& output) {
  using output_slot::kTransform;
  if (!SlotPresent(output, kTransform)) return {};
  const std::span<const std::int32_t> transforms = SlotCodes(output, kTransform);
  if (!IsMainProcedure(step_run)) {
    const nuv::ParsedStatement* model = ModelBefore(step_run, &output);
    if (model == nullptr) return {};
    const std::span<const std::int32_t> variables = SlotCodes(*model, merlin_options::ModelSlot::kVariables);
    for (std::int32_t number : transforms) {
      if (std::find(variables.begin(), variables.end(), number) == variables.end()) {
        return InputVariableName(step_run, number);
      }
    }
    return {};
  }
  std::vector<std::string> names;
  if (const ModelStatementSlot* slot = ModelSlotAt(step_run, group_run.current_model_index)) {
    if (const ModelNameEntry* response = GetDependentVariable(*slot))
      names.push_back(UpperName(response->text));
    for (const ParameterColumn& p : slot->parameters) names.push_back(UpperName(p.ShownName()));
  }
  for (std::int32_t number : transforms) {
    const std::string name = InputVariableName(step_run, number);
    if (std::find(names.begin(), names.end(), UpperName(name)) == names.end()) return name;
  }
  return {};
}

void RaiseStepStatus(StepRunState& step_run, std::int32_t status) {
  step_run.step_status = std::max<std::int32_t>(step_run.step_status, status);
}

void FailNoEstimates(StepRunState& run) {
  IssueMessage(messages::kNoUsableEstimates);
  RaiseStepStatus(run, completion::kAllStatementsFailed);
}

// Whether the model has the estimates the OUTPUT values need; if not, the
// log says why and the step's status is raised. When the least squares has
// usable estimates but the variance model has none (an exact fit leaves no
// error variance to model), the log says that, not that the SSE is missing.
bool EstimatesUsable(StepRunState& step_run, const ModelFlags& flags, const FittedModel* fitted) {
  if (fitted == nullptr || step_run.step_status != 0 || IsNonFinite(fitted->statistics.sse)) {
    FailNoEstimates(step_run);
    return false;
  }
  if (LikelihoodFitMissing(flags, *fitted)) {
    IssueMessage(messages::kVarianceModelNotEstimated);
    RaiseStepStatus(step_run, completion::kAllStatementsFailed);
    return false;
  }
  return true;
}

// The definitions of the BY group's next OUTPUT statement, made in the
// statement pass; null, with the step's status raised, when they failed
// there (the pass said why).
const OutputDefinitionEntry* NextOutputDefinitions(StepRunState& step_run, ByGroupRunState& group_run,
                                                   const nuv::ParsedStatement* statement) {
  const int position = ++group_run.current_output_position;
  const OutputDefinitionEntry* entry = OutputEntryAt(step_run, position);
  if (statement == nullptr || entry == nullptr || entry->definitions == nullptr ||
      step_run.output_row == nullptr) {
    RaiseStepStatus(step_run, completion::kHostOperation);
    return nullptr;
  }
  return entry;
}

// False, with the error in the log, when a TRANSFORM= variable is not one
// of the model's.
bool TransformVariablesInModel(StepRunState& step_run, ByGroupRunState& group_run,
                               const nuv::ParsedStatement& output) {
  const std::string name = TransformOutsideModel(step_run, group_run, output);
  if (name.empty()) return true;
  IssueMessage(messages::kTransformNotInModel, MessageText{static_cast<int>(name.size()), name.c_str()});
  RaiseStepStatus(step_run, completion::kFailed);
  return false;
}

// CEV= and CPEV= exist only for a model with a conditional variance; for
// another model the variable is not defined, and the log says so.
void WarnVarianceVariablesNotWritten(const ModelFlags& flags, const nuv::ParsedStatement& output) {
  if (flags.garch != 0 || flags.hetero_only != 0) return;
  for (int slot : {output_slot::kCev, output_slot::kCpev}) {
    if (!SlotPresent(output, slot)) continue;
    const char* text = nullptr;
    int length = 0;
    if (CountedStringItem(static_cast<const CountedStringBlock*>(Slot(output, slot).items), 0, &text,
                          &length) != 0) {
      continue;
    }
    IssueMessage(messages::kVarianceVariableNotWritten,
                 TextArgument(slot == output_slot::kCev ? "CEV" : "CPEV"), MessageText{length, text});
  }
}

// The confidence levels of the limits, ALPHACLM= and ALPHACLI= clamped (the
// log says when one was replaced).
struct OutputLevels {
  double mean = 0;
  double individual = 0;
};

OutputLevels OutputLevelsOf(const nuv::ParsedStatement& output) {
  OutputLevels levels;
  levels.mean = ClampedLevel(GetAlphaClm(output), messages::kAlphaClmReplaced);
  levels.individual = ClampedLevel(GetAlphaCli(output), messages::kAlphaCliReplaced);
  return levels;
}

// The fitted model as the pass reads it; `covariance` is that of its
// regression coefficients.
OutputPassModel DescribeOutputPassModel(const FittedModel& fitted, std::span<const double> covariance) {
  OutputPassModel model;
  model.coefficients = fitted.regression();
  model.covariance = covariance;
  model.sse = fitted.statistics.sse;
  model.error_df = fitted.statistics.error_df;
  model.centre = FittedResponseCentre(fitted);
  model.noint = fitted.no_intercept;
  model.ar_lags = FittedArLags(fitted);
  model.ar_coefficients = FittedArCoefficients(fitted);
  model.leading_rows = fitted.leading_rows;
  return model;
}

OutputPassRequest OutputPassRequestOf(const nuv::ParsedStatement& output, const OutputRowPlan& plan,
                                      const OutputLevels& levels, bool series, bool carry_variance) {
  using namespace output_slot;
  OutputPassRequest request;
  request.prediction_limits = SlotPresent(output, kLcl) || SlotPresent(output, kUcl);
  request.mean_limits = SlotPresent(output, kLclm) || SlotPresent(output, kUclm);
  request.alpha_individual = levels.individual;
  request.alpha_mean = levels.mean;
  request.transform_count = plan.transforms;
  request.first_transform = plan.tail.first_transform;
  request.computed_end = plan.tail.sse;
  request.series = series;
  request.variance_elements = carry_variance;
  return request;
}

void ReportOutputPassNotes(StepRunState& step_run, const OutputPassNotes& notes, const OutputLevels& levels,
                           int write_status) {
  if (notes.individual_quantile_failed) IssueMessage(messages::kPredictionLimitsQuantile, levels.individual);
  if (notes.mean_quantile_failed) IssueMessage(messages::kMeanLimitsQuantile, levels.mean);
  if (notes.write_failed) {
    HostStatusMessage(write_status);
    RaiseStepStatus(step_run, completion::kHostOperation);
  }
}

// KESTREL's CLASS levels (and regressors) that no row of the fit has; MERLIN
// (no model slot) has none to look for.
UnfittedColumns UnfittedColumnsOf(const ModelStatementSlot* slot, std::span<const double> raw_ss,
                                  std::size_t columns) {
  if (slot == nullptr) return {};
  return FindUnfittedColumns(raw_ss, columns, DescribeKestrelColumns(*slot, {}));
}

}  // namespace

void WriteOutputDataSet(RunState& run, nuv::ParsedStatement* statement) {
  const OutputDefinitionEntry* entry = NextOutputDefinitions(run, run, statement);
  if (entry == nullptr) return;
  const nuv::ParsedStatement& output = *statement;
  if (!TransformVariablesInModel(run, run, output)) return;
  // Once: in the first BY group.
  if (run.by_group_number <= 0) WarnVarianceVariablesNotWritten(run.flags, output);
  const FittedModel* fitted = CurrentFittedModel(run);
  const OutputLevels levels = OutputLevelsOf(output);
  OutputTestSeries series;
  if (fitted != nullptr && run.step_status == 0 && !series.Prepare(run, output, *fitted)) return;
  const ModelEstimation& estimation = MerlinStore(run).estimation;
  if (!EstimatesUsable(run, run.flags, fitted)) return;

  const bool likelihood = run.flags.garch != 0 || run.flags.hetero_only != 0;
  const std::size_t columns = fitted->regression().size();
  const std::vector<double> covariance = likelihood ? LikelihoodCoefficientCovariance(*fitted)
                                                    : CoefficientCovariance(estimation, *fitted, columns);
  OutputPassModel model = DescribeOutputPassModel(*fitted, covariance);
  const ModelStatementSlot* slot = IsMainProcedure(run) ? ModelSlotAt(run, run.current_model_index) : nullptr;
  const UnfittedColumns unfitted = UnfittedColumnsOf(slot, estimation.ols.raw_ss, columns);
  model.unfitted_columns = unfitted.positions;
  const OutputRowPlan plan = OutputRowPlanOf(output, run.output_rows_carry_variance);
  const OutputPassRequest request = OutputPassRequestOf(output, plan, levels, series.Wanted(),
                                                        run.output_rows_carry_variance);
  const std::span<double> row(run.output_row, sizes::Count(plan.tail.width));
  std::fill(row.begin(), row.end(), MissingValue());
  FillConstants(plan, *fitted, row);

  FitArFilter filter(FittedArLags(*fitted), FittedArCoefficients(*fitted), plan.transforms + 2);
  // HETERO values: those of a HETERO model, or the HETERO terms of a GARCH
  // variance.
  const bool hetero_values = run.flags.hetero_only != 0 ||
                             (run.flags.garch != 0 && GarchHeteroCount(*fitted) > 0);
  OutputRowsIo io(run, *fitted, entry->definitions, entry->transform_layout, plan.transforms, series,
                  hetero_values);
  FittedVarianceStage variance;
  variance.Start(run, run, *fitted, columns, io.HeteroValues().size());
  const OutputPassNotes notes = RunOutputPass(model, request, &filter, io, row, variance.stage());
  NoteUnestimableRows(unfitted, notes.unestimable_rows);
  ReportOutputPassNotes(run, notes, levels, io.status());
}

}  // namespace kestrel
