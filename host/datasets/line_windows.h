#pragma once
// A stretch of a mapped data-set file read as runs of whole lines copied
// from the file through a buffer (MappedFile::CopyOut), instead of where it
// is mapped. On this kind of machine every page of the mapping that is
// touched costs a fault and a page-table write (a call to the hypervisor),
// and every hand-back of parsed pages a flush of the other cores' address
// caches, which interrupts each thread of the reader: the copy, from pages
// the kernel holds anyway, costs a fraction of that and leaves the file's
// pages out of the process's memory.
#include <cstddef>
#include <string_view>
#include <vector>

namespace nuvhost {

class MappedFile;

class LineWindows {
 public:
  // `text` is a view into file->text(); without a file (text in ordinary
  // memory) the one window is `text` itself.
  LineWindows(std::string_view text, const MappedFile* file) : text_(text), file_(file) {}

  // The next run of whole lines of the text, each with its line end (the
  // text's last line may lack one); empty once all of the text has been
  // handed out. Valid until the next call. When the file cannot be read so
  // (shortened since it was mapped, a read error), the rest of the text is
  // handed out as one window where it is mapped.
  std::string_view Next();

  // Whether the last window handed out lies in the mapping.
  bool mapped() const { return mapped_; }

 private:
  // Reads as much of the text as fits after what the buffer holds.
  bool Fill();
  std::string_view HandOut(std::size_t bytes);
  std::string_view MappedRest();

  std::string_view text_;
  const MappedFile* file_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;   // the place in text_ of the buffer's first byte
  std::size_t held_ = 0;    // the bytes of text_ the buffer holds from there
  std::size_t handed_ = 0;  // of those, the ones the last window handed out
  bool mapped_ = false;
};

// The place of the first line end at or after `from` in `text` (a view into
// file->text() when `file` is not null, then read from the file), or
// std::string_view::npos when there is none.
std::size_t FindLineEnd(std::string_view text, std::size_t from, const MappedFile* file);

}  // namespace nuvhost
