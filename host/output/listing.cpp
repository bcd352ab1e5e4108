/*
 * Renders output items as plain text for the listing. ShowInListing is the way in for a finished
 * item: it skips what is not to be shown, puts the BY line in front when the group changes, and
 * writes the text of RenderItem, which hands the item to the renderer of its kind. Tables are
 * first turned into a grid of formatted strings by FormatTable, and tables and matrices share
 * WriteGrid for the layout. Headings come from the first non-empty choice among the item's own
 * texts, its template and its name. The last BY line shown lives in the session, so it carries
 * over from one item to the next.
 */
#include "host/output/listing.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include "host/core/listing.h"
#include "host/core/session.h"
#include "host/core/shown_text.h"
#include "host/datasets/by_line.h"
#include "host/output/template_catalogue.h"
#include "host/output/value_format.h"

namespace nuvhost::ozr {

namespace {

constexpr const char* kColumnGap = "  ";
constexpr const char* kFactoidGap = "    ";
// Width given to numbers in matrices and equations, which have no column definition to take one
// from.
constexpr int kMatrixNumberWidth = 12;

const OutputTemplate* TemplateOf(const OutputItem& item) {
  return TemplateCatalogue::Builtin().Find(item.template_path);
}

// A template text with {Name} replaced by the item's template variable
// Name (nothing when the item has no such variable).
std::string WithVariables(const std::string& text, const OutputItem& item) {
  // The text "Mean of {V}" with V shown as x becomes "Mean of x". A brace that is never closed is
  // copied as it stands, and the scan resumes after the closing brace, so braces inside a replaced
  // value are not expanded again.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t close = text.find('}', i);
    if (text[i] == '{' && close != std::string::npos) {
      const std::string name = text.substr(i + 1, close - i - 1);
      for (const auto& [variable, value] : item.variables) {
        if (variable == name) out += FormatValue(value, {});
      }
      i = close;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string TemplateTitle(const OutputItem& item) {
  const OutputTemplate* tmpl = TemplateOf(item);
  return tmpl == nullptr ? std::string{} : WithVariables(tmpl->title, item);
}

// The order of the arguments is the order of preference. All of them are built before the call,
// even those after the one chosen.
std::string FirstNonEmpty(std::initializer_list<std::string> texts) {
  for (const std::string& text : texts) {
    if (!text.empty()) return text;
  }
  return {};
}

// Text that is already wide enough is returned whole, never cut. Pad("7", 3, true) gives two
// spaces and the 7.
std::string Pad(const std::string& text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Columns of these types are left-aligned; all others are treated as numbers and right-aligned.
bool IsTextColumn(int type) { return type == 6 || type == 20 || type == 66; }

// The module's own format, or its own count of decimals from 0 to kMostFixedDecimals, wins over
// the template. With no format and decimals of -1, the template's format is used if it has one.
// Width and decimals stay the column's own either way.
ValueFormat ColumnFormat(const ColumnDefinition& column, const TemplateColumn* tmpl) {
  ValueFormat format{column.width, column.decimals, column.format};
  const bool module_decides = !column.format.empty() ||
                              (column.decimals >= 0 && column.decimals <= kMostFixedDecimals);
  if (!module_decides && tmpl != nullptr && !tmpl->format.empty()) format.format = tmpl->format;
  return format;
}

std::vector<std::string> ShownCells(const std::vector<std::string>& cells) {
  std::vector<std::string> shown;
  shown.reserve(cells.size());
  for (const std::string& cell : cells) shown.push_back(ShowControls(cell));
  return shown;
}

// Lays out a grid: a header row and rows of cells, each column as wide as
// its widest entry, text left-aligned and numbers right-aligned.
void WriteGrid(std::ostringstream& out, const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& text) {
  // Cells are measured as they are shown, control characters escaped.
  const std::vector<std::string> shown_headers = ShownCells(headers);
  std::vector<std::vector<std::string>> shown_rows;
  shown_rows.reserve(rows.size());
  for (const auto& row : rows) shown_rows.push_back(ShownCells(row));
  // Each row must have exactly as many cells as there are headers, and `text` one entry per
  // header, since all are indexed by the same column. A header N over the cells 5 and 120 gives
  // width 3, so a number column shows N and 5 with two spaces in front.
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) {
    widths[c] = shown_headers[c].size();
    for (const auto& row : shown_rows) widths[c] = std::max(widths[c], row[c].size());
  }
  // Padding at the end of a line is trimmed, so a left-aligned last column leaves no trailing
  // blanks.
  auto write_row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) line += kColumnGap;
      line += Pad(cells[c], widths[c], !text[c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  write_row(shown_headers);
  for (const auto& row : shown_rows) write_row(row);
}

// The blank line before the grid is written with or without a subtitle.
void RenderTable(std::ostringstream& out, const OutputItem& item) {
  const TableGrid grid = FormatTable(item);
  out << grid.title << '\n';
  if (!grid.subtitle.empty()) out << grid.subtitle << '\n';
  out << '\n';
  WriteGrid(out, grid.headers, grid.rows, grid.text);
}

void RenderFactoid(std::ostringstream& out, const OutputItem& item) {
  out << FirstNonEmpty({item.heading.text, TemplateTitle(item), item.label.text, item.name}) << "\n\n";
  // Entries pair up: a left entry starts a line, a right entry ends it.
  struct Line {
    const FactoidEntry* left = nullptr;
    const FactoidEntry* right = nullptr;
  };
  // Entries in columns 1, 2, 1, 1, 2 give three lines: a pair, a left entry alone, and a pair. A
  // right entry with no open line before it gets a line with an empty left side. The lines point
  // into item.entries and copy nothing.
  std::vector<Line> lines;
  for (const FactoidEntry& entry : item.entries) {
    if (entry.column == 2 && !lines.empty() && lines.back().right == nullptr) {
      lines.back().right = &entry;
    } else if (entry.column == 2) {
      lines.push_back(Line{nullptr, &entry});
    } else {
      lines.push_back(Line{&entry, nullptr});
    }
  }
  auto value_of = [](const FactoidEntry* entry) {
    return entry == nullptr ? std::string{}
                            : FormatValue(entry->value, {entry->width, entry->decimals, entry->format});
  };
  // Left and right sides are measured separately over all lines, so labels and values line up down
  // the page on each side.
  std::size_t label_width[2] = {0, 0};
  std::size_t value_width[2] = {0, 0};
  for (const Line& line : lines) {
    const FactoidEntry* sides[2] = {line.left, line.right};
    for (int s = 0; s < 2; ++s) {
      if (sides[s] == nullptr) continue;
      label_width[s] = std::max(label_width[s], sides[s]->label.text.size());
      value_width[s] = std::max(value_width[s], value_of(sides[s]).size());
    }
  }
  for (const Line& line : lines) {
    std::string text;
    const FactoidEntry* sides[2] = {line.left, line.right};
    for (int s = 0; s < 2; ++s) {
      // A line without a right entry ends after its left side. A missing left side is still padded
      // to full width below, which keeps the right entry in its place.
      if (s == 1) {
        if (line.right == nullptr) break;
        text += kFactoidGap;
      }
      const std::string label = sides[s] != nullptr ? sides[s]->label.text : std::string{};
      text += Pad(label, label_width[s], false) + kColumnGap + Pad(value_of(sides[s]), value_width[s], true);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  }
}

void RenderMatrix(std::ostringstream& out, const OutputItem& item) {
  out << FirstNonEmpty({item.heading.text, TemplateTitle(item), item.label.text, item.name}) << "\n\n";
  // The first row decides the number of columns; with no rows the column names do, so an empty
  // matrix still shows its header.
  const std::size_t columns = item.rows.empty() ? item.column_names.size() : item.rows.front().size();
  std::vector<std::string> headers{""};
  std::vector<bool> text{true};
  for (std::size_t c = 0; c < columns; ++c) {
    // Columns and rows beyond the given names are numbered from 1. The empty header and the `true`
    // above belong to the leading column of row names.
    headers.push_back(c < item.column_names.size() ? item.column_names[c] : std::to_string(c + 1));
    text.push_back(false);
  }
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < item.rows.size(); ++r) {
    std::vector<std::string> cells{r < item.row_names.size() ? item.row_names[r] : std::to_string(r + 1)};
    for (const OutputCell& cell : item.rows[r])
      cells.push_back(FormatValue(cell, {kMatrixNumberWidth, -1, {}}));
    rows.push_back(std::move(cells));
  }
  WriteGrid(out, headers, rows, text);
}

void RenderEquations(std::ostringstream& out, const OutputItem& item) {
  out << FirstNonEmpty({TemplateTitle(item), item.label.text, item.name}) << "\n\n";
  for (const Equation& equation : item.equations) {
    std::string line = equation.left + " =";
    bool first = true;
    // A zero constant is left out unless there are no terms, so that something always follows the
    // equals sign.
    if (equation.constant != 0 || equation.terms.empty()) {
      line += " " + BestNumber(equation.constant, kMatrixNumberWidth);
      first = false;
    }
    for (const EquationTerm& term : equation.terms) {
      const bool negative = term.coefficient < 0;
      const std::string magnitude = BestNumber(negative ? -term.coefficient : term.coefficient,
                                               kMatrixNumberWidth);
      // The sign becomes an operator and the number is shown without it: constant 2 with terms -3
      // x and 4 z reads "y = 2 - 3 * x + 4 * z". Only a leading positive term has no operator.
      line += first ? (negative ? " -" : "") : (negative ? " -" : " +");
      line += " " + magnitude + " * " + term.name;
      first = false;
    }
    out << line << '\n';
  }
}

}  // namespace

// Every output row gets one cell per column definition: a short row is filled with empty strings,
// and cells beyond the last column are dropped. This is what WriteGrid relies on. The item's own
// title becomes the subtitle, under the heading from the template, label or name.
TableGrid FormatTable(const OutputItem& item) {
  TableGrid grid;
  const OutputTemplate* tmpl = TemplateOf(item);
  grid.title = FirstNonEmpty({TemplateTitle(item), item.label.text, item.name});
  grid.subtitle = item.title.text;
  std::vector<ValueFormat> formats;
  for (const ColumnDefinition& column : item.columns) {
    const TemplateColumn* tcol = tmpl != nullptr ? tmpl->Column(column.name) : nullptr;
    // The template's heading comes first, with its variables filled in, then the column's label,
    // then its name.
    grid.headers.push_back(
        FirstNonEmpty({tcol != nullptr ? WithVariables(tcol->heading, item) : std::string{},
                       column.label.text, column.name}));
    formats.push_back(ColumnFormat(column, tcol));
    grid.text.push_back(IsTextColumn(column.type));
  }
  for (const auto& row : item.rows) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < item.columns.size(); ++c) {
      cells.push_back(c < row.size() ? FormatValue(row[c], formats[c]) : std::string{});
    }
    grid.rows.push_back(std::move(cells));
  }
  return grid;
}

// Does not look at `published`; graph data gives an empty string, and a graph only a line pointing
// to the HTML report.
std::string RenderItem(const OutputItem& item) {
  std::ostringstream out;
  switch (item.kind) {
    case OutputKind::Table:
      RenderTable(out, item);
      break;
    case OutputKind::Factoid:
      RenderFactoid(out, item);
      break;
    case OutputKind::Matrix:
      RenderMatrix(out, item);
      break;
    case OutputKind::Equation:
      RenderEquations(out, item);
      break;
    case OutputKind::Note:
    case OutputKind::Title:
      out << item.title.text << '\n';
      break;
    case OutputKind::Graph:
      out << "Graph " << FirstNonEmpty({item.label.text, item.name}) << " (template " << item.template_path
          << "): drawn in the HTML report (--html).\n";
      break;
    case OutputKind::GraphData:
      break;
  }
  return out.str();
}

void ShowInListing(const OutputItem& item) {
  // Graph data and tables the step never published are kept, not shown.
  if (item.kind == OutputKind::GraphData || !item.published) return;
  // The session remembers the last BY line shown; without a session every
  // item of a BY group shows its line.
  std::optional<std::string> no_session;
  // Bound by reference, so that the assignment below updates the session's own record.
  std::optional<std::string>& last_by_line = Session::HasCurrent() ? Session::Current().last_listing_by_line()
                                                                   : no_session;
  const std::string by_line = RenderByLine(item.by);
  std::string text = "\n";
  // An unset last line differs from any BY line, so the first BY item always shows its line.
  if (!item.by.empty() && last_by_line != by_line) text += "---------- " + by_line + " ----------\n\n";
  // Updated for items without BY values too, so the record always describes the item shown last.
  last_by_line = by_line;
  Listing().Write(text + RenderItem(item));
}

}  // namespace nuvhost::ozr
