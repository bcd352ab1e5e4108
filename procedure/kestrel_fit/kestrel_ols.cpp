// KESTREL's ordinary least-squares fit: the model's design rows come from
// the model data readers, the parameter names from the model slots and the
// CLASS levels of each parameter row from the BY group's design.
#include "procedure/kestrel_fit/kestrel_ols.h"

#include <algorithm>

#include "design/design_description.h"
#include "design/name_hash.h"
#include "estimation/model_estimation.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/fit/keep_fit.h"
#include "procedure/fit_report/dependence_section.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/fit_report/ols_estimates.h"
#include "procedure/fit_report/regression_test_sections.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "procedure/run_state.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr double kOlsInterceptValue = 1.0;
constexpr std::int32_t kNoLevel = -1;

bool IsInUse(const ParameterColumn& parameter) { return parameter.status == parameter_status::kInUse; }

ParameterMark MarkOf(const ParameterColumn& parameter) {
  switch (parameter.status) {
    case parameter_status::kInUse:
      return ParameterMark::Present;
    case parameter_status::kKeptOut:
      return ParameterMark::NoParameter;
    default:
      return ParameterMark::Absent;
  }
}

// The model brings its own intercept when its first parameter in use is it.
bool HasInterceptParameter(const ModelStatementSlot& slot) {
  const auto first = std::find_if(slot.parameters.begin(), slot.parameters.end(), IsInUse);
  return first != slot.parameters.end() && first->intercept != 0;
}

// Level of each CLASS variable of the group design on the parameter's
// column (kNoLevel for variables not in its effect).
std::vector<std::int32_t> ParameterLevels(const DesignDescription& design, const ParameterColumn& parameter) {
  std::vector<std::int32_t> levels(static_cast<std::size_t>(std::max(design.class_count, 0)), kNoLevel);
  if (parameter.status == parameter_status::kAbsent || parameter.effect < 0 ||
      parameter.effect >= design.effect_count) {
    return levels;
  }
  const DesignEffect& effect = design.effects[parameter.effect];
  if (effect.column_rows == nullptr || parameter.column < 0 || parameter.column >= effect.column_count)
    return levels;
  const std::int32_t* row = effect.column_rows +
                            static_cast<std::ptrdiff_t>(parameter.column) * effect.class_member_total;
  for (int m = 0; m < effect.class_member_total; ++m) {
    const std::int32_t member = effect.class_members[m];
    if (member >= 0 && member < design.class_count) levels[static_cast<std::size_t>(member)] = row[m];
  }
  return levels;
}

}  // namespace

std::int32_t KestrelOlsColumns::RegressorRows(std::vector<RegressorRowInput>& rows) const {
  rows.clear();
  std::int32_t longest = 0;
  for (std::size_t e = 0; e < regressor_names.size(); ++e) {
    rows.push_back(RegressorRowInput{regressor_names[e], regressor_marks[e], regressor_levels[e]});
    longest = std::max(longest, static_cast<std::int32_t>(regressor_names[e].size()));
  }
  return longest;
}

void KestrelOlsColumns::ClassColumns(std::vector<ClassColumnInput>& classes) const {
  classes.clear();
  for (std::size_t k = 0; k < class_names.size(); ++k) {
    classes.push_back(
        ClassColumnInput{class_variables[k], class_names[k], class_level_texts[k], class_level_numbers[k]});
  }
}

KestrelOlsColumns DescribeKestrelColumns(const ModelStatementSlot& slot, const std::string& intercept_name) {
  KestrelOlsColumns columns;
  columns.add_intercept = !HasInterceptParameter(slot);
  columns.design_names.push_back(intercept_name);
  columns.regressor_names.push_back(intercept_name);
  columns.regressor_marks.push_back(columns.add_intercept ? ParameterMark::NoParameter
                                                          : ParameterMark::Present);
  const DesignDescription* design = slot.group_design;
  const std::size_t class_count = design != nullptr
                                      ? static_cast<std::size_t>(std::max(design->class_count, 0))
                                      : 0;
  columns.regressor_levels.emplace_back(class_count, kNoLevel);
  bool intercept_seen = false;
  std::vector<std::size_t> design_rows;  // the estimates row of each regressor column in use
  for (const ParameterColumn& parameter : slot.parameters) {
    if (parameter.intercept != 0 && !intercept_seen && !columns.add_intercept) {
      intercept_seen = true;  // entry 0 already stands for it
      continue;
    }
    const std::string& name = parameter.ShownName();
    if (IsInUse(parameter)) {
      columns.design_names.push_back(name);
      design_rows.push_back(columns.regressor_names.size());
    }
    columns.regressor_names.push_back(name);
    columns.regressor_marks.push_back(MarkOf(parameter));
    columns.regressor_levels.push_back(design != nullptr ? ParameterLevels(*design, parameter)
                                                         : std::vector<std::int32_t>{});
  }
  std::string response;
  GetKeptRegressorName(slot, -1, response);
  columns.design_names.push_back(response);

  // Only the CLASS variables of this model's effects get a column: a model
  // without any shows none rather than a column of "no level" marks.
  std::vector<std::size_t> shown_classes;
  for (std::size_t k = 0; k < class_count; ++k) {
    const bool used = std::any_of(
        columns.regressor_levels.begin(), columns.regressor_levels.end(),
        [k](const std::vector<std::int32_t>& levels) { return k < levels.size() && levels[k] != kNoLevel; });
    if (used) shown_classes.push_back(k);
  }
  for (std::vector<std::int32_t>& levels : columns.regressor_levels) {
    std::vector<std::int32_t> kept;
    for (const std::size_t k : shown_classes) kept.push_back(k < levels.size() ? levels[k] : kNoLevel);
    levels = std::move(kept);
  }
  for (const std::size_t k : shown_classes) {
    const DesignVariable& record = design->classes[k];
    const nuv::VariableAttributes* variable = record.variable;
    columns.class_variables.push_back(variable);
    columns.class_names.emplace_back(variable != nullptr && variable->name != nullptr
                                         ? std::string(variable->name, variable->name_length)
                                         : std::string());
    std::vector<std::string_view> texts;
    std::vector<double> numbers;
    for (int l = 0; l < record.level_count; ++l) {
      const char* text = record.level_texts != nullptr ? record.level_texts[l] : nullptr;
      texts.push_back(text != nullptr ? std::string_view(text, static_cast<std::size_t>(
                                                                   std::max(record.formatted_width, 0)))
                                      : std::string_view());
      numbers.push_back(record.level_values != nullptr ? record.level_values[l].number : 0.0);
    }
    columns.class_level_texts.push_back(std::move(texts));
    columns.class_level_numbers.push_back(std::move(numbers));
  }
  columns.design_levels.emplace_back();  // the intercept
  for (const std::size_t row : design_rows) columns.design_levels.push_back(columns.LevelsText(row));
  columns.design_levels.emplace_back();  // the response
  return columns;
}

std::string KestrelOlsColumns::LevelsText(std::size_t row) const {
  std::string text;
  const std::vector<std::int32_t>& levels = regressor_levels[row];
  for (std::size_t k = 0; k < levels.size() && k < class_names.size(); ++k) {
    const std::int32_t level = levels[k];
    if (level < 0 || static_cast<std::size_t>(level) >= class_level_texts[k].size()) continue;
    std::string_view value = class_level_texts[k][static_cast<std::size_t>(level)];
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (!text.empty()) text += ' ';
    text += class_names[k] + "=" + std::string(value);
  }
  return text;
}

KestrelModelRows::KestrelModelRows(ModelStatementSlot& slot, bool add_intercept)
    : slot_(slot),
      add_intercept_(add_intercept),
      values_(static_cast<std::size_t>(std::max(ModelRowValueCount(slot), 1)), 0.0) {}

void KestrelModelRows::Rewind() {
  RewindModelRows(slot_);
  group_rows_ = &slot_.rows;
}

// Rows with an intercept of their own are delivered as the model keeps them.
std::span<const double> KestrelModelRows::HeldRows(std::int32_t* width) const {
  *width = 0;
  if (add_intercept_) return {};
  const std::span<const double> rows = ModelRowsAsDelivered(slot_);
  if (!rows.empty()) *width = ModelRowValueCount(slot_);
  return rows;
}

HeldRowColumns KestrelModelRows::HeldColumns() const {
  if (add_intercept_) return {};
  const GroupRowColumns* viewed = ModelColumnsAsDelivered(slot_);
  if (viewed == nullptr) return {};
  return HeldRowColumns{viewed->columns, viewed->constants, viewed->rows};
}

// The group's rows were counted when they were prepared, wherever they are
// kept.
std::int64_t KestrelModelRows::RowCount() const { return slot_.rows.Counts().rows; }

bool KestrelModelRows::Next(std::span<double> row) {
  const std::size_t shift = add_intercept_ ? 1 : 0;
  // No room even for the intercept: the row is read and nothing delivered.
  if (row.size() < shift) return ReadModelRow(slot_, values_);
  // The values go straight to their places after the intercept, as many as
  // fit, with no copy in between.
  if (!ReadModelRow(slot_, row.subspan(shift))) return false;
  if (add_intercept_) row[0] = kOlsInterceptValue;
  return true;
}

// Rows with an intercept of their own are read where they are kept or
// built; otherwise the intercept's place needs the copy Next makes.
bool KestrelModelRows::NextHeld(std::span<double> scratch, std::span<const double>& row) {
  if (add_intercept_ || group_rows_ == nullptr) return ModelRowSource::NextHeld(scratch, row);
  return group_rows_->ReadInPlace(scratch, row);
}

namespace {

// Makes the regressor rows of the least-squares fit visible to the fit
// summary's break-point section while the scope lives.
class BreakPointRowsScope {
 public:
  BreakPointRowsScope(RunState& run, const BreakEstimatesInput& rows) : run_(run) {
    run_.break_point_rows = &rows;
  }
  ~BreakPointRowsScope() { run_.break_point_rows = nullptr; }
  BreakPointRowsScope(const BreakPointRowsScope&) = delete;
  BreakPointRowsScope& operator=(const BreakPointRowsScope&) = delete;

 private:
  RunState& run_;
};

}  // namespace

void WriteKestrelOlsResults(RunState& run, const ModelEstimation& estimation,
                            const KestrelOlsColumns& columns, const KestrelHypotheses& hypotheses) {
  const OlsFit& ols = estimation.ols;
  run.report.ols_stage = true;
  PublishLeastSquaresStatistics(run, estimation);
  run.durbin_watson_order = ols.durbin_watson_order;
  run.durbin_watson_flag = ols.durbin_watson_flag;
  PublishLaggedDependentResults(run, estimation);

  std::vector<RegressorRowInput> regressors;
  const std::int32_t longest = columns.RegressorRows(regressors);
  std::vector<ClassColumnInput> classes;
  columns.ClassColumns(classes);
  // The break-point estimates of the fit summary list the same rows.
  BreakEstimatesInput break_rows;
  break_rows.regressors = regressors;
  break_rows.class_columns = classes;
  break_rows.noint = run.report.noint || run.report.center;
  break_rows.name_print_width = run.name_print_width;
  break_rows.longest_regressor_name = longest;
  break_rows.input_data_set = run.input;

  // The dependence equations of the fit summary mark the columns they name
  // in this copy of the status, which the estimates table shows.
  std::string status = ols.status;
  DependenceColumns dependence = LeastSquaresDependenceColumns(ols, columns.design_names, status,
                                                               run.report.noint || run.report.center);

  void* group = OpenOutputGroup(run.manager, "OLSEst", CatalogueOutputText(messages::kOlsGroupLabel));
  {
    // The rows and columns are this frame's: the pointers go with the fit
    // summary, however it ends.
    const BreakPointRowsScope scope(run, break_rows);
    const DependenceColumnsScope dependence_scope(run, dependence);
    ReportFitSummary(run, EstimationTitle::kOrdinaryLeastSquares);
  }
  ReportColumnsLeftOut(run, ols);

  const ParameterNameTexts names(columns.design_names);
  OlsEstimateRows rows{regressors, classes, longest, {}, status};
  if (hypotheses.HasRestrictions()) rows.restriction_labels = hypotheses.restriction_labels;
  WriteOlsParameterEstimates(run, run, run.fitted_model.statistics, ols, names, rows);
  WriteLeastSquaresTests(run, hypotheses, ols);
  CloseOutputGroup(group);
  run.report.ols_stage = false;
}

}  // namespace kestrel
