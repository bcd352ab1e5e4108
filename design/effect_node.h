#pragma once
// The records of the effects library: one EffectNode per model term while a
// MODEL or HETERO statement is parsed, and the EffectParseState of the
// statement. The statement pass allocates the parse state (248 bytes,
// cleared) and sets its first fields; everything else is the library's.
#include <cstddef>
#include <cstdint>

#include "interface/data_set.h"
#include "interface/host_object.h"
#include "interface/kestrel_options.h"
#include "interface/statements.h"
#include "module/host/findings.h"

namespace kestrel {

// Member kinds of AddEffectMember.
namespace member_kind {
inline constexpr int kContinuous = 1;
inline constexpr int kCrossed = 2;
inline constexpr int kNested = 3;
inline constexpr int kNestedValue = 4;
inline constexpr int kAddedName = 5;
inline constexpr int kSpecialName = 6;
}  // namespace member_kind

// Member codes below these mark added names and constructed-effect names.
inline constexpr std::int32_t kFirstAddedCode = -2;
inline constexpr std::int32_t kFirstSpecialCode = -10000000;
inline constexpr int kNestedValueWidth = 16;

// Effect kinds.
inline constexpr std::int32_t kEffectOrdinary = 0;
inline constexpr std::int32_t kEffectWithResponseName = 1;
inline constexpr std::int32_t kEffectAllParameters = 2;
inline constexpr std::int32_t kEffectResponse = 3;

// Work-word marks.
inline constexpr std::int32_t kWorkDiscard = -1;
inline constexpr std::int32_t kWorkModelVariant = 4342;
inline constexpr std::int32_t kWorkClassCountDiffers = 3765;

struct MemberList {
  std::int32_t count;
  std::int32_t capacity;
  std::int32_t* codes;
};

struct EffectNode {
  EffectNode* next;
  MemberList continuous;
  MemberList crossed;
  MemberList nested;
  MemberList nested_value;
  std::int32_t value_count;
  std::int32_t value_capacity;
  char* values;  // value_count texts of 16 bytes
  std::int32_t work;
  std::int32_t kind;
  char* name;
  std::int32_t name_length;
  std::int32_t name_capacity;
};

inline constexpr int kListOperatorCount = 8;
namespace list_operator {
inline constexpr int kBar = 0;
inline constexpr int kDash = 1;
inline constexpr int kDoubleDash = 2;
inline constexpr int kNumericRange = 3;
inline constexpr int kCharacterRange = 4;
inline constexpr int kPrefix = 5;
inline constexpr int kNumeric = 6;
inline constexpr int kCharacter = 7;
}  // namespace list_operator

using EffectLookupHook = int (*)(const char* name, int length, std::int32_t* out_number);
using EffectAttributeHook = int (*)(std::int32_t number, nuv::VariableAttributes** out);

// Laid out as the statement pass allocates and initialises it: first word
// the name-length limit, second the default member kind, the two list heads
// with their tail links, and the not-first-state flag at byte 140.
struct EffectParseState {
  std::int32_t name_limit;                    // +0: 20 PROC, 32 MODEL/HETERO
  std::int32_t default_kind;                  // +4
  std::int32_t chain_mode;                    // +8
  std::int32_t constructed_only;              // +12
  EffectNode* current;                        // +16
  EffectNode* pending_head;                   // +24
  EffectNode** pending_tail;                  // +32: link where the next term goes
  EffectNode* chain_head;                     // +40
  EffectNode** chain_tail;                    // +48
  std::int32_t unknown_name_mode;             // +56
  std::int32_t added_count;                   // +60
  char** added_names;                         // +64
  std::int32_t first_action_done;             // +72
  std::int32_t special_count;                 // +76
  char** special_names;                       // +80
  std::int32_t maximum_order;                 // +88
  std::int32_t declared_slot;                 // +92
  std::int32_t saved_continuous_count;        // +96
  std::int32_t current_operation;             // +100
  std::int32_t counters[kListOperatorCount];  // +104
  std::int32_t effect_list_slot;              // +136: option slot of the effect list (0: slot 3)
  std::int32_t not_first_state;               // +140
  EffectLookupHook lookup_hook;               // +144
  EffectAttributeHook attribute_hook;         // +152
  nuv::TokenNode* prefix_token;               // +160
  nuv::TokenNode* star_token;                 // +168
  std::int32_t tree_mode;                     // +176
  std::int32_t reserved180;
  double effect_counter;         // +184
  void* trees[5];                // +192
  nuv::HostPool* tree_pools[2];  // +232
};
static_assert(sizeof(EffectParseState) == 248);
static_assert(offsetof(EffectParseState, pending_head) == 24);
static_assert(offsetof(EffectParseState, not_first_state) == 140);

// Slots the grammar fills: the effects of MODEL and HETERO, the CLASS
// variables and DATA= of the PROC statement.
inline constexpr int kDefaultEffectListSlot = OptionNumber(kestrel_options::ModelSlot::kRegressors);
inline constexpr int kClassListSlot = OptionNumber(kestrel_options::ProcSlot::kClass);
inline constexpr int kProcDataSetSlot = OptionNumber(kestrel_options::ProcSlot::kData);
static_assert(kDefaultEffectListSlot == OptionNumber(kestrel_options::HeteroSlot::kEffects));
// Slots the effects library keeps for itself: the continuous variables on
// the PROC statement, the nested values and the response codes.
inline constexpr int kContinuousListSlot = 1;
inline constexpr int kNestedValueSlot = 9;
inline constexpr int kResponseCodeSlot = 4;

// ---- node routines (effect_node.cpp) ----
EffectNode* AllocateEffectNode(int name_limit);
void FreeEffectNode(EffectNode* node);
// Inserts a member in its list order; see effect_node.cpp for the rules.
// `state` may be null (no status to set); returns false when the member
// broke a rule and the parse status was set. `value_findings` is the list
// of the nested-value operation, where a value that conflicts with the one
// the member has goes; null during any other operation, where such a
// conflict marks the node to be discarded instead.
bool AddEffectMember(std::int32_t code, EffectNode* node, int kind, const char* value,
                     nuv::ProcedureContext* context, Findings* value_findings);
int FindIntCode(const std::int32_t* codes, int count, std::int32_t code);
int NodeNameCapacity(int name_limit);

}  // namespace kestrel
