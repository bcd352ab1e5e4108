// Feeds random and mutated file contents through the host's data-set file
// reader: record splitting (quotes, doubled quotes, line ends in quotes,
// CRLF, byte-order mark, trailing blank lines), the header checks, numeric
// and missing-value parsing, the character-column switch and the encoding
// check. On success the table must be rectangular and every character value
// must fit its column; on failure the message must name the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/datasets/table.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  nuvhost::Table table;
  const nuvhost::Outcome outcome = nuvhost::ParseTable(content, "fuzz.csv", &table);
  if (!outcome.ok()) {
    Check(outcome.message.find("fuzz.csv") != std::string::npos);
    return 0;
  }
  const auto rows = static_cast<std::size_t>(table.RowCount());
  Check(!table.columns.empty());
  for (const nuvhost::Column& column : table.columns) {
    Check(nuvhost::IsValidName(column.name, nuvhost::kMaxVariableNameLength));
    if (column.is_character) {
      Check(column.texts.size() == rows && column.numbers.empty());
      Check(column.length >= 1 && column.length <= nuvhost::kMaxCharacterLength);
      for (const std::string& text : column.texts)
        Check(text.size() <= static_cast<std::size_t>(column.length));
      Check(column.first_text_line >= 2);
    } else {
      Check(column.numbers.size() == rows && column.texts.empty());
    }
  }
  for (std::size_t r = 1; r < rows; ++r) Check(table.lines[r] > table.lines[r - 1]);
  return 0;
}
