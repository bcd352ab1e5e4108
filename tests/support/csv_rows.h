#pragma once
// Data sets read back from their CSV files: the cells of a line (quotes
// removed, doubled quotes undone) and the rows as maps from variable name
// to cell text.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  cells.push_back(cell);
  return cells;
}

using CsvRow = std::map<std::string, std::string>;

// The rows of a CSV file with a header line; `header` receives the names.
inline std::vector<CsvRow> ReadCsvRows(const std::vector<std::string>& lines,
                                       std::vector<std::string>* header = nullptr) {
  std::vector<CsvRow> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> names = SplitCsv(lines[0]);
  for (std::size_t l = 1; l < lines.size(); ++l) {
    const std::vector<std::string> cells = SplitCsv(lines[l]);
    CsvRow row;
    for (std::size_t c = 0; c < names.size() && c < cells.size(); ++c) row[names[c]] = cells[c];
    rows.push_back(row);
  }
  if (header != nullptr) *header = names;
  return rows;
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
