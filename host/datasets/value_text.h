#pragma once
// Numbers and character values as the data-set files hold them and as the
// services hand them to the module: parsing of numeric fields (with the
// missing-value codes), writing with full precision, formatted values of a
// given width, the sort order of values, and fixed-width text fields.
#include <cstddef>
#include <string>
#include <string_view>

namespace nuvhost {

// The spellings R and pandas write for a missing number: "NA", "NaN", "nan".
bool IsForeignMissingSpelling(std::string_view text);

// Parses a field of a numeric column: empty, "." or a spelling above is the
// ordinary missing value, ".A" to ".Z" (either case) and "._" the special ones, otherwise a
// decimal number ([+-]digits[.digits][e[+-]digits], blanks around it
// allowed). False when the field is not numeric; *out_of_range is set when it
// has the form of a number that a double cannot hold.
bool ParseNumericField(std::string_view field, double* value, bool* out_of_range);

// The shortest text that reads back as the same double ("." or ".A" for
// missing values). A non-finite value that is not a missing value (an
// infinity or a NaN from arithmetic) has no text: the result is empty.
std::string NumberText(double value);
// Appends NumberText(value) to `text` without a string of its own; false
// (nothing appended) for an infinity or a NaN of arithmetic.
bool AppendNumberText(std::string& text, double value);
// The longest NumberText: "-2.2250738585072014e-308" and a spare byte.
inline constexpr std::size_t kMaxNumberTextBytes = 25;
// Writes NumberText(value) at `out` (room for kMaxNumberTextBytes) and
// returns the end of it; nullptr (nothing written) for an infinity or a NaN
// of arithmetic.
char* WriteNumberText(double value, char* out);

// The value right-aligned in exactly `width` characters, with as many
// significant digits as fit (at most 17); missing values show as "." or the
// letter of a special missing value; '*' fill when not even one digit fits.
void FormatNumberInWidth(double value, int width, char* out);

// Text left-aligned in exactly `width` characters: blank-padded or cut.
void CopyPadded(std::string_view text, std::size_t width, char* out);

// Sort order of numeric values: ._ first, then ., then .A to .Z, then the
// numbers in increasing order. Returns <0, 0 or >0.
int CompareNumbers(double left, double right);

// Character values compare byte by byte with trailing blanks ignored.
int CompareTexts(std::string_view left, std::string_view right);

// A blank of a text field: a space or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text without the blanks around it. Inline: the readers trim every
// numeric field.
inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}
std::string_view TrimTrailingBlanks(std::string_view text);

// Case-insensitive equality of names (ASCII).
bool SameName(std::string_view left, std::string_view right);
// The name in upper case: names equal by SameName have one key, for a hash
// lookup (a header of 100,000 columns, or a data set of as many variables,
// would otherwise compare every name with every other).
std::string NameKey(std::string_view name);

// The characters of a name (ASCII): a letter or _ starts it, and letters,
// digits and _ follow.
inline bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

}  // namespace nuvhost
