#pragma once
// Constructed effects: named model terms that expand variables into design
// columns by a rule of their own (multi-member CLASS effects, collections,
// splines, polynomials, level lookups). Neither grammar of this module
// declares the statement that makes them, so only their routines are
// reached, by their own tests; the records are what a design would carry.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interface/host_object.h"
#include "interface/missing_values.h"
#include "module/host/findings.h"

namespace kestrel {

struct DesignContext;
struct DesignDescription;
struct DesignVariable;

namespace constructed_kind {
inline constexpr std::int32_t kMultiMember = 1;
inline constexpr std::int32_t kCollection = 2;
inline constexpr std::int32_t kSpline = 3;
inline constexpr std::int32_t kPolynomial = 4;
inline constexpr std::int32_t kLevelLookup = 5;
}  // namespace constructed_kind

// End settings of a spline's basis: what precedes the knot terms.
namespace spline_end {
inline constexpr std::int32_t kKnotTermsOnly = 0;
inline constexpr std::int32_t kWithPowers = 1;    // x .. x^d (natural: x)
inline constexpr std::int32_t kWithConstant = 2;  // 1, then the powers
}  // namespace spline_end

// Basis types of a spline.
namespace spline_basis {
inline constexpr std::int32_t kBSpline = 1;
inline constexpr std::int32_t kTruncatedPower = 2;
inline constexpr std::int32_t kByKind = 3;  // 2 for a natural spline, else 1
}  // namespace spline_basis

struct SplineOptions {
  std::uint8_t natural{};
  std::uint8_t split{};
  std::uint8_t separate{};
  std::uint8_t option_zero{};  // boundary knots are copies of the end points
  std::int32_t knot_method{};
  std::int32_t basis_type{};  // spline_basis
  std::int32_t end_setting{};
  std::int32_t degree{};
  std::int32_t knot_count{};
  double lower_bound = nuv::kOrdinaryMissing;
  double upper_bound = nuv::kOrdinaryMissing;
  std::int32_t lowest_level{};  // multiscale knots: the range of levels
  std::int32_t highest_level{};
  std::int32_t level{};  // a separate multiscale record: its level
  // The knot list of methods 3 (values), 4 (fractions of the range) and 6
  // (the whole knot vector).
  std::vector<double> knot_list;
  // Knots per numeric member, placed by the design scan: the truncated-power
  // forms keep knot_count per member; the B-spline form keeps each member's
  // whole knot vector, its length in variable_knot_counts.
  std::vector<double> knots;
  std::vector<std::int32_t> variable_knot_counts;
  std::int32_t variable_basis_size{};  // B-spline form: columns per member
  // Work vectors of the B-spline evaluation (degree + 1, degree, degree),
  // made with the knots so that no row allocates.
  std::vector<double> bspline_values;
  std::vector<double> bspline_right;
  std::vector<double> bspline_left;
};

namespace knot_method {
inline constexpr std::int32_t kEquallySpaced = 1;
inline constexpr std::int32_t kMultiscale = 2;
inline constexpr std::int32_t kList = 3;
inline constexpr std::int32_t kRangeFractions = 4;
inline constexpr std::int32_t kPercentiles = 5;
inline constexpr std::int32_t kFullKnotVector = 6;
}  // namespace knot_method

// Standardisation types of a polynomial: where centre and scale come from.
namespace standardisation_type {
inline constexpr std::int32_t kFrequencyWeighted = 1;  // the design's first summary
inline constexpr std::int32_t kWeighted = 2;           // the design's second summary
inline constexpr std::int32_t kRange = 3;              // midpoint and half-range
}  // namespace standardisation_type

// A polynomial's terms: each term a non-decreasing list of member
// positions, one per factor, in the order of degree and then lexicographic.
struct PolynomialRecord {
  // Continuous-record indexes of the statement's members: the positions in
  // `terms` refer to these (a single-term record's numeric members are its
  // factors instead). Empty: the record's numeric members.
  std::vector<std::int32_t> members;
  std::int32_t variable_count{};
  std::int32_t degree{};
  std::int32_t highest_single_power{};
  std::uint8_t repeated_factors{};  // x*x instead of x^2
  std::int32_t standardisation{};   // 0 raw, 1 centred, 2 scaled, 3 both
  std::int32_t standardisation_source = standardisation_type::kRange;
  std::vector<std::vector<std::int32_t>> terms;
  std::vector<double> centres;
  std::vector<double> scales;
  std::string standardised_prefix;  // "s_" by default when standardising
  std::string power_symbol = "^";
  std::string factor_separator = "*";
  std::uint8_t all_terms_in_one_record{};
  std::uint8_t name_prefix{};  // term records named "<statement>_<term>"
};

// The grouping-level combinations of a level lookup seen in the data: keys
// of one int per grouping variable, sorted ascending with the first
// grouping variable most significant; a key's position is its combination
// number.
struct LookupCombinations {
  std::vector<std::int32_t> keys;  // count x grouping count
  std::int32_t count{};
};

// Which combination tree an observation of a lookup with a numeric
// variable belongs to.
namespace lookup_tree {
inline constexpr int kNonZero = 0;  // the numeric value is not 0 (or no numeric variable)
inline constexpr int kZero = 1;     // the numeric value is 0
inline constexpr int kCount = 2;
}  // namespace lookup_tree

// Member levels a lookup can give besides a level index.
namespace lookup_result {
inline constexpr std::int32_t kNone = -1;         // nothing found: the row cannot use the effect
inline constexpr std::int32_t kBelowLookup = -2;  // a key level below the lookup count: no columns
inline constexpr std::int32_t kNotFound = -3;     // not looked up yet for the row
}  // namespace lookup_result

// A level lookup: the CLASS member's level is looked up by the levels of
// the grouping variables and the key variable.
struct LevelLookupRecord {
  std::int32_t lookup_count = 1;
  std::vector<std::int32_t> grouping;  // CLASS-record indexes
  std::int32_t key = -1;               // CLASS-record index
  std::int32_t member = -1;            // CLASS-record index of the effect's member
  std::int32_t numeric = -1;           // continuous-record index, or -1
  std::uint8_t lookup_switch{};
  // Set by the design scan. A lookup with one grouping variable and no
  // numeric variable has no combination trees: its combination number is
  // the grouping variable's level index.
  std::uint8_t has_trees{};
  std::array<LookupCombinations, lookup_tree::kCount> trees;
  std::int32_t key_levels{};
  // Cells per combination: one per key level from the lookup count on
  // (key levels below it are never looked up).
  std::int32_t cell_width{};
  // Per tree, combinations x cell_width: 0 unset, else the member's level
  // index plus 1.
  std::array<std::vector<std::int32_t>, lookup_tree::kCount> cells;
  // The current observation's grouping levels (grouping count ints), kept
  // here so that a row's lookup allocates nothing.
  std::vector<std::int32_t> key_work;
};

struct ConstructedEffect {
  std::string name;
  // The EFFECT statement's name, shared by every record it made.
  std::string shown_name;
  std::int32_t kind{};
  std::vector<std::int32_t> numeric_members;  // continuous-record indexes
  std::vector<std::int32_t> class_members;    // CLASS-record indexes
  std::int32_t basis_size{};
  std::vector<double> basis;  // the current observation's values
  double member_value_sum{};
  // Labels of the basis values (filled by ConstructedEffectLabels).
  std::vector<std::string> labels;
  std::int32_t label_width{};
  std::int32_t term_count{};
  std::int32_t variable_count{};      // splines and polynomials: numeric members
  std::vector<double> member_values;  // multi-member: one per member
  // How many records the statement's name stands for.
  std::int32_t name_record_count{};
  // Spline records: the record's own table index, or for a later column of
  // a split spline the record whose basis it shows. Polynomial terms: the
  // statement's first record.
  std::int32_t index{};
  std::int32_t records_made{};  // on a statement's first record
  std::uint8_t part_flag{};
  std::uint8_t later_column{};
  // Set when a later column computed this record's basis for the current
  // row; the row's builder clears it before the row's first column.
  std::uint8_t computed{};
  std::uint8_t first_record{};
  std::uint8_t separator_option{};
  std::uint8_t empty_allowed{};  // multi-member: an observation without any level passes
  std::uint8_t normalise{};      // multi-member: the basis sums to 1
  char separator = ' ';
  // Multi-member: the merged level texts and, per member and level, the
  // position of the level's text among them.
  std::vector<std::string> merged_levels;
  std::vector<std::vector<std::int32_t>> level_positions;
  SplineOptions spline{};
  PolynomialRecord polynomial{};
  LevelLookupRecord lookup{};
  // Level lookup: the member level found for the current observation
  // (lookup_result::kNone when none, kNotFound when not looked up yet).
  std::int32_t lookup_level = lookup_result::kNotFound;
};

// The name of a design variable record's variable (empty without one).
std::string DesignVariableName(const DesignVariable& record);

// The terms of a polynomial of `members` variables up to `degree`, no
// member's power above `highest_power`, ordered by degree and then by their
// non-decreasing member-position lists.
std::vector<std::vector<std::int32_t>> PolynomialTerms(int members, int degree, int highest_power);

// A term written with the member names: runs of one member as name^c (or
// name*name with repeated factors), runs joined by the factor separator.
std::string FormatMonomialName(const PolynomialRecord& polynomial, std::span<const std::string> member_names,
                               std::span<const std::int32_t> term);

// Drops every later repeat of a code, and every -1; returns the new count.
int RemoveDuplicateCodes(std::int32_t* codes, int count);

// Usability of effect `effect`'s constructed members for the current
// observation: 1 when they can be used; 0 otherwise, with flags |= 0x22.
// A multi-member effect without any level whose record allows that sets
// 0x40 and marks the effect's level byte.
int ConstructedMembersUsable(std::uint32_t* flags, DesignContext* context, DesignDescription* design,
                             int effect);

// The weighted sums of the design scan that standardise polynomial
// variables: per listed continuous variable the sums of w d and w d^2, d
// the value less the variable's midpoint, over the usable observations.
struct DesignSummary {
  std::vector<std::int32_t> variables;  // continuous-record indexes
  std::vector<double> sum_wd;
  std::vector<double> sum_wd2;
  double count = 0;
  double frequency_sum = 0;
  double weight_sum = 0;
};

// One EFFECT statement's entry of the name map: the first record its name
// stands for and how many records follow from it.
struct ConstructedNameEntry {
  std::int32_t first{};
  std::int32_t count{};
};

// What BuildConstructedEffects makes for a design and the design points
// into: the records, the name map (one entry per EFFECT statement), the
// level lookups the levelization must prepare and the two summaries.
// Owned through the design's constructed_table; ReleaseConstructedEffects
// gives it back.
struct ConstructedEffectTable {
  std::vector<ConstructedEffect> records;
  std::vector<ConstructedNameEntry> name_map;
  std::vector<std::int32_t> lookup_list;  // record indexes
  std::array<std::unique_ptr<DesignSummary>, 2> summaries;
};

// The data-dependent set-up of one constructed effect: merged levels,
// basis size, knots, standardisation constants. `summaries` are the
// design's two summaries (either may be null). Returns 0, or the scan's
// failure code after a finding: 3 knots, 4 standardisation, 5 lookup.
struct KnotScratchSet;
int SetUpConstructedEffect(DesignContext* context, ConstructedEffect* record, const DesignSummary* first,
                           const DesignSummary* second, const KnotScratchSet* knots, Findings& findings);

// Number of basis columns one member variable of a spline gives (for a
// B-spline basis, once its knots are placed, from its knot vector).
int SplineVariableBasisSize(const SplineOptions& spline);

// The basis values of `record` for the current observation (the context's
// numeric row and level indexes). A later column of a split spline computes
// the basis of the record it shows (unless its computed mark is set) and
// marks it.
void ConstructedEffectBasis(DesignContext* context, ConstructedEffect* record);

// Clears the computed marks of the design's constructed effects: the start
// of every design row.
void ClearConstructedMarks(DesignDescription* design);

// ---- level lookups ----

// The combination trees of every level lookup that has more than one
// grouping variable or a numeric variable: one pass over the observations.
void BuildLookupTrees(DesignContext* context);

// Fills the lookup table of a level-lookup record from one pass over the
// observations (its trees built). Returns 0, or the scan's lookup failure
// code 5 after a finding of group 174.
[[nodiscard]] int FillLookupTable(DesignContext* context, ConstructedEffect* record, Findings& findings);

// The member level of a level lookup for the current observation (the
// context's level indexes and numeric row): a level index, lookup_result::
// kNone when the grouping levels, the key level, the numeric value or the
// table cell give none, kBelowLookup for a key level below the lookup count.
std::int32_t FindLookupLevel(const DesignContext& context, ConstructedEffect* record);

// The labels of the record's basis values (nothing when it has some).
void ConstructedEffectLabels(DesignContext* context, ConstructedEffect* record);

}  // namespace kestrel

namespace kestrel {

struct DesignEffect;

// Product of the basis sizes of the effect's constructed members (1 when
// it has none): the effect has that many columns per CLASS part.
int ConstructedBasisProduct(const DesignDescription& design, const DesignEffect& effect);

// Labels of every constructed effect of the context's design.
void LabelConstructedEffects(DesignContext* context);

// The column index rows of an effect with constructed members: per column
// one basis index per constructed member, then the CLASS levels of its row
// of the level table. The CLASS part varies fastest, then the last
// member's basis index, the first member's slowest.
// False when the pool has no memory.
bool BuildConstructedColumnRows(DesignDescription* design, nuv::HostPool* pool, DesignEffect* effect);

}  // namespace kestrel
