/*
 * Brings the different ways of writing lag options to one form, a list of values in the
 * statement's list slot, and gathers the distinct lags of several statements into unions. Lists
 * built from a single number live in a LagListStorage while the slot holds only a pointer, so the
 * storage must outlive the use of the statement. Lists are normalised or merged first and
 * collected afterwards, since collecting looks at the list slot alone.
 */
#include "procedure/settings/lag_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "interface/merlin_options.h"
#include "procedure/settings/option_access.h"
#include "procedure/settings/statement_kind.h"

namespace kestrel {

namespace {
using kestrel_options::ModelSlot;
// The AR lags of both procedures' MODEL statements, and of a LAGLIST.
static_assert(OptionNumber(ModelSlot::kNlag) == OptionNumber(merlin_options::ModelSlot::kNlag) &&
              OptionNumber(ModelSlot::kNlagSingle) == OptionNumber(merlin_options::ModelSlot::kNlagSingle));
// Holds the two grammars to one slot number, so the kestrel enums can read statements of either
// procedure.
static_assert(OptionNumber(kestrel_options::LaglistSlot::kLags) ==
              OptionNumber(merlin_options::LaglistSlot::kLags));
constexpr std::size_t kMinimumUnionCapacity = 10;

// A new block of `count` values whose address does not change.
double* NewBlock(LagListStorage& storage, std::int32_t count) {
  storage.emplace_back(static_cast<std::size_t>(count), 0.0);
  return storage.back().data();
}

// The present mark is left alone. A derived list is found through its count and pointer, while
// SlotPresent still says that the user gave no list.
void SetList(nuv::OptionSlot& slot, double* values, std::int32_t count) {
  slot.list.count = count;
  slot.list.capacity = count;
  slot.items = values;
}

bool IsLagListStatement(const nuv::ParsedStatement& statement) {
  return IsStatement(statement, StatementKind::kLaglist);
}
}  // namespace

bool LagUnion::Contains(double value) const {
  for (std::int32_t v : values) {
    if (static_cast<double>(v) == value) return true;
  }
  return false;
}

// Lags stay in the order they were first met; the union is not sorted.
void LagUnion::Add(double value) {
  if (Contains(value)) return;
  if (values.size() == values.capacity()) {
    // Capacity starts at 10 or more and at least doubles when full, which keeps reallocation rare.
    values.reserve(std::max(values.capacity() * 2, kMinimumUnionCapacity));
  }
  values.push_back(static_cast<std::int32_t>(value));
}

// Works on the caller's array; entries past the returned count are leftovers. {3, 1, 3, 2} is
// sorted to {1, 2, 3, 3} and returns 3. A count below 2 returns at once, so an empty list may have
// a null pointer.
std::int32_t SortUniqueLags(double* values, std::int32_t count) {
  if (count < 2) return count;
  // Shell sort with gaps of powers of two, as the lag lists always were.
  std::int32_t gap = 1;
  while (gap * 2 <= count) gap *= 2;
  // The last pass has gap 1, a plain insertion sort, so the result is ordered whatever the wider
  // passes left.
  for (; gap >= 1; gap /= 2) {
    for (std::int32_t i = gap; i < count; ++i) {
      for (std::int32_t j = i; j >= gap && values[j - gap] > values[j]; j -= gap) {
        std::swap(values[j - gap], values[j]);
      }
    }
  }
  // Comparing with the last kept value finds all repeats only because equal values are now
  // neighbours.
  std::int32_t kept = 1;
  for (std::int32_t i = 1; i < count; ++i) {
    // A value that is not a number always differs from its predecessor.
    if (!(values[i] == values[kept - 1])) values[kept++] = values[i];
  }
  return kept;
}

// The order stands for one lag, not a range: 4 gives {4}, where NormalizeLagList gives {1, 2, 3,
// 4}.
void FillLagListFromOrder(nuv::ParsedStatement& statement, ModelSlot number_slot, ModelSlot list_slot,
                          LagListStorage& storage) {
  if (SlotPresent(statement, list_slot)) return;
  const double d = std::trunc(SlotNumber(statement, number_slot));
  // Only a number that was given is rejected below 1; an absent one goes on with whatever the slot
  // holds.
  if (SlotPresent(statement, number_slot) && d < 1) return;
  double* values = NewBlock(storage, 1);
  values[0] = d;
  SetList(MutableSlot(statement, list_slot), values, 1);
}

// The order is truncated, so 2.9 gives {1, 2}. Below 1 the slot stays untouched.
void NormalizeLagList(nuv::ParsedStatement& statement, ModelSlot number_slot, ModelSlot list_slot,
                      LagListStorage& storage) {
  nuv::OptionSlot& list = MutableSlot(statement, list_slot);
  if (list.present != 0) {
    // Sorts the statement's own array, so no storage block is needed.
    list.list.count = SortUniqueLags(static_cast<double*>(list.items), list.list.count);
    return;
  }
  const double d = std::trunc(SlotNumber(statement, number_slot));
  if (d < 1) return;
  const auto count = static_cast<std::int32_t>(d);
  double* values = NewBlock(storage, count);
  for (std::int32_t i = 0; i < count; ++i) values[i] = i + 1;
  SetList(list, values, count);
}

void MergeStatementLags(nuv::ParsedStatement* model, nuv::ParsedStatement* lag_statement,
                        LagListStorage& storage) {
  if (model == nullptr) return;
  nuv::OptionSlot& lags = MutableSlot(*model, ModelSlot::kNlag);
  // Only a LAGLIST statement carries AR lags; the other lag statements must
  // not replace the MODEL's own NLAG= lags with an empty list.
  if (lag_statement != nullptr && lags.present == 0 && IsLagListStatement(*lag_statement) &&
      SlotPresent(*lag_statement, kestrel_options::LaglistSlot::kLags)) {
    // Copies the slot with its pointer, so both statements share one array and the sort below
    // reorders the LAGLIST's values too.
    lags = Slot(*lag_statement, kestrel_options::LaglistSlot::kLags);
    lags.present = 1;
  }
  if (lags.present == 0) {
    const double d = std::trunc(SlotNumber(*model, ModelSlot::kNlagSingle));
    if (d <= 0) return;
    const auto count = static_cast<std::int32_t>(d);
    double* values = NewBlock(storage, count);
    for (std::int32_t i = 0; i < count; ++i) values[i] = i + 1;
    SetList(lags, values, count);
    // A list counted up from 1 is already sorted and unique.
    return;
  }
  lags.list.count = SortUniqueLags(static_cast<double*>(lags.items), lags.list.count);
}

void CollectUniqueLags(LagUnion& lag_union, const nuv::ParsedStatement& statement, ModelSlot list_slot) {
  const std::int32_t count = ListCount(statement, list_slot);
  const double* values = ListValues(statement, list_slot);
  for (std::int32_t i = 0; i < count; ++i) lag_union.Add(values[i]);
}

// Run this after MergeStatementLags, or lags given as NLAG=n or through a LAGLIST are not yet in
// the slot.
void CollectModelLags(LagUnion& ar_union, const nuv::ParsedStatement* model) {
  if (model == nullptr) return;
  CollectUniqueLags(ar_union, *model, ModelSlot::kNlag);
}

// The longest result is seven characters and a zero, which just fills the buffer: 7 gives "Voz 7",
// 1234 gives "Voz1234" and 123456 gives "V123456".
void FormatThreadName(std::int64_t number, char buffer[8]) {
  constexpr std::int64_t kLargestPrefixed = 999;
  constexpr std::int64_t kLargestNumbered = 999999;
  if (number > kLargestNumbered) {
    std::memcpy(buffer, "Journal", 8);
    return;
  }
  std::memcpy(buffer, "Voz ", 4);
  const std::string digits = std::to_string(number);
  if (number <= kLargestPrefixed) {
    // The extra byte copies the terminating zero.
    std::memcpy(buffer + 4, digits.c_str(), digits.size() + 1);
    return;
  }
  // The digits end at the seventh byte, over as much of the prefix as needed.
  std::memcpy(buffer + 7 - digits.size(), digits.data(), digits.size());
  buffer[7] = '\0';
}

// Fractions are cut off toward zero, and nothing is sorted or dropped, so entries match the slot's
// list by position.
std::vector<std::int32_t> ModelLagList(const nuv::ParsedStatement& model, kestrel_options::ModelSlot slot) {
  const std::int32_t count = ListCount(model, slot);
  const double* values = ListValues(model, slot);
  std::vector<std::int32_t> lags;
  for (std::int32_t i = 0; i < count && values != nullptr; ++i) {
    lags.push_back(static_cast<std::int32_t>(values[i]));
  }
  return lags;
}

}  // namespace kestrel
