// Every statement and option of both grammars, with aliases and hidden
// spellings: the option bits, slots, values and lists the parser leaves.
#include <cstdio>
#include <cstdlib>

#include "tests/host_parser/option_table.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

// Runs the rows of an option table through one grammar, giving each row a fresh session and
// directory. A row whose text does not begin with "proc" gets a PROC statement in front, so the
// row's own statement comes last. The row's checks then read the last record of the chain, unless
// the row is marked refused.
class OptionTableTest : public ParserTest {
 protected:
  void RunTable(const std::vector<OptionCase>& cases, bool merlin) {
    const std::string proc = merlin ? "proc merlin data=a; " : "proc kestrel data=a; ";
    for (const OptionCase& c : cases) {
      SCOPED_TRACE("option_table.h case: " + c.statement);
      if (std::getenv("PARSER_TABLE_ECHO") != nullptr) std::fprintf(stderr, "case %s\n", c.statement.c_str());
      // The framework has already called SetUp before the test body, so tearing down first keeps
      // the calls paired; the framework's final TearDown closes the last row.
      TearDown();
      SetUp();
      const bool is_proc = c.statement.rfind("proc", 0) == 0;
      const std::string program = (is_proc ? "" : proc) + c.statement + ";";
      const int errors = merlin ? ParseMerlin(program) : ParseKestrel(program);
      // Only the first expectation is asked whether the row is refused.
      if (!c.expectations.empty() && c.expectations.front().refused) {
        EXPECT_GT(errors, 0);
        EXPECT_EQ(context_.error_code, nuv::kParserErrorCode);
        continue;
      }
      EXPECT_EQ(errors, 0);
      for (const std::string& e : Errors()) ADD_FAILURE() << e;
      auto records = Records();
      ASSERT_FALSE(records.empty());
      const nuv::ParsedStatement& s = *records.back();
      for (const OptionExpectation& e : c.expectations) {
        SCOPED_TRACE("expectation: " + e.what);
        ASSERT_TRUE(e.check != nullptr);
        e.check(s);
      }
    }
  }
};

TEST_F(OptionTableTest, KestrelStatementsAndOptions) { RunTable(KestrelOptionCases(), false); }
TEST_F(OptionTableTest, MerlinStatementsAndOptions) { RunTable(MerlinOptionCases(), true); }

}  // namespace
}  // namespace nuvhost::testing
