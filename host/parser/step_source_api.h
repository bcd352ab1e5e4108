#pragma once
// How the step runner (and tests) give the statement parser the statements
// of the step it is about to run. The runner's usual way is
// SetCurrentStepSource (host/core/step_source.h), from which the parser
// builds its session on first use; these entry points set the source
// directly.
#include <string>
#include <vector>

#include "host/core/program_statement.h"

namespace nuvhost {

// The step's text: everything from "PROC name" to the end of the step,
// starting on line `first_line` of the program. Statements end with ';';
// comments are removed; a RUN or QUIT statement ends the step. Problems of
// the text itself (an unclosed quote or comment) are logged as errors.
void SetStepSource(const std::string& text, int first_line = 1);
void SetStepStatements(const std::vector<ProgramStatement>& statements);

}  // namespace nuvhost
