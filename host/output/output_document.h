#pragma once
// What the module delivered to the output service in one step, kept as plain
// data after the live output objects are gone: every table, factoid, matrix,
// equation, note and graph with its template, names, labels, group path, BY
// values and raw values. The listing and the JSON file are both made from it.
// When the reports stream, an item is written to them as it is added and
// the document keeps only where it went.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/session.h"
#include "host/output/graphs/graph_figure.h"
#include "host/output/report_streams.h"

namespace nuvhost {

// A text as the module handed it; a catalogue text remembers its number.
struct OutputText {
  std::string text;
  int group = -1;   // catalogue group, -1 when the text is not a catalogue text
  int number = -1;  // catalogue number
  bool IsCatalogue() const { return group >= 0; }
};

enum class CellKind { Empty, Integer, Number, Missing, Text };

// One value: numbers unrounded, integers exact, missing values by tag.
struct OutputCell {
  CellKind kind = CellKind::Empty;
  double number = 0;             // Number
  std::int64_t integer = 0;      // Integer
  std::uint8_t missing_tag = 0;  // Missing: bits 40-47 of the missing value
  std::string text;              // Text (trailing blanks removed)

  static OutputCell FromDouble(double value);  // missing patterns become Missing
  static OutputCell FromInteger(std::int64_t value);
  static OutputCell FromText(std::string value);
  bool IsOrdinaryMissing() const;
};

struct ColumnDefinition {
  std::string name;
  OutputText label;
  int type = 0;                 // 3 or 4 integer, 5 double, 6 fixed-length text, 20 text cell, 66 text value
  int width = -1;               // -1: not given
  int decimals = -1;            // -1: not given; 98 and 99 are the automatic numeric formats
  int length = -1;              // text columns
  std::string format;           // a format name such as "PVALUE6."
  std::string template_column;  // the template column it stands for ("Level", "Parameter")
  std::vector<std::pair<std::string, OutputCell>> settings;  // named settings ("width")
};

struct FactoidEntry {
  int column = 1;  // 1 left, 2 right
  OutputText label;
  OutputCell value;
  int width = -1;
  int decimals = -1;
  std::string format;
};

struct EquationTerm {
  double coefficient = 0;
  std::string name;
};
struct Equation {
  std::string left;
  double constant = 0;
  std::vector<EquationTerm> terms;
};

enum class OutputKind { Table, Factoid, Matrix, Equation, Note, Graph, GraphData, Title };
const char* OutputKindName(OutputKind kind);

struct OutputItem {
  OutputKind kind = OutputKind::Table;
  std::string template_path;
  std::string name;
  OutputText label;
  OutputText heading;             // factoid and matrix heading, graph second label
  OutputText title;               // title given when a table is bound; the text of a note
  std::vector<std::string> path;  // open group names, then the object's own name
  std::vector<ByValue> by;        // BY values of the group the object belongs to
  bool published = true;          // false: the step ended before the table was published

  std::vector<ColumnDefinition> columns;                      // tables
  std::vector<std::vector<OutputCell>> rows;                  // tables and matrices
  std::vector<FactoidEntry> entries;                          // factoids
  std::vector<std::string> row_names;                         // matrices
  std::vector<std::string> column_names;                      // matrices
  std::string shape;                                          // matrices: "sb", "lb", "rb", ...
  std::vector<Equation> equations;                            // equation objects
  std::vector<std::pair<std::string, OutputCell>> variables;  // template or graph variables
  // Graphs: the figure the template drew and its SVG; graph data: its observations.
  std::shared_ptr<const graphs::GraphFigure> figure;
  std::shared_ptr<const std::string> svg;
  std::int64_t observation_count = -1;
};

class ReportStreams;

class OutputDocument {
 public:
  OutputDocument() = default;
  // `keep_items` false: items are shown in the listing but not kept.
  explicit OutputDocument(bool keep_items) : keep_items_(keep_items) {}
  // Items go to the reports as they come (see report_streams.h) and are
  // not kept.
  explicit OutputDocument(std::shared_ptr<ReportStreams> streams)
      : streams_(std::move(streams)), keep_items_(false) {}

  void Add(OutputItem item);
  // The items kept in memory (none when they stream to the reports).
  const std::vector<OutputItem>& items() const { return items_; }
  // Where the streamed items lie; null when the items are kept instead.
  const StepSpill* spilled() const { return streams_ ? &spilled_ : nullptr; }

 private:
  std::vector<OutputItem> items_;
  std::shared_ptr<ReportStreams> streams_;
  StepSpill spilled_;
  bool keep_items_ = true;
};

}  // namespace nuvhost
