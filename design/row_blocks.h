#pragma once
// The observations of a pass over the input data set read a block at a
// time: one host call moves the next rows of the BY group through one of the
// context's read layouts into a block of records, and the pass then takes
// them one by one from memory. The rows, their order and the values in each
// record are those of the per-row routines (ReadNextRow, then a fetch
// through the same layout); what differs is only that the data set stands
// at the last row of the block while the pass works on the rows before it,
// so a pass that needs the data set at the row just delivered (an output
// data set copying input variables) reads row by row instead.
#include <cstdint>
#include <vector>

#include "design/design_context.h"

namespace kestrel {

class DesignRowBlocks {
 public:
  // True when the context's passes read the input data set's rows through
  // its read layouts (its own start, next-row and fetch routines on an
  // element the host runs), so that block reads deliver the same rows.
  static bool Applies(const DesignContext& context);

  // Starts a pass after the context's rows were started: the next record
  // is the group's first row. `formatted`: through the formatted read
  // layout (the raw one otherwise). `block_rows` rows are read per host
  // call (0: as many as fill about 32 KB).
  void Start(DesignContext* context, bool formatted, std::int32_t block_rows = 0);
  // The next row's record, or null at the group's end (or when the host
  // could not read the rows, which it reported).
  const char* Next(DesignContext* context) {
    if (next_ < count_) return records_.data() + static_cast<std::size_t>(next_++) * stride_;
    return ReadBlock(context);
  }
  bool Formatted() const { return formatted_; }

 private:
  const char* ReadBlock(DesignContext* context);

  std::vector<char> records_;
  std::size_t stride_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t count_ = 0;
  std::int32_t next_ = 0;
  bool formatted_ = false;
  bool ended_ = true;
};

}  // namespace kestrel
