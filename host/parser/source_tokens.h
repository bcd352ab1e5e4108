#pragma once
// Splits the text of one statement into tokens, each with its line and
// column in the program: words (a trailing "$" kept), numbers, quoted
// strings and literals, missing values, compound names and punctuation.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nuvhost {

enum class SourceTokenKind : std::uint8_t {
  Word,          // a name or keyword; may end in "$"
  Integer,       // digits only
  Real,          // a number with a point or an exponent
  QuotedString,  // 'text' or "text"
  NameLiteral,   // 'text'n
  Date,          // 'ddMONyyyy'd
  Time,          // 'hh:mm[:ss]'t
  DateTime,      // 'ddMONyyyy:hh:mm[:ss]'dt
  Missing,       // . or .A to .Z or ._
  Compound,      // lib.member
  Format,        // name. or name12. or name12.3
  Punct,         // ( ) = <= >= and other single characters
  EndOfStatement,
  Invalid,  // a character that starts no token, or a malformed literal
};

// A step of many statements holds all their tokens until it ends, so a
// token keeps views, not strings of its own: its texts lie NUL-terminated in
// the block of its statement (StatementTokens::chars), its problem too.
struct SourceToken {
  SourceTokenKind kind = SourceTokenKind::Invalid;
  int line = 0;
  int column = 0;
  double number = 0;         // numbers and date/time literals
  std::string_view text;     // as written
  std::string_view value;    // quoted strings and literals: the characters between the quotes
  const char* problem = "";  // Invalid: why
};

struct StatementTokens {
  std::vector<SourceToken> tokens;  // the last is the end of the statement
  std::unique_ptr<char[]> chars;    // the texts the tokens view
};

// Tokens of a statement whose text starts at (line, column); the statement
// text holds no ';'. An EndOfStatement token is appended.
StatementTokens TokenizeStatement(std::string_view text, int line, int column);

const char* SourceTokenKindName(SourceTokenKind kind);

}  // namespace nuvhost
