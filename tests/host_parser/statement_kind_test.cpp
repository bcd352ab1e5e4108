// Every statement record the parser leaves is of the kind its keyword says,
// whatever the spelling: the module tells statements apart by these kinds.
#include "procedure/settings/statement_kind.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

using kestrel::KindOf;
using kestrel::StatementKind;

// ZLAG, CLAGVAR and LAG are three spellings of one kind, kLag, so code that must tell them apart
// cannot do so by kind alone. The last statement carries a label, m2:, and is still a plain
// kModel.
TEST_F(ParserTest, KestrelRecordsHaveTheKindOfTheirKeyword) {
  ASSERT_EQ(ParseKestrel("proc kestrel data=a; nloptions maxiter=5; laglist 1 2; zlag x1[1]; "
                         "clagvar x2(1); model y = x1 x2 / garch=(q=1); hetero x1; test x1 = 0; "
                         "restrict x2 = 0; output out=o p=p; lag x1[2]; m2: model y = x1;"),
            0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  const std::vector<StatementKind> expected = {
      StatementKind::kProc,     StatementKind::kNloptions, StatementKind::kLaglist, StatementKind::kLag,
      StatementKind::kLag,      StatementKind::kModel,     StatementKind::kHetero,  StatementKind::kTest,
      StatementKind::kRestrict, StatementKind::kOutput,    StatementKind::kLag,     StatementKind::kModel};
  // Twelve statements must leave twelve records, in program order. The check is fatal because the
  // loop below pairs record i with expected[i] and would index past the records if one were
  // absent.
  ASSERT_EQ(Records().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(KindOf(Record(i)), expected[i]) << i << ": " << Name(Record(i));
  }
}

// Merlin's records go through the same KindOf and the same enumeration as Kestrel's, so a change
// to the kinds has to hold for the statements of both procedures.
TEST_F(ParserTest, MerlinRecordsHaveTheKindOfTheirKeyword) {
  ASSERT_EQ(ParseMerlin("proc merlin data=a; model y = x1 x2; restrict x1 = 0; test x2 = 0; output out=o;"),
            0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  const std::vector<StatementKind> expected = {StatementKind::kProc, StatementKind::kModel,
                                               StatementKind::kRestrict, StatementKind::kTest,
                                               StatementKind::kOutput};
  ASSERT_EQ(Records().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(KindOf(Record(i)), expected[i]) << i << ": " << Name(Record(i));
  }
}

}  // namespace
}  // namespace nuvhost::testing
