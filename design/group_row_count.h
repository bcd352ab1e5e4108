#pragma once
// The count of the current BY group's rows that the step makes before its
// statements run (it sizes the group's buffers), read a block at a time:
// where the host runs the reader's element, one host call moves up to a few
// thousand rows through a layout of no variables (nothing is copied), so
// the count costs a call per block instead of a pipe step per row. The
// element ends as the per-row count leaves it: its rows counted, its
// current row null at the group's end. Other readers count row by row.
#include <cstdint>

#include "interface/data_set.h"

namespace kestrel {

std::int64_t CountGroupRows(nuv::ObservationReader& reader);

}  // namespace kestrel
