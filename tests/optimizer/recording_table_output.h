/*
 * Records in memory what callers send through the OptimizerTableOutput interface, so that a test
 * can inspect it afterwards. A table built in steps goes through CreateTable, Column, Row and
 * Publish, tied together by a handle that encodes its place in the tables vector; vector and
 * matrix tables arrive whole in one call and are stored as already published. Each override that
 * returns bool answers true, so callers see no refusal. Message texts are replaced by short
 * strings made from the message number, so expected values need no message catalogue.
 */
#pragma once
// A stand-in for the host's output-delivery service that keeps every table
// as the host would receive it: its columns with their formats, and each
// row's cells read at the moment the row is written; matrices and notes too.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "optimizer/context/table_output.h"

namespace kestrel::optimizer::test {

// The cell holds a pointer to the caller's variable, not a value: Row follows it at each write, so
// the variable must outlive the last Row call on the table.
struct RecordedColumn {
  std::string name;
  ColumnKind kind;
  ColumnCell cell;
  ColumnFormat format;
  std::string templateColumn;
};

// One cell as the host reads it: the number (integers and doubles) or the
// text.
struct RecordedCell {
  double number = 0.0;
  std::string text;
};

// Tables stored by VectorTable and Matrix leave columns empty; their rows are read by index, since
// Cell would throw for them.
struct RecordedTable {
  std::string name;
  int label = 0;
  std::map<std::string, int> variables;  // template variable -> message number
  std::vector<RecordedColumn> columns;
  std::vector<std::vector<RecordedCell>> rows;
  std::vector<std::string> rowLabels;  // fixed-width labels of a matrix
  bool published = false;

  std::vector<std::string> ColumnNames() const {
    std::vector<std::string> names;
    for (const auto& c : columns) names.push_back(c.name);
    return names;
  }
  int Column(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  const RecordedCell& Cell(std::size_t row, std::string_view column) const {
    // An unknown column gives -1, which the cast turns into the largest size_t, so at() throws
    // instead of reading outside the row.
    return rows.at(row).at(static_cast<std::size_t>(Column(column)));
  }
};

struct RecordedNote {
  MessageText text;
  int placement = 0;
};

class RecordingTableOutput final : public OptimizerTableOutput {
 public:
  bool BeginFactoid(std::string_view name, TableMessage) override {
    factoids.emplace_back(name);
    return true;
  }
  bool FactoidInteger(int, TableMessage, std::int32_t, int, int) override { return true; }
  bool FactoidDouble(int, TableMessage, double, int, int) override { return true; }
  bool EndFactoid() override { return true; }
  TableHandle CreateTable(std::string_view name, TableMessage label) override {
    tables.push_back(RecordedTable{std::string(name), label.number, {}, {}, {}, {}, false});
    // The handle is the table's 1-based position, not an address, so it stays good when the vector
    // reallocates. Entries must not be erased or reordered, or handles already given out would
    // name other tables.
    return TableHandle{reinterpret_cast<void*>(tables.size())};
  }
  bool SetTableAttribute(TableHandle, std::uint16_t, std::int32_t) override { return true; }
  bool Column(TableHandle table, std::string_view name, ColumnCell cell,
              const ColumnFormat& format) override {
    Of(table).columns.push_back(RecordedColumn{std::string(name), ColumnKindOf(cell), cell, format,
                                               std::string(format.templateColumn)});
    return true;
  }
  bool SetTemplateVariable(TableHandle table, std::string_view variable, const MessageText& value) override {
    Of(table).variables[std::string(variable)] = value.number;
    return true;
  }
  bool EndColumns(TableHandle) override { return true; }
  // The output handle carries the same position as the table handle, which is how Publish finds
  // the table again.
  OutputHandle Bind(TableHandle table, std::string_view) override { return OutputHandle{table.host}; }
  bool Row(TableHandle table) override {
    RecordedTable& t = Of(table);
    std::vector<RecordedCell> row;
    // Values are copied out now, so a caller may reuse one variable for all rows: set to 1 and
    // then 2, it leaves 1 and 2 in two rows.
    for (const RecordedColumn& c : t.columns) {
      RecordedCell cell;
      if (c.kind == ColumnKind::kInteger) cell.number = *std::get<const std::int32_t*>(c.cell);
      if (c.kind == ColumnKind::kDouble) cell.number = *std::get<const double*>(c.cell);
      if (c.kind == ColumnKind::kText) {
        const TextCell* text = std::get<const TextCell*>(c.cell);
        // The length alone delimits the text; at 0 or below the characters are not touched and the
        // cell stays empty.
        if (text->length > 0) cell.text.assign(text->text, static_cast<std::size_t>(text->length));
      }
      row.push_back(cell);
    }
    t.rows.push_back(row);
    return true;
  }
  bool EndRows(TableHandle, bool) override { return true; }
  bool Publish(OutputHandle handle) override {
    Of(TableHandle{handle.host}).published = true;
    return true;
  }
  // A vector table keeps its data as given (packed for kind 0), one value a row.
  bool VectorTable(std::string_view name, int kind, int rows, std::span<const double> data,
                   std::span<const NameRecord>, TableMessage title, TableMessage label) override {
    RecordedTable t;
    t.name = std::string(name);
    t.label = label.number;
    t.variables["title"] = title.number;
    t.variables["kind"] = kind;
    // With rows = 3, kind 0 stores a packed triangle of 3 * 4 / 2 = 6 values and another kind
    // stores 3. The span must hold that many, as its index is not checked.
    const int count = kind == 0 ? rows * (rows + 1) / 2 : rows;
    for (int k = 0; k < count; ++k) t.rows.push_back({{data[static_cast<std::size_t>(k)], {}}});
    t.published = true;
    tables.push_back(t);
    return true;
  }
  bool Matrix(const MatrixTable& matrix) override {
    RecordedTable t;
    t.name = std::string(matrix.name);
    t.label = matrix.labelMessage.number;
    t.variables["title"] = matrix.title.number;
    t.variables["title argument"] = matrix.title.integer;
    if (matrix.rowLabels != nullptr) {
      for (int r = 0; r < matrix.rows; ++r) {
        // Labels lie end to end without separators, and their padding is kept, so comparisons need
        // the full labelWidth characters.
        t.rowLabels.emplace_back(matrix.rowLabels + static_cast<std::ptrdiff_t>(r) * matrix.labelWidth,
                                 static_cast<std::size_t>(matrix.labelWidth));
      }
    }
    for (int r = 0; r < matrix.rows; ++r) {
      std::vector<RecordedCell> row;
      // The data is stored by columns: with 2 rows, row 1 of column 2 is data[2 * 2 + 1] =
      // data[5].
      for (int c = 0; c < matrix.columns; ++c) row.push_back({matrix.data[c * matrix.rows + r], {}});
      t.rows.push_back(row);
    }
    t.published = true;
    tables.push_back(t);
    return true;
  }
  bool Note(const MessageText& text, int placement) override {
    notes.push_back({text, placement});
    return true;
  }
  bool Signal() override {
    ++signals;
    return true;
  }
  char MessageCharacter(TableMessage message) override {
    return message.number == 381 ? '[' : (message.number == 382 ? ']' : '?');
  }
  void MessagePieces(TableMessage message, int width, std::span<char> pieces) override {
    const int number = message.number;
    // Only whole pieces are filled: 20 characters at width 8 give 2 pieces, and the last 4
    // characters keep what they held. The width must not be 0.
    const int count = static_cast<int>(pieces.size()) / width;
    for (int k = 0; k < count; ++k) {
      std::string piece = "T" + std::to_string(number) + "_" + std::to_string(k + 1);
      // Padding or cutting to the width makes the copy fill its piece exactly, with no terminator:
      // message 12 at width 8 starts with "T12_1" and three blanks.
      piece.resize(static_cast<std::size_t>(width), ' ');
      piece.copy(&pieces[static_cast<std::size_t>(k * width)], static_cast<std::size_t>(width));
    }
  }

  void MessageField(TableMessage message, std::span<char> field) override {
    std::string text = "M" + std::to_string(message.number);
    text.resize(field.size(), ' ');
    text.copy(field.data(), field.size());
  }

  // The first of several tables with the same name wins. The pointer goes into the tables vector,
  // so a table created later may invalidate it.
  const RecordedTable* Find(std::string_view name) const {
    for (const auto& t : tables) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& t : tables) names.push_back(t.name);
    return names;
  }

  std::vector<RecordedTable> tables;
  std::vector<RecordedNote> notes;
  std::vector<std::string> factoids;  // names of the label/value summaries begun
  int signals = 0;

 private:
  // Undoes the 1-based numbering of CreateTable. A null host wraps round to the largest size_t, so
  // at() throws.
  RecordedTable& Of(TableHandle table) { return tables.at(reinterpret_cast<std::size_t>(table.host) - 1); }
};

}  // namespace kestrel::optimizer::test
