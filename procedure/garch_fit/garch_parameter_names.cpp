/*
 * Derives the likelihood's parameter names from the MODEL statement by filling a temporary
 * variance model with placeholder numbers and handing its settings to LikelihoodParameterNames,
 * the function the road later compares these names against.
 */
#include "procedure/garch_fit/garch_parameter_names.h"

#include <algorithm>
#include <vector>

#include "module/sizes.h"
#include "procedure/ar_fit/ar_fit.h"
#include "procedure/garch_fit/garch_model_inputs.h"
#include "procedure/kestrel_fit/kestrel_ols.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"

namespace kestrel {

std::int32_t GarchHeteroCount(const ModelStatementSlot* slot, const KestrelOlsColumns& columns,
                              const OlsModel& ols_model) {
  // Without a slot at most the intercept counts, so the difference can be negative and is held at
  // 0; an intercept, 5 slot values and 4 design columns give 6 - 4 = 2.
  const std::int32_t values = (columns.add_intercept ? 1 : 0) +
                              (slot != nullptr ? ModelRowValueCount(*slot) : 0);
  return std::max(values - ols_model.design_columns, 0);
}

ParameterNameList DeclaredGarchParameterNames(const nuv::ParsedStatement& model,
                                              const GarchShapeSettings& shape, const ModelFlags& flags,
                                              const ModelSettings& settings,
                                              std::span<const std::string> regression_names,
                                              std::int32_t hetero_count) {
  const std::vector<int> ar_lags = ModelArLags(model);
  // Only the length matters here: it carries the number of HETERO terms, and the zeros stand in
  // for means not yet read.
  const std::vector<double> hetero_values(sizes::Count(hetero_count), 0.0);
  GarchModelContext context;
  context.regression_count = static_cast<std::int32_t>(regression_names.size());
  context.ar_lags = ar_lags;
  context.hetero_means = hetero_values;
  GarchModelInputs inputs;
  // The names do not depend on the technique.
  DescribeGarchModel(shape, flags, settings, variance::LikelihoodFitSettings{}, context, inputs);
  // The settings' lag spans point into `inputs`, which must still be alive here.
  return LikelihoodParameterNames(regression_names, inputs.settings);
}

}  // namespace kestrel
