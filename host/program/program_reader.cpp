/*
 * Turns program text into an ordered list of steps and a list of errors. The statements come from
 * SplitStatements, which is handed the same error list, and one pass over them tracks which
 * procedure step is open. Problems are collected rather than thrown, so a caller must look at the
 * errors before it runs the steps.
 */
#include "host/program/program_reader.h"

#include <cctype>

#include "host/core/session.h"

namespace nuvhost {

Program ReadProgram(const std::string& text) {
  Program program;
  const std::vector<ProgramStatement> statements = SplitStatements(text, program.errors);
  ProgramStep* open_step = nullptr;
  for (const ProgramStatement& statement : statements) {
    const std::string word = FirstWord(statement.text);
    if (word.empty()) continue;
    if (word == "PROC") {
      ProgramStep step;
      step.kind = ProgramStep::Kind::Procedure;
      std::string rest = statement.text.substr(statement.text.find_first_not_of(" \t\r\n"));
      rest = rest.substr(4);
      step.procedure = FirstWord(rest);
      step.line = statement.line;
      step.statements.push_back(statement);
      if (step.procedure.empty()) {
        program.errors.push_back({statement.line, "A PROC statement must name a procedure."});
        // With no step open, the statements that follow up to the next step are reported as errors
        // too.
        open_step = nullptr;
        continue;
      }
      program.steps.push_back(std::move(step));
      // This points into the vector, whose elements may move when it grows, so each branch that
      // pushes a step must set open_step again, as here, or clear it.
      open_step = &program.steps.back();
      continue;
    }
    if (word == "RUN" || word == "QUIT") {
      open_step = nullptr;
      continue;
    }
    if (word == "OPTIONS" || word == "OPTION" || word == "LIBNAME" || word == "%LET") {
      ProgramStep step;
      step.kind = word == "LIBNAME" ? ProgramStep::Kind::Libname
                  : word == "%LET"  ? ProgramStep::Kind::Let
                                    : ProgramStep::Kind::Options;
      step.line = statement.line;
      step.statements.push_back(statement);
      program.steps.push_back(std::move(step));
      open_step = nullptr;
      continue;
    }
    if (open_step != nullptr) {
      open_step->statements.push_back(statement);
      continue;
    }
    program.errors.push_back({statement.line, "The statement " + word + " is not inside a PROC step."});
  }
  return program;
}

}  // namespace nuvhost
