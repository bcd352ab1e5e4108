/*
 * Splits CSV text into records, one per call of Next, moving a single position through text that
 * the caller must keep alive. Next picks the plain or the quoted reader for each field, and both
 * stop at a separator or record end, which Next then consumes. The line counter advances at record
 * ends and inside quoted values, so record and error lines refer to the file even when a value
 * spans lines.
 */
#include "host/datasets/csv_reader.h"

#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {
constexpr char kQuote = '"';
constexpr char kSeparator = ',';
}  // namespace

CsvRecordReader::CsvRecordReader(std::string_view content) : text_(content) {
  // A UTF-8 byte-order mark is not part of the first variable's name.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  // Empty (or blank) lines after the last record are not observations.
  // Whatever is cut here lies outside any quoted value: a quoted value ends
  // with its quote, and an unclosed one stays unclosed.
  while (!text_.empty() && (IsBlank(text_.back()) || text_.back() == '\n' || text_.back() == '\r')) {
    text_.remove_suffix(1);
  }
}

// Takes the chunk as it is, with no byte-order mark or trailing lines cut. The chunk must begin at
// a record start, because reading starts outside any quoted value.
CsvRecordReader CsvRecordReader::ForChunk(std::string_view chunk, std::int64_t first_line) {
  CsvRecordReader reader;
  reader.text_ = chunk;
  reader.line_ = first_line;
  return reader;
}

bool CsvRecordReader::AtRecordEnd() const {
  if (position_ >= text_.size()) return true;
  if (text_[position_] == '\n') return true;
  // A carriage return ends a record only before a line feed or at the end of the text; elsewhere
  // it is ordinary data.
  return text_[position_] == '\r' && (position_ + 1 == text_.size() || text_[position_ + 1] == '\n');
}

CsvRecordReader::Result CsvRecordReader::Next(std::vector<CsvField>* fields) {
  fields->clear();
  if (position_ >= text_.size()) return Result::End;
  // Saved before the fields are read, since a quoted value with line breaks moves line_ on.
  record_line_ = line_;
  std::size_t quoted_count = 0;
  while (true) {
    CsvField& field = fields->emplace_back();
    // Looks past blanks without moving position_, so a plain field keeps its leading blanks while
    // a quoted one drops those before its quote.
    std::size_t look = position_;
    while (look < text_.size() && IsBlank(text_[look])) ++look;
    if (look < text_.size() && text_[look] == kQuote) {
      position_ = look;
      if (quoted_storage_.size() <= quoted_count) quoted_storage_.emplace_back();
      std::string& storage = quoted_storage_[quoted_count++];
      if (!ReadQuotedField(&storage, static_cast<std::int64_t>(fields->size()))) return Result::Error;
      field.text = storage;
      field.quoted = true;
    } else {
      field.text = ReadPlainField();
      field.quoted = false;
    }
    if (position_ < text_.size() && text_[position_] == kSeparator) {
      ++position_;
      // A separator always promises another field: "a," gives two, the second empty.
      continue;
    }
    // The field ended at a line end or at the end of the text.
    if (position_ < text_.size() && text_[position_] == '\r') ++position_;
    if (position_ < text_.size() && text_[position_] == '\n') {
      ++position_;
      ++line_;
    }
    return Result::Record;
  }
}

std::string_view CsvRecordReader::ReadPlainField() {
  const std::size_t start = position_;
  while (position_ < text_.size()) {
    const char c = text_[position_];
    if (c == kSeparator || c == '\n' || (c == '\r' && AtRecordEnd())) break;
    ++position_;
  }
  return text_.substr(start, position_ - start);
}

bool CsvRecordReader::ReadQuotedField(std::string* text, std::int64_t column) {
  const std::int64_t opening_line = line_;
  // Set before reading, so either error below reports the line where the value opened, not the one
  // where reading stopped.
  error_line_ = opening_line;
  error_column_ = column;
  text->clear();
  ++position_;  // the opening quote
  while (true) {
    if (position_ >= text_.size()) {
      error_ = "the quoted value that begins on line " + std::to_string(opening_line) +
               " has no closing quote";
      return false;
    }
    const char c = text_[position_];
    if (c == kQuote) {
      // A doubled quote stands for one quote inside the value: "a""b" in the file yields a"b.
      if (position_ + 1 < text_.size() && text_[position_ + 1] == kQuote) {
        text->push_back(kQuote);
        position_ += 2;
        continue;
      }
      ++position_;
      break;
    }
    if (c == '\n') ++line_;
    text->push_back(c);
    ++position_;
  }
  while (position_ < text_.size() && IsBlank(text_[position_])) ++position_;
  // After the closing quote and blanks only a separator or record end may follow, so "a"b is
  // refused.
  if (position_ < text_.size() && text_[position_] != kSeparator && !AtRecordEnd()) {
    error_ = "the quoted value has text after the closing quote";
    return false;
  }
  return true;
}

}  // namespace nuvhost
