#pragma once
// A data set held in memory: one column per variable (doubles or texts) and
// the file line of every observation, for messages.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "host/datasets/column_values.h"
#include "host/datasets/numeric_chunks.h"
#include "host/datasets/outcome.h"

namespace nuvhost {

inline constexpr std::int32_t kNumericLength = 8;
inline constexpr std::int32_t kMaxCharacterLength = 32767;
inline constexpr std::size_t kMaxVariableNameLength = 32;

struct Column {
  std::string name;
  bool is_character = false;
  std::int32_t length = kNumericLength;  // bytes of a character value: its longest, at least 1
  ColumnValues numbers;                  // numeric columns
  std::vector<std::string> texts;        // character columns
  // Character columns: the first value that is neither a number nor a
  // missing-value spelling, and the file line of its observation (for the
  // error when a procedure needs the column numeric).
  std::string first_text;
  std::int64_t first_text_line = 0;
};

// The file line on which each observation begins. While every record is
// one line (always so in a file without quoted line ends) no table is kept:
// the line of observation r is the first one's plus r. The first record that
// breaks the run turns it into a table of every line.
class ObservationLines {
 public:
  static ObservationLines Consecutive(std::int64_t first_line, std::int64_t count);

  // A hint: the table of lines, if one is needed, is made this large at once.
  void reserve(std::size_t count) { reserved_ = count; }
  void push_back(std::int64_t line);

  std::int64_t operator[](std::size_t row) const {
    return listed_.empty() ? first_ + static_cast<std::int64_t>(row) : listed_[row];
  }
  std::size_t size() const { return listed_.empty() ? count_ : listed_.size(); }
  bool empty() const { return size() == 0; }

  friend bool operator==(const ObservationLines& left, const ObservationLines& right);
  friend bool operator==(const ObservationLines& left, const std::vector<std::int64_t>& right);
  friend std::ostream& operator<<(std::ostream& out, const ObservationLines& lines);

 private:
  std::int64_t first_ = 0;            // while no table is kept
  std::size_t count_ = 0;             // while no table is kept
  std::vector<std::int64_t> listed_;  // every line, once the run is broken
  std::size_t reserved_ = 0;
};

struct Table {
  std::vector<Column> columns;
  ObservationLines lines;  // file line on which each observation begins

  std::int64_t RowCount() const { return static_cast<std::int64_t>(lines.size()); }
  // Index of the column of that name (case-insensitive), or -1.
  int FindColumn(std::string_view name) const;
};

// Letters, digits and underscores, 1 to max_length characters, not starting
// with a digit.
bool IsValidName(std::string_view name, std::size_t max_length);

// Reads a data-set file (RFC 4180 CSV, UTF-8): a header line of variable
// names, then one line per observation. `file_label` names the file in
// messages. Quoted or not, a number is a number and "", ".", ".A".."._",
// "NA", "NaN" and "nan" are missing values; a column with any other value is
// a character variable. A ragged row or text that is not UTF-8 fails the
// whole file, naming its line and column.
// A file of numbers only is parsed by several threads (numeric_chunks.h);
// the table and any message are the same whatever the options.
Outcome ParseTable(std::string_view content, const std::string& file_label, Table* table);
Outcome ParseTable(std::string_view content, const std::string& file_label,
                   const NumericChunkOptions& options, Table* table);
Outcome LoadTableFile(const std::filesystem::path& path, Table* table);

}  // namespace nuvhost
