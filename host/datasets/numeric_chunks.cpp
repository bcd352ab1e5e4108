#include "host/datasets/numeric_chunks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/datasets/csv_reader.h"
#include "host/datasets/mapped_file.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

constexpr char kQuote = '"';
// How much text a parsing thread reads between two hand-backs of file pages.
constexpr std::size_t kReleaseStride = std::size_t{4} << 20;

struct Chunk {
  std::string_view text;
  std::int64_t first_row = 0;
  std::int64_t rows = 0;
  bool has_quote = false;
};

// Cuts `records` into at most `count` chunks of about equal size, each but
// the last ending just after a line end.
std::vector<Chunk> CutChunks(std::string_view records, std::size_t count) {
  std::vector<Chunk> chunks;
  std::size_t start = 0;
  const std::size_t target = records.size() / count;
  while (start < records.size()) {
    std::size_t end = records.size();
    if (chunks.size() + 1 < count && start + target < records.size()) {
      const std::size_t line_end = records.find('\n', start + target);
      if (line_end != std::string_view::npos) end = line_end + 1;
    }
    chunks.push_back(Chunk{records.substr(start, end - start)});
    start = end;
  }
  return chunks;
}

// Counts the chunk's line ends and looks for a quote, in one pass per chunk
// on the chunk's own thread.
void SurveyChunk(Chunk& chunk, bool release_pages) {
  const char* at = chunk.text.data();
  const char* const end = chunk.text.data() + chunk.text.size();
  chunk.has_quote = std::memchr(at, kQuote, chunk.text.size()) != nullptr;
  std::int64_t count = 0;
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  chunk.rows = count;
  if (release_pages) MappedFile::ReleasePages(chunk.text);
}

// Parses one chunk into rows [first_row, first_row + rows) of the columns.
// Stops early once another chunk has given up.
bool ParseChunk(const Chunk& chunk, std::int64_t first_line, std::size_t width, bool release_pages,
                std::vector<ColumnValues>& columns, const std::atomic<bool>& given_up) {
  CsvRecordReader reader = CsvRecordReader::ForChunk(chunk.text, first_line + chunk.first_row);
  std::vector<CsvField> fields;
  fields.reserve(width + 1);
  auto row = static_cast<std::size_t>(chunk.first_row);
  const auto end_row = static_cast<std::size_t>(chunk.first_row + chunk.rows);
  std::size_t released = 0;
  while (reader.Next(&fields) == CsvRecordReader::Result::Record) {
    if (release_pages && reader.position() - released >= kReleaseStride) {
      MappedFile::ReleasePages(chunk.text.substr(released, reader.position() - released));
      released = reader.position();
    }
    if (row >= end_row || fields.size() != width || given_up.load(std::memory_order_relaxed)) return false;
    for (std::size_t c = 0; c < width; ++c) {
      double value = 0;
      bool out_of_range = false;
      if (!ParseNumericField(fields[c].text, &value, &out_of_range)) return false;
      columns[c][row] = value;
    }
    ++row;
  }
  if (release_pages) MappedFile::ReleasePages(chunk.text.substr(released));
  return row == end_row;
}

// Runs job(i) for every i below count, on up to count threads (the calling
// thread takes the first). A thread that cannot be started leaves its job
// to the calling thread.
template <typename Job>
void RunEach(std::size_t count, const Job& job) {
  std::vector<std::thread> helpers;
  std::vector<std::size_t> left_over;
  helpers.reserve(count);
  for (std::size_t i = 1; i < count; ++i) {
    try {
      helpers.emplace_back([&job, i] { job(i); });
    } catch (const std::system_error&) {
      left_over.push_back(i);
    }
  }
  if (count > 0) job(0);
  for (std::size_t i : left_over) job(i);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

bool ReadNumericChunks(std::string_view records, std::int64_t first_line, std::size_t width,
                       const NumericChunkOptions& options, NumericColumns* out) {
  *out = NumericColumns{};
  if (!options.enabled || width == 0) return false;
  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  threads = std::max(1U, threads);
  const std::size_t by_size = std::max<std::size_t>(
      1, records.size() / std::max<std::size_t>(1, options.min_chunk_bytes));
  std::vector<Chunk> chunks = CutChunks(records, std::min<std::size_t>(threads, by_size));

  RunEach(chunks.size(),
          [&chunks, &options](std::size_t i) { SurveyChunk(chunks[i], options.release_file_pages); });
  if (std::any_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return chunk.has_quote; })) {
    return false;
  }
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
  // Sized without a first write: each parsing thread touches (and so
  // faults in) only the rows of its own chunk.
  for (ColumnValues& column : result.columns) column.resize(static_cast<std::size_t>(rows));
  std::atomic<bool> given_up{false};
  RunEach(chunks.size(), [&](std::size_t i) {
    if (!ParseChunk(chunks[i], first_line, width, options.release_file_pages, result.columns, given_up)) {
      given_up.store(true, std::memory_order_relaxed);
    }
  });
  if (given_up.load()) return false;
  *out = std::move(result);
  return true;
}

}  // namespace nuvhost
