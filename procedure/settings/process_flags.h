#pragma once
// Where the decode keeps each variance process other than plain GARCH: the
// TYPE= keyword that names it and its byte in ModelFlags (the run state's
// layout keeps one byte per process, and a step's flags hold every process
// its MODEL statements ask for). Plain GARCH has no entry: its TYPE= kinds
// set the constraint flags instead. A new process adds its line here; what
// it is (its parameters, constraints, covariance) its description says.
#include <array>
#include <cstdint>

#include "interface/kestrel_options.h"
#include "procedure/run_state/model_settings.h"
#include "variance/processes/process_registry.h"

namespace kestrel {

struct ProcessFlag {
  variance::VarianceModelType type;
  kestrel_options::ModelGarchType keyword;
  std::uint8_t ModelFlags::*flag;
  // A second byte the keyword sets (EGARCH's start value read as a level),
  // or nullptr.
  std::uint8_t ModelFlags::*also = nullptr;
};

// In the order the decode has always read the flags: the first one set
// names the model's process.
inline constexpr std::array kProcessFlags{
    ProcessFlag{variance::VarianceModelType::kEgarch, kestrel_options::ModelGarchType::kEgarch,
                &ModelFlags::egarch, &ModelFlags::egarch_level},
    ProcessFlag{variance::VarianceModelType::kQgarch, kestrel_options::ModelGarchType::kQgarch,
                &ModelFlags::qgarch},
    ProcessFlag{variance::VarianceModelType::kTgarch, kestrel_options::ModelGarchType::kTgarch,
                &ModelFlags::tgarch},
    ProcessFlag{variance::VarianceModelType::kPgarch, kestrel_options::ModelGarchType::kPgarch,
                &ModelFlags::pgarch},
};

namespace process_flags_detail {
// Every process but plain GARCH has exactly one entry, plain GARCH none: a
// process entered in the registry without its keyword does not compile.
constexpr bool EveryProcessHasItsKeyword() {
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    int entries = 0;
    for (const ProcessFlag& entry : kProcessFlags) entries += entry.type == process.type ? 1 : 0;
    if (entries != (process.takes_garch_kinds ? 0 : 1)) return false;
  }
  return true;
}
}  // namespace process_flags_detail
static_assert(process_flags_detail::EveryProcessHasItsKeyword(),
              "each variance process but plain GARCH needs its line in kProcessFlags");

// The process a model's flags name: plain GARCH when none is set.
constexpr variance::VarianceModelType ProcessOfFlags(const ModelFlags& flags) {
  for (const ProcessFlag& entry : kProcessFlags) {
    if (flags.*(entry.flag) != 0) return entry.type;
  }
  return variance::VarianceModelType::kGarch;
}

// The entry of the process TYPE= names, or nullptr for plain GARCH's kinds.
constexpr const ProcessFlag* ProcessFlagOfKeyword(kestrel_options::ModelGarchType keyword) {
  for (const ProcessFlag& entry : kProcessFlags) {
    if (entry.keyword == keyword) return &entry;
  }
  return nullptr;
}

// The process TYPE= names: plain GARCH for its kinds.
constexpr variance::VarianceModelType ProcessOfKeyword(kestrel_options::ModelGarchType keyword) {
  const ProcessFlag* entry = ProcessFlagOfKeyword(keyword);
  return entry == nullptr ? variance::VarianceModelType::kGarch : entry->type;
}

}  // namespace kestrel
