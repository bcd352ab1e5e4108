#pragma once
// Splits the text of one statement into tokens, each with its line and
// column in the program: words (a trailing "$" kept), numbers, quoted
// strings and literals, missing values, compound names and punctuation.
#include <string>
#include <string_view>
#include <vector>

namespace nuvhost {

enum class SourceTokenKind {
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

struct SourceToken {
  SourceTokenKind kind = SourceTokenKind::Invalid;
  std::string text;   // as written
  std::string value;  // quoted strings: the characters between the quotes
  double number = 0;  // numbers and date/time literals
  int line = 0;
  int column = 0;
  std::string problem;  // Invalid: why
};

// Tokens of a statement whose text starts at (line, column); the statement
// text holds no ';'. An EndOfStatement token is appended.
std::vector<SourceToken> TokenizeStatement(std::string_view text, int line, int column);

const char* SourceTokenKindName(SourceTokenKind kind);

}  // namespace nuvhost
