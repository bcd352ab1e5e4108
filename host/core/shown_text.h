#pragma once
// Text from data or from a program as it is shown to a person: in the
// listing, on the terminal, in the HTML report and quoted in messages.
// Control characters are shown escaped (\x01, \x1b), so that a value cannot
// move the cursor, recolour the terminal or break a line of a table; and an
// offending value quoted in a message is cut to a short excerpt, so that a
// field of megabytes gives a line of normal length.
#include <cstddef>
#include <string>
#include <string_view>

namespace nuvhost {

// How many characters of an offending value a message quotes.
inline constexpr std::size_t kExcerptLength = 60;

// Every control character (C0 and DEL) as \xHH; a backslash stays as it is.
std::string ShowControls(std::string_view text);

// The same, but line ends stay: for text laid out in lines (a rendered
// table, a log line) whose own line breaks are wanted.
std::string ShowControlsKeepingLines(std::string_view text);

// A value as a message quotes it: controls shown escaped, and when longer
// than kExcerptLength characters, its first ones followed by
// "... (N bytes)". The caller adds the quotes.
std::string Excerpt(std::string_view value);

}  // namespace nuvhost
