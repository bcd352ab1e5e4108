#pragma once
// A data-set file mapped read-only into memory, so that its text is parsed
// where the kernel keeps it: no copy into a buffer of the file's size. Pages
// of the mapping that have been parsed can be handed back (ReleasePages):
// they leave the process's resident memory and come back from the file if
// they are read again, so a large file costs little more memory than the
// values read from it. The descriptor stays open with the mapping, so that
// the threaded reading of a numeric file (the survey of line ends, then the
// parse) can copy the text through small buffers (CopyOut) instead of
// faulting in the mapping's pages.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "host/datasets/outcome.h"

namespace nuvhost {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole file; an empty file gives an empty text.
  Outcome Open(const std::filesystem::path& path);
  std::string_view text() const { return {data_, size_}; }

  // Hands back the whole pages that lie inside `part` (a view into text()).
  // Harmless for text that is read again later: it is read from the file.
  static void ReleasePages(std::string_view part);

  // Copies `part` (a view into text()) into `buffer` (part.size() bytes)
  // from the file, without touching the mapping's pages. False when the
  // file cannot be read so (the caller then reads the mapping).
  bool CopyOut(std::string_view part, char* buffer) const;

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int descriptor_ = -1;
};

}  // namespace nuvhost
