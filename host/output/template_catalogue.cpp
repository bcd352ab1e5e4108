/*
 * Parses the line-based template text into a map from lower-case path to template and answers
 * lookups by path and column name. Parse takes one line at a time; a `template` line opens an
 * entry, and the title and column lines after it fill that entry until the next one. The first bad
 * line gives up the whole result. Builtin does this once for the embedded text and shares the
 * catalogue with all callers.
 */
#include "host/output/template_catalogue.h"

#include <cctype>

namespace nuvhost::ozr {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for the negative values a plain char can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Splits "keyword rest" at the first blank.
std::pair<std::string_view, std::string_view> SplitKeyword(std::string_view line) {
  // The line arrives trimmed, so a blank cannot come first. A keyword standing alone gets an empty
  // rest.
  const std::size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), Trim(line.substr(blank))};
}

// Splits at the bars and trims each field: "StatVal | Value | BEST10." gives name, heading and
// format, while "Class | Class |" gives an empty third field and so no format. A bare name is
// enough; an empty name or a fourth field is refused.
bool ParseColumn(std::string_view rest, TemplateColumn& column) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t bar = rest.find('|');
    fields.push_back(Trim(rest.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (fields.empty() || fields.size() > 3 || fields[0].empty()) return false;
  column.name = fields[0];
  if (fields.size() > 1) column.heading = fields[1];
  if (fields.size() > 2) column.format = fields[2];
  return true;
}

}  // namespace

// Compares without regard to case; if a name is listed twice, the first entry wins. The pointer
// leads into `columns` and holds until that vector changes.
const TemplateColumn* OutputTemplate::Column(std::string_view name) const {
  const std::string wanted = Lower(name);
  for (const TemplateColumn& column : columns) {
    if (Lower(column.name) == wanted) return &column;
  }
  return nullptr;
}

TemplateCatalogue TemplateCatalogue::Parse(std::string_view text, std::string* error) {
  TemplateCatalogue catalogue;
  OutputTemplate* current = nullptr;
  int line_number = 0;
  // Returns a fresh, empty catalogue, so templates read before the bad line are dropped as well.
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = "templates line " + std::to_string(line_number) + ": " + why;
    return TemplateCatalogue{};
  };
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error matches the text.
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // The last line may lack a line break; then the rest of the text is used up, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto [keyword, rest] = SplitKeyword(line);
    if (keyword == "template") {
      if (rest.empty()) return fail("template without a path");
      // Paths that differ only in case share a key and count as defined twice; the spelling given
      // is kept in `path`.
      const std::string key = Lower(rest);
      if (catalogue.templates_.contains(key)) return fail("template defined twice");
      // Map entries do not move when others are added, so `current` stays valid while its lines
      // are read.
      current = &catalogue.templates_[key];
      current->path = rest;
    } else if (current == nullptr) {
      return fail("entry before the first template");
    } else if (keyword == "title") {
      current->title = rest;
    } else if (keyword == "column") {
      TemplateColumn column;
      if (!ParseColumn(rest, column)) return fail("column needs: name | heading | format");
      current->columns.push_back(std::move(column));
    } else {
      return fail("unknown keyword");
    }
  }
  if (error != nullptr) error->clear();
  return catalogue;
}

const TemplateCatalogue& TemplateCatalogue::Builtin() {
  // Parsed on the first call. No error is asked for here, so a bad line in the embedded text would
  // show only as an empty catalogue.
  static const TemplateCatalogue catalogue = Parse(EmbeddedTemplateText(), nullptr);
  return catalogue;
}

const OutputTemplate* TemplateCatalogue::Find(std::string_view path) const {
  auto it = templates_.find(Lower(path));
  return it == templates_.end() ? nullptr : &it->second;
}

std::vector<std::string> TemplateCatalogue::Paths() const {
  std::vector<std::string> paths;
  // The order is that of the lower-case keys, but the paths come out as they were spelled in the
  // text.
  for (const auto& [key, entry] : templates_) paths.push_back(entry.path);
  return paths;
}

}  // namespace nuvhost::ozr
