#pragma once
// The effects library's grammar action: the parser hands it every action of
// kind below 41 (the KESTREL grammar issues the effect operations as kind 39,
// operation in the first argument, operand in the second).
#include <cstdint>

#include "design/effect_context.h"
#include "design/effect_node.h"
#include "interface/statements.h"

namespace kestrel {

// What the action found worth a message goes to `findings`, in the order
// found; the caller issues them when the action returns.
using EffectActionRoutine = int (*)(void* parser, nuv::TokenNode* token, const nuv::GrammarAction* action,
                                    nuv::ProcedureContext* context, Findings& findings);

// Returns 0, or the completion code of a failure the parse cannot go past
// (EffectOutcome): the caller ends the step with it at once.
[[nodiscard]] int EffectStatementAction(void* parser, nuv::TokenNode* token, const nuv::GrammarAction* action,
                                        nuv::ProcedureContext* context, Findings& findings);
// Installs EffectStatementAction as the context's default effect action
// when it has none.
void SetDefaultEffectAction(nuv::ProcedureContext* context);
// The action SetDefaultEffectAction installed, or null.
EffectActionRoutine DefaultEffectAction(const nuv::ProcedureContext* context);

// Name resolution: a member code, or -1 after a finding.
std::int32_t LookUpEffectVariable(nuv::ProcedureContext* context, const char* text, int length, int* special,
                                  Findings& findings);
std::int32_t ResolveEffectToken(nuv::ProcedureContext* context, nuv::TokenNode* token, int* special,
                                char* name_out, int* name_length, Findings& findings);
// Member kind (1, 2, 5 or 6) in *kind and the member code in *out; a
// variable list that cannot grow ends the parse (completion::kStringStore,
// or kOutOfMemory).
EffectOutcome ClassifyEffectVariable(nuv::ProcedureContext* context, std::int32_t code, int default_kind,
                                     std::int32_t* out, int special, int* kind);

}  // namespace kestrel
