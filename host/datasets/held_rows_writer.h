#pragma once
// The rows of an output data set on their way to its file. The step's pass
// only takes each row's values into a block; a full block is handed to a
// thread that turns it into lines (on a few threads, ObservationBlock) and
// writes them, while the pass fills a second block.
// At most one block is in flight: handing over the next one waits for it
// first. The lines go to the file in row order, the same bytes as when
// every block is written before the pass goes on.
//
// A write that fails is seen when the next block is handed over or when the
// rows are finished, and every hand-over after it fails too: the caller then
// never puts the data set in place (it stays in its temporary file, which
// the data set removes).
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/datasets/observation_block.h"
#include "host/datasets/outcome.h"

namespace nuvhost {

class HeldRowsWriter {
 public:
  // `character`: one entry per variable, as for ObservationBlock; the lines
  // are written to the open file `descriptor` (at its current offset);
  // `where` names the data set and its file in a failure's message.
  HeldRowsWriter(std::vector<bool> character, int descriptor, std::string where);
  // Waits for the block in flight (nothing is written after the writer is
  // gone, so the caller may close the file then).
  ~HeldRowsWriter();
  HeldRowsWriter(const HeldRowsWriter&) = delete;
  HeldRowsWriter& operator=(const HeldRowsWriter&) = delete;

  // The block the pass fills.
  ObservationBlock& Filling() { return *filling_; }
  // Hands the filling block over to be written; a failure of an earlier
  // block's write is returned here.
  Outcome HandOver();
  // Writes the rows still held and waits for every write: their outcome.
  Outcome Finish();

 private:
  Outcome WaitForBlockInFlight();
  // Formats `block` and writes its lines; runs on the writer's thread or,
  // when no thread can be started, on the caller's.
  Outcome WriteBlock(ObservationBlock& block) const;

  std::unique_ptr<ObservationBlock> filling_;
  std::unique_ptr<ObservationBlock> in_flight_;
  std::thread worker_;
  Outcome in_flight_outcome_;
  Outcome failure_;  // the first failed write; every later write is refused
  int descriptor_;
  std::string where_;
};

}  // namespace nuvhost
