#pragma once
// The effect chain of a statement: comparing, adding, crossing (bars),
// naming and listing effects.
#include <cstdint>

#include "design/effect_context.h"
#include "design/effect_node.h"
#include "interface/statements.h"

namespace kestrel {

// -1 when a orders first, 0 equal, 1 when b orders first.
int CompareEffects(const EffectNode* a, const EffectNode* b, bool contrast);

// Results of ADDEFF and AddEffectToChain. kChainFailed: the statement may
// not have the effect (the parse status is set). kChainFull: the chain
// cannot take another effect, and the step ends with completion::kFailed.
enum [[nodiscard]] ChainResult : int{
    kChainFull = -2,
    kChainFailed = -1,
    kChainDuplicate = 0,
    kChainAdded = 1,
};

int ADDEFF(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node, EffectNode** head,
           EffectNode*** tail, EffectNode** found, int chain_mode, Findings& findings);
int AddEffectToChain(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                     EffectNode** head, EffectNode*** tail, EffectNode** found, Findings& findings);
// Crosses the pending terms (bar lists and single terms) and adds them.
// Nothing pending is a broken parse state (completion::kInternalCheck).
EffectOutcome AddBarEffects(nuv::ProcedureContext* context, EffectParseState* state, Findings& findings);
// Adds a one-variable effect named after the variable (or added name);
// *result is the chain result (kChainFailed also after a parse failure).
EffectOutcome AddNamedEffect(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                             std::int32_t variable, int* result, Findings& findings);
void BuildEffectName(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                     Findings& findings);
// Lists the effect on the statement; completion::kFailed when the list holds
// as many effects as it can count, kOutOfMemory when it cannot grow.
EffectOutcome AppendStatementEffect(nuv::ProcedureContext* context, EffectParseState* state,
                                    nuv::ParsedStatement* statement, int slot, EffectNode* node,
                                    Findings& findings);
void TraceEffectNode(const EffectNode* node);

}  // namespace kestrel
