#pragma once
// Building the constructed-effect table of a design from the step's EFFECT
// statements, the routines that grow the design's variable records for it,
// and the naming of effects that use constructed effects. Neither grammar
// of this module declares an EFFECT statement: these routines are reached
// only through their own tests, with statement records made by hand in the
// form the host's parser hands over.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "design/constructed_effect.h"
#include "design/design_description.h"
#include "design/effect_node.h"
#include "interface/statements.h"
#include "module/host/findings.h"

namespace kestrel {

// The statement name an EFFECT statement's name text begins with.
inline constexpr char kEffectStatementPrefix[] = "EFFECT ";

// Member code the effects library gives a name that stands for the k-th
// EFFECT statement of the step (k from 0): kConstructedCodeBase - k.
inline constexpr std::int32_t kConstructedCodeBase = kFirstSpecialCode;
inline constexpr bool IsConstructedCode(std::int32_t code) { return code <= kConstructedCodeBase; }
inline constexpr std::int32_t ConstructedStatementOf(std::int32_t code) {
  return kConstructedCodeBase - code;
}

// Option slots of an EFFECT statement.
namespace effect_slot {
inline constexpr int kName = 1;        // counted text
inline constexpr int kKind = 2;        // constructed_kind
inline constexpr int kMembers = 3;     // variable numbers
inline constexpr int kWeights = 4;     // multi-member weight variables
inline constexpr int kDegree = 5;      // spline degree
inline constexpr int kLowerBound = 6;  // spline knot bounds
inline constexpr int kUpperBound = 7;
inline constexpr int kKnotCount = 8;     // knot methods 1 and 5
inline constexpr int kKnotList = 9;      // numbers: knot methods 3, 4 and 6
inline constexpr int kBasisType = 10;    // spline_basis
inline constexpr int kLowestLevel = 11;  // multiscale knots
inline constexpr int kHighestLevel = 12;
inline constexpr int kKnotMethod = 13;  // knot_method
inline constexpr int kSeparator = 14;   // text: level-label separator
inline constexpr int kPolynomialDegree = 15;
inline constexpr int kStandardisationMethod = 16;
inline constexpr int kStandardisedPrefix = 17;  // text
inline constexpr int kPowerSymbol = 18;         // text
inline constexpr int kFactorSeparator = 19;     // text
inline constexpr int kStandardisationType = 20;
inline constexpr int kHighestPower = 21;
inline constexpr int kLookupCount = 22;
inline constexpr int kGrouping = 23;       // variable numbers
inline constexpr int kKey = 24;            // variable numbers, first used
inline constexpr int kLookupNumeric = 25;  // variable numbers, first used
inline constexpr int kCount = 26;
}  // namespace effect_slot

// Option bits of an EFFECT statement.
namespace effect_bit {
inline constexpr int kNatural = 1;       // splines
inline constexpr int kLookupSwitch = 1;  // level lookups
inline constexpr int kSeparate = 2;
inline constexpr int kSplit = 3;
inline constexpr int kSeparatorGiven = 4;
inline constexpr int kEndWithoutConstant = 5;
inline constexpr int kEndKnotTermsOnly = 6;
inline constexpr int kOptionZero = 7;
inline constexpr int kEmptyAllowed = 8;
inline constexpr int kNormalise = 9;
inline constexpr int kAllTermsInOneRecord = 20;
inline constexpr int kStandardise = 21;
inline constexpr int kNoStandardisedPrefix = 22;
inline constexpr int kNoRepeatedFactors = 23;
inline constexpr int kRepeatedFactors = 24;
inline constexpr int kTermNamePrefix = 25;
inline constexpr int kNoFactorSeparator = 26;
}  // namespace effect_bit

// Turns the EFFECT statements of the statement list into the design's
// constructed-effect table and name map, and sets the design's
// constructed-resolved byte. Returns 0, or 1 after a finding of group 174
// (the design's status raised to at least 1012, or 3000 for an EFFECT
// statement without variables); the records made so far stay. Warnings and
// refusals go to `findings` in the order they were met.
[[nodiscard]] int BuildConstructedEffects(DesignDescription* design, nuv::Handle data_set,
                                          const nuv::ParsedStatement* statements, Findings& findings);

// Whether the statement list has an EFFECT statement. A step without one
// builds an empty table for every design; its caller, which asks once,
// marks each new design resolved instead of walking the list for every
// model (a step of N models would walk N lists of N statements).
bool HasEffectStatement(const nuv::ParsedStatement* statements);

// Reads and checks the spline options of an EFFECT statement into
// `spline`, its warnings added to `findings`. Returns 0, or 1 after a
// finding that refuses the statement (status at least 1012).
[[nodiscard]] int DecodeConstructedEffectOptions(DesignDescription* design, SplineOptions* spline,
                                                 int member_count, const nuv::ParsedStatement& statement,
                                                 std::string_view name, Findings& findings);

// Names an effect with constructed members from its members' names:
// continuous, constructed, crossed, then "(nested)"; joined by "*" and cut
// to the design's effect-name limit.
void JoinEffectMemberNames(DesignDescription* design, DesignEffect* effect);

// Index of the CLASS record of data-set variable `number`, or -1.
int FindClassVariable(const DesignDescription& design, std::int32_t number);
// True when any of the variables is a CLASS variable of the design.
bool AnyClassVariable(const DesignDescription& design, std::span<const std::int32_t> numbers);

// Appends a CLASS record for a variable that has none (with the design's
// defaults, its formatted width and offset). Returns the record's index, or
// -1 when the data set cannot describe the variable.
int AddClassVariable(nuv::Handle data_set, DesignDescription* design, std::int32_t number);

// The continuous-record index of each variable (entries of 0 or less are
// skipped), appending records for those that have none. A variable that is
// not numeric gets no record: its entry stays positive and its index -1.
// Returns 1 when such a variable was met, else 0.
int AddContinuousMembers(nuv::Handle data_set, DesignDescription* design, std::span<std::int32_t> numbers,
                         std::vector<std::int32_t>* indexes);

// ---- effects with constructed members (ResolveModelEffects) ----

// How many effect records the parsed effect becomes: the product, over its
// crossed members that name EFFECT statements, of the number of records
// each name stands for (1 when it has none); -1 when a member names an
// EFFECT statement the design has no entry for.
int ReplicationCount(const DesignDescription& design, const EffectNode& node);

// `run` holds one effect record filled from its parsed effect and room for
// `count` records. Takes the constructed members out of the crossed list,
// makes the count - 1 copies that follow (each with its own constructed
// indexes, the last member varying fastest, and the copy flag), and names
// every record by JoinEffectMemberNames; with more than one record they
// all show the parsed name. False when the pool has no memory.
bool ExpandConstructedMembers(DesignDescription* design, nuv::HostPool* pool, DesignEffect* run, int count);

// The variable list of an effect with constructed members: the CLASS
// variables of its constructed members, each once, then its own CLASS
// members. False when the pool has no memory.
bool BuildConstructedVariableList(DesignDescription* design, nuv::HostPool* pool, DesignEffect* effect);

// ---- the levelization's preparation of constructed effects ----

// Before a design is levelized: every multi-member effect's CLASS members
// must agree on counting missing values as a level (message 174/85 for
// each effect whose members do not); a member that counts them loses its
// multi-member exclusion mark, and the summaries are cleared. Returns 0, or
// nuv::completion::kRejectedStatement, the code the step ends with, after
// the findings.
[[nodiscard]] int PrepareConstructedEffects(DesignDescription* design, Findings& findings);

// Gives back what BuildConstructedEffects made for the design (the table
// is shared by the design's BY-group copies: release the statement's
// design once, after its copies are gone).
void ReleaseConstructedEffects(DesignDescription* design);

}  // namespace kestrel
