#pragma once
// Splits a program into statements and steps. Statements end with ';'
// outside quotes; comments are /* ... */ anywhere and "* ... ;" as a whole
// statement; keywords are case-insensitive.
#include <optional>
#include <string>
#include <vector>

#include "host/core/program_statement.h"

namespace nuvhost {

struct ProgramStep {
  enum class Kind { Procedure, Options, Libname, Let };
  Kind kind = Kind::Procedure;
  std::string procedure;  // upper case, for procedure steps
  // For procedure steps: every statement from PROC to the end of the step;
  // for the others, the one statement.
  std::vector<ProgramStatement> statements;
  int line = 0;
};

struct Program {
  std::vector<ProgramStep> steps;
  std::vector<ProgramError> errors;
};

// Groups statements into steps: PROC up to RUN;, QUIT; or the next PROC;
// OPTIONS, LIBNAME and %LET are steps of their own.
Program ReadProgram(const std::string& text);

}  // namespace nuvhost
