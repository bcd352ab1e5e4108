#pragma once
// HostErrorExit with a nonzero code unwinds the module's frames with this
// exception; the step runner catches it and records the completion code.
#include <exception>

namespace nuvhost {

struct StepExit : std::exception {
  explicit StepExit(int completion_code) : code(completion_code) {}
  const char* what() const noexcept override { return "step ended by HostErrorExit"; }
  int code;
};

}  // namespace nuvhost
