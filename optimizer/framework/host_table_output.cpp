#include "optimizer/framework/host_table_output.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "interface/output_delivery.h"
#include "kernels/message_texts.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "module/host/output.h"

namespace kestrel::optimizer {

namespace {

constexpr std::int32_t kCreateFlag = -1;

// Attribute keys and value types of the optimiser's output calls.
constexpr std::uint16_t kColumnKind = 103;
constexpr std::uint16_t kLayoutCode = 105;
constexpr std::uint16_t kSecondLabel = 267;
constexpr std::uint16_t kMatrixFlag278 = 278;
constexpr std::uint16_t kMatrixFlag280 = 280;
constexpr std::uint16_t kEntryValue = 287;
constexpr std::uint16_t kEntryPosition = 376;
constexpr std::uint16_t kContinuedRows = 300;
constexpr std::uint16_t kMatrixValues = 389;
constexpr std::uint16_t kMatrixColumns = 390;
constexpr std::uint16_t kMatrixRows = 391;
constexpr std::uint16_t kMatrixStatus = 393;
constexpr std::uint16_t kRowLabels = 402;
constexpr std::uint16_t kColumnLabels = 412;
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

void* HostText(std::string_view text) {
  return HostOutputText(text.data(), static_cast<std::int64_t>(text.size()));
}

void* HostTemplateText(std::string_view name) {
  std::string path(kOptimizerTemplatePrefix);
  path.append(name);
  return HostText(path);
}

void* Message(int number) { return HostOutputTextFromMessage(kOptimizerMessageGroup, number); }
void* LabelText(TableMessage label) {
  const int number = label.number;
  return Message(number);
}

nuv::OutputAttribute Pointer(std::uint16_t key, std::uint16_t type, const void* pointer) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = type;
  a.object = const_cast<void*>(pointer);
  return a;
}

bool Call(void* object, int method, std::span<nuv::OutputAttribute> attributes) {
  const std::int32_t status = CallObjectMethod(object, nullptr, method,
                                               static_cast<std::int64_t>(attributes.size()),
                                               attributes.empty() ? nullptr : attributes.data());
  if (status < 0) {
    HostStatusMessage(status);
    return false;
  }
  return true;
}

void* MessageValue(const MessageText& text) {
  switch (text.argument) {
    case MessageText::Argument::kInteger:
      return HostOutputTextFromMessageArgs(kOptimizerMessageGroup, text.number, text.integer);
    case MessageText::Argument::kDouble:
      return HostOutputTextFromMessageArgs(kOptimizerMessageGroup, text.number, text.value);
    case MessageText::Argument::kNone:
      break;
  }
  return Message(text.number);
}

// X1, X2, ... for rows without names.
std::vector<NameRecord> GeneratedLabels(int rows) {
  std::vector<NameRecord> labels(static_cast<std::size_t>(std::max(rows, 0)));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const int length = std::snprintf(labels[i].text, sizeof(labels[i].text), "X%zu", i + 1);
    labels[i].length = static_cast<std::int16_t>(length);
  }
  return labels;
}

}  // namespace

bool HostTableOutput::BeginFactoid(std::string_view name, TableMessage labelMessage) {
  nuv::OutputAttribute create[] = {TextAttribute(nuv::key::kClass, "ozr"),
                                   TextAttribute(nuv::key::kKind, "factoid"),
                                   ObjectOutAttribute(nuv::key::kObjectOut),
                                   IntAttribute(nuv::key::kManagerParent, kCreateFlag),
                                   TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(name)),
                                   TextValueAttribute(nuv::key::kName, HostText(name)),
                                   TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
                                   TextValueAttribute(kSecondLabel, LabelText(labelMessage))};
  if (!Call(manager_, nuv::method::kCreateObject, create)) return false;
  factoid_ = create[2].object;
  return factoid_ != nullptr;
}

bool HostTableOutput::FactoidInteger(int position, TableMessage labelMessage, std::int32_t value, int width,
                                     int decimals) {
  nuv::OutputAttribute entry[] = {IntAttribute(kEntryPosition, position),
                                  TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
                                  IntAttribute(kEntryValue, value), IntAttribute(nuv::key::kWidthB, width),
                                  IntAttribute(nuv::key::kDecimals, decimals)};
  entry[2].type = kTypeIntValue;
  return Call(factoid_, nuv::method::kLabelValue, entry);
}

bool HostTableOutput::FactoidDouble(int position, TableMessage labelMessage, double value, int width,
                                    int decimals) {
  nuv::OutputAttribute entry[] = {IntAttribute(kEntryPosition, position),
                                  TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
                                  DoubleAttribute(kEntryValue, value), IntAttribute(nuv::key::kWidthB, width),
                                  IntAttribute(nuv::key::kDecimals, decimals)};
  return Call(factoid_, nuv::method::kLabelValue, entry);
}

bool HostTableOutput::EndFactoid() {
  const bool ok = Call(factoid_, nuv::method::kEndRows, {});
  ReleaseOutputObject(factoid_);
  factoid_ = nullptr;
  return ok;
}

TableHandle HostTableOutput::CreateTable(std::string_view name, TableMessage labelMessage) {
  nuv::OutputAttribute create[] = {TextAttribute(nuv::key::kClass, "ozr"),
                                   TextAttribute(nuv::key::kKind, "data"),
                                   ObjectOutAttribute(nuv::key::kObjectOut),
                                   IntAttribute(nuv::key::kManagerParent, kCreateFlag),
                                   TextValueAttribute(nuv::key::kName, HostText(name)),
                                   TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage))};
  return Call(manager_, nuv::method::kCreateObject, create) ? TableHandle{create[2].object} : TableHandle{};
}

bool HostTableOutput::SetTableAttribute(TableHandle table, std::uint16_t key, std::int32_t value) {
  nuv::OutputAttribute attribute[] = {IntAttribute(key, value)};
  return Call(table.host, kTableAttributeMethod, attribute);
}

bool HostTableOutput::Column(TableHandle table, ColumnKind kind, std::string_view name, const void* cell,
                             const ColumnFormat& format) {
  std::int32_t type = kColumnDouble;
  if (kind == ColumnKind::kInteger) type = format.integerValueType ? kColumnIntegerValue : kColumnInteger;
  if (kind == ColumnKind::kText) type = kColumnText;
  std::vector<nuv::OutputAttribute> column = {IntAttribute(kColumnKind, type),
                                              TextValueAttribute(nuv::key::kName, HostText(name)),
                                              Pointer(nuv::key::kValue, kTypeCell, cell)};
  if (kind == ColumnKind::kInteger && format.width > 0) {
    column.push_back(IntAttribute(nuv::key::kWidthB, format.width));
  }
  if (kind == ColumnKind::kText) column.push_back(IntAttribute(nuv::key::kWidthA, format.length));
  if (!format.templateColumn.empty()) {
    column.push_back(TextValueAttribute(nuv::key::kTemplatePath, HostText(format.templateColumn)));
  }
  return Call(table.host, nuv::method::kDefineColumn, column);
}

bool HostTableOutput::SetTemplateVariable(TableHandle table, std::string_view variable,
                                          const MessageText& value) {
  nuv::OutputAttribute attributes[] = {TextValueAttribute(kVariableName, HostText(variable)),
                                       TextValueAttribute(kEntryValue, MessageValue(value))};
  return Call(table.host, nuv::method::kTemplateVariable, attributes);
}

bool HostTableOutput::EndColumns(TableHandle table) { return Call(table.host, nuv::method::kEndColumns, {}); }

OutputHandle HostTableOutput::Bind(TableHandle table, std::string_view name) {
  nuv::OutputAttribute bind[] = {ObjectOutAttribute(nuv::key::kPublishedObject),
                                 ObjectAttribute(nuv::key::kPublishedObject, table.host),
                                 TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(name))};
  return Call(manager_, nuv::method::kTableFromTemplate, bind) ? OutputHandle{bind[0].object}
                                                               : OutputHandle{};
}

bool HostTableOutput::Row(TableHandle table) { return Call(table.host, nuv::method::kNextRow, {}); }

bool HostTableOutput::EndRows(TableHandle table, bool continued) {
  nuv::OutputAttribute more[] = {IntAttribute(kContinuedRows, 1)};
  return Call(table.host, nuv::method::kEndRows,
              continued ? std::span(more) : std::span<nuv::OutputAttribute>());
}

bool HostTableOutput::Publish(OutputHandle handle) {
  if (!handle) return false;
  nuv::OutputAttribute publish[] = {ObjectAttribute(nuv::key::kPublishedObject, handle.host)};
  return Call(manager_, nuv::method::kPublish, publish);
}

bool HostTableOutput::VectorTable(std::string_view name, int kind, int rows, const double* data,
                                  const NameRecord* labels, TableMessage titleMessage,
                                  TableMessage labelMessage) {
  if (kind < -3) return true;
  std::vector<NameRecord> generated;
  if (labels == nullptr) {
    // Every row gets a generated label, also beyond the first thousand.
    generated = GeneratedLabels(rows);
    labels = generated.data();
  }
  static const NameRecord kParms{5, "Parms"};
  static const NameRecord kParmsAndGrad[2] = {{5, "Parms"}, {4, "Grad"}};
  int columns = kind >= 1 ? kind : (kind == -2 ? 2 : (kind == -3 ? 1 : rows));
  const char* layout = kind == 0 ? "sb" : (kind == -1 ? "db" : "rb");
  const void* column_labels = kind == -2 ? static_cast<const void*>(kParmsAndGrad)
                                         : (kind == -3 ? static_cast<const void*>(&kParms) : labels);
  std::int32_t matrix_status = 0;
  std::vector<nuv::OutputAttribute> call = {
      TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(name)),
      TextValueAttribute(nuv::key::kName, HostText(name)),
      TextValueAttribute(nuv::key::kLabel, LabelText(labelMessage)),
      Pointer(kMatrixValues, kTypeDoubles, data),
      IntAttribute(kMatrixColumns, columns),
      IntAttribute(kMatrixRows, rows),
      Pointer(kRowLabels, kTypeNameRecords, labels),
      TextAttribute(kLayoutCode, layout),
      IntAttribute(kMatrixFlag278, 0),
      IntAttribute(kMatrixFlag280, 1),
      IntAttribute(nuv::key::kNoteFlag, 1),
      Pointer(kMatrixStatus, kTypeIntPointer, &matrix_status)};
  if (kind < 1) call.push_back(Pointer(kColumnLabels, kTypeNameRecords, column_labels));
  if (titleMessage != TableMessage{})
    call.push_back(TextValueAttribute(kSecondLabel, LabelText(titleMessage)));
  return Call(manager_, nuv::method::kMatrixBlock, call);
}

bool HostTableOutput::Matrix(const MatrixTable& matrix) {
  std::int32_t matrix_status = 0;
  std::vector<nuv::OutputAttribute> call = {
      TextValueAttribute(nuv::key::kTemplatePath, HostTemplateText(matrix.name)),
      TextValueAttribute(nuv::key::kName, HostText(matrix.name)),
      TextValueAttribute(nuv::key::kLabel, LabelText(matrix.labelMessage)),
      Pointer(kMatrixValues, kTypeDoubles, matrix.data),
      IntAttribute(kMatrixColumns, matrix.columns),
      IntAttribute(kMatrixRows, matrix.rows),
      TextAttribute(kLayoutCode, matrix.layout),
      IntAttribute(kMatrixFlag278, 0),
      IntAttribute(kMatrixFlag280, 1),
      IntAttribute(nuv::key::kNoteFlag, 1),
      Pointer(kMatrixStatus, kTypeIntPointer, &matrix_status)};
  if (matrix.title.number != 0) call.push_back(TextValueAttribute(kSecondLabel, MessageValue(matrix.title)));
  if (matrix.rowLabels != nullptr) {
    nuv::OutputAttribute labels = Pointer(kFixedRowLabels, kTypeFixedText, matrix.rowLabels);
    call.push_back(labels);
    call.push_back(IntAttribute(kRowLabelWidth, matrix.labelWidth));
    call.push_back(IntAttribute(kColumnLabelWidth, matrix.labelWidth));
  }
  return Call(manager_, nuv::method::kMatrixBlock, call);
}

bool HostTableOutput::Note(const MessageText& text, int placement) {
  nuv::OutputAttribute note[] = {TextValueAttribute(nuv::key::kNoteText, MessageValue(text)),
                                 IntAttribute(kMatrixFlag280, placement),
                                 IntAttribute(nuv::key::kNoteFlag, 1), TextAttribute(kNoteKind, "c")};
  return Call(manager_, nuv::method::kNote, note);
}

bool HostTableOutput::Signal() { return Call(manager_, nuv::method::kManagerSync, {}); }

void HostTableOutput::PassUp(const MessageTextFaults& faults) const {
  if (!faults.ok() && onTextFaults_) onTextFaults_(faults);
}

void HostTableOutput::MessagePieces(TableMessage message, int count, int width, char* pieces) {
  const int number = message.number;
  MessageTextFaults faults;
  zmsgtxa(kOptimizerMessageGroup, number, pieces, width, count, &faults);
  PassUp(faults);
}

void HostTableOutput::MessageField(TableMessage message, int width, char* field) {
  const int number = message.number;
  MessageTextFaults faults;
  FetchMessageText(kOptimizerMessageGroup, number, field, width, &faults);
  PassUp(faults);
}

char HostTableOutput::MessageCharacter(TableMessage message) {
  const int number = message.number;
  char buffer[8] = {};
  HostMessageToBuffer(buffer, static_cast<int>(sizeof(buffer)), kOptimizerMessageGroup, number);
  return buffer[0] != '\0' ? buffer[0] : ' ';
}

}  // namespace kestrel::optimizer
