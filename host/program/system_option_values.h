#pragma once
// The values the host accepts for the system options it reads itself.
// CPUCOUNT sizes thread tables and worker pools (2 x CPUCOUNT levelization
// workers, one name per covariance thread): a count beyond what any machine
// has would only make the run allocate and start threads it cannot use, and
// a count beyond int would wrap. THREADS is a switch: a number, 0 for off.
#include <optional>
#include <string>

namespace nuvhost {

inline constexpr double kFewestCpus = 1;
inline constexpr double kMostCpus = 1024;

// Nothing when `value` is acceptable for the option `name` (any case);
// otherwise the message that names the option, the value (quoted to a
// bound) and what it takes. A name that is no system option of this system
// (a misspelling such as CPUCUONT) is refused: it would change nothing.
std::optional<std::string> SystemOptionProblem(const std::string& name, const std::string& value);

}  // namespace nuvhost
