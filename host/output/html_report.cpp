/*
 * Writes a session's results as one HTML page with its style sheet inside. WriteSessionHtml writes
 * the head and then each step; a step writes its heading, its warnings and errors, the items still
 * held in memory, and last the items that were spilled earlier, copied in as finished HTML.
 * WriteHtmlItem turns a single item into markup and adds BY headings, using a string the caller
 * keeps between calls. Text is escaped as it is written, whereas a graph's SVG and the spilled
 * items are markup already and go in unchanged. A spill failure stops the page and comes back as
 * false.
 */
#include "host/output/html_report.h"

#include <filesystem>

#include "host/core/markup_text.h"
#include "host/datasets/by_line.h"
#include "host/output/listing.h"
#include "host/output/output_document.h"
#include "host/output/report_streams.h"
#include "host/output/report_text.h"

namespace nuvhost {

namespace {

// The selectors depend on the class names written by the functions below, so the two must change
// together. The "white-space: pre" of the chart class is what makes the spaces kept in chart cells
// show up in a browser.
constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 14px; color: #111;
       max-width: 1120px; margin: 1.5em auto; padding: 0 1em; line-height: 1.35; }
h1 { font-size: 1.5em; } h2 { font-size: 1.25em; border-bottom: 1px solid #999; margin-top: 2em; }
h3 { font-size: 1.05em; margin: 1.4em 0 0.4em; }
table.output { border-collapse: collapse; margin: 0.4em 0 1.2em; font-size: 13px; }
table.output caption { text-align: left; font-weight: bold; padding: 0.3em 0; }
table.output th, table.output td { border: 1px solid #bbb; padding: 2px 8px; }
table.output th { background: #eef2f7; font-weight: 600; }
table.output td.number { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.output .chart { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 12px;
                      white-space: pre; text-align: left; font-weight: normal; }
pre.listing { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 12px; background: #f7f7f7;
              padding: 0.5em 0.8em; overflow-x: auto; }
p.by { font-weight: bold; margin-top: 1.5em; }
p.note { font-style: italic; }
ul.log { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 12px; }
li.warning { color: #8a5a00; } li.error { color: #a00000; }
figure.graph { margin: 0.6em 0 1.6em; }
figure.graph svg { max-width: 100%; height: auto; border: 1px solid #ddd; }
figure.graph figcaption { font-size: 12px; color: #444; }
@media print { body { max-width: none; margin: 0; } figure.graph, table.output { break-inside: avoid; }
               figure.graph svg { border: none; } }
)";

// Strips spaces only, not tabs or line ends, and gives an empty string for text made of spaces
// alone. "  a b " has its first character at 2 and its last at 4, so three characters are kept: "a
// b".
std::string HtmlTrimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A chart cell keeps its leading spaces (they place its marks); only the
// listing's padding after the last mark goes.
std::string WithoutTrailingSpaces(const std::string& text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// FormatTable has already turned the values into text, so this only decides how each column is
// shown: as a chart, as text or as a number.
void WriteTable(std::ostream& out, const OutputItem& item) {
  const ozr::TableGrid grid = ozr::FormatTable(item);
  out << "<table class=\"output\" data-name=\"" << EscapeMarkup(item.name) << "\">\n<caption>"
      << EscapeMarkup(grid.title);
  if (!grid.subtitle.empty()) out << "<br><span>" << EscapeMarkup(grid.subtitle) << "</span>";
  out << "</caption>\n<thead><tr>";
  std::vector<bool> chart(grid.headers.size());
  // Decided once per column from all its rows, before the header is written, so that a header and
  // the cells under it get the same font and spacing.
  for (std::size_t c = 0; c < chart.size(); ++c) chart[c] = IsTextChartColumn(grid, c);
  for (std::size_t c = 0; c < grid.headers.size(); ++c) {
    out << (chart[c] ? "<th scope=\"col\" class=\"chart\">" : "<th scope=\"col\">")
        << EscapeMarkup(chart[c] ? WithoutTrailingSpaces(grid.headers[c]) : grid.headers[c]) << "</th>";
  }
  out << "</tr></thead>\n<tbody>\n";
  for (const auto& row : grid.rows) {
    out << "<tr>";
    for (std::size_t c = 0; c < row.size(); ++c) {
      // A row may have more cells than there are headers; the size test keeps such a cell from
      // reading past the flags.
      if (c < chart.size() && chart[c]) {
        out << "<td class=\"chart\">" << EscapeMarkup(WithoutTrailingSpaces(row[c])) << "</td>";
        continue;
      }
      // The padding that lines up numbers in a listing is removed, since the style sheet aligns
      // them to the right.
      out << (grid.text[c] ? "<td>" : "<td class=\"number\">") << EscapeMarkup(HtmlTrimmed(row[c]))
          << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

void WriteGraph(std::ostream& out, const OutputItem& item) {
  out << "<figure class=\"graph\" data-name=\"" << EscapeMarkup(item.name) << "\">\n";
  // Already markup, so escaping it would show its source instead of the picture. An item without a
  // drawing still gets its figure element.
  if (item.svg) out << *item.svg;
  if (item.figure && !item.figure->reduction.empty()) {
    out << "<figcaption>" << EscapeMarkup(item.figure->reduction) << "</figcaption>\n";
  }
  out << "</figure>\n";
}

void WriteItem(std::ostream& out, const OutputItem& item) {
  switch (item.kind) {
    case OutputKind::Table:
      WriteTable(out, item);
      break;
    case OutputKind::Graph:
      WriteGraph(out, item);
      break;
    case OutputKind::Note:
      out << "<p class=\"note\">" << EscapeMarkup(item.title.text) << "</p>\n";
      break;
    case OutputKind::Title:
      out << "<h3>" << EscapeMarkup(item.title.text) << "</h3>\n";
      break;
    // These kinds have no HTML layout of their own: their listing text goes into a pre element,
    // which keeps its columns aligned.
    case OutputKind::Factoid:
    case OutputKind::Matrix:
    case OutputKind::Equation:
      out << "<pre class=\"listing\" data-name=\"" << EscapeMarkup(item.name) << "\">"
          << EscapeMarkup(ozr::RenderItem(item)) << "</pre>\n";
      break;
    case OutputKind::GraphData:
      break;
  }
}

}  // namespace

// Recognises a drawn chart by its spacing: some row of a text column must hold two spaces in a row
// between its first and last mark. "  *  |" counts, "New York" does not. Padding at the ends is
// trimmed first, or any padded text would pass. Rows too short to have the column are skipped.
bool IsTextChartColumn(const ozr::TableGrid& grid, std::size_t column) {
  if (column >= grid.text.size() || !grid.text[column]) return false;
  for (const auto& row : grid.rows) {
    if (column >= row.size()) continue;
    const std::string inside = HtmlTrimmed(row[column]);
    if (inside.find("  ") != std::string::npos) return true;
  }
  return false;
}

// The caller starts last_by empty and passes the same string for successive items, so the BY line
// appears only when the group changes. Items that are not shown return before touching it. An item
// without a BY line clears it, so the same group is announced again if it comes back.
void WriteHtmlItem(std::ostream& out, const OutputItem& item, std::string& last_by) {
  if (!item.published || item.kind == OutputKind::GraphData) return;
  const std::string by = RenderByLine(item.by);
  if (!by.empty() && by != last_by) out << "<p class=\"by\">" << EscapeMarkup(by) << "</p>\n";
  last_by = by;
  WriteItem(out, item);
}

namespace {

// A step: its heading and problems, then its items, kept or copied from
// where they were written as they came.
bool WriteStepHtml(const StepRecord& step, int number, ReportSpill* spill, std::ostream& out,
                   std::string* error) {
  out << "<section class=\"step\">\n<h2>Step " << number << ": PROC " << EscapeMarkup(step.procedure)
      << " (completion code " << step.completion << ")</h2>\n";
  bool any_problem = false;
  // Looks through the log first so that a step with nothing but notes gets no empty list.
  for (const LogEntry& entry : step.log) any_problem = any_problem || entry.level != LogLevel::Note;
  if (any_problem) {
    out << "<ul class=\"log\">\n";
    for (const LogEntry& entry : step.log) {
      if (entry.level == LogLevel::Note) continue;
      const bool error_entry = entry.level == LogLevel::Error;
      out << "<li class=\"" << (error_entry ? "error" : "warning") << "\">" << EscapeMarkup(entry.text)
          << "</li>\n";
    }
    out << "</ul>\n";
  }
  if (step.output) {
    // Begins anew for each step, so a step's first group gets its BY line even when the step
    // before ended with the same one.
    std::string last_by;
    for (const OutputItem& item : step.output->items()) WriteHtmlItem(out, item, last_by);
    // Runs after the loop over the kept items, so spilled items land behind them. When copying
    // fails, the section is left open and the false result tells the caller that the page is
    // incomplete.
    if (const StepSpill* spilled = step.output->spilled();
        spilled != nullptr && !CopySpilledItems(spill, spilled->html, out, error)) {
      return false;
    }
  }
  out << "</section>\n";
  return true;
}

// A reader with several reports open tells them apart by the program each
// ran: the page is titled by its program file
// (its file name: a tab shows the start of the title); the heading's line
// under it gives the path as the command named it.
std::string ReportTitle(const Session& session) {
  // A program path of "jobs/a.txt" gives "a.txt (nuv report)". A session without a program file
  // gets the plain title.
  const std::string& program = session.program_file();
  if (program.empty()) return "nuv report";
  return std::filesystem::path(program).filename().string() + " (nuv report)";
}

bool WriteSessionHtml(const Session& session, std::ostream& out, std::string* error) {
  // Null when the session has no report streams; the steps are then written with a null spill.
  ReportSpill* spill = session.report_streams() ? session.report_streams()->html() : nullptr;
  // Checked before the first byte goes out, so an earlier spill failure yields no partial page.
  // The reason is stored only if the caller gave a place for it.
  if (spill != nullptr && spill->failed()) {
    if (error != nullptr) *error = spill->error();
    return false;
  }
  // Escaped once here, because the title goes into both the title element and the heading.
  const std::string title = EscapeMarkup(ReportTitle(session));
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << title << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<h1>" << title
      << "</h1>\n";
  if (!session.program_file().empty())
    out << "<p class=\"program\">Program: " << EscapeMarkup(session.program_file()) << "</p>\n";
  int number = 0;
  for (const auto& step : session.steps()) {
    // Steps are numbered from 1 in session order, and the first one that fails ends the page
    // without its closing tags.
    if (!WriteStepHtml(*step, ++number, spill, out, error)) return false;
  }
  out << "</body>\n</html>\n";
  return true;
}

}  // namespace

// Returns nothing and passes no place for a reason, so a caller that must know whether the page is
// complete uses the overload that takes a path.
void WriteHtml(const Session& session, std::ostream& out) { WriteSessionHtml(session, out, nullptr); }

// WriteReportFile supplies the stream, and the callback's result and reason tell it whether the
// page was written in full.
bool WriteHtml(const Session& session, const std::string& path, std::string* error) {
  return WriteReportFile(
      path,
      [&session](std::ostream& out, std::string* reason) { return WriteSessionHtml(session, out, reason); },
      error);
}

}  // namespace nuvhost
