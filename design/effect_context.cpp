/*
 * Finds the statement being parsed and the PROC statement's data set, matches statement names,
 * fetches variable attributes and records parse failures. The lookups return null when there is
 * nothing to find. EndEffectParse records its code through SetParseStatus, and
 * EffectVariableAttributes turns to InputDataSet only when the state has no attribute hook.
 */
#include "design/effect_context.h"

#include <cstring>

#include "module/host/data_sets.h"

namespace kestrel {

nuv::ParsedStatement* StatementBeingParsed(nuv::ProcedureContext* context) {
  // The host keeps the chain's tail; a chain put together without it (or
  // grown past it) is walked from the furthest record known.
  nuv::ParsedStatement* statement = context->last_statement != nullptr ? context->last_statement
                                                                       : context->statements;
  while (statement != nullptr && statement->next != nullptr) statement = statement->next;
  return statement;
}

nuv::Handle InputDataSet(nuv::ProcedureContext* context) {
  nuv::ParsedStatement* proc = context != nullptr ? context->statements : nullptr;
  if (proc == nullptr || proc->slots == nullptr) return nullptr;
  const nuv::OptionSlot& slot = proc->slots[kProcDataSetSlot];
  return slot.present != 0 ? slot.data_set : nullptr;
}

int EffectListSlot(const EffectParseState* state) {
  return state != nullptr && state->effect_list_slot > 0 ? state->effect_list_slot : kDefaultEffectListSlot;
}

void SetParseStatus(nuv::ProcedureContext* context, int status) {
  // A later failure leaves the stored status alone, so the code EndEffectParse returns can differ
  // from error_code.
  if (context != nullptr && context->error_code == 0) {
    context->error_code = static_cast<std::uint16_t>(status);
  }
}

EffectOutcome EndEffectParse(nuv::ProcedureContext* context, EffectOutcome code) {
  SetParseStatus(context, code);
  return code;
}

bool StatementNamed(const nuv::ParsedStatement* statement, const char* name) {
  const std::size_t n = std::strlen(name);
  // The character after the match must end the name: EFFECT matches a blank-padded EFFECT but not
  // EFFECTS. The text compared may not be longer than the name field.
  if (std::memcmp(statement->name, name, n) != 0) return false;
  return n == sizeof statement->name || statement->name[n] == ' ' || statement->name[n] == '\0';
}

bool StatementNameBegins(const nuv::ParsedStatement* statement, const char* prefix) {
  return std::memcmp(statement->name, prefix, std::strlen(prefix)) == 0;
}

nuv::VariableAttributes* EffectVariableAttributes(nuv::ProcedureContext* context, EffectParseState* state,
                                                  std::int32_t number) {
  nuv::VariableAttributes* attributes = nullptr;
  // A hook replaces the host lookup altogether; when it fails the answer is null, with no second
  // try at the data set.
  if (state != nullptr && state->attribute_hook != nullptr) {
    if (state->attribute_hook(number, &attributes) != 0) return nullptr;
    return attributes;
  }
  nuv::Handle data_set = InputDataSet(context);
  if (data_set == nullptr) return nullptr;
  if (HostVariableAttributes(data_set, number, &attributes) != 0) return nullptr;
  return attributes;
}

}  // namespace kestrel
