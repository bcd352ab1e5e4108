// BuildConstructedEffects and the replication of ResolveModelEffects, from
// EFFECT statement records made by hand (neither grammar declares the
// statement: these paths are reached only through their routines). The
// MODEL effects that name constructed effects go through the effects
// library's own actions. Expected records, names and messages are written
// out by hand from the statement.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "design/constructed_build.h"
#include "design/design_context.h"
#include "interface/completion_code.h"
#include "procedure/messages/reported_messages.h"
#include "tests/design/design_fixture.h"
#include "tests/design/effect_statement_fixture.h"
#include "tests/design/effect_statement_records.h"

namespace constructed_statements_test {
namespace {

using design_test::EffectStatement;
namespace slot = kestrel::effect_slot;
namespace bit = kestrel::effect_bit;

// Data-set numbers of the fixture's variables.
// y, number 1, is the response (design_test::kResponseNumber).
constexpr std::int32_t kX = 2;
// These constants are one-based positions in the data.variables list that SetUp fills. Reordering
// that list, or putting a variable in its middle, shifts the numbers here and the hand-written
// rows further down.
constexpr std::int32_t kZ = 3;
constexpr std::int32_t kG = 4;  // CLASS
constexpr std::int32_t kH = 5;  // CLASS
constexpr std::int32_t kW1 = 6;
constexpr std::int32_t kW2 = 7;
constexpr std::int32_t kC = 8;  // character, not CLASS

using design_test::Render;

// Two numberings meet in these tests. Statement members are given by data-set number, starting at
// 1, while the resolved records refer to CLASS and continuous variables by zero-based index. So g
// is 4 in a statement but 0 in class_members, and x is 2 in a statement but continuous record 0
// once the MODEL text "x" has used it first.
class EffectStatements : public design_test::EffectStatementTest {
 protected:
  void SetUp() override {
    EffectStatementTest::SetUp();
    // The widths matter to the lookup test: g and h take 1 each and c takes 4, which fixes the
    // offsets and the total width expected there.
    data.variables = {{"y"}, {"x"}, {"z"}, {"g", true, 1}, {"h", true, 1}, {"w1"}, {"w2"}, {"c", true, 4}};
    data.Build();
    // The order sets the CLASS indexes, g at 0 and h at 1. c stays out, so it is a character
    // variable that is not a CLASS variable, as several refusals need.
    class_names = {"g", "h"};
  }
};

TEST_F(EffectStatements, AStepWithoutEffectStatementsBuildsNothing) {
  ASSERT_EQ(Resolve({}, "x"), 0);
  // The resolved mark is set even though nothing was built, so it cannot be used to tell whether a
  // table exists.
  EXPECT_EQ(design.constructed_resolved, 1);
  EXPECT_EQ(design.constructed_count, 0);
  EXPECT_EQ(design.constructed_table, nullptr);
  // The intercept and x; with no constructed member, x keeps a replication count of 1.
  EXPECT_EQ(design.effect_count, 2);
  EXPECT_EQ(design.replication[0], 1);
  EXPECT_TRUE(messages.empty());
}

TEST_F(EffectStatements, AResolvedDesignIsNotBuiltAgain) {
  EffectStatement polynomial("P", kestrel::constructed_kind::kPolynomial, {kX});
  ASSERT_EQ(Resolve({&polynomial}, "x"), 0);
  ASSERT_EQ(design.constructed_count, 1);
  // The address is kept because an equal table built afresh would pass a comparison of contents.
  // Only an unchanged pointer and count show that the second call left the work of the first
  // alone.
  const kestrel::ConstructedEffectTable* table = design.constructed_table;
  kestrel::Findings findings;
  ASSERT_EQ(kestrel::ResolveModelEffects(&design, design_test::Data(), &step.proc, 1, 2, &step.model, 3, 0, 0,
                                         32, findings),
            0);
  EXPECT_TRUE(findings.Empty());
  EXPECT_EQ(design.constructed_table, table);
  EXPECT_EQ(design.constructed_count, 1);
}

// ---- refusals and warnings: one table ----

struct StatementCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  std::int32_t kind;
  std::vector<std::int32_t> members;
  // May be empty, for a statement that needs nothing beyond its kind and members; the test checks
  // for that before calling it.
  std::function<void(EffectStatement&)> options;
  // Rendered findings in the order they are reported. The message's arguments follow the colon,
  // separated by commas: "174/81:5,2,E" has the three arguments 5, 2 and E, and "174/86:" has
  // none.
  std::vector<std::string> messages;
  // Kept apart from the return value, because the two differ: most refusals leave kFailed here
  // while ResolveModelEffects returns kRejectedStatement.
  std::int32_t status;  // the design's status afterwards
  bool refused;         // ResolveModelEffects refuses the statement (3000)
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const StatementCase& c, std::ostream* out) { *out << c.name; }

class StatementChecks : public EffectStatements, public ::testing::WithParamInterface<StatementCase> {};

TEST_P(StatementChecks, ReportTheirMessageAndStatus) {
  const StatementCase& c = GetParam();
  EffectStatement statement("E", c.kind, c.members);
  if (c.options) c.options(statement);
  // The MODEL text does not name E, so what is reported comes from the statement itself and not
  // from an effect that uses it.
  const int result = Resolve({&statement}, "x");
  EXPECT_EQ(messages, c.messages);
  EXPECT_EQ(design.status, c.status);
  EXPECT_EQ(result, c.refused ? nuv::completion::kRejectedStatement : 0);
  // Holds for refused statements too: the mark says that resolving was attempted, not that it
  // succeeded.
  EXPECT_EQ(design.constructed_resolved, 1);
}

// An empty std::function converts to false, which is what the test relies on to skip the call.
const auto kNone = std::function<void(EffectStatement&)>{};
constexpr std::int32_t kFailed = nuv::completion::kFailed;
constexpr std::int32_t kWarning = nuv::completion::kWarning;
namespace kind = kestrel::constructed_kind;

// Refusals come first, then the statements that are accepted with a warning or a note. Among the
// accepted ones the status tells the two apart: kWarning for a warning, 0 for a message that
// leaves the design's status untouched.
const StatementCase kStatementCases[] = {
    {"NoVariables", kind::kCollection, {}, kNone, {"174/98:E"}, nuv::completion::kRejectedStatement, true},
    {"MultiscaleLevelsReversed",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) {
       // The lowest level, 5, lies above the highest, 2, and the message gives both in that order.
       s.Number(slot::kKnotMethod, kestrel::knot_method::kMultiscale)
           .Number(slot::kLowestLevel, 5)
           .Number(slot::kHighestLevel, 2);
     },
     {"174/81:5,2,E"},
     kFailed,
     true},
    {"SplineWithoutColumns",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) { s.Number(slot::kKnotCount, 0).Bit(bit::kEndKnotTermsOnly); },
     {"174/73:E"},
     kFailed,
     true},
    {"WeightsOfAnotherCount",
     kind::kMultiMember,
     {kG, kH},
     [](EffectStatement& s) { s.Codes(slot::kWeights, {kW1}); },
     {"174/23:E"},
     kFailed,
     true},
    {"MultiMemberOfNumericVariables",
     kind::kMultiMember,
     {kG, kX, kZ},
     kNone,
     {"174/24:x,E", "174/24:z,E"},
     kFailed,
     true},
    {"CollectionOfACharacterVariable", kind::kCollection, {kX, kC}, kNone, {"174/25:c,E"}, kFailed, true},
    {"SplineOfACharacterVariable", kind::kSpline, {kC}, kNone, {"174/25:c,E"}, kFailed, true},
    {"PolynomialOfAClassVariable", kind::kPolynomial, {kX, kG}, kNone, {"174/69:E"}, kFailed, true},
    {"LookupWithoutKey",
     kind::kLevelLookup,
     {kG},
     [](EffectStatement& s) { s.Codes(slot::kGrouping, {kH}); },
     {"174/76:E"},
     kFailed,
     true},
    {"LookupWithoutGrouping",
     kind::kLevelLookup,
     {kG},
     [](EffectStatement& s) { s.Codes(slot::kKey, {kH}); },
     {"174/75:E"},
     kFailed,
     true},
    {"LookupOfANumericMember",
     kind::kLevelLookup,
     {kX},
     [](EffectStatement& s) { s.Codes(slot::kKey, {kH}).Codes(slot::kGrouping, {kG}); },
     {"174/74:x,E"},
     kFailed,
     true},
    {"ShortWholeKnotVector",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) {
       // A full knot vector is taken as it stands, so its length is checked; the message pairs the
       // 3 knots given with the figure 6.
       s.Number(slot::kKnotMethod, kestrel::knot_method::kFullKnotVector).Numbers(slot::kKnotList, {1, 2, 3});
     },
     {"174/61:3,6"},
     kFailed,
     true},
    {"NaturalSplineWithEqualKnots",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) {
       // The two equal knots, both 2, are not neighbours and the list is not sorted, so a check of
       // adjacent entries in the order given would miss them. A natural spline is refused here,
       // while the spline without that option in RepeatedKnotsDropped only draws a warning.
       s.Bit(bit::kNatural)
           .Number(slot::kKnotMethod, kestrel::knot_method::kList)
           .Numbers(slot::kKnotList, {5, 2, 1, 2});
     },
     {"174/90:E"},
     kFailed,
     true},
    {"NaturalBSpline",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) {
       // A basis that does not go with the natural option draws a warning and the statement still
       // stands, unlike the equal knots above, which refuse it.
       s.Bit(bit::kNatural).Number(slot::kBasisType, kestrel::spline_basis::kBSpline);
     },
     {"174/88:E"},
     kWarning,
     false},
    {"NaturalNotCubic",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) { s.Bit(bit::kNatural).Number(slot::kDegree, 2); },
     {"174/87:E"},
     kWarning,
     false},
    {"NaturalWithTwoKnots",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) { s.Bit(bit::kNatural).Number(slot::kKnotCount, 2); },
     {"174/86:"},
     0,
     false},
    {"TruncatedPowerMultiscale",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) {
       s.Number(slot::kBasisType, kestrel::spline_basis::kTruncatedPower)
           .Number(slot::kKnotMethod, kestrel::knot_method::kMultiscale);
     },
     {"174/26:"},
     kWarning,
     false},
    {"TruncatedPowerWithBounds",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) {
       // One bound is enough to raise the message; the upper one is not given.
       s.Number(slot::kBasisType, kestrel::spline_basis::kTruncatedPower).Number(slot::kLowerBound, -1);
     },
     {"174/27:"},
     kWarning,
     false},
    {"EndPointKnotsWithBounds",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) { s.Bit(bit::kOptionZero).Number(slot::kUpperBound, 9); },
     {"174/29:"},
     kWarning,
     false},
    {"RepeatedKnotsDropped",
     kind::kSpline,
     {kX},
     [](EffectStatement& s) {
       // The value 1 stands five times, but its longest unbroken run is three. The check must
       // therefore count equal knots over the whole list, not just neighbouring ones, to arrive at
       // this message.
       s.Number(slot::kKnotMethod, kestrel::knot_method::kList).Numbers(slot::kKnotList, {1, 1, 2, 1, 1, 1});
     },
     {"174/62:E,4"},
     kWarning,
     false},
    {"SeparatorLongerThanOneCharacter",
     kind::kCollection,
     {kX},
     [](EffectStatement& s) { s.Bit(bit::kSeparatorGiven).Text(slot::kSeparator, "--"); },
     {"174/64:E"},
     0,
     false},
    {"SeparatorEmpty",
     kind::kCollection,
     {kX},
     [](EffectStatement& s) { s.Bit(bit::kSeparatorGiven).Text(slot::kSeparator, ""); },
     {"174/65:E"},
     0,
     false},
    {"RepeatedFactorsAskedAndCancelled",
     kind::kPolynomial,
     {kX},
     [](EffectStatement& s) { s.Bit(bit::kRepeatedFactors).Bit(bit::kNoRepeatedFactors); },
     {"174/72:"},
     0,
     false},
};

INSTANTIATE_TEST_SUITE_P(Statements, StatementChecks, ::testing::ValuesIn(kStatementCases),
                         [](const ::testing::TestParamInfo<StatementCase>& param_info) {
                           // GoogleTest appends this to the test name, so a failing case can be
                           // picked out with a filter by its own name instead of by its position
                           // in the table.
                           return std::string(param_info.param.name);
                         });

// Statements are handled in order, and a refusal does not undo the earlier ones. A caller that
// sees the refusal must not assume that the table is empty: A is there in full, with x as its
// numeric member and g as CLASS index 0.
TEST_F(EffectStatements, ARefusalKeepsTheRecordsMadeBeforeIt) {
  EffectStatement first("A", kind::kCollection, {kX, kG});
  EffectStatement second("B", kind::kPolynomial, {kX, kH});
  EXPECT_EQ(Resolve({&first, &second}, "x"), nuv::completion::kRejectedStatement);
  EXPECT_EQ(design.status, kFailed);
  EXPECT_EQ(messages, std::vector<std::string>{"174/69:B"});
  ASSERT_EQ(design.constructed_count, 1);
  EXPECT_EQ(Record(0).name, "A");
  EXPECT_EQ(Record(0).numeric_members.size(), 1u);
  EXPECT_EQ(Record(0).class_members, std::vector<std::int32_t>{0});
}

TEST_F(EffectStatements, TheRefusalsReadWellThroughTheCatalogue) {
  EffectStatement statement("Mixed", kind::kMultiMember, {kG, kX});
  // The chain of records is linked by hand here, procedure to statement to MODEL, because
  // BuildConstructedEffects is called directly to see its findings before they are issued.
  step.Begin({"g", "h"});
  step.proc.next = &statement.record;
  statement.record.next = &step.model;
  step.Parse("x");
  design.width_rule = -1;
  const auto& log = session.current_step()->log;
  // Taken before the build and the issuing, so that the check of the size counts just the lines
  // these calls add.
  const std::size_t before = log.size();
  {
    // The procedure issues the findings through the catalogue.
    kestrel::Findings findings;
    // The builder reports a refusal as 1; the table test above sees kRejectedStatement because it
    // goes through ResolveModelEffects. The findings are only collected at this point and reach
    // the log through IssueFindings.
    ASSERT_EQ(kestrel::BuildConstructedEffects(&design, design_test::Data(), &step.proc, findings), 1);
    kestrel::IssueFindings(findings);
  }
  // The design was not resolved: it has no CLASS variable yet, so both
  // members are refused, each in its own message.
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_EQ(log[before].text, "Variable g of multi-member effect Mixed is not a CLASS variable.");
  EXPECT_EQ(log[before + 1].text, "Variable x of multi-member effect Mixed is not a CLASS variable.");
}

// ---- what each kind makes ----

TEST_F(EffectStatements, MultiMemberMarksItsMembersAndTakesItsWeights) {
  // g is listed twice on purpose. With the repeat dropped there are two members, which matches the
  // two weights; the refusal of one weight for two members in the table above shows that the
  // counts have to agree.
  EffectStatement statement("M", kind::kMultiMember, {kG, kH, kG});
  statement.Codes(slot::kWeights, {kW1, kW2}).Bit(bit::kNormalise).Bit(bit::kEmptyAllowed);
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  ASSERT_EQ(design.constructed_count, 1);
  const kestrel::ConstructedEffect& m = Record(0);
  EXPECT_EQ(m.kind, kind::kMultiMember);
  EXPECT_EQ(m.class_members, (std::vector<std::int32_t>{0, 1}));  // the repeat of g is dropped
  // x is continuous record 0; the weights come after it.
  EXPECT_EQ(m.numeric_members, (std::vector<std::int32_t>{1, 2}));
  // x from the MODEL text plus w1 and w2, which the weights brought in.
  EXPECT_EQ(design.continuous_count, 3);
  // One value per distinct member, not per name listed.
  EXPECT_EQ(m.member_values.size(), 2u);
  EXPECT_EQ(m.normalise, 1);
  EXPECT_EQ(m.empty_allowed, 1);
  // Being a member changes the CLASS variable itself, not just the effect. The levelization tests
  // below start from this mark and show when it is lifted.
  EXPECT_EQ(design.classes[0].missing_excluded, 1);
  EXPECT_EQ(design.classes[1].missing_excluded, 1);
  EXPECT_EQ(m.first_record, 1);
  EXPECT_EQ(m.records_made, 1);
  EXPECT_EQ(m.shown_name, "M");
}

TEST_F(EffectStatements, SeparateSplineMakesOneRecordPerVariable) {
  EffectStatement statement("S", kind::kSpline, {kX, kZ});
  statement.Bit(bit::kSeparate);
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  EXPECT_EQ(RecordNames(), (std::vector<std::string>{"S_x", "S_z"}));
  const kestrel::ConstructedEffectTable& table = *design.constructed_table;
  // The MODEL text can say S although the records are called S_x and S_z: one map entry covers the
  // name, as a run that starts at record 0 and is 2 long.
  ASSERT_EQ(table.name_map.size(), 1u);
  EXPECT_EQ(table.name_map[0].first, 0);
  EXPECT_EQ(table.name_map[0].count, 2);
  EXPECT_EQ(Record(0).records_made, 2);
  // A flag, not an index: 1 on the first record a statement makes and 0 on the one after it.
  EXPECT_EQ(Record(0).first_record, 1);
  EXPECT_EQ(Record(1).first_record, 0);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(Record(r).shown_name, "S");
    EXPECT_EQ(Record(r).part_flag, 1);
    EXPECT_EQ(Record(r).name_record_count, 2);
    // The statement names no basis, degree or knot count, so these three checks fix the defaults:
    // a B-spline of degree 3 with 3 knots.
    EXPECT_EQ(Record(r).spline.basis_type, kestrel::spline_basis::kBSpline);
    EXPECT_EQ(Record(r).spline.degree, 3);
    EXPECT_EQ(Record(r).spline.knot_count, 3);
    // x is continuous record 0 and z, first met in the statement, is record 1, so the record
    // number and the member index happen to agree.
    EXPECT_EQ(Record(r).numeric_members, std::vector<std::int32_t>{r});
  }
}

TEST_F(EffectStatements, SplitMultiscaleSplineMakesARecordPerLevelAndColumn) {
  // Degree 1, levels 0 and 1: 2^0 + 2 = 3 and 2^1 + 2 = 4 columns.
  EffectStatement statement("S", kind::kSpline, {kX});
  statement.Bit(bit::kSplit)
      .Number(slot::kDegree, 1)
      .Number(slot::kKnotMethod, kestrel::knot_method::kMultiscale)
      .Number(slot::kLowestLevel, 0)
      .Number(slot::kHighestLevel, 1);
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  // The names carry the level after S and the column after the colon, and the column starts again
  // at 1 for the next level.
  EXPECT_EQ(RecordNames(),
            (std::vector<std::string>{"S_S0:1", "S_S0:2", "S_S0:3", "S_S1:1", "S_S1:2", "S_S1:3", "S_S1:4"}));
  EXPECT_EQ(Record(0).later_column, 0);
  EXPECT_EQ(Record(2).later_column, 1);
  // The index leads back to the first record of the same level, not of the statement. Level 0
  // holds records 0 to 2, so record 2 points to 0; level 1 starts at record 3, so record 4 points
  // to 3.
  EXPECT_EQ(Record(2).index, 0);
  EXPECT_EQ(Record(4).index, 3);
  EXPECT_EQ(Record(5).spline.level, 1);
  // The count spans both levels, 3 + 4 = 7, because it belongs to the name S.
  EXPECT_EQ(Record(0).name_record_count, 7);
}

TEST_F(EffectStatements, PolynomialTermsBecomeRecordsInTermOrder) {
  EffectStatement statement("P", kind::kPolynomial, {kX, kZ});
  statement.Number(slot::kPolynomialDegree, 2);
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  // Terms run by total degree, and within a degree those with the earlier variable come first: x,
  // z, then x^2, x*z, z^2.
  EXPECT_EQ(RecordNames(), (std::vector<std::string>{"x", "z", "x^2", "x*z", "z^2"}));
  // x^2 has the factors x, x; x*z the factors x, z.
  EXPECT_EQ(Record(2).numeric_members, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(Record(3).numeric_members, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(Record(0).later_column, 0);
  EXPECT_EQ(Record(4).later_column, 1);
  // The five terms form one group: z^2, the last, is marked as a later column and points back to
  // record 0, yet has a basis size of 1 of its own.
  EXPECT_EQ(Record(4).index, 0);
  EXPECT_EQ(Record(4).basis_size, 1);
}

TEST_F(EffectStatements, PolynomialTermNamesTakeThePrefixAndTheirOptions) {
  EffectStatement statement("P", kind::kPolynomial, {kX, kZ});
  statement.Number(slot::kPolynomialDegree, 2)
      .Bit(bit::kTermNamePrefix)
      .Bit(bit::kRepeatedFactors)
      .Bit(bit::kStandardise);
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  // Three options show at once: the prefix P_ stands once per name, the s_ of a standardised
  // variable stands at each factor, and x^2 is written out as a product instead of a power.
  EXPECT_EQ(RecordNames(),
            (std::vector<std::string>{"P_s_x", "P_s_z", "P_s_x*s_x", "P_s_x*s_z", "P_s_z*s_z"}));
  // The value left when standardising is asked for without a type; the test of the summaries below
  // gives its type explicitly.
  EXPECT_EQ(Record(0).polynomial.standardisation, 3);
}

TEST_F(EffectStatements, PolynomialWithAllTermsInOneRecordIsLabelledByTerm) {
  EffectStatement statement("P", kind::kPolynomial, {kX, kZ});
  statement.Number(slot::kPolynomialDegree, 2).Bit(bit::kAllTermsInOneRecord).Text(slot::kPowerSymbol, "**");
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  ASSERT_EQ(design.constructed_count, 1);
  EXPECT_EQ(Record(0).name, "P");
  EXPECT_EQ(Record(0).basis_size, 5);
  // The power symbol replaces the ^ of the powers and leaves the * of the product x*z alone.
  EXPECT_EQ(Record(0).labels, (std::vector<std::string>{"x", "z", "x**2", "x*z", "z**2"}));
  // The longest labels, x**2 and z**2, have four characters.
  EXPECT_EQ(Record(0).label_width, 4);
}

TEST_F(EffectStatements, StandardisingPolynomialsAskForTheirSummaries) {
  EffectStatement first("P", kind::kPolynomial, {kZ});
  first.Bit(bit::kStandardise).Number(slot::kStandardisationType, 2);
  // Q does not standardise anything itself. Its x still appears in the summary expected below, so
  // one standardising polynomial brings in the numeric member of the other statement as well.
  EffectStatement second("Q", kind::kCollection, {kX});
  ASSERT_EQ(Resolve({&first, &second}, "y"), 0);
  EXPECT_EQ(design.summaries[0], nullptr);
  ASSERT_NE(design.summaries[1], nullptr);
  // y (record 0) is no member; z and x are, in continuous-record order.
  EXPECT_EQ(design.summaries[1]->variables, (std::vector<std::int32_t>{1, 2}));
  // One zeroed sum per listed variable: this test supplies no rows, so resolving has set up the
  // storage and nothing has been accumulated.
  EXPECT_EQ(design.summaries[1]->sum_wd, (std::vector<double>{0, 0}));
}

TEST_F(EffectStatements, LevelLookupAddsItsKeyAndGroupingAsClassVariables) {
  EffectStatement statement("L", kind::kLevelLookup, {kG});
  statement.Codes(slot::kKey, {kC}).Codes(slot::kGrouping, {kH, kZ}).Codes(slot::kLookupNumeric, {kX});
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  // c and z become CLASS records 2 and 3, with coding 2; h keeps its own.
  ASSERT_EQ(design.class_count, 4);
  EXPECT_EQ(design.classes[2].variable->number, kC);
  EXPECT_EQ(design.classes[2].coding, 2);
  // Offsets run on in CLASS order, so the widths 1 + 1 + 4 + 12 add up to the total of 18 checked
  // below. The numeric z takes 12.
  EXPECT_EQ(design.classes[2].offset, 2);  // after g and h, each of width 1
  EXPECT_EQ(design.classes[2].formatted_width, 4);
  EXPECT_EQ(design.classes[3].formatted_width, 12);
  EXPECT_EQ(design.classes[1].coding, 0);
  EXPECT_EQ(design.total_width, 18);
  const kestrel::ConstructedEffect& l = Record(0);
  EXPECT_EQ(l.lookup.key, 2);
  EXPECT_EQ(l.lookup.grouping, (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(l.lookup.member, 0);
  EXPECT_EQ(l.lookup.numeric, 0);
  // The key and the grouping are reached through the lookup fields alone; as a member the effect
  // has just g.
  EXPECT_EQ(l.class_members, std::vector<std::int32_t>{0});
  EXPECT_EQ(design.constructed_table->lookup_list, std::vector<std::int32_t>{0});
}

TEST_F(EffectStatements, TheSeparatorIsTheFirstCharacterOfItsText) {
  EffectStatement statement("E", kind::kCollection, {kX, kG});
  statement.Bit(bit::kSeparatorGiven).Text(slot::kSeparator, "/");
  ASSERT_EQ(Resolve({&statement}, "x"), 0);
  EXPECT_EQ(Record(0).separator, '/');
  EXPECT_EQ(Record(0).separator_option, 1);
}

// ---- the levelization's check of multi-member effects ----

void Rows(design_test::FakeDataSet& data) {
  using V = design_test::Value;
  // The values stand in the order of data.variables: y, x, z, g, h, w1, w2, c. Later tests depend
  // on three things here: x is 2, 3 and 5, which sets the range [2, 5] of the splines; g is a, b,
  // a; and h is blank, that is missing, in the second row.
  data.rows = {{V{1.0}, V{2.0}, V{0.5}, V{std::string("a")}, V{std::string("b")}, V{1.0}, V{1.0},
                V{std::string("c1")}},
               {V{2.0}, V{3.0}, V{1.5}, V{std::string("b")}, V{std::string(" ")}, V{1.0}, V{1.0},
                V{std::string("c2")}},
               {V{3.0}, V{5.0}, V{2.5}, V{std::string("a")}, V{std::string("c")}, V{1.0}, V{1.0},
                V{std::string("c3")}}};
}

TEST_F(EffectStatements, MultiMemberMembersDisagreeingOnMissingLevelsEndTheStep) {
  EffectStatement m("M", kind::kMultiMember, {kG, kH});
  EffectStatement other("N", kind::kMultiMember, {kH});
  ASSERT_EQ(Resolve({&m, &other}, "x"), 0);
  Rows(data);
  // Set between resolving and levelizing, since it is the levelization that compares the members
  // of a multi-member effect.
  design.classes[0].missing_as_level = 1;  // g counts missing values, h does not
  EXPECT_EQ(Levelize(), kestrel::zlev_result::kStepEnds);
  // The end code goes into the context and the design's status is raised to the same value, so
  // both have to be looked at when this path changes.
  EXPECT_EQ(context.step_end_code, nuv::completion::kRejectedStatement);
  EXPECT_EQ(design.status, nuv::completion::kRejectedStatement);
  // N has one member: nothing to disagree about.
  EXPECT_EQ(messages, std::vector<std::string>{"174/85:M"});
  // Nothing was levelized.
  EXPECT_EQ(design.classes[0].level_count, 0);
}

TEST_F(EffectStatements, MultiMemberMembersAgreeingToCountMissingLevelsLoseTheirExclusion) {
  EffectStatement m("M", kind::kMultiMember, {kG, kH});
  ASSERT_EQ(Resolve({&m}, "x"), 0);
  Rows(data);
  design.classes[0].missing_as_level = 1;
  design.classes[1].missing_as_level = 1;
  // Confirms the starting point: resolving the statement set the exclusion, so the 0 checked after
  // Levelize is a real change and not a value that was there from the start.
  ASSERT_EQ(design.classes[1].missing_excluded, 1);
  EXPECT_EQ(Levelize(), kestrel::zlev_result::kDone);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(design.classes[0].missing_excluded, 0);
  EXPECT_EQ(design.classes[1].missing_excluded, 0);
  // h's blank value is a level of its own: a, b and c of g and h merged
  // with the blank, in byte order.
  EXPECT_EQ(Record(0).merged_levels, (std::vector<std::string>{"", "a", "b", "c"}));
}

TEST_F(EffectStatements, MultiMemberMembersThatAllKeepMissingValuesOutLevelize) {
  EffectStatement m("M", kind::kMultiMember, {kG, kH});
  ASSERT_EQ(Resolve({&m}, "x"), 0);
  Rows(data);
  EXPECT_EQ(Levelize(), kestrel::zlev_result::kDone);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(design.classes[1].missing_excluded, 1);
  // The blank h of the second row is left out while that row's g, the level b, still counts.
  // Compare the test above, where the same rows also give an empty level.
  EXPECT_EQ(Record(0).merged_levels, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(EffectStatements, LaterColumnsOfASplitSplineShowTheirFirstRecordsBasis) {
  // Degree 1, one equally spaced knot over x in [2, 5]: knots lo, 3.5, hi
  // and three hat functions, one record each.
  EffectStatement s("S", kind::kSpline, {kX});
  // Degree 1 and one inner knot give 1 + 1 + 1 = 3 columns. This knot method has no levels, so the
  // records are named S:1 to S:3 without a level part.
  s.Bit(bit::kSplit).Number(slot::kDegree, 1).Number(slot::kKnotCount, 1);
  ASSERT_EQ(Resolve({&s}, "x"), 0);
  ASSERT_EQ(RecordNames(), (std::vector<std::string>{"S:1", "S:2", "S:3"}));
  Rows(data);
  ASSERT_EQ(Levelize(), kestrel::zlev_result::kDone);
  EXPECT_EQ(Record(0).basis_size, 1);
  // The first record keeps the values of the whole group, three of them, although its own basis
  // size is 1. The later records hold no storage and depend on it.
  EXPECT_EQ(Record(0).basis.size(), 3u);
  EXPECT_EQ(Record(1).basis_size, 1);
  EXPECT_TRUE(Record(1).basis.empty());
  // x is continuous record 0; at 4.25 the hats of 3.5 and hi share it.
  context.numeric_row[0] = 4.25;
  kestrel::ClearConstructedMarks(&design);
  // Asking for the third record fills the first: the later column leads back to the record that
  // owns the values and marks that one as computed.
  kestrel::ConstructedEffectBasis(&context, &design.constructed_effects[2]);
  EXPECT_EQ(Record(0).computed, 1);
  EXPECT_NEAR(Record(0).basis[0], 0.0, 1e-15);
  // 4.25 lies halfway between the knots 3.5 and 5, so both neighbouring hats are 0.5 and the first
  // one is 0.
  EXPECT_NEAR(Record(0).basis[1], 0.5, 1e-12);
  EXPECT_NEAR(Record(0).basis[2], 0.5, 1e-12);
  // Marked: the second later column of the row does not compute again.
  context.numeric_row[0] = 2.0;
  kestrel::ConstructedEffectBasis(&context, &design.constructed_effects[1]);
  // Still the value for 4.25 although the row now holds 2.0. The mark saves work within a row, but
  // a caller that forgets to clear it would go on using the values of the previous row.
  EXPECT_NEAR(Record(0).basis[1], 0.5, 1e-12);
  // The next row clears the marks first.
  kestrel::ClearConstructedMarks(&design);
  kestrel::ConstructedEffectBasis(&context, &design.constructed_effects[1]);
  // 2.0 is the lowest knot, where the first hat alone is 1.
  EXPECT_NEAR(Record(0).basis[0], 1.0, 1e-12);
}

// ---- replication of effects that cross constructed effects ----

TEST_F(EffectStatements, AnEffectCrossingTwoAndThreeRecordsBecomesSixCopies) {
  EffectStatement a("A", kind::kPolynomial, {kX, kZ});  // x, z
  EffectStatement b("B", kind::kPolynomial, {kW1});     // w1, w1^2, w1^3
  b.Number(slot::kPolynomialDegree, 3);
  ASSERT_EQ(Resolve({&a, &b}, "A*B*g"), 0);
  ASSERT_EQ(design.parsed_effect_count, 1);
  // Two records of A times three of B. The CLASS member g does not multiply the copies; it is
  // carried along in each of the six.
  EXPECT_EQ(design.replication[0], 6);
  ASSERT_EQ(design.effect_count, 7);
  EXPECT_EQ(EffectNames(), (std::vector<std::string>{"Intercept", "x*w1*g", "x*w1^2*g", "x*w1^3*g", "z*w1*g",
                                                     "z*w1^2*g", "z*w1^3*g"}));
  // Record indexes: A's names 0 and 1, B's 2 to 4; B's varies fastest.
  const std::vector<std::vector<std::int32_t>> expected = {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}};
  for (int m = 0; m < 6; ++m) {
    // Effect 0 is the intercept, so copy m is effect 1 + m.
    const kestrel::DesignEffect& effect = design.effects[1 + m];
    ASSERT_EQ(effect.constructed_count, 2);
    EXPECT_EQ(std::vector<std::int32_t>(effect.constructed, effect.constructed + 2),
              expected[static_cast<std::size_t>(m)])
        << "copy " << m;
    EXPECT_EQ(effect.copy_flag, m == 0 ? 0 : 1);
    // The copies differ in name, but the shown name remains the effect as written, which is what
    // ties the six together for a reader of the output.
    EXPECT_STREQ(effect.shown_name, "A*B*g");
    EXPECT_EQ(effect.crossed_count, 1);
    EXPECT_EQ(effect.crossed[0], 0);  // g
    EXPECT_EQ(effect.variable_total, 1);
  }
  // Each copy has a list of its own.
  EXPECT_NE(design.effects[1].constructed, design.effects[2].constructed);
}

TEST_F(EffectStatements, AnEffectOfOneRecordKeepsItsShownNameAndGetsTheJoinedName) {
  EffectStatement a("A", kind::kCollection, {kX, kG});
  ASSERT_EQ(Resolve({&a}, "A z"), 0);
  ASSERT_EQ(design.effect_count, 3);
  EXPECT_STREQ(design.effects[1].name, "A");
  EXPECT_STREQ(design.effects[1].shown_name, "A");
  // g belongs to A, not to the effect, so the effect has no crossed or CLASS member of its own. It
  // is found through the variable list checked next.
  EXPECT_EQ(design.effects[1].crossed_count, 0);
  EXPECT_EQ(design.effects[1].class_members, nullptr);
  // The effect's variables: the constructed member's CLASS variable g.
  ASSERT_EQ(design.effects[1].variable_total, 1);
  EXPECT_EQ(design.effects[1].variables[0], 0);
  EXPECT_EQ(design.effects[1].copy_flag, 0);
  EXPECT_STREQ(design.effects[2].name, "z");
}

TEST_F(EffectStatements, TheVariablesOfAnEffectListConstructedMembersFirstWithoutRepeats) {
  EffectStatement m("M", kind::kMultiMember, {kG, kH});
  // g comes in twice, through M and by itself, and is listed once: the total is 2, not 3.
  ASSERT_EQ(Resolve({&m}, "M*g"), 0);
  const kestrel::DesignEffect& effect = design.effects[1];
  ASSERT_EQ(effect.variable_total, 2);
  // h from M (g is the effect's own CLASS member), then the effect's g.
  EXPECT_EQ(effect.variables[0], 1);
  EXPECT_EQ(effect.variables[1], 0);
}

TEST_F(EffectStatements, AJoinedNameLongerThanTheLimitIsCut) {
  EffectStatement a("A", kind::kPolynomial, {kX});
  a.Number(slot::kPolynomialDegree, 2);
  // The last argument is the longest name allowed. x*g has three characters and fits; x^2*g has
  // five and loses its last one. A cut name can therefore end in an operator and must not be
  // parsed back into members.
  ASSERT_EQ(Resolve({&a}, "A*g", 4), 0);
  ASSERT_EQ(design.effect_count, 3);
  EXPECT_STREQ(design.effects[1].name, "x*g");
  EXPECT_STREQ(design.effects[2].name, "x^2*");
}

TEST_F(EffectStatements, JoinedNamesPutNestedMembersInParentheses) {
  EffectStatement a("A", kind::kCollection, {kX});
  ASSERT_EQ(Resolve({&a}, "A"), 0);
  kestrel::DesignEffect effect{};
  std::int32_t continuous[] = {0};
  std::int32_t constructed[] = {0};
  // One array serves both lists: crossed starts at g and nested at the next element, h. The effect
  // merely points at these local arrays, so they have to outlive the call that joins the names.
  std::int32_t classes[] = {0, 1};
  effect.continuous_count = 1;
  effect.continuous = continuous;
  effect.constructed_count = 1;
  effect.constructed = constructed;
  effect.crossed_count = 1;
  effect.crossed = classes;
  effect.nested_count = 1;
  effect.nested = classes + 1;
  kestrel::JoinEffectMemberNames(&design, &effect);
  // The order of the parts is fixed: continuous, constructed, crossed, then the nested ones in
  // parentheses.
  EXPECT_STREQ(effect.name, "x*A*g(h)");
}

// ---- design rows of effects with constructed members ----

// T: one linear spline of x with one knot over [2, 5] (hats at 2, 3.5, 5);
// S: the same spline split into one record per column. The MODEL effects
// T, g*T (named T*g), z*T and S (three copies, one per record of S) get their columns
// from the hats: the constructed member varies slowest, the CLASS part
// fastest; each copy of S shows one hat.
TEST_F(EffectStatements, DesignRowsMultiplyTheColumnsByTheConstructedMembersBasis) {
  EffectStatement t("T", kind::kSpline, {kX});
  t.Number(slot::kDegree, 1).Number(slot::kKnotCount, 1);
  EffectStatement s("S", kind::kSpline, {kX});
  s.Bit(bit::kSplit).Number(slot::kDegree, 1).Number(slot::kKnotCount, 1);
  ASSERT_EQ(Resolve({&t, &s}, "T g*T z*T S"), 0);
  Rows(data);
  ASSERT_EQ(Levelize(), kestrel::zlev_result::kDone);
  ASSERT_EQ(EffectNames(), (std::vector<std::string>{"Intercept", "T", "T*g", "z*T", "S:1", "S:2", "S:3"}));
  // T has three hats, T*g has 3 x 2 levels = 6, z*T has 3 because a continuous factor adds no
  // columns, and the copies of S have 1 each. With the intercept that makes 16.
  const int widths[] = {1, 3, 6, 3, 1, 1, 1};
  for (int e = 0; e < 7; ++e) ASSERT_EQ(design.effects[e].column_count, widths[e]) << e;
  ASSERT_EQ(design.column_total, 16);

  // z and g of the three rows (x is 2, 3, 5), and the hats of x by hand.
  const double zs[] = {0.5, 1.5, 2.5};
  const int g_level[] = {0, 1, 0};  // a, b, a
  // In the second row x = 3 lies between 2 and 3.5, so the hats are (3.5 - 3) / 1.5 = 1/3 and (3 -
  // 2) / 1.5 = 2/3. The other two rows fall on a knot, where one hat is 1.
  const double hats[3][3] = {{1, 0, 0}, {1.0 / 3, 2.0 / 3, 0}, {0, 0, 1}};
  std::vector<double> x(static_cast<std::size_t>(design.column_total));
  double response = 0;
  context.start_rows(&context);
  for (int r = 0; r < 3; ++r) {
    // The order within the loop matters: the row is read, its levels are mapped, and the design
    // row is then built from what those two steps left in the context.
    ASSERT_NE(context.next_row(&context), 0);
    // The second row's blank h is a CLASS variable without level, but no
    // effect uses h: only the note that some variable has no level stays,
    // and the row is usable.
    const std::uint32_t flags = kestrel::MapObservationLevels(&context, &response, nullptr, nullptr);
    EXPECT_EQ(flags, r == 1 ? kestrel::observation_flag::kNoLevel : 0u) << r;
    kestrel::BuildDesignRow(&context, nullptr, nullptr, x.data());
    std::vector<double> expected = {1.0};
    for (double h : hats[r]) expected.push_back(h);
    // Two columns per hat, one for each level of g. For the second row, with level b, this gives
    // 0, 1/3, 0, 2/3, 0, 0.
    for (double h : hats[r]) {
      expected.push_back(g_level[r] == 0 ? h : 0.0);
      expected.push_back(g_level[r] == 1 ? h : 0.0);
    }
    for (double h : hats[r]) expected.push_back(zs[r] * h);
    for (double h : hats[r]) expected.push_back(h);
    // Stops the test before the comparison below could index past the end of the shorter vector.
    ASSERT_EQ(expected.size(), x.size());
    for (std::size_t j = 0; j < x.size(); ++j)
      EXPECT_NEAR(x[j], expected[j], 1e-12) << "row " << r << " col " << j;
  }
}

}  // namespace
}  // namespace constructed_statements_test
