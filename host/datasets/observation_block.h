#pragma once
// Observations of an output data set held as values until a block is full,
// then turned into CSV lines on a few threads at once. Most of the cost of a
// large output data set is the shortest round-trip text of each number;
// taking the values is cheap, so the step's own pass only copies them and
// the text is made in parallel. The rows are cut into chunks of a fixed row
// count and the text of a row depends on its values alone, so the lines are
// the same bytes for any number of threads.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvhost {

class ObservationBlock {
 public:
  // Rows of a chunk: each thread formats whole chunks, one at a time.
  static constexpr std::size_t kRowsPerChunk = 1024;

  // `character` holds one entry per variable: true for a character one.
  explicit ObservationBlock(std::vector<bool> character);

  // A row is its values in variable order, each added once: a number with
  // AddNumber, a character value (without trailing blanks) with AddText.
  void AddNumber(double value) { numbers_.push_back(value); }
  void AddText(std::string_view text);
  // Ends the row whose values were added.
  void EndRow();
  // Takes room for `rows` rows at once (a block's worth at most), for a
  // block whose row count is known before it fills: a data set's values then
  // take one allocation instead of a run of doublings.
  void ReserveRows(std::size_t rows);
  // Takes out the values added since the last complete row.
  void DropPartialRow();

  std::size_t RowCount() const { return rows_; }
  // The values held (numbers and character values).
  std::size_t ValueCount() const { return numbers_.size() + quoted_.size(); }
  // Gives the memory of an empty block back (its buffers then grow again
  // as rows come): a data set that has written what it held and may get no
  // more rows does not keep a block's room to the step's end.
  void ReleaseMemory();
  // True when the held rows should be formatted and written.
  bool Full() const;

  // The CSV lines of the held rows, one text per chunk in row order,
  // formatted on `threads` threads at most (0: as many as the work and the
  // usable cores allow). The block is emptied; the texts stay valid until
  // the next call.
  std::span<const std::string_view> FormatLines(unsigned threads = 0);

 private:
  struct QuotedText {
    std::size_t begin = 0;  // in texts_
    std::size_t size = 0;
  };
  // A chunk's text. The buffer is written whole by the formatting, so it is
  // taken (and grown) without being cleared first.
  struct ChunkText {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };

  std::string_view FormatChunk(std::size_t chunk, ChunkText& out) const;

  std::vector<bool> character_;
  std::size_t numeric_count_ = 0;    // numbers in a row
  std::size_t character_count_ = 0;  // character values in a row
  std::vector<double> numbers_;      // the numbers of the held rows, row by row
  std::vector<QuotedText> quoted_;   // their character values, row by row
  std::string texts_;                // the quoted character values
  std::size_t rows_ = 0;
  std::vector<ChunkText> chunk_texts_;
  std::vector<std::string_view> lines_;
};

}  // namespace nuvhost
