#pragma once
// Splits the text of a data-set file into records of fields: fields are
// separated by commas and records by line ends (LF or CRLF); a field that
// begins with a double quote (blanks before it allowed) runs to the matching
// quote, may hold commas and line ends, and writes a quote as two quotes.
// A UTF-8 byte-order mark at the start and blank lines at the end are not
// part of the data.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace nuvhost {

struct CsvField {
  // A plain field is a view into the content; a quoted one (without its
  // quotes, doubled quotes made single) a view into the reader's storage,
  // valid until the next record is read.
  std::string_view text;
  bool quoted = false;
};

class CsvRecordReader {
 public:
  enum class Result { Record, End, Error };

  explicit CsvRecordReader(std::string_view content);

  // A reader over a chunk of a file's content that the whole-file reader
  // has already trimmed: `chunk` starts at a record boundary and its first
  // record begins on line `first_line`. Nothing is trimmed.
  static CsvRecordReader ForChunk(std::string_view chunk, std::int64_t first_line);

  // Reads the next record into *fields. The line end after the last record
  // does not start another record; an empty line inside the text is a
  // record of one empty field. On Error, error() says what is wrong.
  Result Next(std::vector<CsvField>* fields);

  // Line (1-based) on which the record just read began.
  std::int64_t record_line() const { return record_line_; }
  // After Error: what is wrong, and the line and field (1-based) where the
  // faulty value begins.
  const std::string& error() const { return error_; }
  std::int64_t error_line() const { return error_line_; }
  std::int64_t error_column() const { return error_column_; }
  // The content without a leading byte-order mark (plain fields view it).
  std::string_view content() const { return text_; }
  // Offset in content() where the next record begins, and its line.
  std::size_t position() const { return position_; }
  std::int64_t line() const { return line_; }

 private:
  CsvRecordReader() = default;
  bool ReadQuotedField(std::string* text, std::int64_t column);
  std::string_view ReadPlainField();
  bool AtRecordEnd() const;

  std::string_view text_;
  std::size_t position_ = 0;
  std::int64_t line_ = 1;
  std::int64_t record_line_ = 0;
  std::string error_;
  std::int64_t error_line_ = 0;
  std::int64_t error_column_ = 0;
  std::deque<std::string> quoted_storage_;  // one per quoted field of a record; stable addresses
};

}  // namespace nuvhost
