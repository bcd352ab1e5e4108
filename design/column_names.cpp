/*
 * Builds a text label and a shorter variable name for the columns of one design effect, then
 * numbers repeated names apart across the whole design. The label pass runs per effect and raises
 * longest_name in the design; the uniqueness pass sizes its keys from that value, so it has to run
 * after the last effect is labelled. The texts live in the pool and are reached through
 * column_labels and column_names, while the search tree lasts for one call.
 */
#include "design/column_names.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "design/design_host.h"
#include "kernels/text_routines.h"
#include "kernels/trees.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// Needs a value of at least 1, since the logarithm of 0 is not finite: 9 gives 0 + 1 and 10 gives
// 1 + 1.
int DecimalDigits(int value) { return static_cast<int>(std::log10(static_cast<float>(value))) + 1; }

// A null result tells the caller to copy the level's own text instead of a prefix and a number.
const char* CodingLabelPrefix(int coding) {
  switch (coding) {
    case 1:
      return "OEFF";
    case 3:
      return "OREF";
    case 4:
      return "POLY";
    case 5:
      return "OPOLY";
    case 8:
      return "OORD";
    case 10:
      return "OBATH";
    default:
      return nullptr;
  }
}

}  // namespace

void BuildDesignColumnNames(DesignDescription* design, nuv::HostPool* pool, int effect_index,
                            int widest_effect_name) {
  DesignEffect& effect = design->effects[effect_index];
  std::vector<int> widths(static_cast<std::size_t>(std::max(design->class_count, 1)), 0);
  int class_part = 0;
  for (int m = 0; m < effect.class_member_total; ++m) {
    const DesignVariable& c = design->classes[effect.class_members[m]];
    int width = 0;
    switch (c.coding) {
      case 1:
      case 3:
      case 4:
      case 8:
        // Length of a four-letter prefix with the largest level number: 12 levels give log10(12.5)
        // + 5 = 6.09, cut to 6, as in OEFF12. The five-letter prefixes below add 6 instead.
        width = static_cast<int>(std::log10(c.level_count + 0.5) + 5.0);
        break;
      case 5:
      case 10:
        width = static_cast<int>(std::log10(c.level_count + 0.5) + 6.0);
        break;
      default:
        width = widths[static_cast<std::size_t>(effect.class_members[m])];
        for (int l = 0; l < c.level_count; ++l)
          width = std::max(width, TrimmedTextLength(c.level_texts[l], c.formatted_width));
        break;
    }
    widths[static_cast<std::size_t>(effect.class_members[m])] = width;
    class_part += width + 1;
  }
  const int name_length = static_cast<int>(std::strlen(effect.name));
  // Upper limit of the label length: the name, then one separator and the widest level text per
  // CLASS member. The copies below rely on it for their room.
  const int bound = std::max(widest_effect_name, name_length) + std::max(class_part, 0);
  for (int k = 0; k < effect.column_count; ++k) {
    const int column = effect.first_column + k;
    char* label = PoolArray<char>(pool, bound + 1);
    std::memset(label, ' ', static_cast<std::size_t>(bound));
    int at = name_length;
    std::memcpy(label, effect.name, static_cast<std::size_t>(name_length));
    const std::int32_t* row = effect.column_rows != nullptr
                                  ? effect.column_rows +
                                        static_cast<std::ptrdiff_t>(k) * effect.class_member_total
                                  : nullptr;
    for (int m = 0; m < effect.class_member_total && row != nullptr; ++m) {
      const DesignVariable& c = design->classes[effect.class_members[m]];
      label[at++] = m == 0 ? ' ' : design->label_separator;
      const int level = row[m];
      if (const char* prefix = CodingLabelPrefix(c.coding)) {
        // Levels count from 0 in the rows and from 1 in the label, so level 0 of coding 1 gives
        // OEFF1.
        at += HostFormatToBuffer(label + at, bound + 1 - at, "%s%d", prefix, level + 1);
      } else if (level >= 0 && level < c.level_count) {
        const int length = TrimmedTextLength(c.level_texts[level], c.formatted_width);
        std::memcpy(label + at, c.level_texts[level], static_cast<std::size_t>(length));
        at += length;
      }
    }
    label[at] = '\0';
    design->column_labels[column] = label;
    design->longest_label = std::max(design->longest_label, at);
    const int n = std::min(at, kLongestColumnName);
    char* name = PoolArray<char>(pool, n + 1);
    std::memcpy(name, label, static_cast<std::size_t>(n));
    HostCheckName(name, n);
    name[n] = '\0';
    design->column_names[column] = name;
    design->longest_name = std::max(design->longest_name, n);
  }
}

namespace {

// One column's name in the tree of names given so far: the tree links and
// the counter of the name's repeats, followed by the text (the key,
// compared blank-padded) with room for the widest name and its number.
struct NameRecord {
  // Stands first so that a link pointer returned by the tree converts straight back to its record.
  TreeLinks links;
  std::int32_t counter;
};
constexpr int kNameKeyOffset = static_cast<int>(sizeof(NameRecord));

}  // namespace

void MakeColumnNamesUnique(DesignDescription* design, nuv::HostPool* pool, Findings& findings) {
  const int total = design->column_total;
  if (total <= 0) return;
  const int longest = design->longest_name;
  const int d = static_cast<int>(std::log10(static_cast<float>(total + 1)));
  // Room for the longest name plus as many digits as total + 1 has, capped at 32: a longest name
  // of 5 and 12 columns give d = 1 and w = 7.
  const int w = std::min(longest + d + 1, kLongestColumnName);
  // One record per column, all in one block (aligned for the links), so
  // that the tree's records stay where they are while it grows.
  const std::size_t record_bytes = (static_cast<std::size_t>(kNameKeyOffset) + static_cast<std::size_t>(w) +
                                    1 + alignof(NameRecord) - 1) /
                                   alignof(NameRecord) * alignof(NameRecord);
  std::vector<NameRecord> block((record_bytes * static_cast<std::size_t>(total) + sizeof(NameRecord) - 1) /
                                sizeof(NameRecord));
  auto* bytes = reinterpret_cast<unsigned char*>(block.data());
  TreeLinks* root = nullptr;
  const int key_length = w + 1;
  for (int j = 0; j < total; ++j) {
    auto* record = reinterpret_cast<NameRecord*>(bytes + record_bytes * static_cast<std::size_t>(j));
    record->counter = 1;
    char* text = reinterpret_cast<char*>(record) + kNameKeyOffset;
    std::memset(text, ' ', static_cast<std::size_t>(w));
    const char* original = design->column_names[j];
    const int f = std::min(static_cast<int>(std::strlen(original)), w);
    std::memcpy(text, original, static_cast<std::size_t>(f));
    text[f] = '\0';
    bool changed = false;
    int final_length = f;
    // A hit raises the counter of the record found and tries the original text with that number,
    // so the search moves on even when a numbered name is taken. With A, A2, A the third column
    // finds A and tries A2, finds A2 and tries A2 again as its counter becomes 2, then gets 3 and
    // settles on A3.
    for (TreeLinks* found = SortTreeFind(&root, record, key_length, kNameKeyOffset, &CompareTextKeys);
         found != nullptr;
         found = SortTreeFind(&root, record, key_length, kNameKeyOffset, &CompareTextKeys)) {
      auto* earlier = reinterpret_cast<NameRecord*>(found);
      const int k = ++earlier->counter;
      record->counter = k;
      const int c = DecimalDigits(k);
      // The number follows the name while it fits and otherwise overwrites its tail: a
      // 32-character name with k = 12 puts the two digits at positions 30 and 31.
      const int p = c <= w - f ? f : w - c;
      const int written = std::snprintf(text + p, static_cast<std::size_t>(w + 1 - p), "%d", k);
      final_length = p + std::clamp(written, 0, w - p);
      changed = true;
    }
    if (changed) {
      char* name = design->column_names[j];
      if (final_length > static_cast<int>(std::strlen(name))) {
        name = PoolArray<char>(pool, final_length + 1);
        PoolBlockFree(pool, design->column_names[j]);
        design->column_names[j] = name;
      }
      std::memcpy(name, text, static_cast<std::size_t>(final_length));
      name[final_length] = '\0';
      design->longest_name = std::max(design->longest_name, final_length);
      design->flags_b |= design_flag_b::kNamesMadeUnique;
    }
    // Goes in under its final text, so later columns are compared with the changed name too.
    static_cast<void>(ztrebld(&root, &record->links, key_length, kNameKeyOffset, &CompareTextKeys, findings));
  }
}

}  // namespace kestrel
