// What the tokens of a statement read once it is split: each token's text
// as written, a literal's characters and an invalid token's problem, all
// kept in the statement's own block of texts (a problem that quotes the
// program, such as a literal's suffix, included), so they outlive the
// tokenizer's working strings.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/parser/source_tokens.h"

namespace nuvhost::testing {
namespace {

struct InvalidTokenCase {
  const char* name;
  std::string statement;
  std::size_t index;  // of the invalid token
  std::string written;
  std::string problem;
};

void PrintTo(const InvalidTokenCase& c, std::ostream* out) { *out << c.name; }

const InvalidTokenCase kInvalidCases[] = {
    {"LiteralSuffixQuotedInProblem", "title 'abc'qrst", 1, "'abc'qrst",
     "a quoted text cannot be followed by QRST"},
    {"LongSuffixPastShortStrings", "y = 'the text'suffix_written_at_length", 2,
     "'the text'suffix_written_at_length", "a quoted text cannot be followed by SUFFIX_WRITTEN_AT_LENGTH"},
    {"QuotedTextNotClosed", "title 'abc", 1, "'abc", "the quoted text is not closed"},
    {"NumberTooLarge", "x = 1e999", 2, "1e999", "the number is too large"},
    {"BadDateLiteral", "x = '32feb2020'd", 2, "'32feb2020'd", "the date or time literal is not valid"},
};

class InvalidTokens : public ::testing::TestWithParam<InvalidTokenCase> {};

TEST_P(InvalidTokens, ProblemAndTextReadAfterTheStatementIsSplit) {
  const InvalidTokenCase& c = GetParam();
  StatementTokens split = TokenizeStatement(c.statement, 3, 5);
  // Working strings of the same size as the tokenizer's, so that a view
  // into freed memory would read them.
  std::vector<std::string> churn(64, std::string(c.problem.size(), '#'));
  ASSERT_GT(split.tokens.size(), c.index);
  const SourceToken& token = split.tokens[c.index];
  EXPECT_EQ(token.kind, SourceTokenKind::Invalid);
  EXPECT_EQ(token.text, c.written);
  EXPECT_EQ(std::string(token.problem), c.problem);
  EXPECT_EQ(split.tokens.back().kind, SourceTokenKind::EndOfStatement);
  for (std::size_t t = 0; t < split.tokens.size(); ++t) {
    if (t != c.index) {
      EXPECT_EQ(std::string(split.tokens[t].problem), "") << "token " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, InvalidTokens, ::testing::ValuesIn(kInvalidCases),
                         [](const ::testing::TestParamInfo<InvalidTokenCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace nuvhost::testing
