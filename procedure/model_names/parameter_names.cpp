/*
 * Builds parameter names for design columns and HETERO effects, and holds the case-blind
 * comparison that the name table's lookups also rely on. Both builders pass through CheckedName,
 * so the host check runs first and trailing blanks go last.
 */
#include "procedure/model_names/parameter_names.h"

#include <algorithm>
#include <cctype>

namespace kestrel {

namespace {
constexpr int kNarrowestNameColumn = 12;
constexpr std::string_view kHeteroPrefix = "Het_";

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// An empty check is skipped, since calling an empty std::function throws.
std::string CheckedName(std::string name, bool v6, const NameCheck& check) {
  if (v6 && check) check(name);
  return std::string(WithoutTrailingBlanks(name));
}
}  // namespace

// The size test guards both index reads: "v6" and "V6X" match, "V" and "V7" do not.
bool IsV6NameRule(std::string_view validvarname) {
  return validvarname.size() >= 2 && std::toupper(static_cast<unsigned char>(validvarname[0])) == 'V' &&
         validvarname[1] == '6';
}

// Sizes are compared first because std::equal takes no end for b and would read past a shorter
// one. The unsigned char casts keep toupper defined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool IsInterceptEffectName(std::string_view effect_name) {
  return SameName(effect_name, "INTERCEPT") || SameName(effect_name, "INTERCEP");
}

bool IsHeteroInterceptName(std::string_view parameter_name) {
  return SameName(parameter_name, "HET_INTERCEPT") || SameName(parameter_name, "HET_INTE");
}

std::string RegressorParameterName(std::string_view column_name, bool v6, const NameCheck& check) {
  std::string name = CheckedName(std::string(column_name), v6, check);
  // The check leaves V6 names in capitals; the intercept keeps its usual
  // mixed-case spelling in the tables.
  if (v6 && name == "INTERCEPT") name = "Intercept";
  // The match is exact in case, so a name the check left in mixed case is not respelled.
  if (v6 && name == "INTERCEP") name = "Intercep";
  return name;
}

// The prefix is added before the check, so any shortening applies to the whole name.
std::string HeteroParameterName(std::string_view effect_or_column_name, bool v6, const NameCheck& check) {
  std::string name(kHeteroPrefix);
  name.append(effect_or_column_name);
  return CheckedName(std::move(name), v6, check);
}

int ParameterNameColumnWidth(std::span<const std::string> names) {
  int widest = 0;
  for (const std::string& name : names) widest = std::max(widest, static_cast<int>(name.size()));
  // An empty list or a longest name of 5 gives 12; a longest name of 13 gives 13.
  return widest < kNarrowestNameColumn + 1 ? kNarrowestNameColumn : widest;
}

}  // namespace kestrel
