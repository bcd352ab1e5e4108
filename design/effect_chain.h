#pragma once
// The effect chain of a statement: comparing, adding, crossing (bars),
// naming and listing effects.
#include <cstdint>

#include "design/effect_node.h"
#include "interface/statements.h"

namespace kestrel {

// -1 when a orders first, 0 equal, 1 when b orders first.
int CompareEffects(const EffectNode* a, const EffectNode* b, bool contrast);

// Results of ADDEFF and AddEffectToChain.
inline constexpr int kChainFailed = -1;
inline constexpr int kChainDuplicate = 0;
inline constexpr int kChainAdded = 1;

int ADDEFF(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node, EffectNode** head,
           EffectNode*** tail, EffectNode** found, int chain_mode);
int AddEffectToChain(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                     EffectNode** head, EffectNode*** tail, EffectNode** found);
// Crosses the pending terms (bar lists and single terms) and adds them.
int AddBarEffects(nuv::ProcedureContext* context, EffectParseState* state);
// Adds a one-variable effect named after the variable (or added name).
int AddNamedEffect(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                   std::int32_t variable);
void BuildEffectName(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node);
void AppendStatementEffect(nuv::ProcedureContext* context, EffectParseState* state,
                           nuv::ParsedStatement* statement, int slot, EffectNode* node);
void TraceEffectNode(const EffectNode* node);

}  // namespace kestrel
