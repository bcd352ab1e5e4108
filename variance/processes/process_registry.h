#pragma once
// The variance processes by type: the one place a new process is entered
// (its header's include and one line in kVarianceProcesses, in the order of
// its VarianceModelType); its header describes it and its .cpp writes its
// recursion.
#include <array>
#include <cstddef>

#include "variance/processes/egarch.h"
#include "variance/processes/garch.h"
#include "variance/processes/pgarch.h"
#include "variance/processes/qgarch.h"
#include "variance/processes/tgarch.h"
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

inline constexpr std::array kVarianceProcesses{kGarchProcess, kEgarchProcess, kQgarchProcess, kTgarchProcess,
                                               kPgarchProcess};

namespace process_registry_detail {
constexpr bool IndexedByType() {
  for (std::size_t i = 0; i < kVarianceProcesses.size(); ++i) {
    if (static_cast<std::size_t>(kVarianceProcesses[i].type) != i) return false;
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
static_assert(process_registry_detail::IndexedByType(),
              "kVarianceProcesses must be in VarianceModelType order");
static_assert(process_registry_detail::EveryRecursionNamed(),
              "every variance process names its step and the step's derivative");

// The description of a type: an index into the table, so that reading it
// costs what a switch would.
constexpr const VarianceProcess& ProcessOf(VarianceModelType type) {
  return kVarianceProcesses[static_cast<std::size_t>(type)];
}

// The process whose parameters live in this feasible set: plain GARCH for
// the families of its kinds (and for HETERO's unconstrained set, which has
// none of the other processes' blocks).
constexpr const VarianceProcess& ProcessOfFamily(VarianceFamily family) {
  for (const VarianceProcess& process : kVarianceProcesses) {
    if (!process.takes_garch_kinds && process.constraint_family == family) return process;
  }
  return ProcessOf(VarianceModelType::kGarch);
}

// The process whose parameter names take this type code base, or nullptr.
constexpr const VarianceProcess* ProcessWithNameBase(int base) {
  for (const VarianceProcess& process : kVarianceProcesses) {
    if (process.name_code_base == base) return &process;
  }
  return nullptr;
}

}  // namespace kestrel::variance
