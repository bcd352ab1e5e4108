// Names and labels of the level-description tables.
#include "design/name_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "design/design_host.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr int kV6NameLength = 8;
// Characters that NamePrefixLength keeps free for the entry's own part even when the record
// reserves fewer.
constexpr int kLeastReservedLength = 2;
constexpr char kDefaultJoin[] = " * ";
constexpr std::string_view kNumericCharacters = "1234567890.-+E";

int NameLengthLimit(NameRule rule) { return rule == NameRule::kV6 ? kV6NameLength : kNameWidth; }

// The text of a fixed-width field without its trailing blanks.
std::string_view Trimmed(const char* field, int width) {
  return std::string_view(field, static_cast<std::size_t>(TrimmedTextLength(field, width)));
}

// Blanks go in first, so a shorter text ends up padded; a longer one is cut at the width. No NUL
// is written. The text must not lie inside the field, because the memset would wipe it before the
// copy.
void Fill(char* field, int width, std::string_view text) {
  std::memset(field, ' ', static_cast<std::size_t>(width));
  std::memcpy(field, text.data(), std::min(text.size(), static_cast<std::size_t>(width)));
}

bool Blank(const char* field, int width) { return TrimmedTextLength(field, width) == 0; }

// A wholly blank field yields width itself, so callers that look for a common indent must leave
// blank fields out.
int LeadingBlanks(const char* field, int width) {
  int n = 0;
  while (n < width && field[n] == ' ') ++n;
  return n;
}

// The source and target overlap, hence memmove. The count must not exceed width; the freed tail is
// blanked so that the field stays padded.
void DropLeading(char* field, int width, int count) {
  if (count <= 0) return;
  std::memmove(field, field + count, static_cast<std::size_t>(width - count));
  std::memset(field + width - count, ' ', static_cast<std::size_t>(count));
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// prefix, separator and the entry's own label, at most kLabelWidth long.
void ComposeLabel(const NameRecord& record, char* label) {
  std::string_view prefix = Trimmed(record.label_prefix, kLabelWidth);
  // A limit of 0 empties the prefix, and then the separator is dropped with it, so the entry's
  // label stands alone.
  if (record.label_prefix_limit >= 0)
    prefix = prefix.substr(0, std::min(prefix.size(), static_cast<std::size_t>(record.label_prefix_limit)));
  std::string_view separator;
  if (!prefix.empty()) {
    separator = record.separator != nullptr
                    ? std::string_view(record.separator, static_cast<std::size_t>(record.separator_length))
                    : std::string_view(" ");
  }
  std::string_view own = Trimmed(label, kLabelWidth);
  const std::size_t width = kLabelWidth;
  // The prefix gives way before the entry's own label, but only when no explicit limit was set.
  // With a prefix of 200, a separator of 1 and an own label of 100, the total of 301 exceeds 256;
  // the prefix is cut to 128 and the result of 229 fits whole.
  if (record.label_prefix_limit < 0 && prefix.size() + separator.size() + own.size() > width)
    prefix = prefix.substr(0, std::min(prefix.size(), static_cast<std::size_t>(kLongestLabelPrefix)));
  // The result is built in a separate string because own still points into label, which Fill
  // overwrites at the end.
  std::string composed;
  composed.reserve(width);
  composed.append(prefix).append(separator);
  const std::size_t room = composed.size() < width ? width - composed.size() : 0;
  composed.append(own.substr(0, std::min(own.size(), room)));
  composed.resize(std::min(composed.size(), width));
  Fill(label, kLabelWidth, composed);
}

// Left-justified, cut at its first NUL, blank-filled after it.
void CleanNamePart(char* name, NameRule rule) {
  if (Blank(name, kNameWidth)) return;
  const int lead = LeadingBlanks(name, kNameWidth);
  DropLeading(name, kNameWidth, lead);
  const void* nul = std::memchr(name, '\0', kNameWidth);
  if (nul != nullptr) {
    const auto at = static_cast<const char*>(nul) - name;
    std::memset(name + at, ' ', static_cast<std::size_t>(kNameWidth - at));
  }
  // Runs last, since the numeric test needs a text already left-justified and without a NUL;
  // either a leading blank or a NUL would make it look non-numeric.
  if (rule != NameRule::kAny) SpellNumericName(name);
}

}  // namespace

NameRule SessionNameRule() {
  char value[9] = {};
  int length = 8;
  // A non-zero return from the host falls back to the standard rule. The buffer holds 8 characters
  // plus a NUL, and the returned length is clamped to that before it is used.
  if (HostOptionValueEx("VALIDVARNAME", 12, value, &length, nullptr) != 0) return NameRule::kStandard;
  const std::string_view text = Trimmed(value, std::clamp(length, 0, 8));
  if (text == "V6") return NameRule::kV6;
  if (text == "ANY") return NameRule::kAny;
  return NameRule::kStandard;
}

void SpellNumericName(char* text) {
  const std::string_view name = Trimmed(text, kNameWidth);
  // A text starting with E, such as E5, is already a valid name start and stays as it is, although
  // all its characters are in the numeric set.
  if (name.empty() || name.front() == 'E') return;
  for (const char c : name) {
    if (kNumericCharacters.find(c) == std::string_view::npos) return;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Digits and E pass through unchanged and each replacement is one character for one, so the
    // length stays the same: 1E-5 becomes 1EN5.
    char& c = text[i];
    if (IsNameCharacter(c)) continue;
    c = c == '+' ? 'P' : c == '-' ? 'N' : c == '.' ? 'D' : '_';
  }
}

NameRecord* NewNameRecords(std::int32_t count, nuv::HostPool* pool) {
  auto* records = PoolArray<NameRecord>(pool, count);
  if (records == nullptr) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    NameRecord& record = records[i];
    std::memset(record.name, ' ', sizeof record.name);
    std::memset(record.second_name, ' ', sizeof record.second_name);
    std::memset(record.label, ' ', sizeof record.label);
    std::memset(record.label_prefix, ' ', sizeof record.label_prefix);
    // The limits need -1 because 0 is a real setting that means no prefix at all.
    record.prefix_limit = -1;
    record.label_prefix_limit = -1;
  }
  return records;
}

// An explicit prefix_limit wins; otherwise the prefix gets what the reserved length leaves of the
// name length. With nothing requested or reserved that is 8 - 2 = 6 under V6 and 32 - 2 = 30
// otherwise; a request of 20 with 5 reserved gives 15.
int NamePrefixLength(const NameRecord& record, NameRule rule) {
  const int limit = NameLengthLimit(rule);
  int p = record.prefix_limit;
  if (p < 0) {
    const int requested = record.requested_name_length != nullptr ? *record.requested_name_length : 0;
    // A request below 1, or at or above the rule's limit, counts as no request.
    const int n = requested >= 1 && requested <= limit - 1 ? requested : limit;
    p = std::max(0, n - std::max(kLeastReservedLength, record.reserved_length));
  }
  // Cutting to the trimmed name keeps padding blanks from landing between the prefix and the
  // second name.
  if (p != 0) p = std::min(p, TrimmedTextLength(record.name, kNameWidth));
  return p;
}

void BuildColumnNames(NameRecord* records, std::int32_t count) {
  BuildColumnNames(records, count, SessionNameRule());
}

// Works in place: labels are first stripped of their common indent, then prefixed, and the names
// are composed from the cleaned second names. Call it once per record, since a second pass would
// put the prefix in front of the labels again.
void BuildColumnNames(NameRecord* records, std::int32_t count, NameRule rule) {
  for (std::int32_t r = 0; r < count; ++r) {
    NameRecord& record = records[r];
    if (record.trim_labels != 0) {
      int common = kLabelWidth;
      for (NameEntry* e = record.entries; e != nullptr; e = e->next) {
        if (!Blank(e->label, kLabelWidth)) common = std::min(common, LeadingBlanks(e->label, kLabelWidth));
      }
      // Still at the full width means that no entry has a non-blank label, so there is no indent
      // to drop.
      if (common == kLabelWidth) common = 0;
      for (NameEntry* e = record.entries; e != nullptr; e = e->next)
        DropLeading(e->label, kLabelWidth, common);
    }
    const int p = NamePrefixLength(record, rule);
    const std::string_view prefix = Trimmed(record.name, kNameWidth).substr(0, static_cast<std::size_t>(p));
    for (NameEntry* e = record.entries; e != nullptr; e = e->next) {
      ComposeLabel(record, e->label);
      // A blank second label must stay blank, because BuildColumnRecordNames takes that as the
      // sign to show the first label instead.
      if (!Blank(e->second_label, kLabelWidth)) ComposeLabel(record, e->second_label);
      CleanNamePart(e->name_part, rule);
      CleanNamePart(e->second_name, rule);
      std::string name(prefix);
      name.append(Trimmed(e->second_name, kNameWidth));
      // Under V6 the whole name keeps to eight characters.
      name.resize(std::min(name.size(), static_cast<std::size_t>(NameLengthLimit(rule))));
      Fill(e->name, kNameWidth, name);
      if (!name.empty()) HostCheckName(e->name, static_cast<int>(name.size()));
    }
  }
}

void BuildColumnRecordNames(ColumnRecord* columns, std::int32_t count) {
  BuildColumnRecordNames(columns, count, SessionNameRule());
}

// Joins the members' texts, so BuildColumnNames must already have run on their records with the
// same rule. Names are run together without a separator, while labels get the join text between
// them.
void BuildColumnRecordNames(ColumnRecord* columns, std::int32_t count, NameRule rule) {
  for (std::int32_t c = 0; c < count; ++c) {
    ColumnRecord& column = columns[c];
    const std::string_view join = column.join != nullptr
                                      ? std::string_view(column.join,
                                                         static_cast<std::size_t>(column.join_length))
                                      : std::string_view(kDefaultJoin);
    std::string name;
    std::string label;
    for (std::int32_t m = 0; m < column.member_count; ++m) {
      const NameEntry* entry = column.members[m];
      if (entry == nullptr) continue;
      const NameRecord* record = entry->record;
      // A CLASS member is put together again from prefix and second name instead of taking
      // entry->name, which was already cut to the rule's limit.
      if (record != nullptr && record->class_variable != 0) {
        const auto p = static_cast<std::size_t>(NamePrefixLength(*record, rule));
        name.append(Trimmed(record->name, kNameWidth).substr(0, p));
        name.append(Trimmed(entry->second_name, kNameWidth));
      } else {
        name.append(Trimmed(entry->name, kNameWidth));
      }
      if (m > 0) label.append(join);
      const char* shown = Blank(entry->second_label, kLabelWidth) ? entry->label : entry->second_label;
      label.append(Trimmed(shown, kLabelWidth));
    }
    // The column name is cut at 32 characters under every rule, V6 included.
    name.resize(std::min(name.size(), static_cast<std::size_t>(kNameWidth)));
    label.resize(std::min(label.size(), static_cast<std::size_t>(kLabelWidth)));
    Fill(column.name, kNameWidth, name);
    Fill(column.label, kLabelWidth, label);
  }
}

}  // namespace kestrel
