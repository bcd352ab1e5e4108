#pragma once
// The host's formatting engine, used by every printf-style service and by
// the message catalogue. Beyond the usual conversions it knows the host's
// own: "%n" is a new line and "%*s" takes a text as (int length, pointer).
#include <cstdarg>
#include <cstddef>
#include <string>

namespace nuvhost {

enum class TextArguments {
  CString,        // "%s" takes a zero-terminated text
  LengthPointer,  // "%s" takes (int length, pointer), as catalogue messages do
};

// A text argument of a catalogue message longer than this is quoted as an
// excerpt (see shown_text.h): lists of names stay whole, while a runaway
// value (a name of 100,000 characters in a program) does not make a log line
// of that size.
inline constexpr std::size_t kLongestWholeMessageArgument = 256;

std::string FormatHostText(const char* format, std::va_list args,
                           TextArguments texts = TextArguments::CString);

// Number of significant digits the host uses when it writes a double for
// machine reading.
inline constexpr int kRoundTripDigits = 17;

}  // namespace nuvhost
