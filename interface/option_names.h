#pragma once
// The option bits and slots of the statement records are named by the
// grammars: kestrel_grammargen writes interface/kestrel_options.h and
// interface/merlin_options.h (enums ModelBit, ModelSlot, OutputSlot, ..., and
// for the keywords that write a value into a slot ModelGarchType,
// ModelCovest, ...) into the build tree. Those enums mark themselves here, so
// that the statement accessors (procedure/settings/option_access.h) take a
// bit or slot name.
#include <type_traits>

namespace kestrel {

// The kinds of statement record, one per grammar rule that opens a record
// (model_statement -> kModel, ...). The generated kStatementKeywords tables
// map each opening keyword to its kind; kOther is a name no table holds.
enum class StatementKind : int {
  kOther,
  kProc,
  kModel,
  kHetero,
  kTest,
  kRestrict,
  kOutput,
  kNloptions,
  kLag,
  kLaglist
};

struct StatementKeyword {
  const char* keyword;
  StatementKind kind;
};

template <typename E>
inline constexpr bool kIsOptionBitName = false;
template <typename E>
inline constexpr bool kIsOptionSlotName = false;
template <typename E>
inline constexpr bool kIsOptionValueName = false;

template <typename E>
concept OptionBitName = std::is_enum_v<E> && kIsOptionBitName<E>;
template <typename E>
concept OptionSlotName = std::is_enum_v<E> && kIsOptionSlotName<E>;
// The values a keyword writes into a slot (TYPE=EGARCH, COVEST=HAC, ...).
template <typename E>
concept OptionValueName = std::is_enum_v<E> && kIsOptionValueName<E>;

// A default the grammar writes for an option (<slot NAME=n default=v>), in
// the generated k<Record>Defaults tables: the slot, the context of the code
// where it holds ("" for the plain default, else the name the grammar gives
// it, as in default(ENGINE)=v) and the value.
template <typename Slot>
struct GrammarDefault {
  Slot slot;
  const char* context;
  double value;
};

// The number of a named bit or slot.
template <typename E>
requires(OptionBitName<E> || OptionSlotName<E>) constexpr int OptionNumber(E name) {
  return static_cast<int>(name);
}

// The number a named value stands for in its slot.
template <OptionValueName E>
constexpr int OptionValue(E value) {
  return static_cast<int>(value);
}

}  // namespace kestrel
