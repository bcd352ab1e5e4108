// Constructed effects through their own routines (neither grammar declares
// the statement that makes them): polynomial terms and their names, member
// usability, basis values against closed forms worked out by hand, and
// labels against hand-written strings.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "design/constructed_effect.h"
#include "design/design_context.h"
#include "design/levelize_pass.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/memory.h"
#include "tests/design/design_fixture.h"

namespace kestrel {
namespace {

using Terms = std::vector<std::vector<std::int32_t>>;

// A term lists its member numbers, one entry per factor, so {0, 0} is the square of member 0. The
// arguments are the member count, the highest total degree and the highest power of a single
// member.
TEST(PolynomialTerms, ComeByDegreeThenInMemberOrder) {
  EXPECT_EQ(PolynomialTerms(2, 2, 2), (Terms{{0}, {1}, {0, 0}, {0, 1}, {1, 1}}));
  // No member above the first power: only the cross product is of degree 2.
  EXPECT_EQ(PolynomialTerms(2, 2, 1), (Terms{{0}, {1}, {0, 1}}));
  // 3 members of degree 3: C(3 + 3, 3) - 1 = 19 terms.
  EXPECT_EQ(PolynomialTerms(3, 3, 3).size(), 19u);
}

// Equal neighbouring factors are drawn together into a power unless repeated_factors is set. The
// prefix goes in front of each distinct factor, so {0, 0, 1} becomes s_x^2*s_y.
TEST(PolynomialTerms, AreNamedWithPowersOrRepeatedFactors) {
  PolynomialRecord polynomial;
  const std::vector<std::string> names{"x", "y"};
  std::vector<std::string> labels;
  for (const auto& term : PolynomialTerms(2, 2, 2))
    labels.push_back(FormatMonomialName(polynomial, names, term));
  EXPECT_EQ(labels, (std::vector<std::string>{"x", "y", "x^2", "x*y", "y^2"}));
  polynomial.repeated_factors = 1;
  EXPECT_EQ(FormatMonomialName(polynomial, names, std::vector<std::int32_t>{0, 0}), "x*x");
  polynomial.repeated_factors = 0;
  polynomial.standardised_prefix = "s_";
  EXPECT_EQ(FormatMonomialName(polynomial, names, std::vector<std::int32_t>{0, 0, 1}), "s_x^2*s_y");
}

// The codes are compacted in place and the return value is the number kept, here 3 of 7; the
// caller has to cut the vector to that length itself.
TEST(RemoveDuplicateCodes, KeepsFirstOccurrencesAndDropsMinusOne) {
  std::vector<std::int32_t> codes{3, -1, 5, 3, 7, 5, -1};
  const int kept = RemoveDuplicateCodes(codes.data(), static_cast<int>(codes.size()));
  codes.resize(static_cast<std::size_t>(kept));
  EXPECT_EQ(codes, (std::vector<std::int32_t>{3, 5, 7}));
}

// A hand-made levelized design: CLASS and continuous records with names and
// levels, and a context holding the current observation.
class ConstructedEffects : public ::testing::Test {
 protected:
  // Adds a CLASS record whose reference is its last level. The returned reference points into the
  // vector `classes` and may be stale after the next AddClass.
  DesignVariable& AddClass(const std::string& name, const std::vector<std::string>& levels, int coding = 0) {
    nuv::VariableAttributes& a = attributes.emplace_back();
    a = {};
    names.push_back(name);
    a.name = names.back().c_str();
    a.name_length = static_cast<std::uint16_t>(name.size());
    a.type = nuv::kVariableCharacter;
    DesignVariable record{};
    record.variable = &a;
    record.level_count = static_cast<std::int32_t>(levels.size());
    record.formatted_width = 8;
    record.coding = coding;
    record.reference = record.level_count - 1;
    auto& texts = level_texts.emplace_back();
    for (const std::string& level : levels) {
      std::string padded = level;
      // Level texts have the fixed width given in formatted_width: shorter ones are filled with
      // blanks, and one above 8 characters would be cut.
      padded.resize(8, ' ');
      texts.push_back(padded);
    }
    auto& pointers = level_pointers.emplace_back();
    // The pointers are taken in a second pass, once `texts` has its final size; a push_back that
    // made it grow would move the strings and leave earlier pointers behind.
    for (std::string& text : texts) pointers.push_back(text.data());
    record.level_texts = pointers.data();
    classes.push_back(record);
    return classes.back();
  }
  // Centre and half range stay zero here; the scan tests that need a range set them on the record
  // afterwards.
  void AddContinuous(const std::string& name) {
    nuv::VariableAttributes& a = attributes.emplace_back();
    a = {};
    names.push_back(name);
    a.name = names.back().c_str();
    a.name_length = static_cast<std::uint16_t>(name.size());
    a.type = nuv::kVariableNumeric;
    DesignVariable record{};
    record.variable = &a;
    continuous.push_back(record);
  }
  // Finishes the design with one effect whose only member is constructed
  // effect 0 of `table`.
  void Finish(std::vector<ConstructedEffect>& table) {
    // The design takes plain pointers into the fixture's vectors, so Finish has to follow the last
    // AddClass or AddContinuous: a later one could move the records. The caller's table has to
    // outlive the design's use for the same reason.
    design.classes = classes.data();
    design.class_count = static_cast<std::int32_t>(classes.size());
    design.continuous = continuous.data();
    design.continuous_count = static_cast<std::int32_t>(continuous.size());
    design.constructed_count = static_cast<std::int32_t>(table.size());
    design.constructed_effects = table.data();
    effect.constructed_count = 1;
    effect.constructed = &member_index;
    design.effects = &effect;
    design.effect_count = 1;
    // Observations start with no level (-1) in each CLASS variable and 0 in each continuous one.
    // Tests then assign lists of the same length, which keeps the storage the context points to; a
    // longer list could move it.
    levels.assign(classes.size(), -1);
    values.assign(continuous.size(), 0.0);
    context.design = &design;
    context.level_indexes = levels.data();
    context.numeric_row = values.data();
  }

  // Deques are used for what the records point to, because adding at the end leaves the addresses
  // of existing elements unchanged.
  std::deque<nuv::VariableAttributes> attributes;
  std::deque<std::string> names;
  std::deque<std::vector<std::string>> level_texts;
  std::deque<std::vector<char*>> level_pointers;
  std::vector<DesignVariable> classes;
  std::vector<DesignVariable> continuous;
  std::int32_t member_index = 0;
  DesignEffect effect{};
  DesignDescription design{};
  DesignContext context{};
  std::vector<std::int32_t> levels;
  std::vector<double> values;
};

// Members A (levels a, b) and B (levels b, c): merged a, b, c.
ConstructedEffect MultiMember() {
  ConstructedEffect record;
  record.kind = constructed_kind::kMultiMember;
  record.class_members = {0, 1};
  record.merged_levels = {"a", "b", "c"};
  // For each member, where its own levels stand in the merged list: level 0 of B is b, which has
  // merged position 1.
  record.level_positions = {{0, 1}, {1, 2}};
  record.basis_size = 3;
  record.basis.assign(3, 0.0);
  return record;
}

// A = a adds 1 at position 0 and B = b adds 1 at position 1. Normalising divides by the sum of the
// weights, here 2. When both members are b, the two contributions meet at position 1 and give 2.
// Each call starts the basis anew, so nothing is left over from the observation before.
TEST_F(ConstructedEffects, MultiMemberBasisCountsEachMembersLevel) {
  AddClass("A", {"a", "b"});
  AddClass("B", {"b", "c"});
  std::vector<ConstructedEffect> table{MultiMember()};
  Finish(table);
  levels = {0, 0};  // A = a, B = b
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{1, 1, 0}));
  table[0].normalise = 1;
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{0.5, 0.5, 0}));
  levels = {1, 0};  // both b
  table[0].normalise = 0;
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{0, 2, 0}));
  ConstructedEffectLabels(&context, &table[0]);
  EXPECT_EQ(table[0].labels, (std::vector<std::string>{"a", "b", "c"}));
}

// Finish leaves both levels at -1, so neither member has a level in this observation. Without
// empty_allowed that makes the effect missing; with it the member passes, and both the
// empty-member flag and the effect's level byte record the fact.
TEST_F(ConstructedEffects, MultiMemberWithoutAnyLevelPassesOnlyWhenAllowed) {
  AddClass("A", {"a", "b"});
  AddClass("B", {"b", "c"});
  std::vector<ConstructedEffect> table{MultiMember()};
  Finish(table);
  std::uint32_t flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 0);
  EXPECT_EQ(flags, observation_flag::kRegressorMissing | observation_flag::kEffectMissing);
  table[0].empty_allowed = 1;
  flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 1);
  EXPECT_EQ(flags, observation_flag::kEmptyMember);
  EXPECT_EQ(effect.level_byte, 1);
  // An effect already found missing is not looked at again.
  flags = observation_flag::kEffectMissing;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 0);
}

// The continuous members act as weights of the CLASS members. The weights 3 and -3 sum to 0 and
// could not be normalised, so the observation is refused. With 3 and 1 the basis holds 3/4 at a
// and 1/4 at c. A missing weight is refused as well.
TEST_F(ConstructedEffects, NormalisedMultiMemberNeedsANonzeroWeightSum) {
  AddClass("A", {"a", "b"});
  AddClass("B", {"b", "c"});
  AddContinuous("wa");
  AddContinuous("wb");
  std::vector<ConstructedEffect> table{MultiMember()};
  table[0].numeric_members = {0, 1};
  table[0].normalise = 1;
  Finish(table);
  levels = {0, 1};  // a and c
  values = {3.0, -3.0};
  std::uint32_t flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 0);
  values = {3.0, 1.0};
  flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 1);
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{0.75, 0, 0.25}));
  values = {nuv::kOrdinaryMissing, 1.0};
  flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 0);
}

// The two member lists index different tables: numeric member 0 is the first continuous record,
// class member 0 the first CLASS record. The basis is not sized here, since its length depends on
// the coding each test uses.
ConstructedEffect Collection() {
  ConstructedEffect record;
  record.kind = constructed_kind::kCollection;
  record.numeric_members = {0};
  record.class_members = {0};
  return record;
}

// One value and three level indicators make four columns. The longest label, G:a, sets the label
// width of 3, so the blanks that pad the level texts do not count.
TEST_F(ConstructedEffects, CollectionBasisIsTheValuesThenTheLevelIndicators) {
  AddContinuous("w");
  AddClass("G", {"a", "b", "c"});
  std::vector<ConstructedEffect> table{Collection()};
  table[0].basis.assign(4, 0.0);
  Finish(table);
  values = {2.5};
  levels = {1};
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{2.5, 0, 1, 0}));
  ConstructedEffectLabels(&context, &table[0]);
  EXPECT_EQ(table[0].labels, (std::vector<std::string>{"w", "G:a", "G:b", "G:c"}));
  EXPECT_EQ(table[0].label_width, 3);
  levels = {-1};
  std::uint32_t flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 0);
  // The usability check is what refuses this observation; the basis routine itself just leaves the
  // indicators at zero, which looks like a valid row. Callers have to ask for usability first.
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{2.5, 0, 0, 0}));
}

// Reduced columns leave one column fewer than there are levels: three levels give two columns, and
// with w the basis has three. The labels then carry the coding's name and a column number instead
// of the level text.
TEST_F(ConstructedEffects, ReducedCollectionUsesTheCodingAndCodedLabels) {
  AddContinuous("w");
  AddClass("G", {"a", "b", "c"}, 3);
  std::vector<ConstructedEffect> table{Collection()};
  table[0].basis.assign(3, 0.0);
  Finish(table);
  design.flags_a |= design_flag_a::kReducedColumns;
  ConstructedEffectLabels(&context, &table[0]);
  EXPECT_EQ(table[0].labels, (std::vector<std::string>{"w", "G:OREF1", "G:OREF2"}));
  // Effect coding (coding 0), reference last: level b is (0, 1), the
  // reference level c is (-1, -1).
  classes[0].coding = 0;
  values = {2.5};
  levels = {1};
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{2.5, 0, 1}));
  levels = {2};
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{2.5, -1, -1}));
}

// Coding 1 gives numbered labels here without the reduced-columns flag, and all twelve levels keep
// their column. The width has to follow the longest label: OEFF1 has 5 characters, OEFF10 has 6.
TEST_F(ConstructedEffects, CodedLabelsGrowWithTheLevelNumber) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("L" + std::to_string(i));
  AddClass("G", twelve, 1);
  ConstructedEffect record;
  record.kind = constructed_kind::kLevelLookup;
  record.class_members = {0};
  std::vector<ConstructedEffect> table{record};
  Finish(table);
  ConstructedEffectLabels(&context, &table[0]);
  ASSERT_EQ(table[0].labels.size(), 12u);
  EXPECT_EQ(table[0].labels[9], "OEFF10");
  EXPECT_EQ(table[0].label_width, 6);
}

// Makes a spline of the first continuous variable with basis type 2, the truncated powers. The
// knot count is per variable, so a test that lists knots for two variables has to lower it
// afterwards.
ConstructedEffect Spline(std::vector<double>& knots, int degree, int end_setting, bool natural) {
  ConstructedEffect record;
  record.kind = constructed_kind::kSpline;
  record.numeric_members = {0};
  record.spline.basis_type = 2;
  record.spline.degree = degree;
  record.spline.end_setting = end_setting;
  record.spline.natural = natural ? 1 : 0;
  record.spline.knot_count = static_cast<std::int32_t>(knots.size());
  record.spline.knots = knots;
  return record;
}

// The truncated cube: zero up to and including the knot, the plain cube beyond it.
double Cube(double t) { return t > 0 ? t * t * t : 0; }

// Four knots give three columns: x itself and one restricted term for each of the first two knots.
// At 0.5 only knot 0 has been passed, so the first term is 0.5^3 / (3 - 0) and the second is 0.
TEST_F(ConstructedEffects, NaturalSplineBasisIsXAndTheRestrictedCubicTerms) {
  AddContinuous("x");
  std::vector<double> knots{0, 1, 2, 3};
  std::vector<ConstructedEffect> table{Spline(knots, 3, spline_end::kWithPowers, true)};
  table[0].basis.assign(3, 0.0);
  Finish(table);
  values = {0.5};
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_DOUBLE_EQ(table[0].basis[0], 0.5);
  EXPECT_DOUBLE_EQ(table[0].basis[1], 0.125 / 3);
  EXPECT_DOUBLE_EQ(table[0].basis[2], 0.0);
  // At 2.5: d_j = (x - k_j)^3 / (3 - k_j) - (x - 2)^3 / 1.
  values = {2.5};
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_DOUBLE_EQ(table[0].basis[1], Cube(2.5) / 3 - Cube(0.5));
  EXPECT_DOUBLE_EQ(table[0].basis[2], Cube(1.5) / 2 - Cube(0.5));
  // With a single variable the labels are plain column numbers, without the variable's name.
  ConstructedEffectLabels(&context, &table[0]);
  EXPECT_EQ(table[0].labels, (std::vector<std::string>{"1", "2", "3"}));
}

// Degree 2 with the constant gives three power columns, and the three knots add one each. The
// second knot at 1 would repeat the column of the first, so its power drops to 1: at x = 4 the two
// give 3^2 = 9 and 3^1 = 3, and the knot at 3 gives 1.
TEST_F(ConstructedEffects, TruncatedPowerBasisLowersThePowerAtARepeatedKnot) {
  AddContinuous("x");
  std::vector<double> knots{1, 1, 3};
  std::vector<ConstructedEffect> table{Spline(knots, 2, spline_end::kWithConstant, false)};
  table[0].basis.assign(6, 0.0);
  Finish(table);
  values = {2.0};
  ConstructedEffectBasis(&context, &table[0]);
  // 1, x, x^2, (x - 1)^2, (x - 1)^1, (x - 3)^2 for x > 3 only.
  EXPECT_EQ(table[0].basis, (std::vector<double>{1, 2, 4, 1, 1, 0}));
  values = {4.0};
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{1, 4, 16, 9, 3, 1}));
}

// Each variable has its own block of three powers and two knot terms, so two variables need ten
// columns. The labels carry the variable's name because column numbers start again at 1 in the
// second block.
TEST_F(ConstructedEffects, SplineOfTwoVariablesLabelsEachBlockWithItsVariable) {
  AddContinuous("x");
  AddContinuous("z");
  std::vector<double> knots{1, 2, 1, 2};
  std::vector<ConstructedEffect> table{Spline(knots, 2, spline_end::kWithConstant, false)};
  table[0].numeric_members = {0, 1};
  // The list holds the knots of both variables one after the other; the count has to be that of
  // one variable, not the 4 set from the list's size.
  table[0].spline.knot_count = 2;
  table[0].basis.assign(10, 0.0);
  Finish(table);
  ConstructedEffectLabels(&context, &table[0]);
  EXPECT_EQ(table[0].labels,
            (std::vector<std::string>{"x:1", "x:2", "x:3", "x:4", "x:5", "z:1", "z:2", "z:3", "z:4", "z:5"}));
  // B-spline blocks need the knot vector their set-up places: until it
  // exists they are missing, never made up.
  table[0].spline.basis_type = 1;
  values = {1.5, 1.5};
  ConstructedEffectBasis(&context, &table[0]);
  for (const double b : table[0].basis) EXPECT_TRUE(IsNonFinite(b));
}

// Each value is standardised before the products are formed: (5 - 1) / 2 = 2 and (4 - 2) / 4 =
// 0.5. The terms x, y, x^2, x*y and y^2 are then 2, 0.5, 4, 1 and 0.25.
TEST_F(ConstructedEffects, PolynomialBasisIsTheStandardisedTermProducts) {
  AddContinuous("x");
  AddContinuous("y");
  ConstructedEffect record;
  record.kind = constructed_kind::kPolynomial;
  record.numeric_members = {0, 1};
  record.polynomial.terms = PolynomialTerms(2, 2, 2);
  record.polynomial.standardisation = 3;
  record.polynomial.centres = {1, 2};
  record.polynomial.scales = {2, 4};
  record.basis.assign(5, 0.0);
  std::vector<ConstructedEffect> table{record};
  Finish(table);
  values = {5, 4};  // standardised 2 and 0.5
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{2, 0.5, 4, 1, 0.25}));
  // A missing y spoils the terms that contain it, at positions 1, 3 and 4, while x and x^2 keep
  // their values. The usability check below still refuses the whole member.
  values = {5, nuv::kOrdinaryMissing};
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis[0], 2);
  EXPECT_EQ(table[0].basis[2], 4);
  EXPECT_TRUE(IsNonFinite(table[0].basis[1]));
  EXPECT_TRUE(IsNonFinite(table[0].basis[3]));
  EXPECT_TRUE(IsNonFinite(table[0].basis[4]));
  std::uint32_t flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 0);
  ConstructedEffectLabels(&context, &table[0]);
  EXPECT_EQ(table[0].labels, (std::vector<std::string>{"x", "y", "x^2", "x*y", "y^2"}));
}

// The basis follows lookup_level on the record, not the observation's own CLASS level, which
// Finish leaves at -1. A lookup that found nothing makes all columns missing, unlike a collection,
// where a missing level gives zeros.
TEST_F(ConstructedEffects, LevelLookupBasisIsTheFoundLevelsIndicator) {
  AddClass("M", {"u", "v", "w"});
  ConstructedEffect record;
  record.kind = constructed_kind::kLevelLookup;
  record.class_members = {0};
  record.basis.assign(3, 0.0);
  std::vector<ConstructedEffect> table{record};
  Finish(table);
  table[0].lookup_level = 1;
  ConstructedEffectBasis(&context, &table[0]);
  EXPECT_EQ(table[0].basis, (std::vector<double>{0, 1, 0}));
  table[0].lookup_level = -1;
  ConstructedEffectBasis(&context, &table[0]);
  for (const double b : table[0].basis) EXPECT_TRUE(IsNonFinite(b));
  // Only once the lookup tables exist does a missing level fail the member.
  std::uint32_t flags = 0;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 1);
  // Setting this byte stands for the lookup tables being in place; the same missing level that
  // passed just before is refused from here on.
  design.levelization_byte = 1;
  EXPECT_EQ(ConstructedMembersUsable(&flags, &context, &design, 0), 0);
  ConstructedEffectLabels(&context, &table[0]);
  EXPECT_EQ(table[0].labels, (std::vector<std::string>{"u", "v", "w"}));
}

// ---- the design scan ----

// The observations of the scan tests: values of the first continuous
// variable, one per row.
std::vector<double>& ScanRows() {
  // The row routines are plain function pointers and cannot carry a fixture with them, so the rows
  // and the current position are shared by the scan tests. A test that reads rows has to set them
  // through Rows first.
  static std::vector<double> rows;
  return rows;
}
// The position is -1 before the first row, because NextScanRow steps forward before it tests for
// the end.
int scan_row = -1;
// Rewinding here lets the data be read again from the first row, by another pass or by a second
// scan in the same test.
int StartScanRows(DesignContext*) {
  scan_row = -1;
  return 0;
}
// Returns 1 while the new position is a row and 0 once the rows are used up.
int NextScanRow(DesignContext*) { return ++scan_row < static_cast<int>(ScanRows().size()) ? 1 : 0; }
// The letter z asks for the continuous values. The first variable gets the stored row, further
// ones get 0, and the response is a constant 1 so that the first variable alone decides whether a
// row can be used.
int FetchScanRow(DesignContext* context, const char* letters, const FetchTargets* targets) {
  if (std::string(letters).find('z') != std::string::npos && targets->continuous != nullptr)
    targets->continuous[0] = ScanRows()[static_cast<std::size_t>(scan_row)];
  for (int i = 1; i < context->design->continuous_count; ++i) targets->continuous[i] = 0;
  if (targets->responses != nullptr) targets->responses[0] = 1.0;
  return 1;
}

// Adds a data source and a list of findings to the hand-made design, so that ScanDesignData can be
// run on it.
class DesignScan : public ConstructedEffects {
 protected:
  // Stores the data and connects the row routines. It may be called again with other data between
  // two scans, since each scan starts the rows afresh. The flag marks the continuous values as
  // raw.
  void Rows(const std::vector<double>& values) {
    ScanRows() = values;
    context.start_rows = &StartScanRows;
    context.next_row = &NextScanRow;
    context.fetch = &FetchScanRow;
    context.response_count = 1;
    design.row_entries = entries;
    design.flags_a |= design_flag_a::kRawContinuous;
  }
  // The catalogue numbers of what the scan found, in order.
  std::vector<int> FoundNumbers() const {
    // The findings are not cleared between scans, so after two scans in one test the list holds
    // the numbers of both, in the order found.
    std::vector<int> numbers;
    for (const kestrel::Finding& finding : findings.Items()) numbers.push_back(finding.number);
    return numbers;
  }
  // One entry is enough because Finish makes a design with a single effect.
  EffectRowEntry entries[1]{};
  kestrel::Findings findings;
};

TEST_F(DesignScan, ADesignWithoutConstructedEffectsReadsNothing) {
  AddContinuous("x");
  std::vector<ConstructedEffect> none;
  Finish(none);
  // No row routines: a read would fail here.
  EXPECT_EQ(ScanDesignData(&context, findings), 0);
}

// The level texts are out of order on purpose. In A, b is level 0 and goes to merged position 1,
// and a goes to 0; in B, c goes to 2 and b to 1. The shared b is counted once, so the basis has
// three columns and not four.
TEST_F(DesignScan, MultiMemberLevelsAreMergedInTextOrder) {
  AddClass("A", {"b", "a"});
  AddClass("B", {"c", "b"});
  ConstructedEffect record;
  record.kind = constructed_kind::kMultiMember;
  record.class_members = {0, 1};
  std::vector<ConstructedEffect> table{record};
  Finish(table);
  ASSERT_EQ(ScanDesignData(&context, findings), 0);
  EXPECT_EQ(table[0].merged_levels, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(table[0].level_positions, (std::vector<std::vector<std::int32_t>>{{1, 0}, {2, 1}}));
  EXPECT_EQ(table[0].basis_size, 3);
}

// The range is centre plus and minus half range. Three inner knots cut [0, 8] into four parts of
// length 2, which puts them at 2, 4 and 6; the ends themselves are not knots.
TEST_F(DesignScan, EquallySpacedKnotsDivideTheRange) {
  AddContinuous("x");
  continuous[0].centre = 4;  // range [0, 8]
  continuous[0].half_range = 4;
  std::vector<double> no_knots;
  std::vector<ConstructedEffect> table{Spline(no_knots, 3, spline_end::kWithConstant, false)};
  table[0].spline.knot_method = knot_method::kEquallySpaced;
  table[0].spline.knot_count = 3;
  Finish(table);
  ASSERT_EQ(ScanDesignData(&context, findings), 0);
  EXPECT_EQ(table[0].spline.knots, (std::vector<double>{2, 4, 6}));
  // 1, x, x^2, x^3 and three truncated cubes.
  EXPECT_EQ(table[0].basis_size, 7);
  // Fractions of the range.
  table[0].spline.knot_method = knot_method::kRangeFractions;
  // The fractions give 0.25 * 8 = 2 and 0.5 * 8 = 4. The two entries replace the earlier count of
  // 3, and four powers with two truncated cubes make six columns.
  table[0].spline.knot_list = {0.25, 0.5};
  ASSERT_EQ(ScanDesignData(&context, findings), 0);
  EXPECT_EQ(table[0].spline.knots, (std::vector<double>{2, 4}));
  EXPECT_EQ(table[0].basis_size, 6);
}

// The range is [0, 8], so the knot at 9 lies outside it. The scan reports this in three ways: its
// return code 3, a design status of at least 112, and the finding.
TEST_F(DesignScan, AKnotListOutsideTheRangeIsRefused) {
  AddContinuous("x");
  continuous[0].centre = 4;
  continuous[0].half_range = 4;
  std::vector<double> no_knots;
  std::vector<ConstructedEffect> table{Spline(no_knots, 3, spline_end::kWithConstant, false)};
  table[0].spline.knot_method = knot_method::kList;
  table[0].spline.knot_list = {1, 9};
  Finish(table);
  EXPECT_EQ(ScanDesignData(&context, findings), 3);
  EXPECT_GE(design.status, 112);
  EXPECT_EQ(FoundNumbers(), std::vector<int>{kestrel::messages::kKnotsOutsideRange.number});
}

// The knots all lie inside the range; it is the repeated 2 that is refused. The plain truncated
// power basis accepts a repeated knot by lowering the power, but the natural spline does not.
TEST_F(DesignScan, EqualNeighbouringKnotsOfANaturalSplineAreRefused) {
  AddContinuous("x");
  continuous[0].centre = 4;
  continuous[0].half_range = 4;
  std::vector<double> no_knots;
  std::vector<ConstructedEffect> table{Spline(no_knots, 3, spline_end::kWithPowers, true)};
  table[0].spline.knot_method = knot_method::kList;
  table[0].spline.knot_list = {1, 2, 2, 5};
  Finish(table);
  EXPECT_EQ(ScanDesignData(&context, findings), 3);
  EXPECT_EQ(FoundNumbers(), std::vector<int>{kestrel::messages::kEqualNaturalKnots.number});
}

// A polynomial of one variable with the terms x and x^2, standardised by both centre and scale.
// The source chooses where these two numbers come from.
ConstructedEffect StandardisedPolynomial(std::int32_t source) {
  ConstructedEffect record;
  record.kind = constructed_kind::kPolynomial;
  record.numeric_members = {0};
  record.polynomial.terms = PolynomialTerms(1, 2, 2);
  record.polynomial.standardisation = 3;
  record.polynomial.standardisation_source = source;
  return record;
}

// The usable values 1, 2, 3 and 7 have mean 13 / 4 = 3.25 and squared deviations summing to 20.75,
// so the scale is the square root of 20.75 / 3, about 2.63. The record's centre 2.5 and half range
// 1.5 differ from both, so a mix-up of the two sources would show.
TEST_F(DesignScan, WeightedSummariesStandardiseByTheSampleMeanAndDeviation) {
  AddContinuous("x");
  continuous[0].centre = 2.5;  // midpoint of [1, 4]
  continuous[0].half_range = 1.5;
  std::vector<ConstructedEffect> table{StandardisedPolynomial(standardisation_type::kFrequencyWeighted)};
  DesignSummary summary;
  summary.variables = {0};
  Finish(table);
  design.summaries[0] = &summary;
  // The missing value is not usable and is left out.
  Rows({1, 2, nuv::kOrdinaryMissing, 3, 7});
  ASSERT_EQ(ScanDesignData(&context, findings), 0);
  // Mean and sample standard deviation of 1, 2, 3, 7, formed directly.
  const std::vector<double> x{1, 2, 3, 7};
  double mean = 0;
  for (const double v : x) mean += v / 4;
  double squares = 0;
  for (const double v : x) squares += (v - mean) * (v - mean);
  EXPECT_EQ(summary.count, 4);
  // Compared with a tolerance because the scan may add the values up in another way, which changes
  // the last digits.
  EXPECT_NEAR(table[0].polynomial.centres[0], mean, 1e-14);
  EXPECT_NEAR(table[0].polynomial.scales[0], std::sqrt(squares / 3), 1e-14);
  EXPECT_EQ(table[0].basis_size, 2);
}

// Centre and half range are copied from the variable's record. No rows are set up, so this source
// has to work without reading data.
TEST_F(DesignScan, RangeStandardisationUsesTheMidpointAndHalfRange) {
  AddContinuous("x");
  continuous[0].centre = 2.5;
  continuous[0].half_range = 1.5;
  std::vector<ConstructedEffect> table{StandardisedPolynomial(standardisation_type::kRange)};
  Finish(table);
  ASSERT_EQ(ScanDesignData(&context, findings), 0);
  EXPECT_EQ(table[0].polynomial.centres[0], 2.5);
  EXPECT_EQ(table[0].polynomial.scales[0], 1.5);
}

// Both cases end with code 4 but with different findings: no usable row at all leaves no weight,
// while a single row has a mean but a deviation that would need a division by n - 1 = 0.
TEST_F(DesignScan, StandardisationWithoutUsableObservationsIsRefused) {
  AddContinuous("x");
  std::vector<ConstructedEffect> table{StandardisedPolynomial(standardisation_type::kFrequencyWeighted)};
  DesignSummary summary;
  summary.variables = {0};
  Finish(table);
  design.summaries[0] = &summary;
  Rows({nuv::kOrdinaryMissing});
  EXPECT_EQ(ScanDesignData(&context, findings), 4);
  // One observation cannot give a scale.
  Rows({2.0});
  EXPECT_EQ(ScanDesignData(&context, findings), 4);
  EXPECT_EQ(FoundNumbers(), (std::vector<int>{kestrel::messages::kNoWeight.number,
                                              kestrel::messages::kTooFewObservationsToScale.number}));
}

// A lookup record without key (the statement's checks refuse one) has no
// cell to fill: the scan ends with the lookup code rather than reading
// outside the design's records.
TEST_F(DesignScan, ALookupWithoutKeyEndsTheScanWithTheLookupCode) {
  AddClass("M", {"u", "v"});
  ConstructedEffect lookup;
  lookup.kind = constructed_kind::kLevelLookup;
  lookup.class_members = {0};
  std::vector<ConstructedEffect> table{lookup};
  Finish(table);
  EXPECT_EQ(ScanDesignData(&context, findings), 5);
}

}  // namespace
}  // namespace kestrel

namespace design_test {
namespace {

class ConstructedColumns : public DesignTest {};

// Two CLASS parts times basis sizes 2 and 3 give 12 columns, and each row has 3 entries. Row c is
// {c / 6, c / 2 % 3, c % 2}: the middle entry runs over three values, so it is the basis index of
// member 1. Row 5 is {0, 2, 1}, and row 6 starts the first entry's second value.
TEST_F(ConstructedColumns, RowsRunThroughTheClassPartFastestThenTheLastMembersBasis) {
  std::vector<kestrel::ConstructedEffect> table(2);
  table[0].basis_size = 2;
  table[1].basis_size = 3;
  kestrel::DesignDescription design{};
  design.constructed_effects = table.data();
  design.constructed_count = 2;
  std::int32_t members[] = {0, 1};
  std::int32_t level_table[] = {0, 1};  // two CLASS parts of one member
  kestrel::DesignEffect effect{};
  effect.constructed_count = 2;
  effect.constructed = members;
  effect.class_member_total = 1;
  effect.class_part_count = 2;
  effect.column_rows = level_table;
  effect.column_count = effect.class_part_count * kestrel::ConstructedBasisProduct(design, effect);
  ASSERT_EQ(effect.column_count, 12);
  nuv::HostPool* pool = kestrel::HostPoolCreate(0, 1024, 0);
  ASSERT_TRUE(kestrel::BuildConstructedColumnRows(&design, pool, &effect));
  EXPECT_EQ(effect.combination_width, 3);
  // Copies row c out of the flat table; the stride 3 is the combination width checked just above.
  const auto row = [&](int c) {
    return std::vector<std::int32_t>(effect.column_rows + 3 * c, effect.column_rows + 3 * c + 3);
  };
  EXPECT_EQ(row(0), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(row(1), (std::vector<std::int32_t>{0, 0, 1}));
  EXPECT_EQ(row(2), (std::vector<std::int32_t>{0, 1, 0}));
  EXPECT_EQ(row(5), (std::vector<std::int32_t>{0, 2, 1}));
  EXPECT_EQ(row(6), (std::vector<std::int32_t>{1, 0, 0}));
  EXPECT_EQ(row(11), (std::vector<std::int32_t>{1, 2, 1}));
  kestrel::HostPoolDestroy(pool);
}

// The product over no members is 1, so multiplying by it leaves the column count alone. The null
// pool and the unchanged pointer show that such an effect keeps its table without a new one being
// allocated.
TEST_F(ConstructedColumns, AnEffectWithoutConstructedMembersKeepsItsRows) {
  kestrel::DesignDescription design{};
  std::int32_t level_table[] = {0, 1};
  kestrel::DesignEffect effect{};
  effect.column_rows = level_table;
  effect.class_part_count = 2;
  EXPECT_EQ(kestrel::ConstructedBasisProduct(design, effect), 1);
  EXPECT_TRUE(kestrel::BuildConstructedColumnRows(&design, nullptr, &effect));
  EXPECT_EQ(effect.column_rows, level_table);
}

}  // namespace
}  // namespace design_test
