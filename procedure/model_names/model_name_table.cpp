/*
 * Keeps one model's names in a case-blind chained hash table and hands out the run-wide numbers
 * that link equal names across models. FindOrAdd gives each new entry a fresh number; sharing is a
 * separate step, in which the caller looks up an earlier number, stores it in the entry and
 * records it.
 */
#include "procedure/model_names/model_name_table.h"

#include <cctype>

#include "design/name_hash.h"
#include "procedure/model_names/parameter_names.h"

namespace kestrel {

// Zero can mean "not found" because Fresh increments before returning, so its first number is 1.
std::int32_t RunNameNumbers::Lookup(const std::vector<Known>& list, std::string_view name) {
  for (const Known& known : list) {
    if (SameName(known.name, name)) return known.number;
  }
  return 0;
}

std::int32_t RunNameNumbers::ForResponse(std::string_view name) {
  const std::int32_t number = Lookup(responses_, name);
  return number != 0 ? number : Lookup(effects_, name);
}

std::int32_t RunNameNumbers::ForEffect(std::string_view name) {
  const std::int32_t number = Lookup(effects_, name);
  return number != 0 ? number : Lookup(responses_, name);
}

// The first number recorded for a name stays; later calls with that name change nothing.
void RunNameNumbers::RecordResponse(std::string_view name, std::int32_t number) {
  if (Lookup(responses_, name) == 0) responses_.push_back({std::string(name), number});
}

void RunNameNumbers::RecordEffect(std::string_view name, std::int32_t number) {
  if (Lookup(effects_, name) == 0) effects_.push_back({std::string(name), number});
}

int ModelNameTable::Bucket(std::string_view name) {
  // Hash the upper-cased text so that names differing in case meet.
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return NameHash(upper.data(), kBuckets, static_cast<int>(upper.size()));
}

ModelNameEntry* ModelNameTable::Find(std::string_view name) const {
  for (ModelNameEntry* entry = heads_[Bucket(name)]; entry != nullptr; entry = entry->next) {
    if (SameName(entry->text, name)) return entry;
  }
  return nullptr;
}

// For a name already present, kind is ignored and no number is used up.
ModelNameEntry* ModelNameTable::FindOrAdd(std::string_view name, int kind, RunNameNumbers& numbers) {
  if (ModelNameEntry* found = Find(name)) return found;
  auto entry = std::make_unique<ModelNameEntry>();
  entry->text = std::string(name);
  entry->kind = kind;
  entry->run_number = numbers.Fresh();
  const int bucket = Bucket(name);
  entry->next = heads_[bucket];
  // The chain takes the bare pointer before the move below empties entry. Growth of entries_ moves
  // only the owning pointers, so chain links and returned pointers stay valid while the table
  // lives.
  heads_[bucket] = entry.get();
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

}  // namespace kestrel
