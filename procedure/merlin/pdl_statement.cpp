/*
 * Turns the lag options of one MODEL statement into spans of numbers that ReadPdlTerms reads into
 * the model. The spans point into the statement's own slots, or into a local copy when the
 * positions are stored as 32-bit codes. Corrections are gathered in a local list first, so that
 * the statement's line can be put into them before they reach the caller.
 */
#include "procedure/merlin/pdl_statement.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "interface/parser_slots.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {

// The degree corrections with the line of their MODEL statement, when the
// statement knows it: a program with several MODEL statements says which
// one was corrected.
void AddCorrectionsAtLine(const Findings& corrections, std::int32_t line, Findings& findings) {
  for (const Finding& finding : corrections.Items()) {
    const bool above_lag = finding.group == messages::kDegreeAboveLag.group &&
                           finding.number == messages::kDegreeAboveLag.number;
    const bool out_of_order = finding.group == messages::kDegreesOutOfOrder.group &&
                              finding.number == messages::kDegreesOutOfOrder.number;
    if (line <= 0 || !(above_lag || out_of_order) || finding.argument_count != 2) {
      findings.Add(finding);
      continue;
    }
    const int first = std::get<int>(finding.arguments[0]), second = std::get<int>(finding.arguments[1]);
    if (above_lag) {
      findings.Add(messages::kDegreeAboveLagAtLine, static_cast<int>(line), first, second);
    } else {
      findings.Add(messages::kDegreesOutOfOrderAtLine, static_cast<int>(line), first, second);
    }
  }
}

}  // namespace

void ReadPdlTermsFromStatement(const nuv::ParsedStatement& model_statement, const PdlVariableName& name_of,
                               PdlModel& model, Findings* findings) {
  const auto list = [&](merlin_options::ModelSlot slot) -> std::span<const double> {
    const double* values = ListValues(model_statement, slot);
    const std::int32_t count = ListCount(model_statement, slot);
    // An absent slot, a null list and a count of zero or less all end as an empty span.
    if (!SlotPresent(model_statement, slot) || values == nullptr || count <= 0) return {};
    return {values, sizes::Count(count)};
  };
  // The parser keeps the regressor positions as a list of 32-bit codes;
  // statements made by hand may hold them as numbers.
  std::vector<double> positions;
  std::span<const double> regressors = list(kPdlRegressorsSlot);
  const nuv::OptionSlot& slot = Slot(model_statement, kPdlRegressorsSlot);
  // The slot's type decides how its items are read: 32-bit codes cannot be viewed as doubles, so
  // each is converted into positions, which must stay alive until ReadPdlTerms returns because
  // regressors then points into it.
  if (SlotPresent(model_statement, kPdlRegressorsSlot) &&
      slot.reserved1[nuv::kSlotTypeOffset - 1] == nuv::slot_type::kCodeList && slot.items != nullptr) {
    const auto* codes = static_cast<const std::int32_t*>(slot.items);
    positions.assign(codes, codes + sizes::Count(ListCount(model_statement, kPdlRegressorsSlot)));
    regressors = positions;
  }
  Findings corrections;
  ReadPdlTerms(regressors, list(kPdlNumbersSlot), name_of, model,
               findings != nullptr ? &corrections : nullptr);
  if (findings != nullptr) AddCorrectionsAtLine(corrections, model_statement.source_line, *findings);
}

}  // namespace kestrel
