#pragma once
// RESTRICT and TEST statements of one KESTREL model as the grammar actions
// build them: items with labels, left and right term lists, relations and
// test types, and a 101-bucket table of every name and number they
// mention. Nothing is evaluated here; the restriction and test code of the
// estimation matches the names with the model's parameters.
#include <cstdint>
#include <string_view>

#include "interface/host_object.h"
#include "interface/parser_slots.h"
#include "interface/statements.h"

namespace kestrel {

// The grammar action kinds of the RESTRICT and TEST statement items:
// below the first, an action is the statement's own.
inline constexpr int kFirstRestrictionKind = 41;

inline constexpr int kParameterBuckets = 101;
inline constexpr int kRestrictionNameScratch = 256;

// A text with its capacity and length (a NUL follows the characters).
struct RestrictionText {
  std::uint16_t capacity;
  std::uint16_t length;
  char* text;
};

namespace parameter_status {
enum [[nodiscard]] EntryStatus : std::int32_t{
    kNumber = 0,
    kUnmatchedName = 1,
    kMatched = 3,
};
}  // namespace parameter_status

struct ParameterEntry {
  ParameterEntry* next;
  std::uint16_t capacity;
  std::uint16_t length;
  char* text;             // as written, not upper-cased
  double* value_pointer;  // numbers: their value
  double value;           // the missing value when made
  std::int32_t parameter_index;
  std::int32_t status;
};

struct RestrictionTerm {
  RestrictionTerm* next;
  ParameterEntry* first;
  ParameterEntry* second;  // null for a one-factor term
  std::int32_t sign;       // 0 plus, 1 minus
  std::int32_t reserved;
};

namespace relation {
inline constexpr std::int32_t kEqual = 0;
inline constexpr std::int32_t kLessEqual = 1;
inline constexpr std::int32_t kGreaterEqual = 2;
inline constexpr std::int32_t kLess = 3;
inline constexpr std::int32_t kGreater = 4;
}  // namespace relation

// Test types: bit x of the 8-bit set, the first bit the most significant.
namespace test_type {
inline constexpr int kWald = 0;
inline constexpr int kLikelihoodRatio = 1;
inline constexpr int kLagrange = 2;
inline constexpr int kF = 3;
inline constexpr int kWaldSecond = 4;
}  // namespace test_type
inline constexpr bool HasTestType(std::uint8_t types, int bit) { return (types & (0x80 >> bit)) != 0; }

// Results the test code writes into a TEST item.
struct RestrictionResults {
  double f_value, f_p_value;
  std::int32_t numerator_df, denominator_df;
  double numerator_mean_square, denominator_mean_square;
  double wald, wald_p_value;
  double lr, lr_p_value;
  double lm, lm_p_value;
  double* lm_vector;
  double* lm_matrix;
  std::int32_t equation_count;
  std::uint8_t error, restricted_fit_failed, flags, reserved;
};

struct RestrictionItem {
  RestrictionResults results;
  RestrictionText statement_label;
  RestrictionText quoted_label;
  RestrictionText statement_text;
  RestrictionItem* next_equation;  // TEST: the next equation of the hypothesis
  RestrictionTerm* right;
  RestrictionTerm* left;
  RestrictionText test_label;
  std::int32_t relation;
  std::uint8_t test_types;
  std::uint8_t reserved[3];
  std::int32_t source_line;  // the program line of the item's statement (0 unknown)
};

// A grammar action routine, as the host's parser calls it.
using GrammarActionRoutine = nuv::GrammarActionHook;

struct RestrictionSet;
// The step's restriction sets, one per MODEL statement in order, chained as
// the parse hooks add them.
struct RestrictionSetNode {
  RestrictionSet* set;
  RestrictionSetNode* next;
};
static_assert(sizeof(RestrictionSetNode) == 16);

struct RestrictionSet {
  nuv::HostPool* allocator;
  char name_scratch[kRestrictionNameScratch];
  RestrictionTerm* current_terms;
  std::int32_t action_base;
  // RESTRICT items, then TEST items (the first equation of each hypothesis)
  RestrictionItem* restrict_items;
  std::int32_t restrict_count;
  std::int32_t restrict_capacity;
  RestrictionItem* test_items;
  std::int32_t test_count;
  std::int32_t test_capacity;
  ParameterEntry* buckets[kParameterBuckets];
  std::int32_t entry_count;
  GrammarActionRoutine fallback;
  // Kept by the restriction and test code of the estimation.
  std::int32_t equality_count;
  std::int32_t inequality_count;
  std::int32_t matched_count;
  std::int32_t error_mark;
  void* equality_rows;
  void* inequality_rows;
  // The parse's cursor: which item the next action goes to.
  std::int32_t current_restrict;  // index, -1 none
  std::int32_t current_test;      // index, -1 none
  RestrictionItem* current_equation;
};

// A zero-filled set from the allocator; it becomes the ProcedureContext's
// current set. Null without an allocator or memory.
RestrictionSet* NewRestrictionSet(nuv::HostPool* allocator, GrammarActionRoutine fallback);
// The action routine for kinds 41 to 47; other kinds go to the fallback.
int HandleRestrictionAction(void* parser_state, nuv::TokenNode* node, nuv::GrammarAction* action);
ParameterEntry* FindOrAddParameterEntry(nuv::TokenNode* node, RestrictionSet* set);
// The entry of a name (any case) or number text, or null.
ParameterEntry* FindParameterEntry(RestrictionSet* set, std::string_view text);

}  // namespace kestrel
