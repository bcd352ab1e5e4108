// Effects with constructed members: the run of copies a replicated effect
// becomes, their joined names and their variable lists.
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed_build.h"
#include "design/design_host.h"
#include "module/host/debug_assert.h"

namespace kestrel {

namespace {

// Replaces an effect that names constructed effects by a run of copies, one for each combination
// of their records. ReplicationCount gives the length of the run, ExpandConstructedMembers fills
// it from its first element, and BuildConstructedVariableList can then list the class variables
// behind a copy. The first two look codes up through the same name map, and the count must be
// known before expansion because the run needs room for that many effects. The arrays come from
// the host pool passed in.
const ConstructedNameEntry* NameEntry(const DesignDescription& design, std::int32_t code) {
  const ConstructedEffectTable* table = design.constructed_table;
  const std::int32_t k = ConstructedStatementOf(code);
  if (table == nullptr || k < 0 || k >= static_cast<std::int32_t>(table->name_map.size())) return nullptr;
  return &table->name_map[static_cast<std::size_t>(k)];
}

}  // namespace

// Multiplies the record counts of the constructed codes, so members with 3 and 2 records give 6;
// an effect without such codes gives 1. A code that the name map does not hold gives -1, which
// must not reach ExpandConstructedMembers.
int ReplicationCount(const DesignDescription& design, const EffectNode& node) {
  int count = 1;
  for (int i = 0; i < node.crossed.count; ++i) {
    const std::int32_t code = node.crossed.codes[i];
    if (!IsConstructedCode(code)) continue;
    const ConstructedNameEntry* entry = NameEntry(design, code);
    if (entry == nullptr) return -1;
    count *= std::max(entry->count, 1);
  }
  return count;
}

bool ExpandConstructedMembers(DesignDescription* design, nuv::HostPool* pool, DesignEffect* run, int count) {
  KESTREL_ASSERT(design != nullptr && run != nullptr && count >= 1);
  DesignEffect& effect = run[0];
  // The constructed members leave the crossed list; the nested members
  // move down behind what is left of it.
  std::vector<std::int32_t> crossed;
  std::vector<std::int32_t> constructed;
  std::vector<std::int32_t> record_counts;
  for (int i = 0; i < effect.crossed_count; ++i) {
    const std::int32_t code = effect.crossed[i];
    if (!IsConstructedCode(code)) {
      crossed.push_back(code);
      continue;
    }
    const ConstructedNameEntry* entry = NameEntry(*design, code);
    KESTREL_ASSERT(entry != nullptr);
    constructed.push_back(entry->first);
    // Uses the same floor of 1 as ReplicationCount, so the run length matches the combinations and
    // the modulo below has no zero divisor.
    record_counts.push_back(std::max(entry->count, 1));
  }
  if (constructed.empty()) return true;
  // Copied out first, because the shortened crossed list is written into class_members and may
  // overwrite the nested codes before they are moved.
  const std::vector<std::int32_t> nested(effect.nested, effect.nested + effect.nested_count);
  effect.crossed_count = static_cast<std::int32_t>(crossed.size());
  effect.class_member_total = effect.crossed_count + effect.nested_count;
  if (effect.class_member_total == 0) {
    PoolBlockFree(pool, effect.class_members);
    effect.class_members = nullptr;
    effect.crossed = nullptr;
    effect.nested = nullptr;
  } else {
    std::copy(crossed.begin(), crossed.end(), effect.class_members);
    std::copy(nested.begin(), nested.end(), effect.class_members + crossed.size());
    effect.crossed = effect.class_members;
    effect.nested = effect.class_members + crossed.size();
  }
  effect.constructed_count = static_cast<std::int32_t>(constructed.size());

  const char* parsed_name = effect.name;
  const int members = effect.constructed_count;
  // Strides: the last member varies fastest.
  std::vector<int> strides(static_cast<std::size_t>(members), 1);
  for (int i = members - 2; i >= 0; --i)
    strides[static_cast<std::size_t>(i)] = strides[static_cast<std::size_t>(i) + 1] *
                                           record_counts[static_cast<std::size_t>(i) + 1];
  // Taken after the member lists are rebuilt but before the first copy gets its own array and
  // name. The copies therefore share one class_members block, which must not be freed once per
  // copy.
  const DesignEffect pattern = effect;
  for (int m = 0; m < count; ++m) {
    DesignEffect& copy = run[m];
    if (m > 0) {
      copy = pattern;
      copy.copy_flag = 1;
    }
    copy.constructed = PoolArray<std::int32_t>(pool, members);
    if (copy.constructed == nullptr) return false;
    for (int i = 0; i < members; ++i) {
      const auto at = static_cast<std::size_t>(i);
      // Works like an odometer over consecutive records. With counts 3 and 2 the strides are 2 and
      // 1, so copy 3 takes offset 3 / 2 % 3 = 1 in the first member and 3 % 2 = 1 in the second.
      copy.constructed[i] = constructed[at] + (m / strides[at]) % record_counts[at];
    }
    // Keeps the name as parsed, since JoinEffectMemberNames replaces name with one built from the
    // records of this copy.
    copy.shown_name = parsed_name;
    JoinEffectMemberNames(design, &copy);
    if (copy.name == nullptr) return false;
  }
  return true;
}

bool BuildConstructedVariableList(DesignDescription* design, nuv::HostPool* pool, DesignEffect* effect) {
  KESTREL_ASSERT(design != nullptr && effect != nullptr);
  if (effect->constructed_count == 0) {
    effect->variable_total = effect->class_member_total;
    // Shares the class_members block rather than copying it, so the two pointers must not be freed
    // separately.
    effect->variables = effect->class_members;
    return true;
  }
  // An upper bound that ignores duplicates; entries left over stay -1 beyond variable_total.
  int room = effect->class_member_total;
  for (int c = 0; c < effect->constructed_count; ++c)
    room += static_cast<int>(design->constructed_effects[effect->constructed[c]].class_members.size());
  auto* list = PoolArray<std::int32_t>(pool, std::max(room, 1));
  if (list == nullptr) return false;
  std::fill(list, list + std::max(room, 1), -1);
  int filled = 0;
  for (int c = 0; c < effect->constructed_count; ++c) {
    for (const std::int32_t variable : design->constructed_effects[effect->constructed[c]].class_members) {
      if (FindEqualItem(list, filled, &variable, sizeof variable) < filled) continue;
      // The effect's own class members are held back here because they are appended last, in their
      // own order. Constructed members {2, 5} and {5, 7} with own member 7 give 2, 5, 7 from a
      // room of 5.
      if (FindEqualItem(effect->class_members, effect->class_member_total, &variable, sizeof variable) <
          effect->class_member_total) {
        continue;
      }
      list[filled++] = variable;
    }
  }
  for (int i = 0; i < effect->class_member_total; ++i) list[filled++] = effect->class_members[i];
  effect->variable_total = filled;
  effect->variables = list;
  return true;
}

}  // namespace kestrel
