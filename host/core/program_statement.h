#pragma once
// The statements of a program text, as the program reader, the step source
// and the statement parser take them: split at ';' outside quotes, with the
// comments removed.
#include <string>
#include <vector>

namespace nuvhost {

struct ProgramStatement {
  std::string text;  // without the ';', comments removed, original spacing kept
  int line = 0;      // line of the statement's first character
  int column = 0;
};

struct ProgramError {
  int line = 0;
  std::string message;
};

// Reads the statements of a program text. An unterminated comment or quote
// is an error naming its line.
std::vector<ProgramStatement> SplitStatements(const std::string& text, std::vector<ProgramError>& errors);

// First word of a statement, upper case.
std::string FirstWord(const std::string& statement);

}  // namespace nuvhost
