#pragma once
// Defines one column of an output table from a one-letter type code, the
// short form the result tables use for their columns.
namespace kestrel {

// Column kinds and settings the output service understands.
namespace column_code {
inline constexpr char kStatistic = 's';  // 5 wide, 2 decimals
inline constexpr char kNumber = 'n';     // 8 wide, best decimals
inline constexpr char kGeneral = 'g';    // 12 wide, best decimals
inline constexpr char kInteger = 'i';    // 6 wide integer
inline constexpr char kDegrees = 'd';    // 3 wide integer
inline constexpr char kLong = 'L';       // 6 wide integer value
inline constexpr char kCharacter = 'c';  // text up to 32 characters
inline constexpr char kLabel = 'l';      // text up to 256 characters
inline constexpr char kText = 't';       // text up to 32 characters
inline constexpr char kPValue = 'p';     // probability in the PVALUE format
}  // namespace column_code

// Calls the table's method 338 with the attribute list of the code's first
// character: `label` is a text-value object, `name` a NUL-terminated column
// name, `cell` the address the table reads the column's value from. Codes
// outside the list above define a numeric column like 'n'. Returns 0, or 1
// after the failed call's status message.
[[nodiscard]] int DefineColumnByCode(void* table, void* label, const char* name, const char* code,
                                     void* cell);

}  // namespace kestrel
