/*
 * Turns the first character of a type code into an attribute list and hands that list to the
 * table's define-column method. The codes fall into three shapes: text columns, the p-value
 * column, and numeric columns whose width, decimals and kind come from a small lookup. Each shape
 * builds its list in a local array that lives just long enough for the call. The status of that
 * call is then reduced to 0 or 1, with a host message on failure.
 */
#include "procedure/table_columns/column_by_code.h"

#include <array>
#include <cstdint>
#include <span>

#include "module/host/completion.h"
#include "module/host/output.h"

namespace kestrel {

namespace {

// Keys of a column definition beyond those named in the interface.
constexpr std::uint16_t kColumnKindKey = 103;
constexpr std::uint16_t kFormatKey = 340;

// Column kinds of the output service.
constexpr std::int32_t kKindInteger = 3;
constexpr std::int32_t kKindIntegerValue = 4;
constexpr std::int32_t kKindDouble = 5;
constexpr std::int32_t kKindText = 6;

// Decimals value that lets the output service choose the decimals itself.
constexpr std::int32_t kBestDecimals = 89;
// Text lengths of the character columns.
constexpr std::int32_t kShortTextLength = -32;
constexpr std::int32_t kLongTextLength = -256;

struct NumericColumn {
  std::int32_t width;
  std::int32_t decimals;
  std::int32_t kind;
};

constexpr NumericColumn kNumberColumn{8, kBestDecimals, kKindDouble};

// Codes without a case, including 'n' itself, share the default of 8 wide, so an unknown letter
// still yields a usable column.
NumericColumn NumericColumnOf(char code) {
  switch (code) {
    case column_code::kStatistic:
      return {5, 2, kKindDouble};
    case column_code::kGeneral:
      return {12, kBestDecimals, kKindDouble};
    case column_code::kInteger:
      return {6, 0, kKindInteger};
    case column_code::kDegrees:
      return {3, 0, kKindInteger};
    case column_code::kLong:
      return {6, 0, kKindIntegerValue};
    default:
      return kNumberColumn;
  }
}

// Passes the address of the cell, not its present value, so the caller can change the cell between
// rows.
nuv::OutputAttribute CellAttribute(void* cell) {
  nuv::OutputAttribute a{};
  a.key = nuv::key::kValue;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::Pointer);
  a.object = cell;
  return a;
}

// The count is taken from the span, so the five-entry text list and the six-entry lists go through
// the same call.
std::int32_t DefineColumn(void* table, std::span<nuv::OutputAttribute> attributes) {
  return CallObjectMethod(table, nullptr, nuv::method::kDefineColumn,
                          static_cast<std::int64_t>(attributes.size()), attributes.data());
}

}  // namespace

int DefineColumnByCode(void* table, void* label, const char* name, const char* code, void* cell) {
  // A null code counts as 'n'. An empty one supplies its terminator, which matches no case and so
  // ends in the same 8-wide numeric column.
  const char first = code != nullptr ? code[0] : column_code::kNumber;
  void* name_text = HostOutputText(name, -1);
  std::int32_t status = 0;
  switch (first) {
    case column_code::kCharacter:
    case column_code::kLabel:
    case column_code::kText: {
      // Only 'l' gets the long length; 'c' and 't' define identical columns.
      const std::int32_t length = first == column_code::kLabel ? kLongTextLength : kShortTextLength;
      std::array attributes{TextValueAttribute(nuv::key::kName, name_text),
                            TextValueAttribute(nuv::key::kLabel, label), CellAttribute(cell),
                            IntAttribute(nuv::key::kWidthA, length), IntAttribute(kColumnKindKey, kKindText)};
      status = DefineColumn(table, attributes);
      break;
    }
    case column_code::kPValue: {
      // The value is a double, but its look comes from the named format: the list carries no
      // decimals and sets its width under the key that the text columns use.
      std::array attributes{TextValueAttribute(kFormatKey, HostOutputText("PVALUE", -1)),
                            TextValueAttribute(nuv::key::kName, name_text),
                            TextValueAttribute(nuv::key::kLabel, label),
                            CellAttribute(cell),
                            IntAttribute(nuv::key::kWidthA, kShortTextLength),
                            IntAttribute(kColumnKindKey, kKindDouble)};
      status = DefineColumn(table, attributes);
      break;
    }
    default: {
      const NumericColumn column = NumericColumnOf(first);
      std::array attributes{IntAttribute(nuv::key::kWidthB, column.width),
                            IntAttribute(nuv::key::kDecimals, column.decimals),
                            TextValueAttribute(nuv::key::kName, name_text),
                            TextValueAttribute(nuv::key::kLabel, label),
                            CellAttribute(cell),
                            IntAttribute(kColumnKindKey, column.kind)};
      status = DefineColumn(table, attributes);
      break;
    }
  }
  // Only a negative status is a failure; a positive one still returns 0.
  if (status < 0) {
    HostStatusMessage(status);
    return 1;
  }
  return 0;
}

}  // namespace kestrel
