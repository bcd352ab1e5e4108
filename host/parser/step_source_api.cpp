/*
 * Prepares a step for parsing: text is split into statements and cut at the step's end, then
 * stored both as the current step source and as a new parse session built from the same
 * statements.
 */
#include "host/parser/step_source_api.h"

#include <memory>

#include "host/core/session.h"
#include "host/core/step_source.h"
#include "host/parser/parse_session.h"

namespace nuvhost {

void SetStepSource(const std::string& text, int first_line) {
  std::vector<ProgramError> errors;
  std::vector<ProgramStatement> statements = SplitStatements(text, errors);
  for (const ProgramError& error : errors) {
    if (Session::HasCurrent()) {
      Session::Current().Log(LogLevel::Error,
                             "Line " + std::to_string(error.line + first_line - 1) + ": " + error.message);
    }
  }
  std::vector<ProgramStatement> step;
  for (ProgramStatement& statement : statements) {
    statement.line += first_line - 1;
    const std::string word = FirstWord(statement.text);
    // A RUN or QUIT that comes first is kept as a statement.
    if (!step.empty() && (word == "RUN" || word == "QUIT")) break;
    step.push_back(std::move(statement));
  }
  SetStepStatements(step);
}

void SetStepStatements(const std::vector<ProgramStatement>& statements) {
  StepSource source;
  if (!statements.empty()) source.procedure = FirstWord(statements.front().text);
  source.statements = statements;
  SetCurrentStepSource(std::move(source));
  InstallParseSession(std::make_unique<ParseSession>(statements));
}

}  // namespace nuvhost
