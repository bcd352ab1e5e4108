/*
 * Collects a display name for each HETERO parameter that is in use and not an intercept, then
 * turns dependent indices into warnings by looking them up in such a list.
 */
#include "procedure/kestrel_fit/hetero_value_names.h"

#include <cstddef>

#include "design/design_description.h"
#include "module/host/catalogue_message.h"
#include "module/host/catalogue_messages.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "variance/hetero_estimation.h"

namespace kestrel {

std::vector<std::string> HeteroValueNames(const ModelStatementSlot& slot) {
  std::vector<std::string> names;
  for (const ParameterColumn& parameter : slot.hetero.parameters) {
    // Skipped parameters take no place: an intercept followed by two parameters in use gives names
    // 0 and 1.
    if (parameter.intercept != 0 || parameter.status != parameter_status::kInUse) continue;
    // The design column's own name (the variable, or its CLASS level),
    // else the parameter's.
    const DesignDescription* design = slot.statement_design;
    // The order matters: the column indexes the name table only once both are known usable.
    const bool named = design != nullptr && design->column_names != nullptr &&
                       parameter.statement_column >= 0 &&
                       design->column_names[parameter.statement_column] != nullptr;
    names.push_back(named ? std::string(design->column_names[parameter.statement_column])
                          : parameter.ShownName());
  }
  return names;
}

void ReportDependentHeteroValues(std::span<const int> dependent, const std::vector<std::string>& names) {
  for (const int j : dependent) {
    // A negative index wraps to a huge value, so it also gets "?" and the warning is still issued.
    const auto at = static_cast<std::size_t>(j);
    const std::string name = at < names.size() ? names[at] : std::string("?");
    IssueMessage(messages::kDependentVariable, MessageText{static_cast<int>(name.size()), name.c_str()});
  }
}

}  // namespace kestrel
