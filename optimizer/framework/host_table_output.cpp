/*
 * Turns the optimiser's table operations into method calls on host objects, each with a list of
 * keyed attributes. A factoid is built through the one handle kept in factoid_, so its entries
 * must come between BeginFactoid and EndFactoid. A data table goes by handles instead: CreateTable
 * returns the one that columns, rows and Bind need, and Bind returns the one that Publish needs.
 * Matrices and notes take a single call on the output manager. Host calls made through Call return
 * false on a negative status, after handing that status to onCallRefused_.
 */
#include "optimizer/framework/host_table_output.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "interface/output_delivery.h"
#include "kernels/message_texts.h"
#include "module/host/catalogue_message.h"
#include "module/host/completion.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/host/output.h"

namespace kestrel::optimizer {

namespace {

constexpr std::int32_t kCreateFlag = -1;

// Attribute keys and value types of the optimiser's output calls.
constexpr std::uint16_t kColumnKind = 103;
constexpr std::uint16_t kLayoutCode = 105;
// A factoid repeats its label under this key; a matrix call puts its optional title here.
constexpr std::uint16_t kSecondLabel = 267;
constexpr std::uint16_t kMatrixFlag278 = 278;
// Matrix calls send a constant 1 under this key, while Note uses the same key for the caller's
// placement.
constexpr std::uint16_t kMatrixFlag280 = 280;
// Serves two calls: the number of a factoid entry and the text of a template variable.
constexpr std::uint16_t kEntryValue = 287;
constexpr std::uint16_t kEntryPosition = 376;
constexpr std::uint16_t kContinuedRows = 300;
constexpr std::uint16_t kMatrixValues = 389;
constexpr std::uint16_t kMatrixColumns = 390;
constexpr std::uint16_t kMatrixRows = 391;
constexpr std::uint16_t kMatrixStatus = 393;
// Takes NameRecord entries, each with its own length, unlike kFixedRowLabels, which takes one run
// of characters cut at a constant width.
constexpr std::uint16_t kRowLabels = 402;
constexpr std::uint16_t kColumnLabels = 412;
// A method number, not an attribute key: SetTableAttribute passes it to Call as the method.
constexpr std::uint16_t kTableAttributeMethod = 362;
constexpr std::uint16_t kVariableName = 311;
constexpr std::uint16_t kFixedRowLabels = 399;
constexpr std::uint16_t kRowLabelWidth = 400;
constexpr std::uint16_t kColumnLabelWidth = 401;
constexpr std::uint16_t kNoteKind = 273;
constexpr std::uint16_t kTypeFixedText = 6;
constexpr std::int32_t kColumnInteger = 3;
constexpr std::int32_t kColumnIntegerValue = 4;
constexpr std::int32_t kColumnDouble = 5;
constexpr std::int32_t kColumnText = 20;
constexpr std::uint16_t kTypeIntValue = 4;
constexpr std::uint16_t kTypeNameRecords = 7;
constexpr std::uint16_t kTypeIntPointer = 9;
constexpr std::uint16_t kTypeDoubles = 11;
constexpr std::uint16_t kTypeCell = 17;

// The length goes along with the address, so the view need not end in a null character.
void* HostText(std::string_view text) {
  return HostOutputText(text.data(), static_cast<std::int64_t>(text.size()));
}

// The joined path is a local string that ends with this function, so the code relies on
// HostOutputText not to keep its address.
void* HostTemplateText(std::string_view name) {
  std::string path(kOptimizerTemplatePrefix);
  path.append(name);
  return HostText(path);
}

// The texts of the catalogue's messages, issued through their identifiers.
void* LabelText(TableMessage label) {
  KESTREL_ASSERT(label.message.group == kOptimizerMessageGroup);
  return CatalogueOutputText(label.message);
}

// Attributes that hand the host an address to read (the host never writes
// through them, except the matrix status cell).
nuv::OutputAttribute AddressAttribute(std::uint16_t key, std::uint16_t type) {
  // Starts from an all-zero attribute, so fields the callers leave alone are defined; each caller
  // then fills in object.
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = type;
  return a;
}

// Only the address travels here. The number of values reaches the host through kMatrixRows,
// kMatrixColumns and the layout code, so these must agree with the span. The const_cast is needed
// because object is a pointer to non-const.
nuv::OutputAttribute ValuesAttribute(std::uint16_t key, std::span<const double> values) {
  nuv::OutputAttribute a = AddressAttribute(key, kTypeDoubles);
  a.object = const_cast<double*>(values.data());
  return a;
}

nuv::OutputAttribute NameRecordsAttribute(std::uint16_t key, std::span<const NameRecord> records) {
  nuv::OutputAttribute a = AddressAttribute(key, kTypeNameRecords);
  a.object = const_cast<NameRecord*>(records.data());
  return a;
}

nuv::OutputAttribute FixedTextAttribute(std::uint16_t key, std::span<const char> text) {
  nuv::OutputAttribute a = AddressAttribute(key, kTypeFixedText);
  a.object = const_cast<char*>(text.data());
  return a;
}

// The matrix call's status cell, which the host sets.
nuv::OutputAttribute StatusAttribute(std::uint16_t key, std::int32_t& status) {
  // The attribute holds the address of the caller's variable, which must therefore live until the
  // host call has returned.
  nuv::OutputAttribute a = AddressAttribute(key, kTypeIntPointer);
  a.object = &status;
  return a;
}

// The cell a column reads at every row.
nuv::OutputAttribute ColumnCellAttribute(std::uint16_t key, const ColumnCell& cell) {
  // Stores the address of the caller's variable, not its present value. The variable must stay
  // alive and in place until the last row is written. Its value type is not recorded here; Column
  // sends that separately under kColumnKind.
  nuv::OutputAttribute a = AddressAttribute(key, kTypeCell);
  std::visit(
      [&a](auto* address) {
        a.object = const_cast<std::remove_const_t<std::remove_pointer_t<decltype(address)>>*>(address);
      },
      cell);
  return a;
}

// The host object of a handle: the output manager or a table.
void* HostObjectOf(ManagerHandle handle) { return handle.host; }
void* HostObjectOf(TableHandle handle) { return handle.host; }

// A refused call goes to `on_refusal` at once, so the host's text of its
// status stands where the call was made.
template <class Handle>
bool Call(const FindingsReceiver& on_refusal, Handle target, int method,
          std::span<nuv::OutputAttribute> attributes) {
  // The host gets the caller's own attribute array, not a copy, because it delivers new objects by
  // writing into it: CreateTable, for example, reads create[2].object afterwards. An empty list is
  // passed as a null pointer with count 0.
  const std::int32_t status = CallObjectMethod(HostObjectOf(target), nullptr, method,
                                               static_cast<std::int64_t>(attributes.size()),
                                               attributes.empty() ? nullptr : attributes.data());
  // Only a negative status is a refusal; zero and positive values count as success.
  if (status < 0) {
    HandOverHostStatusAtOnce(on_refusal, status);
    return false;
  }
  return true;
}

// Chooses the catalogue call by the kind of argument the text carries, so that a number is filled
// in with its own type. Each kind reads its own message identifier: withInteger, withDouble or
// plain.
void* MessageValue(const MessageText& text) {
  switch (text.argument) {
    case MessageText::Argument::kInteger:
      return CatalogueOutputText(text.withInteger, static_cast<int>(text.integer));
    case MessageText::Argument::kDouble:
      return CatalogueOutputText(text.withDouble, text.value);
    case MessageText::Argument::kNone:
      break;
  }
  KESTREL_ASSERT(text.plain.group == kOptimizerMessageGroup);
  return CatalogueOutputText(text.plain);
}

// X1, X2, ... for rows without names.
std::vector<NameRecord> GeneratedLabels(int rows) {
  // A negative row count gives an empty list; converted to size_t without the clamp it would ask
  // for a huge one.
  std::vector<NameRecord> labels(static_cast<std::size_t>(std::max(rows, 0)));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Numbering starts at 1, so index 11 gives X12 with length 3. The length leaves out the
    // terminating null character.
    const int length = std::snprintf(labels[i].text, sizeof(labels[i].text), "X%zu", i + 1);
    labels[i].length = static_cast<std::int16_t>(length);
  }
  return labels;
}

}  // namespace

// Creates the factoid and keeps its handle in factoid_ for the entry calls that follow. The
// template path is given at creation, so a factoid needs no Bind, unlike a data table. If the host
// refuses the call, factoid_ keeps its former value.
bool HostTableOutput::BeginFactoid(std::string_view name, TableMessage labelMessage) {
  nuv::OutputAttribute create[] = {TextAttribute(nuv::key::kClass, "ozr"),
                                   TextAttribute(nuv::key::kKind, "factoid"),
                                   ObjectOutAttribute(nuv::key::kObjectOut),
                                   IntAttribute(nuv::key::kManagerParent, kCreateFlag),
                                   TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(name)),
                                   TextValueAttribute(nuv::key::kName, HostText(name)),
                                   TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
                                   TextValueAttribute(kSecondLabel, LabelText(labelMessage))};
  if (!Call(onCallRefused_, manager_, nuv::method::kCreateObject, create)) return false;
  // Index 2 is the ObjectOutAttribute in the list above; moving the attributes means changing this
  // index too.
  factoid_ = TableHandle{create[2].object};
  // A call that succeeds but delivers an empty handle is also reported as a failure.
  return static_cast<bool>(factoid_);
}

bool HostTableOutput::FactoidInteger(int position, TableMessage labelMessage, std::int32_t value, int width,
                                     int decimals) {
  nuv::OutputAttribute entry[] = {IntAttribute(kEntryPosition, position),
                                  TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
                                  IntAttribute(kEntryValue, value), IntAttribute(nuv::key::kWidthB, width),
                                  IntAttribute(nuv::key::kDecimals, decimals)};
  // Index 2 is the entry's value. Its type is replaced after IntAttribute has set its own, so the
  // value goes out as kTypeIntValue while position, width and decimals keep the usual integer
  // type.
  entry[2].type = kTypeIntValue;
  return Call(onCallRefused_, factoid_, nuv::method::kLabelValue, entry);
}

bool HostTableOutput::FactoidDouble(int position, TableMessage labelMessage, double value, int width,
                                    int decimals) {
  nuv::OutputAttribute entry[] = {IntAttribute(kEntryPosition, position),
                                  TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
                                  DoubleAttribute(kEntryValue, value), IntAttribute(nuv::key::kWidthB, width),
                                  IntAttribute(nuv::key::kDecimals, decimals)};
  return Call(onCallRefused_, factoid_, nuv::method::kLabelValue, entry);
}

// The outcome of the closing call is saved first, since the object is released whether or not the
// host accepted that call. Clearing factoid_ afterwards keeps a later entry from using the
// released object.
bool HostTableOutput::EndFactoid() {
  const bool ok = Call(onCallRefused_, factoid_, nuv::method::kEndRows, {});
  ReleaseOutputObject(factoid_.host);
  factoid_ = TableHandle{};
  return ok;
}

// Returns an empty handle when the call is refused, so the caller must test it before adding
// columns. No template is named here; Bind joins the table to one later.
TableHandle HostTableOutput::CreateTable(std::string_view name, TableMessage labelMessage) {
  nuv::OutputAttribute create[] = {TextAttribute(nuv::key::kClass, "ozr"),
                                   TextAttribute(nuv::key::kKind, "data"),
                                   ObjectOutAttribute(nuv::key::kObjectOut),
                                   IntAttribute(nuv::key::kManagerParent, kCreateFlag),
                                   TextValueAttribute(nuv::key::kName, HostText(name)),
                                   TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage))};
  return Call(onCallRefused_, manager_, nuv::method::kCreateObject, create) ? TableHandle{create[2].object}
                                                                            : TableHandle{};
}

bool HostTableOutput::SetTableAttribute(TableHandle table, std::uint16_t key, std::int32_t value) {
  nuv::OutputAttribute attribute[] = {IntAttribute(key, value)};
  return Call(onCallRefused_, table, kTableAttributeMethod, attribute);
}

// Declares a column by the address of a variable; the rows then take their values from that
// variable. The kind of the cell decides both the type code and which format fields are sent:
// doubles use neither width nor length.
bool HostTableOutput::Column(TableHandle table, std::string_view name, ColumnCell cell,
                             const ColumnFormat& format) {
  const ColumnKind kind = ColumnKindOf(cell);
  std::int32_t type = kColumnDouble;
  // Integer cells have two type codes, and integerValueType picks between them; doubles keep the
  // initial code.
  if (kind == ColumnKind::kInteger) type = format.integerValueType ? kColumnIntegerValue : kColumnInteger;
  if (kind == ColumnKind::kText) type = kColumnText;
  std::vector<nuv::OutputAttribute> column = {IntAttribute(kColumnKind, type),
                                              TextValueAttribute(nuv::key::kName, HostText(name)),
                                              ColumnCellAttribute(nuv::key::kValue, cell)};
  // A width of zero or less means that none is sent, which leaves the choice to the host.
  if (kind == ColumnKind::kInteger && format.width > 0) {
    column.push_back(IntAttribute(nuv::key::kWidthB, format.width));
  }
  // The length is sent for every text column, because the cell attribute carries only an address.
  if (kind == ColumnKind::kText) column.push_back(IntAttribute(nuv::key::kWidthA, format.length));
  // The template column is a plain name, so it goes through HostText without the prefix that
  // HostTemplateText adds.
  if (!format.templateColumn.empty()) {
    column.push_back(TextValueAttribute(nuv::key::kTemplatePath, HostText(format.templateColumn)));
  }
  return Call(onCallRefused_, table, nuv::method::kDefineColumn, column);
}

// MessageValue fills any number into the text first, so the host receives the variable as finished
// text.
bool HostTableOutput::SetTemplateVariable(TableHandle table, std::string_view variable,
                                          const MessageText& value) {
  nuv::OutputAttribute attributes[] = {TextValueAttribute(kVariableName, HostText(variable)),
                                       TextValueAttribute(kEntryValue, MessageValue(value))};
  return Call(onCallRefused_, table, nuv::method::kTemplateVariable, attributes);
}

bool HostTableOutput::EndColumns(TableHandle table) {
  return Call(onCallRefused_, table, nuv::method::kEndColumns, {});
}

// The same key appears twice with different roles: the first attribute receives the new output
// object, the second passes in the table. The result is read from index 0, so the order matters.
// It is this handle, not the table's, that Publish takes.
OutputHandle HostTableOutput::Bind(TableHandle table, std::string_view name) {
  nuv::OutputAttribute bind[] = {ObjectOutAttribute(nuv::key::kPublishedObject),
                                 ObjectAttribute(nuv::key::kPublishedObject, table.host),
                                 TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(name))};
  return Call(onCallRefused_, manager_, nuv::method::kTableFromTemplate, bind) ? OutputHandle{bind[0].object}
                                                                               : OutputHandle{};
}

// No values are passed: the host reads them from the variables given to Column, so the caller must
// set those before each call.
bool HostTableOutput::Row(TableHandle table) {
  return Call(onCallRefused_, table, nuv::method::kNextRow, {});
}

// The kContinuedRows attribute is sent only when more is to follow; otherwise the list is empty.
bool HostTableOutput::EndRows(TableHandle table, bool continued) {
  nuv::OutputAttribute more[] = {IntAttribute(kContinuedRows, 1)};
  return Call(onCallRefused_, table, nuv::method::kEndRows,
              continued ? std::span(more) : std::span<nuv::OutputAttribute>());
}

bool HostTableOutput::Publish(OutputHandle handle) {
  // An empty handle, as from a refused Bind, ends here without a host call, so no second refusal
  // is reported.
  if (!handle) return false;
  nuv::OutputAttribute publish[] = {ObjectAttribute(nuv::key::kPublishedObject, handle.host)};
  return Call(onCallRefused_, manager_, nuv::method::kPublish, publish);
}

// Sends a vector or matrix in one call, with its shape coded in kind. A positive kind is the
// number of columns: kind 4 with 10 rows gives 10 by 4. Kinds 0 and -1 give as many columns as
// rows, -2 gives the two columns Parms and Grad, and -3 gives Parms alone.
bool HostTableOutput::VectorTable(std::string_view name, int kind, int rows, std::span<const double> data,
                                  std::span<const NameRecord> labels, TableMessage titleMessage,
                                  TableMessage labelMessage) {
  // Kinds below -3 print nothing and count as success, before the checks on data and labels.
  if (kind < -3) return true;
  KESTREL_ASSERT(data.size() >= VectorTableValueCount(kind, rows));
  KESTREL_ASSERT(labels.empty() || labels.size() >= static_cast<std::size_t>(rows));
  // Declared outside the branch because labels will point into it until the host call at the end.
  std::vector<NameRecord> generated;
  if (labels.empty()) {
    // Every row gets a generated label, also beyond the first thousand.
    generated = GeneratedLabels(rows);
    labels = generated;
  }
  // The first number is the length of the text. The records are static and are handed over by
  // address.
  static const NameRecord kParms{5, "Parms"};
  static const NameRecord kParmsAndGrad[2] = {{5, "Parms"}, {4, "Grad"}};
  int columns = kind >= 1 ? kind : (kind == -2 ? 2 : (kind == -3 ? 1 : rows));
  // Only 0 and -1 have layouts of their own; -2 and -3 share "rb" with the positive kinds.
  const char* layout = kind == 0 ? "sb" : (kind == -1 ? "db" : "rb");
  const std::span<const NameRecord> column_labels = kind == -2
                                                        ? std::span<const NameRecord>(kParmsAndGrad)
                                                        : (kind == -3
                                                               ? std::span<const NameRecord>(&kParms, 1)
                                                               : labels);
  std::int32_t matrix_status = 0;
  std::vector<nuv::OutputAttribute> call = {
      TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(name)),
      TextValueAttribute(nuv::key::kName, HostText(name)),
      TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
      ValuesAttribute(kMatrixValues, data),
      IntAttribute(kMatrixColumns, columns),
      IntAttribute(kMatrixRows, rows),
      NameRecordsAttribute(kRowLabels, labels),
      TextAttribute(kLayoutCode, layout),
      IntAttribute(kMatrixFlag278, 0),
      IntAttribute(kMatrixFlag280, 1),
      IntAttribute(nuv::key::kNoteFlag, 1),
      StatusAttribute(kMatrixStatus, matrix_status)};
  // Positive kinds go out without column labels. Kinds 0 and -1 reuse the row labels, as their
  // columns stand for the same items as their rows.
  if (kind < 1) call.push_back(NameRecordsAttribute(kColumnLabels, column_labels));
  // A default TableMessage stands for no title, and the attribute is then left out.
  if (titleMessage != TableMessage{})
    call.push_back(TextValueAttribute(kSecondLabel, LabelText(titleMessage)));
  return Call(onCallRefused_, manager_, nuv::method::kMatrixBlock, call);
}

// Differs from VectorTable in that the caller gives the layout code and both dimensions. Row
// labels are optional, and none are generated when they are absent. The title may carry a number.
bool HostTableOutput::Matrix(const MatrixTable& matrix) {
  std::int32_t matrix_status = 0;
  // Both factors of the value count are widened before multiplying, so the product is not formed
  // in int.
  std::vector<nuv::OutputAttribute> call = {
      TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(matrix.name)),
      TextValueAttribute(nuv::key::kName, HostText(matrix.name)),
      TextValueAttribute(nuv::key::kLabel, LabelText(matrix.labelMessage)),
      ValuesAttribute(kMatrixValues, std::span(matrix.data, static_cast<std::size_t>(matrix.rows) *
                                                                static_cast<std::size_t>(matrix.columns))),
      IntAttribute(kMatrixColumns, matrix.columns),
      IntAttribute(kMatrixRows, matrix.rows),
      TextAttribute(kLayoutCode, matrix.layout),
      IntAttribute(kMatrixFlag278, 0),
      IntAttribute(kMatrixFlag280, 1),
      IntAttribute(nuv::key::kNoteFlag, 1),
      StatusAttribute(kMatrixStatus, matrix_status)};
  // Message number 0 marks a matrix without a title.
  if (matrix.title.number != 0) call.push_back(TextValueAttribute(kSecondLabel, MessageValue(matrix.title)));
  if (matrix.rowLabels != nullptr) {
    // Labels lie end to end without separators: with width 8, the third row's label starts at
    // character 16, and 3 rows take 24. The width must be sent too, as the address alone does not
    // show where a label ends.
    nuv::OutputAttribute labels = FixedTextAttribute(
        kFixedRowLabels, std::span(matrix.rowLabels, static_cast<std::size_t>(matrix.rows) *
                                                         static_cast<std::size_t>(matrix.labelWidth)));
    call.push_back(labels);
    call.push_back(IntAttribute(kRowLabelWidth, matrix.labelWidth));
    call.push_back(IntAttribute(kColumnLabelWidth, matrix.labelWidth));
  }
  return Call(onCallRefused_, manager_, nuv::method::kMatrixBlock, call);
}

// The note goes to the output manager, not to a table handle, so it can be issued when no table is
// open.
bool HostTableOutput::Note(const MessageText& text, int placement) {
  nuv::OutputAttribute note[] = {TextValueAttribute(nuv::key::kNoteText, MessageValue(text)),
                                 IntAttribute(kMatrixFlag280, placement),
                                 IntAttribute(nuv::key::kNoteFlag, 1), TextAttribute(kNoteKind, "c")};
  return Call(onCallRefused_, manager_, nuv::method::kNote, note);
}

bool HostTableOutput::Signal() { return Call(onCallRefused_, manager_, nuv::method::kManagerSync, {}); }

// Reports faults only if there are any and a receiver was set; without a receiver they are
// dropped.
void HostTableOutput::PassUp(const MessageTextFaults& faults) const {
  if (!faults.ok() && onTextFaults_) onTextFaults_(faults);
}

// The caller owns the buffer and chooses its size. Faults are gathered while the text is split and
// passed up once, after the pieces are written.
void HostTableOutput::MessagePieces(TableMessage message, int width, std::span<char> pieces) {
  MessageTextFaults faults;
  SplitCatalogueText(message.message, width, pieces, faults);
  PassUp(faults);
}

void HostTableOutput::MessageField(TableMessage message, std::span<char> field) {
  MessageTextFaults faults;
  FetchCatalogueText(message.message, field, faults);
  PassUp(faults);
}

// For messages whose text is a single symbol: only the first character is used, so a small buffer
// is enough. An empty text gives a blank, so the caller gets a character it can print.
char HostTableOutput::MessageCharacter(TableMessage message) {
  char buffer[8] = {};
  FormatCatalogueMessage(buffer, static_cast<int>(sizeof(buffer)), message.message);
  return buffer[0] != '\0' ? buffer[0] : ' ';
}

}  // namespace kestrel::optimizer
