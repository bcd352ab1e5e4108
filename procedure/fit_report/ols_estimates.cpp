/*
 * Prepares a least-squares fit for the parameter-estimates table and logs when the sweep dropped a
 * column. The fit supplies the estimates, swept matrix and sums of squares, the row description
 * adds regressors, CLASS columns and restriction labels, and the name holder keeps the column
 * names alive meanwhile. The assembled input then goes through ReportParameterEstimates, which
 * adds the step's fields and writes the table.
 */
#include "procedure/fit_report/ols_estimates.h"

#include <algorithm>
#include <climits>

#include "design/name_hash.h"
#include "estimation/ols_pass.h"
#include "kernels/sweep_step.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/run_state.h"
#include "tables/parameter_estimates_input.h"
#include "tables/table_writer.h"

namespace kestrel {

// Each buffer points into a string owned by `texts`, so `texts` must not change once the buffers
// exist. A copied object would carry buffers pointing into the strings of its source.
ParameterNameTexts::ParameterNameTexts(std::span<const std::string> names)
    : texts(names.begin(), names.end()) {
  buffers.reserve(texts.size());
  for (std::string& text : texts) {
    // The length is clipped before narrowing to 16 bits: a name of 40000 bytes is given as 32767,
    // where a plain cast would turn negative.
    const auto length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
    buffers.push_back(NameBuffer{length, length, text.data()});
  }
}

std::int32_t ParameterNameTexts::Longest() const {
  std::size_t longest = 0;
  for (const std::string& text : texts) longest = std::max(longest, text.size());
  return static_cast<std::int32_t>(longest);
}

void WriteOlsParameterEstimates(StepRunState& step_run, ModelRunState& model_run,
                                const FitStatistics& statistics, const OlsFit& ols,
                                const ParameterNameTexts& names, const OlsEstimateRows& rows) {
  const auto positions = static_cast<std::int32_t>(ols.parameters.size());
  // The restriction rows follow the response position in the swept matrix.
  const auto restrictions = static_cast<std::int32_t>(rows.restriction_labels.size());
  // Restrictions need one slot for the response position plus one each: 5 positions and 2
  // restrictions make 3 extra slots and 8 standard errors, while no restrictions leave 5.
  const std::int32_t restriction_slots = restrictions > 0 ? 1 + restrictions : 0;
  // The table reads the estimates and writes the standard errors it computes.
  std::vector<double> std_errors(static_cast<std::size_t>(positions + restriction_slots), 0.0);
  ParameterEstimatesInput input;
  input.d = positions;
  input.m = positions + 1;
  input.df = ols.error_df;
  input.estimates = ols.parameters;
  input.std_errors = std_errors;
  input.covariance = ols.matrix.empty() ? nullptr : ols.matrix.data();
  input.status = rows.column_status.empty() ? std::span<const char>(ols.status.data(), ols.status.size())
                                            : rows.column_status;
  input.pivot_diagonal = ols.raw_ss;
  input.corrected_ss = ols.corrected_ss;
  input.column_sums_of_squares = ols.raw_ss;
  input.parameter_names = names.buffers;
  input.design_columns = positions + 1;
  input.name_print_width = step_run.name_print_width;
  // Without regressor entries the longest name is measured from the name texts; with them, the
  // caller's figure is used.
  input.longest_regressor_name = rows.regressors.empty() ? names.Longest() : rows.longest_regressor_name;
  input.regressors = rows.regressors;
  input.class_columns = rows.class_columns;
  input.restriction_equations = restrictions;
  input.restriction_multipliers = ols.multipliers;
  input.restriction_diagonal = ols.restrictions.diagonal;
  input.restriction_labels = rows.restriction_labels;
  ReportParameterEstimates(step_run, model_run, statistics, input);
}

bool ReportColumnsLeftOut(const ModelRunState& run, const OlsFit& ols) {
  // The intercept column under NOINT is kept out on purpose, not for rank.
  const std::size_t first = run.report.noint ? 1 : 0;
  // Columns from the parameter count onward are not regressors, so their status must not count
  // here. The loop also stops at the end of a shorter status array.
  const std::size_t regressors = ols.parameters.size();
  bool left_out = false;
  for (std::size_t j = first; j < regressors && j < ols.status.size(); ++j) {
    left_out = left_out || ols.status[j] == kSweepNotSwept;
  }
  if (!left_out) return false;
  // Issued once, however many columns were left out.
  IssueMessage(messages::kNotFullRank);
  return true;
}

}  // namespace kestrel
