/*
 * Builds the names by which a GARCH-type model's parameters are found, walking the settings in one
 * fixed order. A parameter's position in the name list is its number, and its alias carries the
 * same number, so the sequence of calls is itself the contract: moving one block renumbers those
 * after it.
 */
#include "procedure/restrictions/likelihood_parameter_names.h"

#include "design/parameter_names.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// Enters one parameter at the next position by both of its names.
void Add(ParameterNameList& list, std::string long_name, std::string short_name) {
  // Taken before the push, so the alias points at the long name entered next.
  const int index = static_cast<int>(list.names.size());
  list.names.push_back(std::move(long_name));
  list.aliases.push_back(ParameterAlias{std::move(short_name), index});
}

void AddVariance(ParameterNameList& list, int number, int type_code) {
  Add(list, VarianceParameterName(number, type_code, true), VarianceParameterName(number, type_code, false));
}

}  // namespace

ParameterNameList LikelihoodParameterNames(std::span<const std::string> regression_names,
                                           const variance::VarianceModelSettings& settings) {
  ParameterNameList list;
  // The smaller count keeps the copy inside the given span. With two regression names, AR lag 1, a
  // variance constant and ARCH lag 1, the AR parameter gets index 2, the constant 3 and the ARCH
  // term 4.
  const auto regressors = std::min(regression_names.size(), sizes::Count(settings.regression_count));
  list.names.assign(regression_names.begin(),
                    regression_names.begin() + static_cast<std::ptrdiff_t>(regressors));
  for (const std::int32_t lag : settings.ar_lags)
    Add(list, ArParameterName(lag, true), ArParameterName(lag, false));
  const variance::VarianceProcess& process = settings.Process();
  const int base = process.name_code_base;
  if (settings.variance_constant) AddVariance(list, 0, base + kVarianceArchTerm);
  for (const std::int32_t lag : settings.arch_lags) AddVariance(list, lag, base + kVarianceArchTerm);
  // The second set runs over the same ARCH lags, so lags 1 and 2 yield four names in all.
  if (settings.HasSecondSet()) {
    for (const std::int32_t lag : settings.arch_lags) AddVariance(list, lag, base + kVarianceSecondArch);
  }
  for (const std::int32_t lag : settings.garch_lags) AddVariance(list, lag, base + kVarianceGarchTerm);
  if (process.HasShape()) AddVariance(list, 0, base + kVarianceShapeTerm);  // THETA or LAMBDA
  if (settings.arch_in_mean) AddVariance(list, 0, kVarianceDelta);
  if (settings.student_t) AddVariance(list, 0, kVarianceTdfi);
  if (settings.startup == variance::StartupKind::kEstimate) AddVariance(list, 0, kVarianceStartup);
  // The variance constant ARCH0 takes the place of HET0.
  for (int k = 1; k <= settings.hetero_count; ++k) {
    Add(list, HeteroParameterName(k, true), HeteroParameterName(k, false));
  }
  return list;
}

}  // namespace kestrel
