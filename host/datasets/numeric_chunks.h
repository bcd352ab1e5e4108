#pragma once
// The fast path of the data-set file reader: a file whose values are all
// numbers and that holds no quote is cut at line ends into chunks that
// threads parse at once, straight into the columns. Without quotes every
// record is exactly one line, so the rows of each chunk and the line of each
// row are known before any value is parsed. Anything else (a quote, a value
// that is not a number or is out of a double's range, a row of the wrong
// width) gives up, and the caller reads the file one record at a time,
// which finds the same values and reports the first fault in file order.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/datasets/column_values.h"

namespace nuvhost {

class MappedFile;

struct NumericChunkOptions {
  bool enabled = true;                     // false: always one record at a time
  unsigned threads = 0;                    // 0: one per core the process may use
  std::size_t min_chunk_bytes = 1U << 20;  // smaller files stay on one thread
  // The text is a read-only file mapping (MappedFile): pages of the mapping
  // read (when the file cannot be read through `file`) are handed back as
  // the threads go, so that the file and its values are not resident at
  // once. Never for text in ordinary memory, whose pages would be lost.
  bool release_file_pages = false;
  // The file the text is mapped from, when it is: the survey of line ends,
  // the search for the chunks' first lines and the parse then read the text
  // through small buffers (LineWindows), never touching the mapping.
  const MappedFile* file = nullptr;
};

struct NumericColumns {
  std::vector<ColumnValues> columns;  // one per variable, one value per row
  std::int64_t rows = 0;
};

// `records` is the trimmed file content after the header line. True when
// every row has `width` numeric values in range; *out then holds them (row r
// is the r-th line of `records`). False leaves *out empty.
bool ReadNumericChunks(std::string_view records, std::size_t width, const NumericChunkOptions& options,
                       NumericColumns* out);

}  // namespace nuvhost
