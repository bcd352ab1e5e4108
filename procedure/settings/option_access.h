#pragma once
// Reading option bits and option slots of a parsed statement. Callers name
// the bit or slot by the enums the grammar generates (ModelBit::kNoint,
// ModelSlot::kMaxiter, ... in kestrel_options.h and merlin_options.h); the
// overloads taking a number serve the generic code that walks slots.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "interface/option_names.h"
#include "interface/statements.h"
#include "kernels/vector_kernels.h"

namespace kestrel {

inline bool HasBit(const nuv::ParsedStatement& s, int n) { return nuv::OptionBit(s, n); }

inline const nuv::OptionSlot& Slot(const nuv::ParsedStatement& s, int n) { return s.slots[n]; }

inline bool SlotPresent(const nuv::ParsedStatement& s, int n) {
  return s.slots != nullptr && s.slots[n].present != 0;
}

// The slot's single value (0 when never written).
inline double SlotNumber(const nuv::ParsedStatement& s, int n) {
  return s.slots != nullptr ? s.slots[n].number : 0.0;
}

// The slot's value when present and finite, else the default.
inline double ReadOptionValue(const nuv::ParsedStatement& s, int n, double default_value) {
  if (!SlotPresent(s, n) || IsNonFinite(s.slots[n].number)) return default_value;
  return s.slots[n].number;
}

inline std::int32_t ListCount(const nuv::ParsedStatement& s, int n) {
  return s.slots != nullptr ? s.slots[n].list.count : 0;
}

inline const double* ListValues(const nuv::ParsedStatement& s, int n) {
  return s.slots != nullptr ? static_cast<const double*>(s.slots[n].items) : nullptr;
}

// The last value of a number list; 0 for an empty list.
inline double ListLast(const nuv::ParsedStatement& s, int n) {
  const std::int32_t count = ListCount(s, n);
  const double* values = ListValues(s, n);
  return count > 0 && values != nullptr ? values[count - 1] : 0.0;
}

template <OptionBitName B>
bool HasBit(const nuv::ParsedStatement& s, B bit) {
  return HasBit(s, OptionNumber(bit));
}

template <OptionSlotName S>
const nuv::OptionSlot& Slot(const nuv::ParsedStatement& s, S slot) {
  return Slot(s, OptionNumber(slot));
}

template <OptionSlotName S>
nuv::OptionSlot& MutableSlot(nuv::ParsedStatement& s, S slot) {
  return s.slots[OptionNumber(slot)];
}

template <OptionSlotName S>
bool SlotPresent(const nuv::ParsedStatement& s, S slot) {
  return SlotPresent(s, OptionNumber(slot));
}

template <OptionSlotName S>
double SlotNumber(const nuv::ParsedStatement& s, S slot) {
  return SlotNumber(s, OptionNumber(slot));
}

// A slot value as an int, truncated. The grammar bounds the integer
// options, so a value beyond int's range can only reach here from a slot
// written some other way: it is held at the nearest end of the range (NaN
// gives 0) instead of being converted with an undefined result.
inline int TruncatedInt(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLowest = std::numeric_limits<int>::min();
  constexpr double kHighest = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(value, kLowest, kHighest));
}

// The slot's single value converted to int (0 when never written).
template <OptionSlotName S>
int SlotInt(const nuv::ParsedStatement& s, S slot) {
  return TruncatedInt(SlotNumber(s, OptionNumber(slot)));
}

template <OptionSlotName S>
double ReadOptionValue(const nuv::ParsedStatement& s, S slot, double default_value) {
  return ReadOptionValue(s, OptionNumber(slot), default_value);
}

template <OptionSlotName S>
std::int32_t ListCount(const nuv::ParsedStatement& s, S slot) {
  return ListCount(s, OptionNumber(slot));
}

template <OptionSlotName S>
const double* ListValues(const nuv::ParsedStatement& s, S slot) {
  return ListValues(s, OptionNumber(slot));
}

template <OptionSlotName S>
double ListLast(const nuv::ParsedStatement& s, S slot) {
  return ListLast(s, OptionNumber(slot));
}

}  // namespace kestrel
