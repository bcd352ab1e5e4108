#include "procedure/merlin/pdl_statement.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "interface/parser_slots.h"
#include "module/sizes.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

void ReadPdlTermsFromStatement(const nuv::ParsedStatement& model_statement, const PdlVariableName& name_of,
                               PdlModel& model, Findings* findings) {
  const auto list = [&](merlin_options::ModelSlot slot) -> std::span<const double> {
    const double* values = ListValues(model_statement, slot);
    const std::int32_t count = ListCount(model_statement, slot);
    if (!SlotPresent(model_statement, slot) || values == nullptr || count <= 0) return {};
    return {values, sizes::Count(count)};
  };
  // The parser keeps the regressor positions as a list of 32-bit codes;
  // statements made by hand may hold them as numbers.
  std::vector<double> positions;
  std::span<const double> regressors = list(kPdlRegressorsSlot);
  const nuv::OptionSlot& slot = Slot(model_statement, kPdlRegressorsSlot);
  if (SlotPresent(model_statement, kPdlRegressorsSlot) &&
      slot.reserved1[nuv::kSlotTypeOffset - 1] == nuv::slot_type::kCodeList && slot.items != nullptr) {
    const auto* codes = static_cast<const std::int32_t*>(slot.items);
    positions.assign(codes, codes + sizes::Count(ListCount(model_statement, kPdlRegressorsSlot)));
    regressors = positions;
  }
  ReadPdlTerms(regressors, list(kPdlNumbersSlot), name_of, model, findings);
}

}  // namespace kestrel
