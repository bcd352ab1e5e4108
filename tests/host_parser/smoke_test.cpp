#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

TEST_F(ParserTest, ParsesAMinimalKestrelStep) {
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; model y = x1 x2 / nlag=2 method=ml;"), 0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Name(Record(0)), "PROC");
  EXPECT_EQ(Name(Record(1)), "MODEL");
  EXPECT_EQ(Number(Record(1), 8), 2);
  EXPECT_EQ(Number(Record(1), 48), 3);
  EXPECT_EQ(Names(Record(1), 2), std::vector<std::string>{"y"});
}

}  // namespace
}  // namespace nuvhost::testing
