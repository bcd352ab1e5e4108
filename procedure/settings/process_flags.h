#pragma once
// Where the decode keeps each variance process other than plain GARCH: the
// TYPE= value that names it and its byte in ModelFlags (the run state's
// layout keeps one byte per process, and a step's flags hold every process
// its MODEL statements ask for). Plain GARCH has no entry: its TYPE= kinds
// set the constraint flags instead. The table is made from the processes'
// descriptions (their `selection`, variance/processes/): a new process gives
// its keyword and its byte there, and the checks below tie them to the
// grammar's values and to ModelFlags.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interface/kestrel_options.h"
#include "procedure/run_state/model_settings.h"
#include "variance/processes/process_registry.h"

namespace kestrel {

struct ProcessFlag {
  variance::VarianceModelType type;
  kestrel_options::ModelGarchType keyword;
  ModelFlag flag;
  // A second byte the keyword sets (EGARCH's start value read as a level),
  // or nullptr.
  ModelFlag also = nullptr;
};

namespace process_flags_detail {

// The bytes of ModelFlags a process may hold: the four the layout names
// for its processes, EGARCH's level byte, and the bytes it leaves unset and
// unread, free for a process to come.
struct FlagByte {
  std::size_t offset;
  ModelFlag flag;
};
inline constexpr std::array kProcessBytes{
    FlagByte{offsetof(ModelFlags, egarch), &ModelFlags::egarch},
    FlagByte{offsetof(ModelFlags, qgarch), &ModelFlags::qgarch},
    FlagByte{offsetof(ModelFlags, tgarch), &ModelFlags::tgarch},
    FlagByte{offsetof(ModelFlags, pgarch), &ModelFlags::pgarch},
    FlagByte{offsetof(ModelFlags, egarch_level), &ModelFlags::egarch_level},
    FlagByte{offsetof(ModelFlags, reserved_57), &ModelFlags::reserved_57},
    FlagByte{offsetof(ModelFlags, reserved_58), &ModelFlags::reserved_58},
    FlagByte{offsetof(ModelFlags, reserved_60), &ModelFlags::reserved_60},
    FlagByte{offsetof(ModelFlags, reserved_61), &ModelFlags::reserved_61},
    FlagByte{offsetof(ModelFlags, reserved_62), &ModelFlags::reserved_62},
    FlagByte{offsetof(ModelFlags, reserved_63), &ModelFlags::reserved_63},
    FlagByte{offsetof(ModelFlags, reserved_87), &ModelFlags::reserved_87},
};

// The member at a description's byte; nullptr for kNoFlagByte or a byte
// that is no process's.
constexpr ModelFlag FlagAt(int byte) {
  for (const FlagByte& entry : kProcessBytes) {
    if (byte >= 0 && entry.offset == static_cast<std::size_t>(byte)) return entry.flag;
  }
  return nullptr;
}

constexpr std::size_t SelectableCount() {
  std::size_t count = 0;
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    count += process.selection.Selectable() ? 1 : 0;
  }
  return count;
}

// In registry order, which is the order the decode has always read the
// flags in (EGARCH, QGARCH, TGARCH, PGARCH): the first one set names the
// model's process.
constexpr std::array<ProcessFlag, SelectableCount()> ProcessFlagsOfRegistry() {
  std::array<ProcessFlag, SelectableCount()> entries{};
  std::size_t next = 0;
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    const variance::ProcessSelection& selection = process.selection;
    if (!selection.Selectable()) continue;
    entries[next++] = ProcessFlag{process.type,
                                  static_cast<kestrel_options::ModelGarchType>(selection.type_value),
                                  FlagAt(selection.flag_byte), FlagAt(selection.also_byte)};
  }
  return entries;
}

}  // namespace process_flags_detail

inline constexpr std::array kProcessFlags = process_flags_detail::ProcessFlagsOfRegistry();

namespace process_flags_detail {

// Plain GARCH's kinds keep their TYPE= values; a process takes another.
constexpr bool IsGarchKind(int value) {
  using kestrel_options::ModelGarchType;
  for (const ModelGarchType kind :
       {ModelGarchType::kNoconstraint, ModelGarchType::kNonnegative, ModelGarchType::kStationary,
        ModelGarchType::kIntegrated, ModelGarchType::kNelsoncao}) {
    if (static_cast<int>(kind) == value) return true;
  }
  return false;
}

// A process that takes the TYPE= kinds is asked for by them; every other one
// by its own value, with its spellings and a byte of its own.
constexpr bool EveryProcessSelectable() {
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    const variance::ProcessSelection& selection = process.selection;
    if (selection.Selectable() == process.takes_garch_kinds) return false;
    if (!selection.Selectable()) continue;
    if (IsGarchKind(selection.type_value) || selection.spellings[0].empty()) return false;
    if (FlagAt(selection.flag_byte) == nullptr) return false;
    if (selection.also_byte != variance::kNoFlagByte && FlagAt(selection.also_byte) == nullptr) return false;
  }
  return true;
}

// Compares in place: GCC 12 refuses, in a constant expression, a copy of a
// spelling the description left empty.
constexpr bool SameWord(const std::string_view& x, const std::string_view& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (x[k] != y[k]) return false;
  }
  return true;
}

constexpr bool SharesSpelling(const variance::ProcessSelection& a, const variance::ProcessSelection& b) {
  for (std::size_t i = 0; i < a.spellings.size(); ++i) {
    for (std::size_t j = 0; j < b.spellings.size(); ++j) {
      if (!a.spellings[i].empty() && SameWord(a.spellings[i], b.spellings[j])) return true;
    }
  }
  return false;
}

constexpr bool SharesByte(const variance::ProcessSelection& a, const variance::ProcessSelection& b) {
  for (const int x : {a.flag_byte, a.also_byte}) {
    for (const int y : {b.flag_byte, b.also_byte}) {
      if (x != variance::kNoFlagByte && x == y) return true;
    }
  }
  return false;
}

constexpr bool NoTwoProcessesShareAKeywordOrByte() {
  const auto& processes = variance::kVarianceProcesses;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const variance::ProcessSelection& a = processes[i].selection;
    if (a.Selectable() && a.flag_byte == a.also_byte) return false;
    for (std::size_t j = i + 1; j < processes.size(); ++j) {
      const variance::ProcessSelection& b = processes[j].selection;
      if (!a.Selectable() || !b.Selectable()) continue;
      if (a.type_value == b.type_value || SharesSpelling(a, b) || SharesByte(a, b)) return false;
    }
  }
  return true;
}

}  // namespace process_flags_detail
static_assert(process_flags_detail::EveryProcessSelectable(),
              "each variance process but plain GARCH needs a TYPE= value of its own, its spellings and a "
              "process byte of ModelFlags in its description's selection");
static_assert(process_flags_detail::NoTwoProcessesShareAKeywordOrByte(),
              "two variance processes share a TYPE= value, a spelling or a byte of ModelFlags");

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

// Sets the bytes of the process an entry names, or clears them.
inline void SetProcessBytes(const ProcessFlag& entry, ModelFlags& flags, std::uint8_t value) {
  flags.*(entry.flag) = value;
  if (entry.also != nullptr) flags.*(entry.also) = value;
}

}  // namespace kestrel
