// Level-lookup effects from EFFECT statement records made by hand (neither
// grammar declares the statement), levelized over a small data set with two
// grouping variables and a key: the combination trees, the table cells and
// the basis values against a lookup written out by hand from the rows, and
// every refusal of the design scan as a named case of one table.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "design/constructed_build.h"
#include "design/constructed_effect.h"
#include "design/design_context.h"
#include "interface/missing_values.h"
#include "tests/design/effect_statement_fixture.h"
#include "tests/design/effect_statement_records.h"

namespace constructed_lookup_test {
namespace {

using design_test::EffectStatement;
using V = design_test::Value;
namespace slot = kestrel::effect_slot;
namespace bit = kestrel::effect_bit;

// Data-set numbers: y (1) is the response; m is the CLASS variable whose
// level is looked up, g and h group, k is the key and n the numeric
// variable.
constexpr std::int32_t kM = 2;
constexpr std::int32_t kG = 3;
constexpr std::int32_t kH = 4;
constexpr std::int32_t kK = 5;
constexpr std::int32_t kN = 6;

const double kMissing = nuv::kOrdinaryMissing;

// One observation: y, m, g, h, k, n.
std::vector<V> Row(double y, const char* m, const char* g, const char* h, const char* k, double n = 1.0) {
  return {V{y}, V{std::string(m)}, V{std::string(g)}, V{std::string(h)}, V{std::string(k)}, V{n}};
}

class LevelLookups : public design_test::EffectStatementTest {
 protected:
  void SetUp() override {
    EffectStatementTest::SetUp();
    data.variables = {{"y"}, {"m", true, 1}, {"g", true, 1}, {"h", true, 1}, {"k", true, 1}, {"n"}};
    data.Build();
    class_names = {"m"};
  }

  // The lookup L of m by g and h (and n when asked), keyed by k, with the
  // default lookup count 1: key level 0 is never looked up.
  EffectStatement& Lookup(bool numeric) {
    statement.Codes(slot::kKey, {kK}).Codes(slot::kGrouping, {kG, kH});
    if (numeric) statement.Codes(slot::kLookupNumeric, {kN});
    return statement;
  }

  // Class-record indexes of the lookup's variables after resolution.
  const kestrel::LevelLookupRecord& Record() const { return design.constructed_effects[0].lookup; }

  // The basis of L for an observation whose levels are set by hand.
  std::vector<double> BasisFor(int g, int h, int k, double n = 1.0) {
    const kestrel::LevelLookupRecord& lookup = Record();
    context.level_indexes[lookup.grouping[0]] = g;
    context.level_indexes[lookup.grouping[1]] = h;
    context.level_indexes[lookup.key] = k;
    if (lookup.numeric >= 0) context.numeric_row[lookup.numeric] = n;
    kestrel::ConstructedEffect& record = design.constructed_effects[0];
    kestrel::ConstructedEffectBasis(&context, &record);
    return record.basis;
  }

  EffectStatement statement{"L", kestrel::constructed_kind::kLevelLookup, {kM}};
};

// Levels: m p, q, r; g a, b; h u, v; k 0, 1, 2 (in text order).
std::vector<std::vector<V>> LookupRows() {
  return {Row(1, "p", "a", "u", "1"), Row(2, "q", "a", "u", "2"), Row(3, "r", "b", "v", "1"),
          Row(4, "q", "b", "v", "2"),
          // Key level 0 is below the lookup count: these two claim no cell,
          // although they share their group and key.
          Row(5, "p", "a", "v", "0"), Row(6, "r", "a", "v", "0")};
}

TEST_F(LevelLookups, TablesAndBasisValuesFollowALookupWrittenByHand) {
  ASSERT_EQ(Resolve({&Lookup(false)}, "L"), 0);
  data.rows = LookupRows();
  ASSERT_EQ(Levelize(), kestrel::zlev_result::kDone);
  // No "not available yet" or any other message.
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(design.levelization_byte, 1);

  const kestrel::LevelLookupRecord& lookup = Record();
  ASSERT_EQ(lookup.has_trees, 1);
  // The combinations (g, h) seen: (a, u), (a, v), (b, v), numbered in that
  // order; (b, u) never occurs.
  EXPECT_EQ(lookup.trees[kestrel::lookup_tree::kNonZero].count, 3);
  EXPECT_EQ(lookup.trees[kestrel::lookup_tree::kNonZero].keys, (std::vector<std::int32_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(lookup.trees[kestrel::lookup_tree::kZero].count, 0);
  // Two cells per combination, for k = 1 and k = 2; each the member's
  // level + 1: (a, u) gives p, q; (a, v) nothing; (b, v) r, q.
  EXPECT_EQ(lookup.key_levels, 3);
  EXPECT_EQ(lookup.cell_width, 2);
  EXPECT_EQ(lookup.cells[kestrel::lookup_tree::kNonZero], (std::vector<std::int32_t>{1, 2, 0, 0, 3, 2}));
  EXPECT_EQ(design.constructed_effects[0].basis_size, 3);
  EXPECT_EQ(design.constructed_effects[0].labels, (std::vector<std::string>{"p", "q", "r"}));

  // The lookup by hand from the rows with k above level 0: (g, h, k) -> m.
  const std::map<std::tuple<int, int, int>, int> by_hand{
      {{0, 0, 1}, 0}, {{0, 0, 2}, 1}, {{1, 1, 1}, 2}, {{1, 1, 2}, 1}};
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) {
      for (int k = 0; k < 3; ++k) {
        const std::vector<double> basis = BasisFor(g, h, k);
        ASSERT_EQ(basis.size(), 3u);
        const auto found = by_hand.find({g, h, k});
        SCOPED_TRACE("g " + std::to_string(g) + " h " + std::to_string(h) + " k " + std::to_string(k));
        const bool seen = !(g == 1 && h == 0);
        if (k == 0 && seen) {
          // Below the lookup count: the effect adds nothing.
          EXPECT_EQ(basis, (std::vector<double>{0, 0, 0}));
        } else if (found == by_hand.end()) {
          // An empty cell or a combination not seen (whatever the key):
          // the values are missing.
          for (const double b : basis) EXPECT_TRUE(kestrel::IsNonFinite(b));
        } else {
          std::vector<double> indicator(3, 0.0);
          indicator[static_cast<std::size_t>(found->second)] = 1.0;
          EXPECT_EQ(basis, indicator);
        }
      }
    }
  }
  // A grouping or key variable without level finds nothing.
  for (const double b : BasisFor(-1, 0, 1)) EXPECT_TRUE(kestrel::IsNonFinite(b));
  for (const double b : BasisFor(0, 0, -1)) EXPECT_TRUE(kestrel::IsNonFinite(b));
}

TEST_F(LevelLookups, ObservationsThatFindNoLevelCannotUseTheEffect) {
  ASSERT_EQ(Resolve({&Lookup(false)}, "L"), 0);
  data.rows = LookupRows();
  ASSERT_EQ(Levelize(), kestrel::zlev_result::kDone);
  const kestrel::LevelLookupRecord& lookup = Record();
  const auto usable = [&](int g, int h, int k) {
    context.level_indexes[lookup.grouping[0]] = g;
    context.level_indexes[lookup.grouping[1]] = h;
    context.level_indexes[lookup.key] = k;
    std::uint32_t flags = 0;
    const int result = kestrel::ConstructedMembersUsable(&flags, &context, &design, 1);
    design.constructed_effects[0].lookup_level = kestrel::lookup_result::kNotFound;
    return result;
  };
  ASSERT_EQ(design.effects[1].constructed_count, 1);
  EXPECT_EQ(usable(0, 0, 1), 1);
  EXPECT_EQ(usable(1, 1, 2), 1);
  EXPECT_EQ(usable(0, 1, 0), 1);  // below the lookup count: no level needed
  EXPECT_EQ(usable(0, 1, 1), 0);  // an empty cell
  EXPECT_EQ(usable(1, 0, 1), 0);  // a combination not seen
  // The switch turns every lookup off.
  design.constructed_effects[0].lookup.lookup_switch = 1;
  EXPECT_EQ(usable(0, 0, 1), 0);
}

TEST_F(LevelLookups, AZeroNumericValueFillsTheSecondTree) {
  ASSERT_EQ(Resolve({&Lookup(true)}, "L"), 0);
  // Rows with n = 0 have no response: they fill their own tree, so the
  // same group and key can name another level there. A missing n is left
  // out.
  data.rows = {Row(1, "p", "a", "u", "1"), Row(kMissing, "r", "a", "u", "1", 0.0),
               Row(kMissing, "q", "b", "v", "2", 0.0), Row(2, "q", "b", "u", "1", kMissing),
               Row(3, "p", "a", "u", "0")};
  ASSERT_EQ(Levelize(), kestrel::zlev_result::kDone);
  EXPECT_TRUE(messages.empty());
  const kestrel::LevelLookupRecord& lookup = Record();
  EXPECT_EQ(lookup.trees[kestrel::lookup_tree::kNonZero].keys, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(lookup.trees[kestrel::lookup_tree::kZero].keys, (std::vector<std::int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(lookup.cells[kestrel::lookup_tree::kNonZero], (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(lookup.cells[kestrel::lookup_tree::kZero], (std::vector<std::int32_t>{3, 0, 0, 2}));
  EXPECT_EQ(BasisFor(0, 0, 1, 1.0), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(BasisFor(0, 0, 1, 0.0), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(BasisFor(1, 1, 2, 0.0), (std::vector<double>{0, 1, 0}));
  // (b, v) is only in the tree of zero values.
  for (const double b : BasisFor(1, 1, 2, 3.0)) EXPECT_TRUE(kestrel::IsNonFinite(b));
  for (const double b : BasisFor(0, 0, 1, kMissing)) EXPECT_TRUE(kestrel::IsNonFinite(b));
  // A design that scales its continuous values holds (n - midpoint) /
  // half-range in the row: n ranges over [0, 1], so 0 is held as -1 and 1
  // as 1. The tree still follows the value of n.
  const kestrel::DesignVariable& n = design.continuous[lookup.numeric];
  ASSERT_EQ(n.centre, 0.5);
  ASSERT_EQ(n.half_range, 0.5);
  design.flags_a &= static_cast<std::uint8_t>(~kestrel::design_flag_a::kRawContinuous);
  EXPECT_EQ(BasisFor(0, 0, 1, -1.0), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(BasisFor(0, 0, 1, 1.0), (std::vector<double>{1, 0, 0}));
  // A scaled 0 is the midpoint 0.5, not a zero value.
  EXPECT_EQ(BasisFor(0, 0, 1, 0.0), (std::vector<double>{1, 0, 0}));
}

// ---- refusals of the design scan: one table ----

struct RefusalCase {
  const char* name;
  bool numeric;
  std::vector<std::vector<V>> rows;
  std::string message;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class LookupRefusals : public LevelLookups, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LookupRefusals, EndTheScanWithTheirMessage) {
  const RefusalCase& c = GetParam();
  ASSERT_EQ(Resolve({&Lookup(c.numeric)}, "L"), 0);
  data.rows = c.rows;
  // Key level 0 (k = "0") is the one below the lookup count, so the key
  // levels of the case's rows are looked up; g has no level in this row,
  // which adds no combination.
  data.rows.push_back(Row(9, "p", " ", "v", "0"));
  EXPECT_EQ(Levelize(), kestrel::zlev_result::kScanFailed);
  EXPECT_EQ(messages, std::vector<std::string>{c.message});
  EXPECT_EQ(design.levelization_byte, 0);
}

const RefusalCase kRefusals[] = {
    {"TwoObservationsClaimOneCell",
     false,
     {Row(1, "p", "a", "u", "1"), Row(2, "q", "a", "u", "1")},
     "174/77:L"},
    // The same level twice is still a second claim.
    {"TwoObservationsClaimOneCellWithTheSameLevel",
     false,
     {Row(1, "p", "a", "u", "1"), Row(2, "p", "a", "u", "1")},
     "174/77:L"},
    {"TwoNonZeroObservationsClaimOneCell",
     true,
     {Row(1, "p", "a", "u", "1", 2.0), Row(2, "q", "a", "u", "1", -1.0)},
     "174/78:L,n"},
    {"TwoZeroObservationsClaimOneCell",
     true,
     {Row(1, "p", "a", "u", "1"), Row(kMissing, "q", "a", "u", "1", 0.0),
      Row(kMissing, "r", "a", "u", "1", 0.0)},
     "174/79:L,n"},
    {"NoGroupingCombination", false, {Row(1, "p", " ", "u", "1"), Row(2, "q", "a", " ", "1")}, "174/82:L"},
    {"NoGroupingCombinationWithANumericVariable",
     true,
     {Row(1, "p", " ", "u", "1"), Row(2, "q", "a", "u", "1", kMissing)},
     "174/83:L,n"},
    {"AZeroObservationWithItsResponse",
     true,
     {Row(1, "p", "a", "u", "1"), Row(2, "q", "a", "u", "2", 0.0)},
     "174/92:L,n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LookupRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST_F(LevelLookups, ASingleGroupingVariableNeedsNoTree) {
  statement.Codes(slot::kKey, {kK}).Codes(slot::kGrouping, {kG}).Number(slot::kLookupCount, 0);
  ASSERT_EQ(Resolve({&statement}, "L"), 0);
  data.rows = {Row(1, "p", "a", "u", "0"), Row(2, "r", "b", "u", "0"), Row(3, "q", "b", "u", "1")};
  ASSERT_EQ(Levelize(), kestrel::zlev_result::kDone);
  EXPECT_TRUE(messages.empty());
  const kestrel::LevelLookupRecord& lookup = Record();
  EXPECT_EQ(lookup.has_trees, 0);
  // Lookup count 0: every key level has its cell; the combination is g's
  // level.
  EXPECT_EQ(lookup.cell_width, 2);
  EXPECT_EQ(lookup.cells[kestrel::lookup_tree::kNonZero], (std::vector<std::int32_t>{1, 0, 3, 2}));
  context.level_indexes[lookup.grouping[0]] = 1;
  context.level_indexes[lookup.key] = 1;
  kestrel::ConstructedEffectBasis(&context, &design.constructed_effects[0]);
  EXPECT_EQ(design.constructed_effects[0].basis, (std::vector<double>{0, 1, 0}));
}

}  // namespace
}  // namespace constructed_lookup_test
