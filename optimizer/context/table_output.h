#pragma once
// The narrow output interface of the optimiser's tables. Every table goes
// to the host's output-delivery service under a template "Hubo.NLP." +
// name, with labels from message group 549; the implementation that talks
// to the host is HostTableOutput, tests record the calls instead. Each call
// returns false when the host refused it; the table routine then stops (the
// implementation has already reported the status).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr int kOptimizerMessageGroup = 549;
inline constexpr std::string_view kOptimizerTemplatePrefix = "Hubo.NLP.";

// A parameter or function name record: a 16-bit length and 32 characters.
struct NameRecord {
  std::int16_t length = 0;
  char text[32] = {};
};
static_assert(sizeof(NameRecord) == 34);

// Number-column width for a count N (parameters, functions or linear
// constraints): 3 up to 998, 4 up to 9998, 5 beyond.
constexpr std::int32_t NumberColumnWidth(std::int64_t count) {
  return count <= 998 ? 3 : (count <= 9998 ? 4 : 5);
}

// Width of a generated name ("X12" blank-padded).
inline constexpr int kGeneratedNameWidth = 8;

// The values a vector or matrix table of `kind` (OptimizerTableOutput::
// VectorTable) reads for `rows` rows.
constexpr std::size_t VectorTableValueCount(int kind, int rows) {
  const auto r = static_cast<std::size_t>(rows < 0 ? 0 : rows);
  if (kind >= 1) return static_cast<std::size_t>(kind) * r;
  if (kind == 0) return r * (r + 1) / 2;
  if (kind == -1) return r * r;
  return kind == -2 ? 2 * r : r;
}

// A label, title or marker of the optimiser's tables: a text of group 549
// without arguments, named by its generated identifier (messages::k...),
// which the output reads it through. The default is "none" (number 0).
struct TableMessage {
  CatalogueMessage<> message;
  int number = 0;

  constexpr TableMessage() = default;
  constexpr TableMessage(CatalogueMessage<> identifier)  // NOLINT: implicit by design
      : message(identifier), number(identifier.number) {
    KESTREL_ASSERT(identifier.group == kOptimizerMessageGroup);
  }
  constexpr bool operator==(const TableMessage& other) const { return number == other.number; }
};

// A catalogue text of group 549, with at most one argument, built from its
// generated identifier so that the argument is the one its text reads; the
// identifier of the argument's kind is kept for the output to issue.
struct MessageText {
  enum class Argument { kNone, kInteger, kDouble };
  int number = 0;
  Argument argument = Argument::kNone;
  std::int32_t integer = 0;
  double value = 0.0;
  CatalogueMessage<> plain;
  CatalogueMessage<message_argument::Int> withInteger;
  CatalogueMessage<message_argument::Double> withDouble;

  static MessageText Plain(TableMessage message) {
    MessageText text;
    text.number = message.number;
    text.plain = message.message;
    return text;
  }
  static MessageText WithInteger(CatalogueMessage<message_argument::Int> message, std::int32_t v) {
    KESTREL_ASSERT(message.group == kOptimizerMessageGroup);
    MessageText text;
    text.number = message.number;
    text.argument = Argument::kInteger;
    text.integer = v;
    text.withInteger = message;
    return text;
  }
  static MessageText WithDouble(CatalogueMessage<message_argument::Double> message, double v) {
    KESTREL_ASSERT(message.group == kOptimizerMessageGroup);
    MessageText text;
    text.number = message.number;
    text.argument = Argument::kDouble;
    text.value = v;
    text.withDouble = message;
    return text;
  }
};

// How a column shows: the display width of an integer column (0: none
// given), the characters of a text column, the template column it follows
// (empty: none), and integer columns of the host's value type 4.
struct ColumnFormat {
  std::int32_t width = 0;
  std::int32_t length = 0;
  std::string_view templateColumn{};
  bool integerValueType = false;
};

enum class ColumnKind { kInteger, kDouble, kText };

// The cell a column shows. The host keeps its address and reads it again at
// every row, so the cell must outlive the table's rows.
using ColumnCell = std::variant<const std::int32_t*, const double*, const TextCell*>;

constexpr ColumnKind ColumnKindOf(const ColumnCell& cell) {
  return cell.index() == 0 ? ColumnKind::kInteger
                           : (cell.index() == 1 ? ColumnKind::kDouble : ColumnKind::kText);
}

// A matrix written in one operation: rows x columns doubles in `layout`
// ("rb", "rf": by columns), optionally with fixed-width row labels.
struct MatrixTable {
  std::string_view name;
  MessageText title;  // number 0: no title
  TableMessage labelMessage;
  const double* data = nullptr;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  const char* rowLabels = nullptr;  // rows x labelWidth characters, or null
  std::int32_t labelWidth = 0;
  std::string_view layout = "rb";
};

class OptimizerTableOutput {
 public:
  virtual ~OptimizerTableOutput() = default;

  // A label/value summary ("factoid") under template prefix + name, with the
  // message label in both label attributes.
  virtual bool BeginFactoid(std::string_view name, TableMessage labelMessage) = 0;
  virtual bool FactoidInteger(int position, TableMessage labelMessage, std::int32_t value, int width,
                              int decimals) = 0;
  virtual bool FactoidDouble(int position, TableMessage labelMessage, double value, int width,
                             int decimals) = 0;
  virtual bool EndFactoid() = 0;

  // A data table: create, columns bound to cells read at every row, end of
  // columns, bind to prefix + name (returns the handle), rows, end of rows
  // (continued: more rows follow after a later bind), publish.
  virtual TableHandle CreateTable(std::string_view name, TableMessage labelMessage) = 0;
  virtual bool SetTableAttribute(TableHandle table, std::uint16_t key, std::int32_t value) = 0;
  virtual bool Column(TableHandle table, std::string_view name, ColumnCell cell,
                      const ColumnFormat& format) = 0;
  // The cell is taken by reference and kept by address: a temporary cannot
  // be given.
  bool IntegerColumn(TableHandle table, std::string_view name, const std::int32_t& cell,
                     const ColumnFormat& format = {}) {
    return Column(table, name, &cell, format);
  }
  bool DoubleColumn(TableHandle table, std::string_view name, const double& cell) {
    return Column(table, name, &cell, {});
  }
  bool TextColumn(TableHandle table, std::string_view name, const TextCell& cell,
                  const ColumnFormat& format = {}) {
    return Column(table, name, &cell, format);
  }
  bool IntegerColumn(TableHandle, std::string_view, const std::int32_t&&, const ColumnFormat& = {}) = delete;
  bool DoubleColumn(TableHandle, std::string_view, const double&&) = delete;
  bool TextColumn(TableHandle, std::string_view, const TextCell&&, const ColumnFormat& = {}) = delete;
  // A template variable of the table ("TitleText", "TitleText1", ...).
  virtual bool SetTemplateVariable(TableHandle table, std::string_view variable,
                                   const MessageText& value) = 0;
  virtual bool EndColumns(TableHandle table) = 0;
  virtual OutputHandle Bind(TableHandle table, std::string_view name) = 0;
  virtual bool Row(TableHandle table) = 0;
  virtual bool EndRows(TableHandle table, bool continued) = 0;
  virtual bool Publish(OutputHandle handle) = 0;

  // A vector or matrix table (kinds: k >= 1 k columns by columns; 0 packed
  // lower triangle; -1 n x n; -2 two columns "Parms" and "Grad"; -3 one
  // column "Parms"); `data` holds the table's values (rows (rows + 1) / 2
  // packed for kind 0, rows x rows for -1, 2 rows for -2, kind x rows for
  // k >= 1, rows for -3); `labels` one record a row, or none: X1, X2, ...
  virtual bool VectorTable(std::string_view name, int kind, int rows, std::span<const double> data,
                           std::span<const NameRecord> labels, TableMessage titleMessage,
                           TableMessage labelMessage) = 0;

  virtual bool Matrix(const MatrixTable& matrix) = 0;

  // A note in the printed output; placement 1, or 2 for a note that follows
  // another (the Lagrangian value after the objective value).
  virtual bool Note(const MessageText& text, int placement) = 0;
  // Tells the output manager that the result listing begins.
  virtual bool Signal() = 0;

  // The first character of the message (for one-character markers).
  virtual char MessageCharacter(TableMessage message) = 0;
  // The text of the message blank-padded (or cut) to the field's size.
  virtual void MessageField(TableMessage message, std::span<char> field) = 0;
  // The '/'-separated text of the message as blank-padded pieces of `width`
  // characters, piece k at pieces[k width]: as many as `pieces` holds.
  virtual void MessagePieces(TableMessage message, int width, std::span<char> pieces) = 0;
};

}  // namespace kestrel::optimizer
