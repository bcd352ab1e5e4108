#pragma once
// The module's side of the statement parse: running the host's parser, the
// action hook that hands grammar actions to the effects library, the PLOTS
// request and the RESTRICT/TEST sets, and the statement and end hooks the
// parser calls.
#include <cstdint>

#include "interface/grammar_descriptor.h"
#include "interface/parser_slots.h"
#include "interface/statements.h"

namespace kestrel {

struct StepRunState;

struct RunState;

// Runs the host's parser over the step's statements with the grammar (the
// parse work area: KESTREL's hooks, or null).
void RunStatementParser(nuv::GrammarDescriptor* descriptor, nuv::ParseWorkArea* work_area);
// The KESTREL parse work area: zero but for the end and statement hooks.
void PrepareParseWorkArea(nuv::ParseWorkArea* work_area);

int DispatchGrammarAction(void* parser_state, nuv::TokenNode* node, nuv::GrammarAction* action);
int HookStatementParse();
int CheckParseError();
// The effect list of the PROC statement (made before parsing in KESTREL).
void* CreateProcEffectList();
void AddRestrictionSet(StepRunState& run);

// The fields of an EffectParseState that the statement hook sets; the rest
// belong to the effects library.
struct EffectStateHead {
  std::int32_t name_limit;    // +0: 20 PROC, 32 MODEL and HETERO
  std::int32_t default_kind;  // +4: 1 continuous
  std::uint8_t reserved8[16];
  void* pending_head;   // +24
  void** pending_tail;  // +32
  void* chain_head;     // +40
  void** chain_tail;    // +48
  std::uint8_t reserved56[48];
  std::int32_t counters[8];  // +104
  std::int32_t reserved136;
  std::int32_t not_first_state;  // +140
  std::uint8_t reserved144[104];
};
static_assert(sizeof(EffectStateHead) == 248);
static_assert(offsetof(EffectStateHead, pending_head) == 24);
static_assert(offsetof(EffectStateHead, chain_head) == 40);
static_assert(offsetof(EffectStateHead, counters) == 104);
static_assert(offsetof(EffectStateHead, not_first_state) == 140);

}  // namespace kestrel
