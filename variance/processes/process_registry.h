#pragma once
// The variance processes by type: the one place a new process is entered
// (its header's include and its entry in kVarianceProcesses); its header
// describes it and its .cpp writes its recursion. A process's type is its
// place here: the table gives each description its VarianceModelType, so a
// new process needs no enumerator (the named ones are those code names).
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "variance/processes/egarch.h"
#include "variance/processes/garch.h"
#include "variance/processes/pgarch.h"
#include "variance/processes/qgarch.h"
#include "variance/processes/tgarch.h"
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

namespace process_registry_detail {
template <std::size_t N>
constexpr std::array<VarianceProcess, N> TypedByPlace(std::array<VarianceProcess, N> processes) {
  for (std::size_t i = 0; i < N; ++i) processes[i].type = static_cast<VarianceModelType>(i);
  return processes;
}
}  // namespace process_registry_detail

inline constexpr std::array kVarianceProcesses = process_registry_detail::TypedByPlace(
    std::array{kGarchProcess, kEgarchProcess, kQgarchProcess, kTgarchProcess, kPgarchProcess});

namespace process_registry_detail {
// The types code names stand where the table has their processes.
constexpr bool NamedTypesInPlace() {
  constexpr std::array<std::pair<VarianceModelType, std::string_view>, 5> kNamed{{
      {VarianceModelType::kGarch, "GARCH"},
      {VarianceModelType::kEgarch, "EGARCH"},
      {VarianceModelType::kQgarch, "QGARCH"},
      {VarianceModelType::kTgarch, "TGARCH"},
      {VarianceModelType::kPgarch, "PGARCH"},
  }};
  for (const auto& [type, name] : kNamed) {
    const std::size_t at = static_cast<std::size_t>(type);
    if (at >= kVarianceProcesses.size() || kVarianceProcesses[at].type_name != name) return false;
  }
  return true;
}
constexpr bool EveryRecursionNamed() {
  for (const VarianceProcess& process : kVarianceProcesses) {
    if (process.step == nullptr || process.step_derivative == nullptr) return false;
  }
  return true;
}
}  // namespace process_registry_detail
static_assert(process_registry_detail::NamedTypesInPlace(),
              "the named VarianceModelType values must keep their processes' places in kVarianceProcesses");
static_assert(process_registry_detail::EveryRecursionNamed(),
              "every variance process names its step and the step's derivative");

// The description of a type: an index into the table, so that reading it
// costs what a switch would.
constexpr const VarianceProcess& ProcessOf(VarianceModelType type) {
  return kVarianceProcesses[static_cast<std::size_t>(type)];
}

// The process whose parameters live in this feasible set: plain GARCH for
// the families of its kinds (and for HETERO's unconstrained set, which has
// none of the other processes' blocks); the process FamilyOfProcess made
// the family of.
constexpr const VarianceProcess& ProcessOfFamily(VarianceFamily family) {
  const std::int32_t index = static_cast<std::int32_t>(family) -
                             static_cast<std::int32_t>(VarianceFamily::kFirstProcess);
  if (index < 0 || static_cast<std::size_t>(index) >= kVarianceProcesses.size()) {
    return ProcessOf(VarianceModelType::kGarch);
  }
  return kVarianceProcesses[static_cast<std::size_t>(index)];
}

// The process whose parameter names take this type code base, or nullptr.
constexpr const VarianceProcess* ProcessWithNameBase(int base) {
  for (const VarianceProcess& process : kVarianceProcesses) {
    if (process.name_code_base == base) return &process;
  }
  return nullptr;
}

}  // namespace kestrel::variance
