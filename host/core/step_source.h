#pragma once
// The statements of the step now running, as the program reader split them;
// the host's statement parser reads them from here.
#include <string>
#include <vector>

#include "host/core/program_statement.h"

namespace nuvhost {

struct StepSource {
  std::string procedure;
  std::vector<ProgramStatement> statements;  // the PROC statement first
};

void SetCurrentStepSource(StepSource source);
const StepSource& CurrentStepSource();

}  // namespace nuvhost
