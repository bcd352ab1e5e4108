#pragma once
// What the effects library reads of the step while a statement is parsed:
// the step's first statement (the PROC statement) with its variable lists,
// the statement being parsed, the input data set and the parse status.
#include <cstdint>

#include "design/effect_node.h"
#include "interface/completion_code.h"
#include "interface/design_slots.h"
#include "interface/statements.h"

namespace kestrel {

inline EffectParseState* CurrentEffectState(nuv::ProcedureContext* context) {
  return context != nullptr ? static_cast<EffectParseState*>(context->effect_list) : nullptr;
}
inline nuv::ParsedStatement* FirstStatement(nuv::ProcedureContext* context) { return context->statements; }
// The parser appends each statement to the chain when it starts it, so the
// statement being parsed is the last one.
nuv::ParsedStatement* StatementBeingParsed(nuv::ProcedureContext* context);
inline nuv::OptionSlot& Slot(nuv::ParsedStatement* statement, int n) { return statement->slots[n]; }
inline nuv::GrowableList* SlotList(nuv::ParsedStatement* statement, int n) {
  return reinterpret_cast<nuv::GrowableList*>(&statement->slots[n].list);
}
inline std::int32_t* SlotCodes(nuv::ParsedStatement* statement, int n) {
  return static_cast<std::int32_t*>(statement->slots[n].items);
}
// The DATA= data set of the PROC statement, or null.
nuv::Handle InputDataSet(nuv::ProcedureContext* context);
int EffectListSlot(const EffectParseState* state);

// Sets the parse status (first failure wins) so that later actions do nothing.
void SetParseStatus(nuv::ProcedureContext* context, int status);
inline bool ParseFailed(const nuv::ProcedureContext* context) { return context->error_code != 0; }

// What an effect operation hands back to the grammar action: kParseGoesOn
// when the parse goes on (an effect the statement may not have sets the
// parse status instead, and the statement fails when it ends), or the
// completion code of a failure the parse cannot go past, which the
// procedure layer ends the step with at once.
using EffectOutcome = nuv::completion::Code;
inline constexpr EffectOutcome kParseGoesOn = nuv::completion::kSuccess;

// A failure the parse cannot go past: sets the parse status (so that nothing
// after it runs) and returns `code` to be handed up.
EffectOutcome EndEffectParse(nuv::ProcedureContext* context, EffectOutcome code);

// Statement-name tests on the blank-padded name text.
bool StatementNamed(const nuv::ParsedStatement* statement, const char* name);
bool StatementNameBegins(const nuv::ParsedStatement* statement, const char* prefix);

// The host's attribute record of a data-set variable; null when none.
nuv::VariableAttributes* EffectVariableAttributes(nuv::ProcedureContext* context, EffectParseState* state,
                                                  std::int32_t number);

}  // namespace kestrel
