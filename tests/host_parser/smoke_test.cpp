/*
 * Parses two short programs through the parser fixture and reads back the statement records they
 * leave, by position and by slot, so a failure here points at the basic path from text to record.
 */
#include "interface/kestrel_options.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

using kestrel::kestrel_options::ModelMethod;
using kestrel::kestrel_options::ModelSlot;
using kestrel::kestrel_options::OutputSlot;

TEST_F(ParserTest, ParsesAMinimalKestrelStep) {
  // The MODEL record is checked for three kinds of slot value: a plain number (2), a keyword
  // stored as its option value, and a list of names.
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; model y = x1 x2 / nlag=2 method=ml;"), 0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Name(Record(0)), "PROC");
  EXPECT_EQ(Name(Record(1)), "MODEL");
  EXPECT_EQ(SlotNumber(Record(1), ModelSlot::kNlagSingle), 2);
  EXPECT_EQ(SlotNumber(Record(1), ModelSlot::kMethod), kestrel::OptionValue(ModelMethod::kMl));
  EXPECT_EQ(SlotNames(Record(1), ModelSlot::kResponse), std::vector<std::string>{"y"});
}

// Name lists are chains of blocks read with CountedStringItem; a numbered
// range gives every name between its ends.
TEST_F(ParserTest, NameRangeInParmsGivesEveryName) {
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; model y = x1; output parms=p1-p3 q;"), 0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  const nuv::ParsedStatement& s = Record(2);
  // The count is of names after expansion: p1-p3 gives three and q one, so 4.
  EXPECT_EQ(SlotOf(s, OutputSlot::kParms).list.count, 4);
  EXPECT_EQ(SlotNames(s, OutputSlot::kParms), (std::vector<std::string>{"p1", "p2", "p3", "q"}));
}

}  // namespace
}  // namespace nuvhost::testing
