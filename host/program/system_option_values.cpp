#include "host/program/system_option_values.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host/core/session.h"

namespace nuvhost {

namespace {

// The whole text as a finite number, or nothing.
std::optional<double> NumberOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::string Range(double low, double high) {
  std::ostringstream text;
  text << low << " and " << high;
  return text.str();
}

}  // namespace

std::optional<std::string> SystemOptionProblem(const std::string& name, const std::string& value) {
  const std::string option = ToUpper(name);
  if (option == "CPUCOUNT") {
    const std::optional<double> count = NumberOf(value);
    if (!count || *count < kFewestCpus || *count > kMostCpus) {
      return "The value " + value + " of CPUCOUNT is out of range: it must be a number between " +
             Range(kFewestCpus, kMostCpus) + ".";
    }
  } else if (option == "THREADS") {
    if (!NumberOf(value)) {
      return "The value " + value + " of THREADS is not valid: it must be a number, 0 (off) or another (on).";
    }
  }
  return std::nullopt;
}

}  // namespace nuvhost
