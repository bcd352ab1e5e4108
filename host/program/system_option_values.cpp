/*
 * Checks an option name and value before the host stores them. The name is compared in upper case;
 * CPUCOUNT and THREADS have their values checked as numbers, while the other known options take
 * any value. Nothing is changed here: the answer is either no problem or the message to show.
 */
#include "host/program/system_option_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string_view>

#include "host/core/session.h"
#include "host/core/shown_text.h"

namespace nuvhost {

namespace {

// The whole text as a finite number, or nothing.
std::optional<double> NumberOf(const std::string& text) {
  // strtod returns 0 for an empty text, which must not pass as a number.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // Requiring the end to match refuses "8x", and the finite test refuses "inf", "nan" and "1e999",
  // which overflows.
  if (end != text.c_str() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::string Range(double low, double high) {
  // A stream prints whole doubles without decimals, giving "1 and 1024"; std::to_string would give
  // 1.000000.
  std::ostringstream text;
  text << low << " and " << high;
  return text.str();
}

// The system options this system reads (the host and the module).
constexpr std::array<std::string_view, 6> kKnownOptions = {"VALIDVARNAME", "DEBUG",    "FORMCHAR",
                                                           "THREADS",      "CPUCOUNT", "OZRGRAPHICS"};

}  // namespace

std::optional<std::string> SystemOptionProblem(const std::string& name, const std::string& value) {
  const std::string option = ToUpper(name);
  const std::string shown = Excerpt(value);
  if (option == "CPUCOUNT") {
    const std::optional<double> count = NumberOf(value);
    // Both bounds are accepted, and so is a fraction between them such as 2.5.
    if (!count || *count < kFewestCpus || *count > kMostCpus) {
      return "The value " + shown + " of CPUCOUNT is out of range: it must be a number between " +
             Range(kFewestCpus, kMostCpus) + ".";
    }
  } else if (option == "THREADS") {
    const std::optional<double> number = NumberOf(value);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) {
      return "The value " + shown +
             " of THREADS is not valid: it must be a number in int's range, 0 (off) or another (on).";
    }
  } else if (std::find(kKnownOptions.begin(), kKnownOptions.end(), option) == kKnownOptions.end()) {
    // The names are spelled out here a second time, so a change to kKnownOptions needs the same
    // change in this message.
    return "The system option " + Excerpt(option) +
           " is not known; the options are VALIDVARNAME, DEBUG, FORMCHAR, THREADS, CPUCOUNT and OZRGRAPHICS.";
  }
  return std::nullopt;
}

}  // namespace nuvhost
