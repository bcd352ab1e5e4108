// A step's parse holds the tokens of all its statements until the step
// ends, so a step of 10,000 OUTPUT statements holds 80,000 of them: what a
// token costs is bounded here, measured by the C library's own count of the
// heap in use (per statement, with its record and text), together with what
// the texts read (as written, a quoted string's characters, NUL-terminated
// for the module's nodes).
#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/program_statement.h"
#include "host/parser/parse_session.h"
#include "tests/support/heap_in_use.h"

namespace nuvhost::testing {
namespace {

using testing_support::HeapInUse;
using testing_support::kHeapCountedByLibrary;

constexpr int kStatements = 2000;

struct StatementCase {
  const char* name;
  std::string (*text)(int i);        // the i-th statement of the step
  std::vector<std::string> written;  // the tokens as written, for i = 7
  std::string quoted;                // the value of the quoted token, if any
  // A token is 64 bytes (kind, place, number, two views into its
  // statement's block of texts and its problem) and its node 64 (the
  // module's 56-byte record and the host's token pointer); the statement's
  // record, text and block of texts come on top: 1,133, 1,307 and 629 bytes
  // a statement. Tokens of three strings each (120 bytes and a heap block
  // for a text past 15 characters) with 72-byte nodes took 1,598, 1,826 and
  // 973.
  double largest_bytes_per_statement;
};

std::string Numbered(const char* before, int i, const char* after) {
  return before + std::to_string(i) + after;
}

const StatementCase kCases[] = {
    {"short OUTPUT",
     [](int i) { return Numbered("output out=o", i, " p=p"); },
     {"output", "out", "=", "o7", "p", "=", "p", ";"},
     "",
     1250},
    {"long names",
     [](int i) { return Numbered("output out=work.predictions_of_the_series", i, " p=predicted_values"); },
     {"output", "out", "=", "work.predictions_of_the_series7", "p", "=", "predicted_values", ";"},
     "",
     1450},
    {"quoted string",
     [](int i) { return Numbered("title 'the forecast''s series ", i, "'"); },
     {"title", "'the forecast''s series 7'", ";"},
     "the forecast's series 7",
     700},
};

void PrintTo(const StatementCase& c, std::ostream* out) { *out << c.name; }

class ParseSessionMemory : public ::testing::TestWithParam<StatementCase> {};

TEST_P(ParseSessionMemory, TokensOfManyStatementsCostBoundedBytesAndReadTheirTexts) {
  const StatementCase& c = GetParam();
  std::vector<ProgramStatement> program(kStatements);
  for (int i = 0; i < kStatements; ++i) program[static_cast<std::size_t>(i)] = {c.text(i), i + 1, 4};

  const long long before = HeapInUse();
  auto session = std::make_unique<ParseSession>(program);
  const long long held = HeapInUse() - before;

  std::size_t tokens = 0;
  for (const ParsedSourceStatement& statement : session->statements()) tokens += statement.tokens.size();
  ASSERT_GE(tokens, static_cast<std::size_t>(kStatements) * c.written.size());

  const ParsedSourceStatement& seventh = session->statements().at(7);
  ASSERT_EQ(seventh.tokens.size(), c.written.size());
  for (std::size_t t = 0; t < c.written.size(); ++t) {
    const SourceToken& token = seventh.tokens[t];
    const HostTokenNode& node = seventh.nodes[t];
    EXPECT_EQ(token.text, c.written[t]) << "token " << t;
    EXPECT_EQ(std::strcmp(node.written, c.written[t].c_str()), 0) << "token " << t;
    EXPECT_EQ(node.token, &token);
    const std::string node_text(node.text, node.length);
    EXPECT_EQ(node.text[node.length], '\0') << "token " << t;
    if (token.kind == SourceTokenKind::QuotedString) {
      EXPECT_EQ(token.value, c.quoted);
      EXPECT_EQ(node_text, c.quoted);
    } else {
      EXPECT_TRUE(token.value.empty()) << "token " << t;
      EXPECT_EQ(node_text, c.written[t]) << "token " << t;
    }
  }
  if (!kHeapCountedByLibrary) GTEST_SKIP() << "the heap is the sanitizer's: its count says nothing";
  const double per_statement = static_cast<double>(held) / kStatements;
  EXPECT_LT(per_statement, c.largest_bytes_per_statement) << held << " bytes for " << tokens << " tokens";
}

INSTANTIATE_TEST_SUITE_P(Statements, ParseSessionMemory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StatementCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace nuvhost::testing
