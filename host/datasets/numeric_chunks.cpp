#include "host/datasets/numeric_chunks.h"

#include <algorithm>
#include <atomic>

#include "host/datasets/decimal_scanner.h"
#include "host/datasets/line_windows.h"
#include "host/datasets/mapped_file.h"
#include "host/datasets/parallel_jobs.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

constexpr char kQuote = '"';
constexpr char kSeparator = ',';
// How much text a thread reads between two hand-backs of file pages.
constexpr std::size_t kReleaseStride = std::size_t{4} << 20;
// The survey's buffer for text copied from the file: on the stack of the
// surveying thread, whose pages stay from one chunk (and one read) to the
// next, and small enough to stay in the core's cache while it is counted.
constexpr std::size_t kSurveyBlock = std::size_t{64} << 10;
// How many rows a parsing thread reads between two looks at whether another
// thread has given up.
constexpr std::int64_t kGiveUpCheckRows = 4096;
constexpr std::size_t kChunksPerThread = 4;

struct Chunk {
  std::string_view text;
  std::int64_t first_row = 0;
  std::int64_t rows = 0;
  bool has_quote = false;
};

// The start of the first line that begins at or after `position` (the end
// of `records` when none does); read from `file` when there is one.
std::size_t NextLineStart(std::string_view records, std::size_t position, const MappedFile* file) {
  if (position == 0) return 0;
  if (position >= records.size()) return records.size();
  const std::size_t line_end = FindLineEnd(records, position - 1, file);
  return line_end == std::string_view::npos ? records.size() : line_end + 1;
}

// Chunk `index` of `count` chunks of about equal size: from the start of
// the first line that begins at or after its share of the text to that of
// the next chunk (the last runs to the end). Each thread finds its own
// chunk's bounds, so the pages at the cuts are first read by the threads
// that read the chunks, not one by one by the thread that hands them out.
// A chunk is empty when one line spans its whole share.
std::string_view ChunkText(std::string_view records, std::size_t index, std::size_t count,
                           const MappedFile* file) {
  // floor(size * i / count) without the product overflowing.
  const auto ShareStart = [&records, count](std::size_t i) {
    return records.size() / count * i + records.size() % count * i / count;
  };
  const std::size_t begin = NextLineStart(records, ShareStart(index), file);
  const std::size_t end = index + 1 == count ? records.size()
                                             : NextLineStart(records, ShareStart(index + 1), file);
  return records.substr(begin, end - begin);
}

// Counts the line ends of `text` and tells whether it holds a quote, in one
// pass that the compiler turns into vector instructions (no early exit: the
// rare file with a quote pays one full pass, every other file one pass less).
struct TextSurvey {
  std::int64_t line_ends = 0;
  bool has_quote = false;
};

TextSurvey SurveyText(std::string_view text) {
  // Byte counters over blocks short enough that they cannot overflow.
  constexpr std::size_t kBlock = 255;
  TextSurvey survey;
  unsigned char quotes = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = std::min(kBlock, text.size() - at);
    unsigned char line_ends = 0;
    for (std::size_t i = 0; i < length; ++i) {
      line_ends = static_cast<unsigned char>(line_ends + (bytes[at + i] == '\n'));
      quotes = static_cast<unsigned char>(quotes | (bytes[at + i] == kQuote));
    }
    survey.line_ends += line_ends;
    at += length;
  }
  survey.has_quote = quotes != 0;
  return survey;
}

void AddSurvey(Chunk& chunk, const TextSurvey& survey) {
  chunk.rows += survey.line_ends;
  chunk.has_quote = chunk.has_quote || survey.has_quote;
}

// Surveys the chunk's text where it is mapped, in strides, handing pages
// back while they are still cached.
void SurveyMappedText(Chunk& chunk, std::string_view text, bool release_pages) {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::string_view part = text.substr(done, kReleaseStride);
    AddSurvey(chunk, SurveyText(part));
    if (release_pages) MappedFile::ReleasePages(part);
    done += part.size();
  }
}

// The survey of a chunk. Through the file when there is one: faulting the
// mapping's pages in here (and handing them back) and again in the parse
// cost more than the copy, most of all with several threads, whose page
// hand-backs each interrupt the others' cores.
void SurveyChunk(Chunk& chunk, const NumericChunkOptions& options) {
  if (options.file == nullptr) {
    SurveyMappedText(chunk, chunk.text, options.release_file_pages);
    return;
  }
  char buffer[kSurveyBlock];
  for (std::size_t done = 0; done < chunk.text.size(); done += kSurveyBlock) {
    const std::string_view part = chunk.text.substr(done, kSurveyBlock);
    if (options.file->CopyOut(part, buffer)) {
      AddSurvey(chunk, SurveyText({buffer, part.size()}));
    } else {
      SurveyMappedText(chunk, part, options.release_file_pages);
    }
  }
}

// One field of a quote-free line: its numeric value, by the short scanner
// when it can, else by the full rules (missing values, long numbers).
bool ReadField(std::string_view field, double* value) {
  const std::string_view text = TrimBlanks(field);
  if (decimal_detail::ScanFast(text, value) == decimal_detail::FastScan::Number) return true;
  bool out_of_range = false;
  return ParseNumericField(field, value, &out_of_range);
}

// Reads the rows of a quote-free chunk, each one line of `width` fields,
// into rows [chunk.first_row, chunk.first_row + chunk.rows) of the columns.
// False at the first thing the record-at-a-time reader must judge: a row of
// another width, a value that is not a number or out of range, or a line end
// written as a lone carriage return; false too when the chunk holds another
// number of lines than the survey counted (the file changed in between).
// Stops early once another chunk has given up.
class ChunkParser {
 public:
  ChunkParser(const Chunk& chunk, std::size_t width, const NumericChunkOptions& options,
              std::vector<ColumnValues>& columns)
      : chunk_(chunk),
        width_(width),
        release_pages_(options.release_file_pages),
        file_(options.file),
        row_(chunk.first_row) {
    // The columns are sized already; their storage does not move while the
    // chunk is read.
    column_data_.reserve(columns.size());
    for (ColumnValues& column : columns) column_data_.push_back(column.data());
  }

  bool Parse(const std::atomic<bool>& given_up) {
    LineWindows windows(chunk_.text, file_);
    for (std::string_view lines = windows.Next(); !lines.empty(); lines = windows.Next()) {
      if (!ParseLines(lines, release_pages_ && windows.mapped(), given_up)) return false;
    }
    return row_ == chunk_.first_row + chunk_.rows;
  }

 private:
  // Reads the whole lines of `lines` into the rows from row_ on; hands back
  // the pages read when they are the mapping's and `release_pages` is set.
  bool ParseLines(std::string_view lines, bool release_pages, const std::atomic<bool>& given_up) {
    const char* at = lines.data();
    const char* const end = at + lines.size();
    const char* released = at;
    const std::int64_t row_end = chunk_.first_row + chunk_.rows;
    while (at < end) {
      if (row_ == row_end) return false;
      if ((row_ - chunk_.first_row) % kGiveUpCheckRows == 0 && given_up.load(std::memory_order_relaxed)) {
        return false;
      }
      if (!ParseRow(static_cast<std::size_t>(row_), &at, end)) return false;
      ++row_;
      if (release_pages && static_cast<std::size_t>(at - released) >= kReleaseStride) {
        MappedFile::ReleasePages({released, static_cast<std::size_t>(at - released)});
        released = at;
      }
    }
    if (release_pages) MappedFile::ReleasePages({released, static_cast<std::size_t>(end - released)});
    return true;
  }

  // Reads one line from *at; leaves *at after its line end.
  bool ParseRow(std::size_t row, const char** at, const char* end) const {
    const char* field = *at;
    for (std::size_t c = 0; c < width_; ++c) {
      const bool last = c + 1 == width_;
      double value = 0;
      const char* next = ReadPlainNumber(field, end, last, &value);
      if (next == nullptr) next = ReadAnyField(field, end, last, &value);
      if (next == nullptr) return false;
      column_data_[c][row] = value;
      field = next;
    }
    *at = field;
    return true;
  }

  // The common field in one pass: a number of the short form with nothing
  // around it, then its separator (or line end for the last field). Returns
  // where the next field begins, or null for anything else.
  static const char* ReadPlainNumber(const char* field, const char* end, bool last, double* value) {
    const char* stop = nullptr;
    if (decimal_detail::ScanShortPrefix(field, end, value, &stop) != decimal_detail::FastScan::Number) {
      return nullptr;
    }
    if (!last) return stop < end && *stop == kSeparator ? stop + 1 : nullptr;
    if (stop == end) return stop;
    if (*stop == '\n') return stop + 1;
    if (*stop == '\r' && stop + 1 < end && stop[1] == '\n') return stop + 2;
    return nullptr;
  }

  // Any other field: blanks, missing values, long numbers. Returns where the
  // next field begins, or null when the field is not a number in range or
  // the row has another width.
  static const char* ReadAnyField(const char* field, const char* end, bool last, double* value) {
    const char* stop = field;
    while (stop < end && *stop != kSeparator && *stop != '\n') ++stop;
    const bool ends_line = stop == end || *stop == '\n';
    if (ends_line != last) return nullptr;  // too few or too many fields
    auto length = static_cast<std::size_t>(stop - field);
    // A carriage return before the line feed is part of the line end.
    if (last && stop < end && length > 0 && field[length - 1] == '\r') --length;
    if (!ReadField({field, length}, value)) return nullptr;
    return stop < end ? stop + 1 : stop;
  }

  const Chunk& chunk_;
  const std::size_t width_;
  const bool release_pages_;
  const MappedFile* const file_;
  std::int64_t row_;  // the next row to read
  std::vector<double*> column_data_;
};

}  // namespace

bool ReadNumericChunks(std::string_view records, std::size_t width, const NumericChunkOptions& options,
                       NumericColumns* out) {
  *out = NumericColumns{};
  if (!options.enabled || width == 0) return false;
  // More chunks than threads, each thread taking the next chunk left: on a
  // machine shared with other programs a slowed thread then holds up no one.
  const std::size_t threads = ThreadsFor(records.size(), options.min_chunk_bytes, options.threads);
  const std::size_t by_size = std::max<std::size_t>(
      1, records.size() / std::max<std::size_t>(1, options.min_chunk_bytes));
  std::vector<Chunk> chunks(records.empty() ? 0 : std::min(threads * kChunksPerThread, by_size));

  RunShared(chunks.size(), threads, [&chunks, &options, records](std::size_t i) {
    chunks[i].text = ChunkText(records, i, chunks.size(), options.file);
    SurveyChunk(chunks[i], options);
  });
  if (std::any_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return chunk.has_quote; })) {
    return false;
  }
  std::erase_if(chunks, [](const Chunk& chunk) { return chunk.text.empty(); });
  // The trimmed content does not end with a line end: its last record is
  // the one line the count above misses.
  if (!chunks.empty()) ++chunks.back().rows;
  std::int64_t rows = 0;
  for (Chunk& chunk : chunks) {
    chunk.first_row = rows;
    rows += chunk.rows;
  }

  NumericColumns result;
  result.rows = rows;
  result.columns.resize(width);
  // Sized without a first write, then the pages of the columns faulted in
  // (and so cleared by the kernel) by the threads at once, each page by one
  // thread, in a round of their own: a chunk's rows are fewer than a huge
  // page holds, and a huge page that two parsing threads first write at
  // once is cleared by both (the kernel keeps one of the two).
  for (ColumnValues& column : result.columns) column.resize(static_cast<std::size_t>(rows));
  RunShared(chunks.size(), threads, [&chunks, &result](std::size_t i) {
    for (ColumnValues& column : result.columns) {
      PrepareRowsForWriting(column, static_cast<std::size_t>(chunks[i].first_row),
                            static_cast<std::size_t>(chunks[i].rows));
    }
  });
  std::atomic<bool> given_up{false};
  RunShared(chunks.size(), threads, [&](std::size_t i) {
    const Chunk& chunk = chunks[i];
    ChunkParser parser(chunk, width, options, result.columns);
    if (!parser.Parse(given_up)) given_up.store(true, std::memory_order_relaxed);
  });
  if (given_up.load()) return false;
  *out = std::move(result);
  return true;
}

}  // namespace nuvhost
