/*
 * Takes the groups that did not reach the file whole out of an output data set, in place.
 * NoteGroupOfNextRow must run before a row is counted in rows_written, since that count becomes
 * the group's first row. KeepWholeGroups turns these starts into row ranges, and RemoveRows closes
 * the gaps and truncates the file. The data set's counts and flags change only once that has
 * succeeded; a failure on the way can leave the file partly moved.
 */
#include "host/datasets/whole_groups.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

#include "host/datasets/open_file_slots.h"

namespace nuvhost {

namespace {

// The file is moved through this buffer: memory may be what ran out.
constexpr std::size_t kMoveBufferBytes = std::size_t{1} << 16;

// Writes all the bytes or fails with errno set. pwrite may take fewer bytes than asked, so the
// loop goes on from where it stopped; a write of zero bytes sets no errno, hence EIO.
bool WriteAt(int descriptor, const char* bytes, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(descriptor, bytes, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

}  // namespace

// Example: "a\nb\nc\n" at byte 10 with rows [1, 2) removed. Row 0 is written back at 10, row 1 is
// skipped, row 2 moves from 14 to 12, and the file is cut at 14 with 2 rows kept.
std::optional<std::int64_t> RemoveRows(int descriptor, std::int64_t first, std::uint64_t length,
                                       std::span<const RowRange> removed) {
  std::array<char, kMoveBufferBytes> buffer;
  std::int64_t read_at = first;
  std::int64_t write_at = first;
  const std::int64_t end = first + static_cast<std::int64_t>(length);
  std::int64_t row = 0;
  std::int64_t kept = 0;
  // Kept across buffers, as a quoted value may span two reads. A doubled quote flips it twice and
  // so changes nothing.
  bool quoted = false;
  std::size_t next_range = 0;
  // Must be asked about rows in increasing order: next_range only moves forward, which is also why
  // the ranges must be ordered and disjoint.
  auto is_removed = [&](std::int64_t r) {
    while (next_range < removed.size() && removed[next_range].end <= r) ++next_range;
    return next_range < removed.size() && removed[next_range].begin <= r;
  };
  bool removing = is_removed(0);
  while (read_at < end) {
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(end - read_at, kMoveBufferBytes));
    const ssize_t got = ::pread(descriptor, buffer.data(), wanted, read_at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The file ended before `length` bytes were read; pread reports that without setting errno.
      if (got == 0) errno = EIO;
      return std::nullopt;
    }
    read_at += got;
    // The buffer is taken apart into runs of kept bytes, which move up to
    // where the file is being written (never past where it is read).
    std::size_t run_begin = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      const char c = buffer[i];
      if (c == '"') quoted = !quoted;
      if (c != '\n' || quoted) continue;
      // Row `row` ends at i.
      if (!removing) ++kept;
      if (removing) run_begin = i + 1;
      ++row;
      const bool next_removed = is_removed(row);
      // Kept rows are written only where a removed row follows, so neighbouring kept rows go out
      // in one write.
      if (!removing && next_removed) {
        if (!WriteAt(descriptor, buffer.data() + run_begin, i + 1 - run_begin, write_at)) return std::nullopt;
        write_at += static_cast<std::int64_t>(i + 1 - run_begin);
        run_begin = i + 1;
      }
      removing = next_removed;
    }
    // The rest of the buffer may end in the middle of a row. Its kept part is written now, and
    // `removing` carries over so the next buffer treats the remainder alike.
    if (!removing && run_begin < static_cast<std::size_t>(got)) {
      const std::size_t size = static_cast<std::size_t>(got) - run_begin;
      if (!WriteAt(descriptor, buffer.data() + run_begin, size, write_at)) return std::nullopt;
      write_at += static_cast<std::int64_t>(size);
    }
  }
  // Also drops whatever lies past `end`, such as a partly written row, even when no range was
  // removed.
  if (::ftruncate(descriptor, write_at) != 0) return std::nullopt;
  return kept;
}

// Adds an entry only when the group changes: rows of groups 0, 0, 1 give first rows 0 and 2. A
// negative group is not recorded.
void NoteGroupOfNextRow(OutputDataSet& data_set, std::int64_t group) {
  if (group < 0) return;
  if (!data_set.group_rows.empty() && data_set.group_rows.back().group == group) return;
  data_set.group_rows.push_back(GroupFirstRow{group, data_set.rows_written});
}

std::optional<std::vector<std::int64_t>> KeepWholeGroups(OutputDataSet& data_set) {
  if (data_set.held_rows == nullptr || data_set.state != OutputDataSet::State::Writing) return std::nullopt;
  // The rows still held go to the file (after a failed write, none does).
  static_cast<void>(data_set.held_rows->Finish());
  // Read after Finish, which may still have added rows to the file.
  const std::int64_t on_file = data_set.held_rows->RowsOnFile();
  const std::unordered_set<std::int64_t> lost(data_set.groups_with_lost_rows.begin(),
                                              data_set.groups_with_lost_rows.end());
  std::vector<RowRange> removed;
  std::vector<std::int64_t> cut;
  const std::vector<GroupFirstRow>& groups = data_set.group_rows;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::int64_t begin = groups[i].first_row;
    const std::int64_t end = i + 1 < groups.size() ? groups[i + 1].first_row : data_set.rows_written;
    // Both tests count: a group can end within the rows on file and still be listed as having lost
    // some.
    const bool whole = end <= on_file && lost.count(groups[i].group) == 0;
    if (whole) continue;
    if (std::find(cut.begin(), cut.end(), groups[i].group) == cut.end()) cut.push_back(groups[i].group);
    // Only rows on file need removing. With 5 on file, 9 counted and groups starting at 0, 3 and
    // 7, the second gives [3, 5) and the third is cut with nothing to remove.
    if (begin < on_file && begin < end) removed.push_back(RowRange{begin, std::min(end, on_file)});
  }
  const bool parked = data_set.descriptor < 0;
  const int descriptor = parked ? ReopenParkedFile(data_set.temp_path, /*read_too=*/true)
                                : data_set.descriptor;
  if (descriptor < 0) return std::nullopt;
  const std::optional<std::int64_t> kept = RemoveRows(descriptor, data_set.held_rows->FirstOffset(),
                                                      data_set.held_rows->BytesOnFile(), removed);
  // Closed before the result is tested, so a failed removal leaves no descriptor open; one the
  // data set already held stays open.
  if (parked) ::close(descriptor);
  if (!kept) return std::nullopt;
  // The rows are in the file: nothing more is written by the rows' writer.
  data_set.held_rows.reset();
  data_set.file_failed = false;
  data_set.rows_written = *kept;
  for (std::int64_t group : cut) {
    if (static_cast<std::size_t>(group) < data_set.groups_with_rows.size()) {
      data_set.groups_with_rows[static_cast<std::size_t>(group)] = false;
    }
  }
  // The groups were gathered in file order, but callers are promised increasing order.
  std::sort(cut.begin(), cut.end());
  return cut;
}

}  // namespace nuvhost
