#pragma once
// The host's formatting engine, used by every printf-style service and by
// the message catalogue. Beyond the usual conversions it knows the host's
// own: "%n" is a new line and "%*s" takes a text as (int length, pointer).
#include <cstdarg>
#include <string>

namespace nuvhost {

enum class TextArguments {
  CString,        // "%s" takes a zero-terminated text
  LengthPointer,  // "%s" takes (int length, pointer), as catalogue messages do
};

std::string FormatHostText(const char* format, std::va_list args,
                           TextArguments texts = TextArguments::CString);

// Number of significant digits the host uses when it writes a double for
// machine reading.
inline constexpr int kRoundTripDigits = 17;

}  // namespace nuvhost
