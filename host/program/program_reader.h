#pragma once
// Splits a program into statements and steps. Statements end with ';'
// outside quotes; comments are /* ... */ anywhere and "* ... ;" as a whole
// statement; keywords are case-insensitive.
#include <optional>
#include <string>
#include <vector>

namespace nuvhost {

struct ProgramStatement {
  std::string text;  // without the ';', comments removed, original spacing kept
  int line = 0;      // line of the statement's first character
  int column = 0;
};

struct ProgramStep {
  enum class Kind { Procedure, Options, Libname, Let };
  Kind kind = Kind::Procedure;
  std::string procedure;  // upper case, for procedure steps
  // For procedure steps: every statement from PROC to the end of the step;
  // for the others, the one statement.
  std::vector<ProgramStatement> statements;
  int line = 0;
};

struct ProgramError {
  int line = 0;
  std::string message;
};

struct Program {
  std::vector<ProgramStep> steps;
  std::vector<ProgramError> errors;
};

// Reads the statements of a program text. An unterminated comment or quote
// is an error naming its line.
std::vector<ProgramStatement> SplitStatements(const std::string& text, std::vector<ProgramError>& errors);

// Groups statements into steps: PROC up to RUN;, QUIT; or the next PROC;
// OPTIONS, LIBNAME and %LET are steps of their own.
Program ReadProgram(const std::string& text);

// First word of a statement, upper case.
std::string FirstWord(const std::string& statement);

}  // namespace nuvhost
