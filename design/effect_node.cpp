/*
 * Builds and frees effect nodes, which hold sorted lists of integer member codes, a block of
 * fixed-width values and a name buffer. AddEffectMember picks a list by kind, looks for a repeat
 * and the insertion point in one scan, grows the list if it is full, then shifts the tail to open
 * a slot. Values run parallel to the nested-value codes, so both must shift at the same position.
 * The blocks come from SecondPool and go back to it in FreeEffectNode.
 */
#include "design/effect_node.h"

#include <algorithm>
#include <cstring>

#include "design/design_host.h"
#include "design/effect_context.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr int kInitialMembers = 10;
constexpr int kInitialValues = 5;
constexpr int kMinimumNameBuffer = 25;

// Members sort as: added and special codes first (-2, -3, ..., -10000000,
// ...), then variable positions ascending.
bool OrdersBefore(std::int32_t a, std::int32_t b) {
  // Negative codes descend and the others ascend, so -2, -3, 0, 4 is in order. Equal codes give
  // false, which places a kept repeat after the ones already there.
  const bool a_negative = a < 0;
  const bool b_negative = b < 0;
  if (a_negative != b_negative) return a_negative;
  return a_negative ? a > b : a < b;
}

// Makes room for one more code: capacity goes 0, 10, 20, 40. The new block is obtained before the
// old one is freed, so a failed allocation leaves the list as it was.
bool Grow(MemberList& list) {
  if (list.count < list.capacity) return true;
  const int capacity = list.capacity == 0 ? kInitialMembers : list.capacity * 2;
  auto* codes = PoolArray<std::int32_t>(SecondPool(), capacity);
  if (codes == nullptr) return false;
  if (list.count > 0)
    std::memcpy(codes, list.codes, sizeof(std::int32_t) * static_cast<std::size_t>(list.count));
  PoolBlockFree(SecondPool(), list.codes);
  list.codes = codes;
  list.capacity = capacity;
  return true;
}

bool GrowValues(EffectNode* node) {
  if (node->value_count < node->value_capacity) return true;
  const int capacity = node->value_capacity == 0 ? kInitialValues : node->value_capacity * 2;
  // Capacity counts values, not bytes: each takes kNestedValueWidth chars, without a terminator
  // between them.
  auto* values = PoolArray<char>(SecondPool(), std::int64_t{capacity} * kNestedValueWidth);
  if (values == nullptr) return false;
  if (node->value_count > 0) {
    std::memcpy(values, node->values, static_cast<std::size_t>(node->value_count) * kNestedValueWidth);
  }
  PoolBlockFree(SecondPool(), node->values);
  node->values = values;
  node->value_capacity = capacity;
  return true;
}

// Kinds that share a list are also sorted together, so a code can't tell later which of the two
// kinds added it.
MemberList& ListOfKind(EffectNode* node, int kind) {
  switch (kind) {
    case member_kind::kContinuous:
    case member_kind::kAddedName:
      return node->continuous;
    case member_kind::kCrossed:
    case member_kind::kSpecialName:
      return node->crossed;
    case member_kind::kNested:
      return node->nested;
    default:
      return node->nested_value;
  }
}

}  // namespace

// One more than the limit, but at least 25: a limit of 8 gives 25, a limit of 32 gives 33.
int NodeNameCapacity(int name_limit) { return std::max(name_limit + 1, kMinimumNameBuffer); }

EffectNode* AllocateEffectNode(int name_limit) {
  auto* node = PoolArray<EffectNode>(SecondPool(), 1);
  if (node == nullptr) return nullptr;
  node->name_capacity = NodeNameCapacity(name_limit);
  node->name = PoolArray<char>(SecondPool(), node->name_capacity);
  return node;
}

void FreeEffectNode(EffectNode* node) {
  if (node == nullptr) return;
  nuv::HostPool* pool = SecondPool();
  PoolBlockFree(pool, node->continuous.codes);
  PoolBlockFree(pool, node->crossed.codes);
  PoolBlockFree(pool, node->nested.codes);
  PoolBlockFree(pool, node->nested_value.codes);
  PoolBlockFree(pool, node->values);
  PoolBlockFree(pool, node->name);
  // The node goes last, since the pointers to the other blocks are read from it.
  PoolBlockFree(pool, node);
}

// Returns the index of the first match, or count when the code is absent, so callers must test
// against count, not -1.
int FindIntCode(const std::int32_t* codes, int count, std::int32_t code) {
  for (int i = 0; i < count; ++i) {
    if (codes[i] == code) return i;
  }
  return count;
}

// False means either that memory ran out or that a conflicting value was reported; only the
// conflict sets the parse status.
bool AddEffectMember(std::int32_t code, EffectNode* node, int kind, const char* value,
                     nuv::ProcedureContext* context, Findings* value_findings) {
  MemberList& list = ListOfKind(node, kind);
  const bool keeps_repeats = kind == member_kind::kContinuous || kind == member_kind::kAddedName ||
                             kind == member_kind::kSpecialName || code <= kFirstSpecialCode;
  int position = list.count;
  for (int i = 0; i < list.count; ++i) {
    if (list.codes[i] == code && !keeps_repeats) {
      // The same code with another value is a conflict. With a findings list it is reported and
      // fails the call; without one the node is marked for discard, the first value stays and the
      // call succeeds.
      if (kind == member_kind::kNestedValue && value != nullptr &&
          std::memcmp(node->values + i * kNestedValueWidth, value, kNestedValueWidth) != 0) {
        if (value_findings != nullptr) {
          value_findings->Add(messages::kConflictingValues);
          SetParseStatus(context, nuv::completion::kStringStore);
          return false;
        }
        node->work = kWorkDiscard;
      }
      return true;
    }
    // Only the first code that sorts after the new one sets the position: adding 5 to -2, 3, 7
    // gives 2, and 7 moves up.
    if (position == list.count && OrdersBefore(code, list.codes[i])) position = i;
  }
  if (!Grow(list)) return false;
  std::memmove(list.codes + position + 1, list.codes + position,
               sizeof(std::int32_t) * static_cast<std::size_t>(list.count - position));
  list.codes[position] = code;
  ++list.count;
  if (kind == member_kind::kNestedValue) {
    if (!GrowValues(node)) return false;
    char* at = node->values + position * kNestedValueWidth;
    std::memmove(at + kNestedValueWidth, at,
                 static_cast<std::size_t>(node->value_count - position) * kNestedValueWidth);
    if (value != nullptr) {
      std::memcpy(at, value, kNestedValueWidth);
    } else {
      // A member added without a value gets blanks, which keeps the value index equal to the code
      // index.
      std::memset(at, ' ', kNestedValueWidth);
    }
    ++node->value_count;
  }
  return true;
}

}  // namespace kestrel
