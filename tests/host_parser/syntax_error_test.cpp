// Syntax and range errors: the message names the line, the column, the
// token found and what was expected; the parse goes on to the end of the
// step, so every error is reported; the parser's code is left in the
// procedure context.
#include "interface/kestrel_options.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

using kestrel::kestrel_options::HeteroSlot;
using kestrel::kestrel_options::ModelBit;
using kestrel::kestrel_options::ModelSlot;
using kestrel::kestrel_options::ProcSlot;
using kestrel::kestrel_options::RestrictSlot;
using kestrel::kestrel_options::TestSlot;

// The grammar's <effect op> action: the module's effects library receives
// each term of a MODEL statement through it.
constexpr int kEffectAction = 39;

// Messages are matched by pieces, not whole, so the tests fix the position, the token and the
// expected words but leave the wording between them free.
bool Holds(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

TEST_F(ParserTest, SyntaxErrorNamesLineColumnTokenAndExpectation) {
  const int errors = ParseKestrel(
      "proc kestrel data=a;\n"
      "model y = x1 /\n"
      "   nlag=2 bogus;\n"
      "model y = x2 / maxiter=40000;\n"
      "model y = x3;\n");
  EXPECT_EQ(errors, 2);
  const auto messages = Errors();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(Holds(messages[0], "Line 3, column 11")) << messages[0];
  EXPECT_TRUE(Holds(messages[0], "\"bogus\"")) << messages[0];
  EXPECT_TRUE(Holds(messages[0], "\"ALL\"")) << messages[0];
  EXPECT_TRUE(Holds(messages[0], "\";\"")) << messages[0];
  EXPECT_TRUE(Holds(messages[1], "Line 4, column 24")) << messages[1];
  EXPECT_TRUE(Holds(messages[1], "40000")) << messages[1];
  EXPECT_TRUE(Holds(messages[1], "MAXITER=")) << messages[1];
  EXPECT_TRUE(Holds(messages[1], "between 0 and 32767")) << messages[1];
  // The return value counts the errors, while the context holds one fixed code however many there
  // were.
  EXPECT_EQ(context_.error_code, nuv::kParserErrorCode);
  // The statement after the errors was parsed all the same.
  ASSERT_EQ(Records().size(), 4u);
  // Four records are PROC and all three MODELs: a statement with a bad option still leaves its
  // record, so a record's presence does not mean its statement was free of errors.
  EXPECT_EQ(Name(Record(3)), "MODEL");
}

TEST_F(ParserTest, UnknownStatementListsTheStatements) {
  // The first statement and the blank after it take 21 columns, so the unknown word starts at 22.
  // The message shows it in upper case although the program has it in lower case.
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; frobnicate x;"), 1);
  const auto messages = Errors();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Holds(messages[0], "Line 1, column 22")) << messages[0];
  EXPECT_TRUE(Holds(messages[0], "\"FROBNICATE\" is not known")) << messages[0];
  EXPECT_TRUE(Holds(messages[0], "\"MODEL\"")) << messages[0];
}

TEST_F(ParserTest, MerlinRefusesKestrelStatements) {
  // Each unknown statement costs exactly one error: its remaining words up to the semicolon are
  // passed over without further messages, and unlike a known statement with a bad option it leaves
  // no record.
  EXPECT_EQ(ParseMerlin("proc merlin data=a; class c; hetero x1; model y = x1;"), 2);
  const auto messages = Errors();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(Holds(messages[0], "\"CLASS\" is not known")) << messages[0];
  EXPECT_TRUE(Holds(messages[0], "\"MODEL\"")) << messages[0];
  EXPECT_TRUE(Holds(messages[1], "\"HETERO\" is not known")) << messages[1];
  ASSERT_EQ(Records().size(), 2u);  // PROC and the MODEL after the errors
}

TEST_F(ParserTest, EndOfStatementTooEarlyIsNamed) {
  // The semicolon arrives while the parenthesis of GARCH= is still open. It has no text worth
  // quoting, so the message names it in words and lists the closing parenthesis among what could
  // have come.
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; model y = x1 / garch=(q=1;"), 1);
  const auto messages = Errors();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Holds(messages[0], "the end of the statement")) << messages[0];
  EXPECT_TRUE(Holds(messages[0], "\")\"")) << messages[0];
}

TEST_F(ParserTest, InvalidCharacterIsReported) {
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; model y = x1 # x2;"), 1);
  EXPECT_TRUE(Holds(Errors().at(0), "\"#\"")) << Errors().at(0);
}

TEST_F(ParserTest, UnknownDataSetIsReportedAtItsName) {
  // The position is that of the name after DATA=, column 19, not of the statement. The count stays
  // at 1 although CLASS and MODEL go on to name variables that no open data set can supply, so one
  // bad name does not set off a chain of errors.
  EXPECT_EQ(ParseKestrel("proc kestrel data=nosuch; class c; model y = x1;"), 1);
  const auto messages = Errors();
  EXPECT_TRUE(Holds(messages.at(0), "Line 1, column 19")) << messages.at(0);
  EXPECT_TRUE(Holds(messages.at(0), "NOSUCH")) << messages.at(0);
}

TEST_F(ParserTest, DataSetOptionsAreRefusedClearly) {
  EXPECT_EQ(ParseKestrel("proc kestrel data=a(keep=y x1); model y = x1;"), 1);
  EXPECT_TRUE(Holds(Errors().at(0), "Data-set options")) << Errors().at(0);
}

TEST_F(ParserTest, ProcedureNameOnlyInTheFirstStatement) {
  // The procedure's name is itself a word of the grammar, so its second use gets a message of its
  // own that points to the PROC statement. The refused statement leaves no record: only PROC and
  // MODEL remain.
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; kestrel data=a; model y = x1;"), 1);
  EXPECT_TRUE(Holds(Errors().at(0), "PROC statement")) << Errors().at(0);
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Name(Record(0)), "PROC");
}

TEST_F(ParserTest, MissingDataSetWithoutDefault) {
  EXPECT_EQ(ParseKestrel("proc kestrel; model y = x1;"), 1);
  EXPECT_TRUE(Holds(Errors().at(0), "DATA=")) << Errors().at(0);
}

// A word is a keyword only where the grammar can take that keyword next.
TEST_F(ParserTest, KeywordsAreNamesElsewhere) {
  // The columns bear the names of options and of a statement, so each word can be read either way
  // and only its place decides: "all" before the equals sign is the response, ALL after the slash
  // sets a bit.
  Write("k.csv", "all,noint,nlag,model\n1,2,3,4\n");
  EXPECT_EQ(ParseKestrel("PROC KESTREL DATA=k; Model all = noint nlag model / ALL NLAG=2;"), 0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  const nuv::ParsedStatement& model = Record(1);
  EXPECT_EQ(SlotNames(model, ModelSlot::kResponse), std::vector<std::string>{"all"});
  EXPECT_TRUE(BitSet(model, ModelBit::kAll));
  EXPECT_EQ(SlotNumber(model, ModelSlot::kNlagSingle), 2);
  std::vector<std::string> effect_names;
  // Effects are not read from a slot but from the recorded calls of the effect action. Only calls
  // whose first argument is 1 give a name here, and the three names must come in the order
  // written, without the response or the options after the slash.
  for (const RecordedAction& a : ActionsOfKind(kEffectAction, kEffectAction)) {
    if (a.arguments.at(0) == 1) effect_names.push_back(a.token);
  }
  EXPECT_EQ(effect_names, (std::vector<std::string>{"noint", "nlag", "model"}));
}

TEST_F(ParserTest, KestrelAcceptsLabelsOnModelHeteroTestRestrict) {
  EXPECT_EQ(
      ParseKestrel("proc kestrel data=a; m1: model y = x1; h1: hetero x2; t1: test x1; r1: restrict x1 = 0;"),
      0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  // Each of the four statements keeps its label in a slot of its own slot enumeration, so the
  // label must be read with the enumeration that belongs to the record.
  EXPECT_EQ(SlotText(Record(1), ModelSlot::kLabel), "m1");
  EXPECT_EQ(SlotText(Record(2), HeteroSlot::kLabel), "h1");
  EXPECT_EQ(SlotText(Record(3), TestSlot::kLabel), "t1");
  EXPECT_EQ(SlotText(Record(4), RestrictSlot::kLabel), "r1");
}

// Statements the statement pass later drops (before the first MODEL) are
// parsed like any other.
TEST_F(ParserTest, StatementsBeforeTheFirstModelAreParsed) {
  EXPECT_EQ(ParseKestrel("proc kestrel data=a; output out=o p=yhat; restrict x1=0; test x2=0; hetero x1; "
                         "laglist 1; nloptions tech=qn; model y = x1;"),
            0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  std::vector<std::string> names;
  for (auto* r : Records()) names.push_back(Name(*r));
  EXPECT_EQ(names, (std::vector<std::string>{"PROC", "OUTPUT", "RESTRICT", "TEST", "HETERO", "LAGLIST",
                                             "NLOPTIONS", "MODEL"}));
}

TEST_F(ParserTest, ByStatementSetsTheGroupsOfTheInputDataSet) {
  // The values of g run 2, 1: in order for a descending BY, out of order for an ascending one, and
  // accepted again with NOTSORTED, so one data set serves all three parses.
  Write("d.csv", "g,y,x1\n2,1,1\n1,2,2\n");
  EXPECT_EQ(ParseKestrel("proc kestrel data=d; by descending g; model y = x1;"), 0);
  for (auto& e : Errors()) ADD_FAILURE() << e;
  // The BY codes are found in the PROC record, Record(0), not in a record of the BY statement.
  EXPECT_EQ(SlotCodes(Record(0), ProcSlot::kBy), std::vector<int>{1});
  // Out of order for an ascending BY: reported at the BY statement.
  EXPECT_EQ(ParseKestrel("proc kestrel data=d; by g; model y = x1;"), 1);
  EXPECT_TRUE(Holds(Errors().back(), "Line 1, column 22")) << Errors().back();
  EXPECT_EQ(ParseKestrel("proc kestrel data=d; by g notsorted; model y = x1;"), 0);
}

}  // namespace
}  // namespace nuvhost::testing
