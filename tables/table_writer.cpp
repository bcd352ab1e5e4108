/*
 * Packs tables, factoids, matrices, groups and notes into attribute arrays and passes them to the
 * host's object methods. Calls go through CallOutputMethod, which reports a negative status;
 * releases go through ReleaseOutputObject and are checked where they are made. A data table keeps
 * two handles, one from the create and one from the bind, and Finish needs both to publish. A
 * factoid has a single handle and an open flag. A null handle turns the later calls of either
 * writer into no-ops, so callers need not test each step.
 */
#include "tables/table_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "interface/listing.h"
#include "module/host/messages.h"
#include "module/host/output.h"

namespace kestrel {

namespace {

// Both markers are values of the same key, kNoteFlag: the first goes out with a note, the second
// with a packed matrix.
constexpr std::int32_t kNoteMarker = 1;
constexpr std::int32_t kWriterMatrixMarker = 2;

}  // namespace

// The two views have to be joined in a string of their own first. "ADF" becomes "fyn.kestrel.ADF",
// passed with its length of 15.
void* TemplatePathText(std::string_view template_name) {
  std::string path(kTemplatePrefix);
  path.append(template_name);
  return HostOutputText(path.c_str(), static_cast<std::int64_t>(path.size()));
}

// Replaces the type that IntAttribute sets. FactoidWriter sends integers and doubles under the
// same key, kEntryValue, so the type has to tell them apart.
nuv::OutputAttribute IntValueAttribute(std::uint16_t key, std::int32_t value) {
  nuv::OutputAttribute a = IntAttribute(key, value);
  a.type = value_type::kIntValue;
  return a;
}

// The attribute's object field is not const, hence the cast. Only the address is stored, so
// whatever it points to must outlive the host's use of it.
nuv::OutputAttribute PointerAttribute(std::uint16_t key, std::uint16_t type, const void* pointer) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = type;
  a.object = const_cast<void*>(pointer);
  return a;
}

// The attributes are passed as mutable because the host writes created objects back into them;
// callers read the handle from their own array after the call. An empty span goes out as a count
// of 0 with a null pointer.
std::int32_t CallOutputMethod(void* object, int method, std::span<nuv::OutputAttribute> attributes) {
  const std::int32_t status = CallObjectMethod(object, nullptr, method,
                                               static_cast<std::int64_t>(attributes.size()),
                                               attributes.empty() ? nullptr : attributes.data());
  if (status < 0) ReportOutputError(status);
  return status;
}

DataTableWriter::DataTableWriter(nuv::OutputManager* manager, std::string_view name, void* label_text)
    : manager_(manager) {
  // The new object is read back by position, from create[2], so the object-out entry must stay
  // third or the index below must change with it.
  nuv::OutputAttribute create[] = {TextAttribute(nuv::key::kClass, "ozr"),
                                   TextAttribute(nuv::key::kKind, "data"),
                                   ObjectOutAttribute(nuv::key::kObjectOut),
                                   IntAttribute(nuv::key::kManagerParent, kCreateUnderManager),
                                   TextValueAttribute(nuv::key::kLabel, label_text),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name))};
  if (CallOutputMethod(manager_, nuv::method::kCreateObject, create) >= 0) table_ = create[2].object;
}

// The column gets the cell's address, not its value: the caller changes the cell before each Row
// and must keep it alive until Finish.
void DataTableWriter::NumericColumn(std::string_view name, const double* cell, std::int32_t width,
                                    std::int32_t decimals) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, column_type::kDouble),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   IntAttribute(nuv::key::kWidthB, width),
                                   IntAttribute(nuv::key::kDecimals, decimals),
                                   PointerAttribute(nuv::key::kValue, value_type::kCellAddress, cell)};
  Column(column);
}

void DataTableWriter::IntegerColumn(std::string_view name, const std::int32_t* cell, std::int32_t width) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, column_type::kInteger),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   IntAttribute(nuv::key::kWidthB, width),
                                   IntAttribute(nuv::key::kDecimals, 0),
                                   PointerAttribute(nuv::key::kValue, value_type::kCellAddress, cell)};
  Column(column);
}

// Width and decimals are left out on purpose; sending them would compete with the format of the
// template.
void DataTableWriter::TemplateIntegerColumn(std::string_view name, const std::int32_t* cell) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, column_type::kInteger),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   PointerAttribute(nuv::key::kValue, value_type::kCellAddress, cell)};
  Column(column);
}

void DataTableWriter::TemplateNumericColumn(std::string_view name, const double* cell) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, column_type::kDouble),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   PointerAttribute(nuv::key::kValue, value_type::kCellAddress, cell)};
  Column(column);
}

// The length counts text bytes without a terminator, so it must equal the length with which
// FillTextCell pads the cell.
void DataTableWriter::CharacterColumn(std::string_view name, char* cell, std::int32_t length) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, column_type::kCharacter),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   IntAttribute(table_key::kTextLength, length),
                                   PointerAttribute(nuv::key::kValue, value_type::kCellAddress, cell)};
  Column(column);
}

// The typed column methods all end here, so this one null check covers them. Their host texts are
// built before it, even when there is no table.
void DataTableWriter::Column(std::span<nuv::OutputAttribute> attributes) {
  if (table_ != nullptr) CallOutputMethod(table_, nuv::method::kDefineColumn, attributes);
}

void DataTableWriter::EndColumns() {
  if (table_ != nullptr) CallOutputMethod(table_, nuv::method::kEndColumns, {});
}

// Must come after EndColumns and before Finish, which publishes the handle obtained here and not
// the table itself.
void DataTableWriter::Bind(std::string_view template_name, void* title_text) {
  if (table_ == nullptr) return;
  // The same key appears twice: the first entry receives the bound object, the second passes in
  // the table. The handle is read from index 0, and the title has to stay last because the count
  // below may cut it off.
  nuv::OutputAttribute bind[] = {ObjectOutAttribute(nuv::key::kPublishedObject),
                                 ObjectAttribute(nuv::key::kPublishedObject, table_),
                                 TextValueAttribute(nuv::key::kTemplatePath, TemplatePathText(template_name)),
                                 TextValueAttribute(table_key::kTitle, title_text)};
  // Without a title only the first three entries are sent, so no null title reaches the host.
  const std::size_t count = title_text != nullptr ? 4 : 3;
  if (CallOutputMethod(manager_, nuv::method::kTableFromTemplate, std::span(bind, count)) >= 0) {
    bound_ = bind[0].object;
  }
}

void DataTableWriter::Row() {
  if (table_ != nullptr) CallOutputMethod(table_, nuv::method::kNextRow, {});
}

void DataTableWriter::Finish() {
  if (table_ == nullptr) return;
  // The rows are ended even when the bind failed; only the publish depends on the bound handle.
  CallOutputMethod(table_, nuv::method::kEndRows, {});
  // A table whose bind failed has no handle to publish.
  if (bound_ == nullptr) return;
  nuv::OutputAttribute publish[] = {ObjectAttribute(nuv::key::kPublishedObject, bound_)};
  // A table left unpublished stays with the host, which shows it as such
  // when the step ends.
  if (CallOutputMethod(manager_, nuv::method::kPublish, publish) < 0) return;
  // Both handles are cleared before the release, so created() turns false and a later Row or
  // Finish does nothing, even if the release itself reports an error.
  void* table = std::exchange(table_, nullptr);
  bound_ = nullptr;
  if (const std::int32_t status = ReleaseOutputObject(table); status < 0) ReportOutputError(status);
}

// A factoid names its template in the create call and so has no separate bind step. The object is
// read back from create[2], which fixes the place of that entry.
FactoidWriter::FactoidWriter(nuv::OutputManager* manager, std::string_view name,
                             std::string_view template_name, void* heading_text, void* label_text) {
  nuv::OutputAttribute create[] = {
      TextAttribute(nuv::key::kClass, "ozr"),
      TextAttribute(nuv::key::kKind, "factoid"),
      ObjectOutAttribute(nuv::key::kObjectOut),
      TextValueAttribute(nuv::key::kTemplatePath, TemplatePathText(template_name)),
      IntAttribute(nuv::key::kManagerParent, kCreateUnderManager),
      TextValueAttribute(table_key::kHeading, heading_text),
      TextValueAttribute(nuv::key::kLabel, label_text),
      TextValueAttribute(nuv::key::kName, HostOutputText(name))};
  if (CallOutputMethod(manager, nuv::method::kCreateObject, create) >= 0) {
    factoid_ = create[2].object;
    // A create that reports success but returns no object also leaves the factoid closed.
    open_ = factoid_ != nullptr;
  }
}

// Sends one labelled entry at once, by value, so unlike a table cell the number need not outlive
// the call.
void FactoidWriter::Number(int column, void* label_text, double value, std::int32_t width,
                           std::int32_t decimals) {
  if (!is_open()) return;
  nuv::OutputAttribute entry[] = {
      IntAttribute(table_key::kEntryColumn, column), TextValueAttribute(nuv::key::kLabel, label_text),
      DoubleAttribute(table_key::kEntryValue, value), IntAttribute(nuv::key::kWidthB, width),
      IntAttribute(nuv::key::kDecimals, decimals)};
  CallOutputMethod(factoid_, nuv::method::kLabelValue, entry);
}

// Differs from Number only in the value's type; the decimals are still sent along.
void FactoidWriter::Integer(int column, void* label_text, std::int32_t value, std::int32_t width,
                            std::int32_t decimals) {
  if (!is_open()) return;
  nuv::OutputAttribute entry[] = {
      IntAttribute(table_key::kEntryColumn, column), TextValueAttribute(nuv::key::kLabel, label_text),
      IntValueAttribute(table_key::kEntryValue, value), IntAttribute(nuv::key::kWidthB, width),
      IntAttribute(nuv::key::kDecimals, decimals)};
  CallOutputMethod(factoid_, nuv::method::kLabelValue, entry);
}

// The format text takes the place of width and decimals, which are not sent here.
void FactoidWriter::Formatted(int column, void* label_text, double value, std::string_view format) {
  if (!is_open()) return;
  nuv::OutputAttribute entry[] = {
      IntAttribute(table_key::kEntryColumn, column), TextValueAttribute(nuv::key::kLabel, label_text),
      DoubleAttribute(table_key::kEntryValue, value),
      TextValueAttribute(table_key::kFormat,
                         HostOutputText(format.data(), static_cast<std::int64_t>(format.size())))};
  CallOutputMethod(factoid_, nuv::method::kLabelValue, entry);
}

void FactoidWriter::End() {
  if (!is_open()) return;
  // Cleared before the call, so that after a failed close further entries and a second End are
  // ignored. The handle is then kept and not released.
  open_ = false;
  if (CallOutputMethod(factoid_, nuv::method::kEndRows, {}) < 0) return;
  void* factoid = std::exchange(factoid_, nullptr);
  if (const std::int32_t status = ReleaseOutputObject(factoid); status < 0) ReportOutputError(status);
}

// Delivers the matrix in a single call, with no handle to keep or release. The one count serves as
// both rows and columns, and the same labels serve both sides: a count of 3 means 6 packed doubles
// shown as a 3 by 3 matrix. The status is returned for callers that need to know whether it was
// delivered.
std::int32_t WritePackedMatrix(nuv::OutputManager* manager, const PackedMatrixOutput& matrix) {
  nuv::OutputAttribute call[] = {
      TextValueAttribute(nuv::key::kTemplatePath, TemplatePathText(matrix.name)),
      TextValueAttribute(nuv::key::kName, HostOutputText(matrix.name)),
      PointerAttribute(table_key::kMatrixValues, value_type::kDoubleArray, matrix.packed),
      IntAt12Attribute(table_key::kPrintSwitch, matrix.print_switch),
      IntAttribute(table_key::kMatrixRows, matrix.count),
      IntAttribute(table_key::kMatrixColumns, matrix.count),
      TextAttribute(table_key::kShape, "sb"),
      IntAttribute(table_key::kMatrixFlag278, matrix.flag278),
      PointerAttribute(table_key::kRowLabels, value_type::kLabelArray, matrix.labels),
      PointerAttribute(table_key::kColumnLabels, value_type::kLabelArray, matrix.labels),
      IntAttribute(nuv::key::kNoteFlag, kWriterMatrixMarker),
      TextValueAttribute(table_key::kHeading, matrix.heading_text),
      IntAttribute(table_key::kMatrixFlag280, 1),
      IntAttribute(table_key::kMatrixFlag366, 1)};
  return CallOutputMethod(manager, nuv::method::kMatrixBlock, call);
}

// Null stands for a failed open, which has already been reported. The group object comes back in
// the first entry, so that entry must stay at index 0.
void* OpenOutputGroup(nuv::OutputManager* manager, std::string_view name, void* label_text) {
  nuv::OutputAttribute open[] = {
      ObjectOutAttribute(nuv::key::kObjectOut), TextValueAttribute(nuv::key::kName, HostOutputText(name)),
      IntAt12Attribute(table_key::kGroupFlag, 0), TextValueAttribute(nuv::key::kLabel, label_text)};
  if (CallOutputMethod(manager, nuv::method::kOpenGroup, open) < 0) return nullptr;
  return open[0].object;
}

// Accepts null so that the result of OpenOutputGroup can be passed on without a test.
void CloseOutputGroup(void* group) {
  if (group == nullptr) return;
  const std::int32_t status = ReleaseOutputObject(group);
  if (status < 0) ReportOutputError(status);
}

void WriteOutputNote(nuv::OutputManager* manager, void* text) {
  nuv::OutputAttribute note[] = {IntAttribute(nuv::key::kNoteFlag, kNoteMarker),
                                 TextValueAttribute(nuv::key::kNoteText, text)};
  CallOutputMethod(manager, nuv::method::kNote, note);
}

void EnsurePageSpace(nuv::OutputManager* manager, std::int32_t lines_needed) {
  // The listing-state record of the interface carries no paging flag; the
  // page request is decided by the lines left alone.
  const auto* state = static_cast<const nuv::ListingStateRecord*>(HostListingState());
  // Without a state record no page is requested. The bound is inclusive: a block of 10 lines fits
  // when 10 are left, and a request goes out at 9.
  if (state == nullptr || state->lines_left >= lines_needed) return;
  CallOutputMethod(manager, nuv::method::kManagerSync, {});
}

// Writes exactly length bytes and no terminator; a caller that wants one must keep a zero byte
// after them. A text of 3 characters in a cell of 8 is followed by 5 blanks.
void FillTextCell(char* cell, std::int32_t length, std::string_view text) {
  if (cell == nullptr || length <= 0) return;
  // Blanking first also removes what a longer text of the previous row left behind, since the same
  // cell serves each row.
  std::memset(cell, ' ', static_cast<std::size_t>(length));
  // An empty view may hold no pointer at all, which memcpy must not get.
  if (text.empty()) return;
  std::memcpy(cell, text.data(), std::min(text.size(), static_cast<std::size_t>(length)));
}

}  // namespace kestrel
