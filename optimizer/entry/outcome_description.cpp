#include <cstdio>
#include <string>

#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::optimizer {

std::string OptimizerOutcome::Describe() const {
  std::string text = TerminationName(termination);
  text += " (code " + std::to_string(code()) + ")";
  if (!invalid_option.empty()) text += ", option " + std::string(invalid_option);
  if (!prepared) text += ", the preparation failed";
  text += ", " + std::to_string(counts.iterations) + " iterations, " + std::to_string(counts.function_calls) +
          " function calls, objective ";
  // %.17g: the objective as it is, to the last bit (a missing one prints
  // as the NaN it is).
  char value[32];
  std::snprintf(value, sizeof value, "%.17g", objective);
  return text + value;
}

}  // namespace kestrel::optimizer
