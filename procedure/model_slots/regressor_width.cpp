/*
 * Finds the widest print width among a model's named regressors, asking the input data set for
 * each variable's width. The scan receives the width lookup as a callable and so needs no data set
 * itself; a variable whose lookup fails counts as width 0.
 */
#include "procedure/model_slots/regressor_width.h"

#include <algorithm>

#include "module/host/data_sets.h"
#include "procedure/run_state.h"

namespace kestrel {

int WidestRegressorWidth(std::span<const ParameterColumn> parameters, int first,
                         const VariablePrintWidth& print_width) {
  int widest = 0;
  for (std::size_t k = static_cast<std::size_t>(std::max(first, 0)); k < parameters.size(); ++k) {
    const ParameterColumn& parameter = parameters[k];
    if (parameter.name == nullptr) continue;
    widest = std::max(widest, print_width(parameter.name->text));
  }
  // The minimum applies only when some width was found; 0 tells the caller that nothing could be
  // measured.
  return widest > 0 ? std::max(widest, kNarrowestRegressorWidth) : 0;
}

int MeasureRegressorWidth(RunState& run) {
  const ModelStatementSlot* slot = ModelSlotAt(run, run.current_model_index);
  if (slot == nullptr || run.input == nullptr) return 0;
  const auto print_width = [&run](std::string_view name) {
    std::int32_t number = 0;
    nuv::VariableAttributes* attributes = nullptr;
    if (HostFindVariable(run.input, name.data(), static_cast<int>(name.size()), &number) != 0 || number < 1 ||
        HostVariableAttributes(run.input, number, &attributes) != 0 || attributes == nullptr) {
      return 0;
    }
    // The 16-bit field at +44 of the host's record is the print width.
    return static_cast<int>(attributes->name_length);
  };
  // With noint set the scan starts at the second parameter.
  return WidestRegressorWidth(slot->parameters, run.flags.noint != 0 ? 1 : 0, print_width);
}

}  // namespace kestrel
