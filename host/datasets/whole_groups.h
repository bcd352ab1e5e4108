#pragma once
// An output data set of a BY step that lost rows (memory ran out while they
// were held or formatted, or a write failed) is kept with the groups whose
// rows all reached its file: the rows of a group not fully written are
// taken out of the file, and the file is cut after the last row written
// whole, so that it never holds part of a group.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/datasets/data_set_objects.h"

namespace nuvhost {

// Rows [begin, end), numbered from 0 after the header.
struct RowRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// The rows of the file open as `descriptor` start at byte `first` and take
// `length` bytes (CSV lines as the rows' writer makes them: a character
// value quoted, a quote in it doubled, so that a line ends at a line feed
// outside quotes). Removes the rows of `removed` (ordered, disjoint), moves
// the rows after them up and cuts the file after the last row kept; the
// rows kept, or nullopt (errno set) when the file cannot be read or
// written.
std::optional<std::int64_t> RemoveRows(int descriptor, std::int64_t first, std::uint64_t length,
                                       std::span<const RowRange> removed);

// Notes that the row about to be written to `data_set` belongs to BY group
// `group` (0-based), where the rows of each group begin.
void NoteGroupOfNextRow(OutputDataSet& data_set, std::int64_t group);

// Finishes the rows of `data_set`, whose rows of some group were lost, and
// keeps in its file only the groups written whole. The groups taken out
// (0-based, in order), or nullopt when the file could not be put right (the
// data set is then not to be kept).
std::optional<std::vector<std::int64_t>> KeepWholeGroups(OutputDataSet& data_set);

}  // namespace nuvhost
