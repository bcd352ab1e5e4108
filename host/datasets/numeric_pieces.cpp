#include "host/datasets/numeric_pieces.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/datasets/csv_reader.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

constexpr char kQuote = '"';

struct Piece {
  std::string_view text;
  std::int64_t first_row = 0;
  std::int64_t rows = 0;
};

// Cuts `records` into at most `count` pieces of about equal size, each but
// the last ending just after a line end.
std::vector<Piece> CutPieces(std::string_view records, std::size_t count) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  const std::size_t target = records.size() / count;
  while (start < records.size()) {
    std::size_t end = records.size();
    if (pieces.size() + 1 < count && start + target < records.size()) {
      const std::size_t line_end = records.find('\n', start + target);
      if (line_end != std::string_view::npos) end = line_end + 1;
    }
    pieces.push_back(Piece{records.substr(start, end - start)});
    start = end;
  }
  return pieces;
}

std::int64_t CountLineEnds(std::string_view text) {
  std::int64_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

// Parses one piece into rows [first_row, first_row + rows) of the columns.
// Stops early once another piece has given up.
bool ParsePiece(const Piece& piece, std::int64_t first_line, std::size_t width,
                std::vector<std::vector<double>>& columns, const std::atomic<bool>& given_up) {
  CsvRecordReader reader = CsvRecordReader::ForPiece(piece.text, first_line + piece.first_row);
  std::vector<CsvField> fields;
  fields.reserve(width + 1);
  auto row = static_cast<std::size_t>(piece.first_row);
  const auto end_row = static_cast<std::size_t>(piece.first_row + piece.rows);
  while (reader.Next(&fields) == CsvRecordReader::Result::Record) {
    if (row >= end_row || fields.size() != width || given_up.load(std::memory_order_relaxed)) return false;
    for (std::size_t c = 0; c < width; ++c) {
      double value = 0;
      bool out_of_range = false;
      if (!ParseNumericField(fields[c].text, &value, &out_of_range)) return false;
      columns[c][row] = value;
    }
    ++row;
  }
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

bool ReadNumericPieces(std::string_view records, std::int64_t first_line, std::size_t width,
                       const NumericPieceOptions& options, NumericColumns* out) {
  *out = NumericColumns{};
  if (!options.enabled || width == 0 || records.find(kQuote) != std::string_view::npos) return false;
  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  threads = std::max(1U, threads);
  const std::size_t by_size = std::max<std::size_t>(
      1, records.size() / std::max<std::size_t>(1, options.min_piece_bytes));
  std::vector<Piece> pieces = CutPieces(records, std::min<std::size_t>(threads, by_size));

  RunEach(pieces.size(), [&pieces](std::size_t i) { pieces[i].rows = CountLineEnds(pieces[i].text); });
  // The trimmed content does not end with a line end: its last record is
  // the one line the count above misses.
  if (!pieces.empty()) ++pieces.back().rows;
  std::int64_t rows = 0;
  for (Piece& piece : pieces) {
    piece.first_row = rows;
    rows += piece.rows;
  }

  NumericColumns result;
  result.rows = rows;
  result.columns.resize(width);
  for (std::vector<double>& column : result.columns) column.resize(static_cast<std::size_t>(rows));
  std::atomic<bool> given_up{false};
  RunEach(pieces.size(), [&](std::size_t i) {
    if (!ParsePiece(pieces[i], first_line, width, result.columns, given_up)) {
      given_up.store(true, std::memory_order_relaxed);
    }
  });
  if (given_up.load()) return false;
  *out = std::move(result);
  return true;
}

}  // namespace nuvhost
