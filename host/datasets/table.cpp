/*
 * Parses CSV text into a Table of numeric and character columns, or fails with a message that
 * names the place. ReadTable reads the header, then offers the rest to the parallel numeric
 * reader; if that declines, it goes through the records one by one with a ColumnBuilder per
 * column, and FinishColumn turns the builders into columns. Texts, numbers and table lines stay
 * aligned by observation index, which lets later errors find their file line. ParseTable wraps
 * this so that a failed read leaves an empty table, and LoadTableFile runs it on a mapped file.
 */
#include "host/datasets/table.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <unordered_map>

#include "host/core/shown_text.h"
#include "host/datasets/csv_reader.h"
#include "host/datasets/mapped_file.h"
#include "host/datasets/numeric_chunks.h"
#include "host/datasets/reader_threads.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

std::string LineText(const std::string& file_label, std::int64_t line) {
  return file_label + ", line " + std::to_string(line);
}

std::string PlaceText(const std::string& file_label, std::int64_t line, std::int64_t column) {
  return LineText(file_label, line) + ", column " + std::to_string(column);
}

Outcome ReaderError(const CsvRecordReader& reader, const std::string& file_label) {
  return Outcome::Fail(
      ds_status::kMalformedFile,
      PlaceText(file_label, reader.error_line(), reader.error_column()) + ": " + reader.error());
}

// Length of the UTF-8 sequence that starts with `lead`, 0 when no sequence
// starts with it.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms, so
  // they fall through to 0, as does anything above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Offset of the first byte of `text` that is not part of well-formed UTF-8
// (no overlong forms, surrogates or values above U+10FFFF), or npos. A NUL
// byte is refused as well: no text value holds one, and it is what a UTF-16
// file without a byte-order mark shows first.
std::size_t FirstInvalidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return i;
    const std::size_t length = SequenceLength(lead);
    // A sequence cut off by the end of the text is invalid too; this test also keeps the reads of
    // the following bytes inside the text.
    if (length == 0 || i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      // Continuation bytes have the bits 10 on top. The offset returned is that of the lead byte,
      // not of the byte that broke the sequence.
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    }
    if (length >= 3) {
      // The lead and continuation tests still let some forbidden values through; for these four
      // leads the range of the second byte settles it.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xE0 && second < 0xA0) return i;  // overlong
      if (lead == 0xED && second > 0x9F) return i;  // surrogate
      if (lead == 0xF0 && second < 0x90) return i;  // overlong
      if (lead == 0xF4 && second > 0x8F) return i;  // above U+10FFFF
    }
    i += length;
  }
  return std::string_view::npos;
}

// Here `column` is the 1-based number of the field in its record, while the position in the
// message counts bytes within the value.
Outcome CheckEncoding(std::string_view text, const std::string& file_label, std::int64_t line,
                      std::size_t column) {
  const std::size_t at = FirstInvalidUtf8(text);
  if (at == std::string_view::npos) return Outcome::Ok();
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(text[at]);
  // The two halves of the byte index the digit table: 0xE9 gives 14 and 9, shown as 0xE9.
  const std::string shown = {'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
  return Outcome::Fail(ds_status::kMalformedFile,
                       PlaceText(file_label, line, static_cast<std::int64_t>(column)) +
                           ": the value is not UTF-8 text (byte " + shown + " at position " +
                           std::to_string(at + 1) + " of the value); save the file with UTF-8 encoding");
}

// A column while the file is read. While every value seen is numeric the
// column keeps only the numbers; the first value that is not numeric turns
// it into a character column, whose earlier texts are then read again from
// the content (they were all plain fields, so their text is the field).
struct ColumnBuilder {
  bool numeric = true;
  ColumnValues numbers;
  std::vector<std::string> texts;
  std::int64_t first_out_of_range = -1;  // observation index, while the column may be numeric
};

// The texts of column `column` in the first `rows` observations.
std::vector<std::string> EarlierTexts(std::string_view content, std::size_t column, std::size_t rows,
                                      std::size_t capacity) {
  std::vector<std::string> texts;
  texts.reserve(capacity);
  CsvRecordReader reader(content);
  std::vector<CsvField> fields;
  reader.Next(&fields);  // the header
  // These records were already read once and had the header's width, so indexing by `column` is
  // within bounds.
  while (texts.size() < rows && reader.Next(&fields) == CsvRecordReader::Result::Record) {
    texts.emplace_back(fields[column].text);
  }
  return texts;
}

Outcome ReadHeader(CsvRecordReader& reader, const std::string& file_label, Table* table) {
  std::vector<CsvField> fields;
  const auto result = reader.Next(&fields);
  if (result == CsvRecordReader::Result::Error) return ReaderError(reader, file_label);
  if (result == CsvRecordReader::Result::End) {
    return Outcome::Fail(
        ds_status::kMalformedFile,
        file_label + " is empty: the first line must name the variables, separated by commas");
  }
  // A lone blank field means a blank line and gets its own message; a blank name among several is
  // reported with its column by the loop below.
  if ((fields.size() == 1 && TrimBlanks(fields[0].text).empty())) {
    return Outcome::Fail(ds_status::kMalformedFile,
                         file_label +
                             " has an empty header line: the first line must name the "
                             "variables, separated by commas");
  }
  // The column of each name seen, by its NameKey: a repeated name is found
  // in one lookup.
  std::unordered_map<std::string, std::size_t> columns_by_key;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The encoding is checked before the name rules, so bad bytes are reported as an encoding
    // problem and not as an invalid name.
    if (Outcome encoded = CheckEncoding(fields[i].text, file_label, reader.record_line(), i + 1);
        !encoded.ok()) {
      return encoded;
    }
    const std::string_view name = TrimBlanks(fields[i].text);
    const std::string where = PlaceText(file_label, reader.record_line(), static_cast<std::int64_t>(i + 1));
    if (name.empty()) {
      return Outcome::Fail(ds_status::kMalformedFile, where + ": the variable name is empty");
    }
    if (!IsValidName(name, kMaxVariableNameLength)) {
      return Outcome::Fail(ds_status::kMalformedFile,
                           where + ": '" + Excerpt(name) +
                               "' is not a valid variable name (letters, digits and underscores, "
                               "at most 32 characters, not starting with a digit)");
    }
    // try_emplace leaves an existing entry alone, so `seen` still holds the first column of that
    // name. For the header a,b,A the error is placed at column 3 and mentions column 1.
    if (const auto [seen, first] = columns_by_key.try_emplace(NameKey(name), i); !first) {
      return Outcome::Fail(ds_status::kMalformedFile,
                           where + ": the variable name '" + Excerpt(name) + "' appears twice (also column " +
                               std::to_string(seen->second + 1) + "; names do not depend on case)");
    }
    table->columns.push_back(Column{std::string(name)});
  }
  return Outcome::Ok();
}

Outcome FinishColumn(ColumnBuilder& builder, const Table& table, std::string_view content, std::size_t index,
                     const std::string& file_label, Column* column) {
  // An out-of-range number is an error only if the column stayed numeric to the end. In a column
  // that became character it is ordinary text, which is why the decision waits until all rows are
  // read.
  if (builder.numeric && builder.first_out_of_range >= 0) {
    const auto r = static_cast<std::size_t>(builder.first_out_of_range);
    // A numeric builder kept no texts, so the content is read again up to and including row r to
    // quote the value as written.
    const std::vector<std::string> texts = EarlierTexts(content, index, r + 1, r + 1);
    return Outcome::Fail(ds_status::kMalformedFile, LineText(file_label, table.lines[r]) + ": the value '" +
                                                        Excerpt(texts[r]) + "' of " + column->name +
                                                        " is a number too large or too small for a double");
  }
  if (builder.numeric) {
    column->is_character = false;
    column->length = kNumericLength;
    column->numbers = std::move(builder.numbers);
    return Outcome::Ok();
  }
  column->is_character = true;
  // Starting at 1 keeps the length valid for a column with no longer value; lengths are in bytes,
  // not characters.
  std::size_t longest = 1;
  for (std::size_t r = 0; r < builder.texts.size(); ++r) {
    if (builder.texts[r].size() > static_cast<std::size_t>(kMaxCharacterLength)) {
      return Outcome::Fail(ds_status::kMalformedFile,
                           LineText(file_label, table.lines[r]) + ": the value of " + column->name +
                               " is longer than " + std::to_string(kMaxCharacterLength) + " bytes");
    }
    longest = std::max(longest, builder.texts[r].size());
  }
  column->length = static_cast<std::int32_t>(longest);
  column->texts = std::move(builder.texts);
  return Outcome::Ok();
}

}  // namespace

ObservationLines ObservationLines::Consecutive(std::int64_t first_line, std::int64_t count) {
  ObservationLines lines;
  lines.first_ = first_line;
  lines.count_ = static_cast<std::size_t>(count);
  return lines;
}

void ObservationLines::push_back(std::int64_t line) {
  // An empty listed_ means the lines are still a run described by first_ and count_. Once it is
  // filled, those two are no longer used.
  if (listed_.empty()) {
    // The first line pushed sets the start of the run and so passes the next test, whatever its
    // number.
    if (count_ == 0) first_ = line;
    if (line == first_ + static_cast<std::int64_t>(count_)) {
      ++count_;
      return;
    }
    listed_.reserve(std::max(reserved_, count_ + 1));
    // The run is written out before the line that broke it is added. After 2, 3, 4, pushing 6
    // gives the table 2, 3, 4, 6.
    for (std::size_t r = 0; r < count_; ++r) listed_.push_back(first_ + static_cast<std::int64_t>(r));
  }
  listed_.push_back(line);
}

// Compares line numbers and not storage, so a run equals a table that lists the same lines.
bool operator==(const ObservationLines& left, const ObservationLines& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t r = 0; r < left.size(); ++r) {
    if (left[r] != right[r]) return false;
  }
  return true;
}

bool operator==(const ObservationLines& left, const std::vector<std::int64_t>& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t r = 0; r < left.size(); ++r) {
    if (left[r] != right[r]) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const ObservationLines& lines) {
  out << '{';
  for (std::size_t r = 0; r < lines.size(); ++r) out << (r == 0 ? "" : ", ") << lines[r];
  return out << '}';
}

bool IsValidName(std::string_view name, std::size_t max_length) {
  // The emptiness test must come first, because front() on an empty view is undefined.
  if (name.empty() || name.size() > max_length || !IsNameStart(name.front())) return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

int Table::FindColumn(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (SameName(columns[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

namespace {

Outcome ReadTable(std::string_view content, const std::string& file_label, const NumericChunkOptions& options,
                  Table* table) {
  *table = Table{};
  CsvRecordReader reader(content);
  if (Outcome header = ReadHeader(reader, file_label, table); !header.ok()) return header;

  const std::size_t width = table->columns.size();
  const std::string_view text = reader.content();
  // The numeric reader gets a view of what follows the header, and `reader` itself does not move.
  // If it returns false, the loop below starts at the first record after the header.
  if (NumericColumns parsed; ReadNumericChunks(text.substr(reader.position()), width, options, &parsed)) {
    for (std::size_t c = 0; c < width; ++c) {
      Column& column = table->columns[c];
      column.is_character = false;
      column.length = kNumericLength;
      column.numbers = std::move(parsed.columns[c]);
    }
    // Without quotes each record is one line.
    table->lines = ObservationLines::Consecutive(reader.line(), parsed.rows);
    return Outcome::Ok();
  }
  // Reserving for every line at once spares the vectors' repeated growth
  // (a copy of all values so far each time) on large files.
  const auto line_ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  std::vector<ColumnBuilder> builders(width);
  for (ColumnBuilder& builder : builders) builder.numbers.reserve(line_ends);
  table->lines.reserve(line_ends);
  std::vector<CsvField> fields;
  while (true) {
    const auto result = reader.Next(&fields);
    if (result == CsvRecordReader::Result::End) break;
    if (result == CsvRecordReader::Result::Error) return ReaderError(reader, file_label);
    if (fields.size() != width) {
      // The column named is the first value missing or the first one too many.
      const std::size_t column = std::min(fields.size(), width) + 1;
      return Outcome::Fail(ds_status::kMalformedFile,
                           PlaceText(file_label, reader.record_line(), static_cast<std::int64_t>(column)) +
                               ": the row has " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " value" : " values") + " but the header names " +
                               std::to_string(width) + (width == 1 ? " variable" : " variables"));
    }
    // The record's line is added only after its fields are stored, so the row count is still this
    // record's 0-based index.
    const std::int64_t row = table->RowCount();
    for (std::size_t c = 0; c < width; ++c) {
      ColumnBuilder& builder = builders[c];
      const CsvField& field = fields[c];
      if (builder.numeric) {
        double value = 0;
        bool out_of_range = false;
        // Quoting does not change what a value is: "1.5" is a number.
        const bool numeric = ParseNumericField(field.text, &value, &out_of_range);
        if (numeric || out_of_range) {
          // Only the first such row is remembered, as FinishColumn reports one value.
          if (out_of_range && builder.first_out_of_range < 0) builder.first_out_of_range = row;
          // A value is stored even when out of range, so that the numbers keep one entry per
          // observation.
          builder.numbers.push_back(value);
          continue;
        }
        builder.numeric = false;
        // Assigning an empty object drops the numbers, which a character column has no use for.
        builder.numbers = {};
        // Fetches the texts of the rows before this one; the current field is then appended below
        // like any later one, giving row + 1 texts.
        builder.texts = EarlierTexts(text, c, static_cast<std::size_t>(row), line_ends);
        table->columns[c].first_text = std::string(field.text);
        table->columns[c].first_text_line = reader.record_line();
      }
      // Reached only for character columns. The row that turns the column goes through this check
      // as well, since the code above falls through to it.
      if (Outcome encoded = CheckEncoding(field.text, file_label, reader.record_line(), c + 1);
          !encoded.ok()) {
        return encoded;
      }
      builder.texts.emplace_back(field.text);
    }
    table->lines.push_back(reader.record_line());
  }
  for (std::size_t c = 0; c < width; ++c) {
    // Columns are finished from left to right, so with several bad columns the leftmost is
    // reported. All rows have been read by then, and a ragged row anywhere is reported first.
    if (Outcome done = FinishColumn(builders[c], *table, text, c, file_label, &table->columns[c]);
        !done.ok()) {
      return done;
    }
  }
  return Outcome::Ok();
}

}  // namespace

Outcome ParseTable(std::string_view content, const std::string& file_label, Table* table) {
  return ParseTable(content, file_label, NumericChunkOptions{}, table);
}

Outcome ParseTable(std::string_view content, const std::string& file_label,
                   const NumericChunkOptions& options, Table* table) {
  Outcome outcome = ReadTable(content, file_label, options, table);
  // Nothing of a file that fails is kept.
  if (!outcome.ok()) *table = Table{};
  return outcome;
}

Outcome LoadTableFile(const std::filesystem::path& path, Table* table) {
  // The text parsed below is a view into this object, and the options point to it, so it has to
  // stay open until ParseTable returns.
  MappedFile file;
  if (Outcome opened = file.Open(path); !opened.ok()) return opened;
  NumericChunkOptions options;
  options.release_file_pages = true;
  options.file = &file;
  options.threads = ReaderThreads();
  return ParseTable(file.text(), path.string(), options, table);
}

}  // namespace nuvhost
