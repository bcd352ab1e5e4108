#pragma once
// Readers of the parts of a statement record that the option readers of
// procedure/settings/option_access.h leave out: texts (labels and names),
// code lists (variable numbers), name lists and data sets.
#include <cstdint>
#include <span>
#include <string_view>

#include "interface/option_names.h"
#include "interface/parser_slots.h"
#include "interface/statements.h"

namespace kestrel {

// A label or a name given to an option (LAGDEP=, SOCKET=); empty when absent.
inline std::string_view SlotText(const nuv::ParsedStatement& s, int n) {
  const nuv::OptionSlot& slot = s.slots[n];
  if (slot.present == 0 || slot.items == nullptr) return {};
  const auto* text = static_cast<const nuv::CountedText*>(slot.items);
  return std::string_view(text->text, text->length);
}

// Variable numbers (or codes) of a list of form 1 or 3.
inline std::span<const std::int32_t> SlotCodes(const nuv::ParsedStatement& s, int n) {
  const nuv::OptionSlot& slot = s.slots[n];
  if (slot.present == 0 || slot.items == nullptr || slot.list.count <= 0) return {};
  return {static_cast<const std::int32_t*>(slot.items), static_cast<std::size_t>(slot.list.count)};
}

// The data set of a DATA=, OUT= or OUTEST= option, or null.
inline nuv::Handle SlotDataSet(const nuv::ParsedStatement& s, int n) {
  const nuv::OptionSlot& slot = s.slots[n];
  return slot.present != 0 ? slot.data_set : nullptr;
}

// The same by the grammar's slot names.
template <OptionSlotName S>
std::string_view SlotText(const nuv::ParsedStatement& s, S slot) {
  return SlotText(s, OptionNumber(slot));
}
template <OptionSlotName S>
std::span<const std::int32_t> SlotCodes(const nuv::ParsedStatement& s, S slot) {
  return SlotCodes(s, OptionNumber(slot));
}
template <OptionSlotName S>
nuv::Handle SlotDataSet(const nuv::ParsedStatement& s, S slot) {
  return SlotDataSet(s, OptionNumber(slot));
}

// The first letter of the statement name: M, O, H, L, N, R, T, or P for
// PROC.
inline char StatementLetter(const nuv::ParsedStatement& s) { return s.name[0]; }

}  // namespace kestrel
