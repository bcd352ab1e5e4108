#pragma once
// The one call sequence through which every result table reaches the host's
// output-delivery service: data tables (create, columns bound to cells, end
// of columns, bind, rows, end of rows, publish), factoids, matrices, groups,
// notes and page requests. A failed call is reported and the writer goes on
// with its next call; a table whose create failed makes no further calls.
#include <cstdint>
#include <span>
#include <string_view>

#include "interface/output_delivery.h"

namespace kestrel {

struct RunState;

// Template paths of the procedure's tables: this prefix and the table name.
inline constexpr std::string_view kTemplatePrefix = "fyn.kestrel.";

// The manager-parent value of a create call: a new object under the manager.
inline constexpr std::int32_t kCreateUnderManager = -1;

// The host text of a table's template path (kTemplatePrefix and the name).
void* TemplatePathText(std::string_view template_name);

// Column types of key 103.
namespace column_type {
inline constexpr std::int32_t kInteger = 4;
inline constexpr std::int32_t kDouble = 5;
inline constexpr std::int32_t kCharacter = 6;
}  // namespace column_type

// The host's two automatic numeric formats (decimals codes).
inline constexpr std::int32_t kAutomaticDecimalsShort = 98;
inline constexpr std::int32_t kAutomaticDecimalsLong = 99;

// Attribute keys and value types the result tables pass beyond those named
// in the interface header.
namespace table_key {
inline constexpr std::uint16_t kColumnType = 103;
inline constexpr std::uint16_t kShape = 105;
inline constexpr std::uint16_t kHeading = 267;
inline constexpr std::uint16_t kMatrixFlag278 = 278;
inline constexpr std::uint16_t kMatrixFlag280 = 280;
inline constexpr std::uint16_t kEntryValue = 287;
inline constexpr std::uint16_t kTextLength = 289;
inline constexpr std::uint16_t kSettingName = 311;
inline constexpr std::uint16_t kFormat = 340;
inline constexpr std::uint16_t kMatrixFlag366 = 366;
inline constexpr std::uint16_t kEntryColumn = 376;
inline constexpr std::uint16_t kTitle = 378;
inline constexpr std::uint16_t kMatrixValues = 389;
inline constexpr std::uint16_t kMatrixRows = 390;
inline constexpr std::uint16_t kMatrixColumns = 391;
inline constexpr std::uint16_t kColumnLabels = 398;
inline constexpr std::uint16_t kRowLabels = 408;
inline constexpr std::uint16_t kPrintSwitch = 421;
inline constexpr std::uint16_t kGroupFlag = 435;
inline constexpr std::uint16_t kBoundObject = 504;
inline constexpr std::uint16_t kNoteKind = 619;
inline constexpr std::uint16_t kVariableRecord = 2224;
}  // namespace table_key

namespace value_type {
inline constexpr std::uint16_t kIntValue = 4;
inline constexpr std::uint16_t kLabelArray = 7;
inline constexpr std::uint16_t kDoubleArray = 11;
inline constexpr std::uint16_t kCellAddress = 17;
}  // namespace value_type

// Attribute builders the tables need besides those of the call stubs.
nuv::OutputAttribute IntValueAttribute(std::uint16_t key, std::int32_t value);
nuv::OutputAttribute PointerAttribute(std::uint16_t key, std::uint16_t type, const void* pointer);

// Calls a method and hands a negative status to ReportOutputError; returns
// the status. Not [[nodiscard]]: the failure is handled here (the step ends,
// or goes on after a "not shown"), so only a caller that reads an object
// back needs the status.
std::int32_t CallOutputMethod(void* object, int method, std::span<nuv::OutputAttribute> attributes);

// One data table from create to publish.
class DataTableWriter {
 public:
  DataTableWriter(nuv::OutputManager* manager, std::string_view name, void* label_text);

  bool created() const { return table_ != nullptr; }
  void* table() const { return table_; }

  void NumericColumn(std::string_view name, const double* cell, std::int32_t width, std::int32_t decimals);
  // An integer column of the given width (no decimals).
  void IntegerColumn(std::string_view name, const std::int32_t* cell, std::int32_t width);
  // A numeric column whose format the template gives.
  void TemplateNumericColumn(std::string_view name, const double* cell);
  // An integer column whose format the template gives.
  void TemplateIntegerColumn(std::string_view name, const std::int32_t* cell);
  void CharacterColumn(std::string_view name, char* cell, std::int32_t length);
  // Any other column, passed as the caller built it (the cell included).
  void Column(std::span<nuv::OutputAttribute> attributes);
  void EndColumns();
  // Binds to "fyn.kestrel." + template_name, with an optional title.
  void Bind(std::string_view template_name, void* title_text = nullptr);
  void Row();
  // Ends the rows and publishes the bound table; a published table is then
  // released (its handle takes no more calls), so that a step with many BY
  // groups does not hold every group's tables until it ends.
  void Finish();

 private:
  nuv::OutputManager* manager_;
  void* table_ = nullptr;
  void* bound_ = nullptr;
};

// A factoid: entries are added after the create; End closes it (method 299).
class FactoidWriter {
 public:
  FactoidWriter(nuv::OutputManager* manager, std::string_view name, std::string_view template_name,
                void* heading_text, void* label_text);

  bool is_open() const { return factoid_ != nullptr && open_; }
  void Number(int column, void* label_text, double value, std::int32_t width, std::int32_t decimals);
  void Integer(int column, void* label_text, std::int32_t value, std::int32_t width, std::int32_t decimals);
  void Formatted(int column, void* label_text, double value, std::string_view format);
  // Closes the factoid, which delivers it, and releases it.
  void End();

 private:
  void* factoid_ = nullptr;
  bool open_ = false;
};

// A square matrix over packed lower-triangle storage (shape "sb").
struct PackedMatrixOutput {
  std::string_view name;           // also the template name
  const double* packed = nullptr;  // count (count + 1) / 2 doubles
  std::int32_t count = 0;
  const void* labels = nullptr;   // one name buffer per row and column
  std::int32_t print_switch = 1;  // key 421
  std::int32_t flag278 = 9;
  void* heading_text = nullptr;
};
std::int32_t WritePackedMatrix(nuv::OutputManager* manager, const PackedMatrixOutput& matrix);

// Opens a named group with its label; returns the group object or null.
void* OpenOutputGroup(nuv::OutputManager* manager, std::string_view name, void* label_text);
void CloseOutputGroup(void* group);

// A note in the output (key 371 = 1, key 577 the text).
void WriteOutputNote(nuv::OutputManager* manager, void* text);

// Asks for a new page when the listing's page has fewer lines left than the
// block needs.
void EnsurePageSpace(nuv::OutputManager* manager, std::int32_t lines_needed);

// Copies a text into a fixed cell: blank-filled first, cut at the cell's length.
void FillTextCell(char* cell, std::int32_t length, std::string_view text);

}  // namespace kestrel
