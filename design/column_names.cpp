#include "design/column_names.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "design/design_host.h"
#include "kernels/text_routines.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

int DecimalDigits(int value) { return static_cast<int>(std::log10(static_cast<float>(value))) + 1; }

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

// Text keys compare as blank-padded texts, so trailing blanks never tell
// two names apart.
std::string Key(const char* text) {
  return std::string(text,
                     static_cast<std::size_t>(TrimmedTextLength(text, static_cast<int>(std::strlen(text)))));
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

void MakeColumnNamesUnique(DesignDescription* design, nuv::HostPool* pool) {
  const int total = design->column_total;
  if (total <= 0) return;
  const int longest = design->longest_name;
  const int d = static_cast<int>(std::log10(static_cast<float>(total + 1)));
  const int w = std::min(longest + d + 1, kLongestColumnName);
  std::map<std::string, int> counters;  // name -> its record's counter
  for (int j = 0; j < total; ++j) {
    const char* original = design->column_names[j];
    const int f = std::min(static_cast<int>(std::strlen(original)), w);
    std::string text(original, static_cast<std::size_t>(f));
    int counter = 1;
    bool changed = false;
    int final_length = f;
    for (auto found = counters.find(Key(text.c_str())); found != counters.end();
         found = counters.find(Key(text.c_str()))) {
      const int k = ++found->second;
      counter = k;
      const int c = DecimalDigits(k);
      const int p = c <= w - f ? f : w - c;
      text.resize(static_cast<std::size_t>(p));
      text += std::to_string(k);
      final_length = p + c;
      changed = true;
    }
    if (changed) {
      char* name = design->column_names[j];
      if (final_length > static_cast<int>(std::strlen(name))) {
        name = PoolArray<char>(pool, final_length + 1);
        PoolBlockFree(pool, design->column_names[j]);
        design->column_names[j] = name;
      }
      std::memcpy(name, text.data(), text.size());
      name[text.size()] = '\0';
      design->longest_name = std::max(design->longest_name, static_cast<int>(text.size()));
      design->flags_b |= design_flag_b::kNamesMadeUnique;
    }
    counters.emplace(Key(text.c_str()), counter);
  }
}

}  // namespace kestrel
