#pragma once
// How a diagnostic test behind a result table ended, as the procedure tells
// the table writers: the writers show the results of a test that ran, leave
// out the rows of one that failed, and say plainly when the test is not
// available in this release instead of showing a number.
#include <cstdint>
#include <string_view>

#include "interface/output_delivery.h"

namespace kestrel {

enum class TestOutcome : std::uint8_t {
  kNotRun,        // not asked for
  kRan,           // the results are there (single values may still be missing)
  kFailed,        // the test could not be computed for this model
  kNotAvailable,  // the test is not built in this release
};

// The note "The <test> is not available yet in this release." in the output.
void WriteTestNotAvailableNote(nuv::OutputManager* manager, std::string_view test_name);

}  // namespace kestrel
