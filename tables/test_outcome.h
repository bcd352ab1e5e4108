#pragma once
// How a diagnostic test behind a result table ended, as the procedure tells
// the table writers: the writers show the results of a test that ran and
// leave out the rows of one that failed.
#include <cstdint>

namespace kestrel {

enum class TestOutcome : std::uint8_t {
  kNotRun,  // not asked for
  kRan,     // the results are there (single values may still be missing)
  kFailed,  // the test could not be computed for this model
};

}  // namespace kestrel
