// The TYPE= keywords of GARCH=(...) that name a variance process other than
// plain GARCH are exactly its description's spellings (the grammar is made
// from them): each one parses to its process's value, and the error for a
// word that is none lists the same keywords as it always has.
#include <string>
#include <string_view>

#include "interface/kestrel_options.h"
#include "tests/host_parser/parser_test_support.h"
#include "variance/processes/process_registry.h"

namespace nuvhost::testing {
namespace {

using kestrel::kestrel_options::ModelSlot;

TEST_F(ParserTest, EveryProcessSpellingSetsItsTypeValue) {
  int spellings = 0;
  for (const kestrel::variance::VarianceProcess& process : kestrel::variance::kVarianceProcesses) {
    for (const std::string_view spelling : process.selection.spellings) {
      if (spelling.empty()) continue;
      ++spellings;
      const std::string statement = "model y = x1 / garch=(q=1, type=" + std::string(spelling) + ")";
      SCOPED_TRACE(statement);
      TearDown();
      SetUp();
      ASSERT_EQ(ParseKestrel("proc kestrel data=a; " + statement + ";"), 0);
      const nuv::ParsedStatement& model = *Records().back();
      ASSERT_TRUE(SlotPresent(model, ModelSlot::kGarchType));
      EXPECT_EQ(SlotNumber(model, ModelSlot::kGarchType), process.selection.type_value);
    }
  }
  // QGARCH QUADR QUADRATIC, TGARCH THRES THRESHOLD GJR GJRGARCH, PGARCH
  // POWER, EXP EGARCH EXPON.
  EXPECT_EQ(spellings, 13);
}

TEST_F(ParserTest, UnknownTypeListsTheKeywordsAsBefore) {
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; model r = x / garch=(q=1,p=1,type=bogus);"), 1);
  const auto messages = Errors();
  ASSERT_EQ(messages.size(), 1u);
  // The message of the build before the keywords came from the descriptions.
  EXPECT_NE(messages[0].find("Syntax error at \"bogus\": expected \"EGARCH\", \"EXP\", \"EXPON\", \"GJR\", "
                             "\"GJRGARCH\", \"IGARCH\", \"INTEGRATED\", \"NELSONCAO\", \"NOCONSTRAINT\", "
                             "\"NONNEGATIVE\", \"PGARCH\", \"POWER\", \"QGARCH\", \"QUADR\", \"QUADRATIC\", "
                             "\"STATIONARY\" or one of 3 more."),
            std::string::npos)
      << messages[0];
}

}  // namespace
}  // namespace nuvhost::testing
