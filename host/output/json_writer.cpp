/*
 * Turns a session's steps, logs and output objects into JSON text. JsonWriter builds text in
 * memory and places the commas itself, from a stack with one flag per open level. The Write
 * functions in the inner namespace each add one part of an object to such a writer, and WriteItem
 * picks the parts by the item's kind. WriteSessionJson and WriteStepJson work above them: they
 * send the outer braces and separators straight to the stream and use a fresh writer for each step
 * head and object, so the whole document is never held in one writer. A failure while copying
 * spilled items stops the output and is passed up as false.
 */
#include "host/output/json_writer.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

#include "host/datasets/missing_value_text.h"
#include "host/output/output_document.h"
#include "host/output/report_streams.h"
#include "host/output/report_text.h"

namespace nuvhost {

namespace ozr {

// Runs before each value and key. A value right after its key needs no comma, so the flag is used
// up and nothing else changes. Otherwise the innermost level gets a comma unless this is its first
// entry: in an array, Integer(1) then Integer(2) gives [1 and then ,2. At the top level the stack
// is empty and nothing is added.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_in_level_.empty()) {
    if (!first_in_level_.back()) out_.push_back(',');
    first_in_level_.back() = false;
  }
}

// The comma is settled against the outer level before the new level is pushed; the other way
// round, the outer level would never learn that it has an entry.
void JsonWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  first_in_level_.push_back(true);
}

// Needs a matching BeginObject, since popping an empty stack is undefined. The outer level was
// already marked as having an entry when this one began, so no flag is touched here.
void JsonWriter::EndObject() {
  first_in_level_.pop_back();
  out_.push_back('}');
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  first_in_level_.push_back(true);
}

void JsonWriter::EndArray() {
  first_in_level_.pop_back();
  out_.push_back(']');
}

// The key is written as an ordinary string, which also places the comma between members. The flag
// is set only afterwards, so that it serves the value that follows and not the key itself.
void JsonWriter::Key(std::string_view key) {
  String(key);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  out_.push_back('"');
  for (const char c : text) {
    // Plain char may be signed, and a byte from 0x80 up would then compare below 0x20 and be
    // escaped as a control character. Taken as unsigned, such bytes pass through unchanged, which
    // keeps UTF-8 text intact.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out_ += escaped;
        } else {
          out_.push_back(c);
        }
    }
  }
  out_.push_back('"');
}

void JsonWriter::Number(double value) {
  // BeginObject does the comma work here, so BeforeValue must not run first: it would use up the
  // flag left by Key, and the brace would then be preceded by a stray comma.
  if (!std::isfinite(value)) {
    BeginObject();
    Key("nonfinite");
    String(std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity"));
    EndObject();
    return;
  }
  BeforeValue();
  char buffer[40];
  // Seventeen significant digits are enough to read the same double back. The longest result, with
  // sign and a three-digit exponent, is 24 characters and fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  out_ += buffer;
}

void JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

namespace {

// An empty cell and an ordinary missing value both come out as null, so a reader cannot tell them
// apart; only the other missing values keep their tag.
void WriteCell(JsonWriter& json, const OutputCell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      json.Null();
      break;
    case CellKind::Integer:
      json.Integer(cell.integer);
      break;
    case CellKind::Number:
      json.Number(cell.number);
      break;
    case CellKind::Text:
      json.String(cell.text);
      break;
    case CellKind::Missing:
      if (cell.IsOrdinaryMissing()) {
        json.Null();
      } else {
        json.BeginObject();
        json.Key("missing");
        json.String(MissingValueText(cell.missing_tag));
        json.EndObject();
      }
      break;
  }
}

// Null stands for a text that was not given. A text that came from a message catalogue but is
// empty is written as "", so the two cases stay distinct.
void WriteOptionalText(JsonWriter& json, std::string_view key, const OutputText& text) {
  json.Key(key);
  if (text.text.empty() && !text.IsCatalogue()) {
    json.Null();
  } else {
    json.String(text.text);
  }
}

// An object with one member per pair, in the order of the vector.
void WriteNamedCells(JsonWriter& json, std::string_view key,
                     const std::vector<std::pair<std::string, OutputCell>>& values) {
  json.Key(key);
  json.BeginObject();
  for (const auto& [name, value] : values) {
    json.Key(name);
    WriteCell(json, value);
  }
  json.EndObject();
}

void WriteStrings(JsonWriter& json, std::string_view key, const std::vector<std::string>& texts) {
  json.Key(key);
  json.BeginArray();
  for (const std::string& text : texts) json.String(text);
  json.EndArray();
}

// An array of arrays, used by both tables and matrices. Cells are matched to columns by position
// alone, and a short row is written as short as it is.
void WriteRows(JsonWriter& json, const std::vector<std::vector<OutputCell>>& rows) {
  json.Key("rows");
  json.BeginArray();
  for (const auto& row : rows) {
    json.BeginArray();
    for (const OutputCell& cell : row) WriteCell(json, cell);
    json.EndArray();
  }
  json.EndArray();
}

// Character values are written as strings; numeric ones become cells first, so they follow the
// same rules for missing values as table cells.
void WriteBy(JsonWriter& json, const std::vector<ByValue>& by) {
  json.Key("by");
  json.BeginObject();
  for (const ByValue& value : by) {
    json.Key(value.name);
    if (value.is_character) {
      json.String(value.text);
    } else {
      WriteCell(json, OutputCell::FromDouble(value.number));
    }
  }
  json.EndObject();
}

// The role is asked for by graph data only and holds the column's template column. The format is
// left out when empty, whereas an absent label is written as null.
void WriteColumns(JsonWriter& json, const std::vector<ColumnDefinition>& columns, bool with_role) {
  json.Key("columns");
  json.BeginArray();
  for (const ColumnDefinition& column : columns) {
    json.BeginObject();
    json.Key("name");
    json.String(column.name);
    WriteOptionalText(json, "label", column.label);
    if (!column.format.empty()) {
      json.Key("format");
      json.String(column.format);
    }
    if (with_role) {
      json.Key("role");
      json.String(column.template_column);
    }
    json.EndObject();
  }
  json.EndArray();
}

// A figure as drawn: its cells and their series (the thinned points, the
// bins, the lags), NaN for a value that is not drawn.
void WriteNumbers(JsonWriter& json, std::string_view key, const std::vector<double>& values) {
  // An empty series leaves out its key altogether, so a reader must expect x, y or the third list
  // to be absent.
  if (values.empty()) return;
  json.Key(key);
  json.BeginArray();
  // Only NaN differs from itself, so NaN becomes null and keeps its place in the list, which holds
  // x and y in step. An infinite value still goes to Number and becomes an object.
  for (double v : values) v == v ? json.Number(v) : json.Null();
  json.EndArray();
}

void WriteFigure(JsonWriter& json, const graphs::GraphFigure& figure) {
  json.Key("figure");
  json.BeginObject();
  json.Key("title");
  json.String(figure.title);
  json.Key("columns");
  json.Integer(figure.columns);
  json.Key("rows");
  json.Integer(figure.rows);
  // Subtitle, reduction and problem appear only when they have text; the title, the grid size and
  // the cells are always written.
  if (!figure.subtitle.empty()) {
    json.Key("subtitle");
    json.String(figure.subtitle);
  }
  if (!figure.reduction.empty()) {
    json.Key("reduction");
    json.String(figure.reduction);
  }
  if (!figure.problem.empty()) {
    json.Key("problem");
    json.String(figure.problem);
  }
  json.Key("cells");
  json.BeginArray();
  for (const graphs::GraphCell& cell : figure.cells) {
    json.BeginObject();
    json.Key("title");
    json.String(cell.title);
    json.Key("x_label");
    json.String(cell.x_label);
    json.Key("y_label");
    json.String(cell.y_label);
    json.Key("series");
    json.BeginArray();
    for (const graphs::GraphSeries& series : cell.series) {
      json.BeginObject();
      json.Key("kind");
      json.String(graphs::SeriesKindName(series.kind));
      json.Key("name");
      json.String(series.name);
      if (!series.legend.empty()) {
        json.Key("legend");
        json.String(series.legend);
      }
      // Only where set: a reader of the figure draws them as the page does.
      if (series.dashed) {
        json.Key("dashed");
        json.Bool(true);
      }
      if (series.outside_scale) {
        json.Key("outside_scale");
        json.Bool(true);
      }
      WriteNumbers(json, "x", series.x);
      WriteNumbers(json, "y", series.y);
      // The third list of values is named by its use: for bars it holds the right ends of the
      // bins, for other kinds the upper y values.
      WriteNumbers(json, series.kind == graphs::SeriesKind::Bars ? "x_end" : "y_upper", series.y2);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// Each entry becomes a row of three: the message key, the label text and the value. A label from
// group 12, number 34 has the key "12/34"; a label that is not from a catalogue has null there.
void WriteFactoidRows(JsonWriter& json, const std::vector<FactoidEntry>& entries) {
  json.Key("rows");
  json.BeginArray();
  for (const FactoidEntry& entry : entries) {
    json.BeginArray();
    if (entry.label.IsCatalogue()) {
      json.String(std::to_string(entry.label.group) + "/" + std::to_string(entry.label.number));
    } else {
      json.Null();
    }
    json.String(entry.label.text);
    WriteCell(json, entry.value);
    json.EndArray();
  }
  json.EndArray();
}

// The constant is written even when it is zero, and coefficients keep their sign, unlike in the
// listing, which drops a zero constant and turns the sign into an operator.
void WriteEquations(JsonWriter& json, const std::vector<Equation>& equations) {
  json.Key("equations");
  json.BeginArray();
  for (const Equation& equation : equations) {
    json.BeginObject();
    json.Key("left");
    json.String(equation.left);
    json.Key("constant");
    json.Number(equation.constant);
    json.Key("terms");
    json.BeginArray();
    for (const EquationTerm& term : equation.terms) {
      json.BeginObject();
      json.Key("coefficient");
      json.Number(term.coefficient);
      json.Key("name");
      json.String(term.name);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
}

// The members up to "by" are common to all kinds; the switch adds those of the kind. A new
// OutputKind needs a case here, or its objects carry the common members only.
void WriteItem(JsonWriter& json, const OutputItem& item) {
  json.BeginObject();
  json.Key("kind");
  json.String(OutputKindName(item.kind));
  json.Key("template");
  item.template_path.empty() ? json.Null() : json.String(item.template_path);
  json.Key("name");
  item.name.empty() ? json.Null() : json.String(item.name);
  WriteOptionalText(json, "label", item.label);
  WriteStrings(json, "path", item.path);
  WriteBy(json, item.by);
  switch (item.kind) {
    case OutputKind::Table:
      json.Key("published");
      json.Bool(item.published);
      WriteOptionalText(json, "title", item.title);
      WriteColumns(json, item.columns, false);
      WriteRows(json, item.rows);
      WriteNamedCells(json, "variables", item.variables);
      break;
    case OutputKind::Factoid:
      WriteOptionalText(json, "heading", item.heading);
      WriteFactoidRows(json, item.entries);
      break;
    case OutputKind::Matrix:
      WriteOptionalText(json, "heading", item.heading);
      json.Key("shape");
      json.String(item.shape);
      WriteStrings(json, "row_names", item.row_names);
      WriteStrings(json, "column_names", item.column_names);
      WriteRows(json, item.rows);
      break;
    case OutputKind::Equation:
      WriteEquations(json, item.equations);
      break;
    case OutputKind::Note:
    case OutputKind::Title:
      // Notes and titles keep their text in the item's title field, but it is written under
      // "text".
      json.Key("text");
      json.String(item.title.text);
      break;
    case OutputKind::Graph:
      WriteOptionalText(json, "heading", item.heading);
      WriteNamedCells(json, "variables", item.variables);
      if (item.figure) WriteFigure(json, *item.figure);
      break;
    case OutputKind::GraphData:
      WriteColumns(json, item.columns, true);
      WriteNamedCells(json, "variables", item.variables);
      // A negative count means the number of observations is not known, and the member is left
      // out; zero is written.
      if (item.observation_count >= 0) {
        json.Key("observations");
        json.Integer(item.observation_count);
      }
      break;
  }
  json.EndObject();
}

void WriteLogEntry(JsonWriter& json, const LogEntry& entry) {
  json.BeginObject();
  json.Key("level");
  json.String(LogLevelName(entry.level));
  json.Key("group");
  // Negative group or number marks an entry without a catalogue message, written as null.
  entry.group < 0 ? json.Null() : json.Integer(entry.group);
  json.Key("number");
  entry.number < 0 ? json.Null() : json.Integer(entry.number);
  json.Key("text");
  json.String(entry.text);
  json.EndObject();
}

}  // namespace
}  // namespace ozr

// A fresh writer has no open level, so the text has no leading comma. Whoever joins several
// objects must put the commas between them.
std::string JsonObjectText(const OutputItem& item) {
  ozr::JsonWriter json;
  ozr::WriteItem(json, item);
  return json.text();
}

namespace {

// A step: its procedure, completion code and log, then its objects, kept or
// copied from where they were written as they came.
bool WriteStepJson(const StepRecord& step, ReportSpill* spill, std::ostream& out, std::string* error) {
  // This writer's object is left open on purpose: its text stops after the log, the objects are
  // streamed behind it, and the "]}" at the end closes both the array and the step.
  ozr::JsonWriter head;
  head.BeginObject();
  head.Key("procedure");
  head.String(step.procedure);
  head.Key("completion");
  head.Integer(step.completion);
  head.Key("log");
  head.BeginArray();
  for (const LogEntry& entry : step.log) ozr::WriteLogEntry(head, entry);
  head.EndArray();
  out << head.text() << ",\"objects\":[";
  if (step.output) {
    bool first = true;
    for (const OutputItem& item : step.output->items()) {
      if (!first) out << ',';
      first = false;
      out << JsonObjectText(item);
    }
    // Items already moved out of memory are copied as finished JSON. A failed copy ends the step
    // at once, with part of the document already in the stream.
    if (const StepSpill* spilled = step.output->spilled();
        spilled != nullptr && !CopySpilledItems(spill, spilled->json, out, error)) {
      return false;
    }
  }
  out << "]}";
  return true;
}

// Null when the session keeps no report streams; a null here skips the check for an earlier
// failure.
ReportSpill* JsonSpill(const Session& session) {
  return session.report_streams() ? session.report_streams()->json() : nullptr;
}

bool WriteSessionJson(const Session& session, std::ostream& out, std::string* error) {
  ReportSpill* spill = JsonSpill(session);
  // An earlier failure of the spill is reported before the first byte goes out. The error pointer
  // may be null.
  if (spill != nullptr && spill->failed()) {
    if (error != nullptr) *error = spill->error();
    return false;
  }
  out << "{\"steps\":[";
  bool first = true;
  for (const auto& step : session.steps()) {
    if (!first) out << ',';
    first = false;
    if (!WriteStepJson(*step, spill, out, error)) return false;
  }
  out << "]}";
  return true;
}

}  // namespace

std::string SessionJson(const Session& session) {
  std::ostringstream text;
  WriteSessionJson(session, text, nullptr);
  return std::move(text).str();
}

// The closing newline follows only a complete document.
void WriteJson(const Session& session, std::ostream& out) {
  if (WriteSessionJson(session, out, nullptr)) out << '\n';
}

// The newline and the success value depend on the whole session having been written; a failure
// hands its reason to WriteReportFile through the callback.
bool WriteJson(const Session& session, const std::string& path, std::string* error) {
  return WriteReportFile(
      path,
      [&session](std::ostream& out, std::string* reason) {
        if (!WriteSessionJson(session, out, reason)) return false;
        out << '\n';
        return true;
      },
      error);
}

}  // namespace nuvhost
