/*
 * Builds the row list by appending in one fixed sequence, so the order of the pushes is what keeps
 * names aligned with the parameter vector. A variance name comes from a code, the process's base
 * plus an offset or a shared code, and a lag, or 0 where there is none. HETERO rows close the
 * list; one with takes_position false must not advance the position.
 */
#include "tables/parameter_row_names.h"

#include "design/parameter_names.h"
#include "variance/processes/process_registry.h"

namespace kestrel {

std::string VarianceRowName(int code, int index) { return VarianceParameterName(index, code, true); }

std::vector<FurtherRow> FurtherRowNames(std::span<const std::int32_t> ar_lags,
                                        const VarianceModelInput& variance, bool dist_t,
                                        const HeteroInput& hetero) {
  std::vector<FurtherRow> rows;
  for (const std::int32_t lag : ar_lags) rows.push_back({"AR" + std::to_string(lag)});
  const variance::VarianceProcess& process = variance::ProcessOf(variance.type);
  const int base = process.name_code_base;
  if (variance.present) {
    if (!variance.no_constant) rows.push_back({VarianceRowName(base, 0)});
    for (const std::int32_t lag : variance.arch_lags) rows.push_back({VarianceRowName(base, lag)});
    if (process.HasSecondSet()) {
      // The second set reuses the ARCH lags, so lags 1 and 2 give four rows, grouped by set and
      // not by lag.
      for (const std::int32_t lag : variance.arch_lags) {
        rows.push_back({VarianceRowName(base + kVarianceSecondArch, lag)});
      }
    }
    for (const std::int32_t lag : variance.garch_lags)
      rows.push_back({VarianceRowName(base + kVarianceGarchTerm, lag)});
    if (process.HasShape()) rows.push_back({VarianceRowName(base + kVarianceShapeTerm, 0)});
    if (variance.arch_in_mean) rows.push_back({VarianceRowName(variance_code::kDelta, 0)});
  }
  if (dist_t) rows.push_back({VarianceRowName(variance_code::kTdfi, 0)});
  if (variance.present && variance.startup_estimated)
    rows.push_back({VarianceRowName(variance_code::kStartup, 0)});

  const std::int32_t limit = hetero.variable_count > 0 ? hetero.variable_count : hetero.parameter_count;
  // With a variance model numbering starts at 1: a limit of 3 gives HET1 and HET2, otherwise HET0
  // to HET2.
  for (std::int32_t counter = variance.present ? 1 : 0; counter < limit; ++counter) {
    std::string name = "HET" + std::to_string(counter);
    if (hetero.design_has_effects && static_cast<std::size_t>(counter) < hetero.variable_marks.size()) {
      const ParameterMark mark = hetero.variable_marks[static_cast<std::size_t>(counter)];
      // An absent variable still uses up its number, so later names keep matching their index in
      // variable_marks.
      if (mark == ParameterMark::Absent) continue;
      rows.push_back({std::move(name), mark == ParameterMark::Present});
    } else {
      rows.push_back({std::move(name)});
    }
  }
  return rows;
}

}  // namespace kestrel
