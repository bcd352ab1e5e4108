/*
 * Maps a regular file read-only and gives access to its bytes through the mapping or by copying
 * through the descriptor. Open sets the members step by step and the destructor undoes as much as
 * was reached, so a failed Open needs no cleanup of its own.
 */
#include "host/datasets/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace nuvhost {

namespace {

Outcome ReadFailure(const std::string& what, const std::filesystem::path& path) {
  return Outcome::Fail(ds_status::kFileReadFailed, what + " " + path.string() + ": " + std::strerror(errno));
}

std::size_t PageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  if (descriptor_ >= 0) ::close(descriptor_);
}

Outcome MappedFile::Open(const std::filesystem::path& path) {
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor_ < 0) return ReadFailure("cannot open", path);
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) return ReadFailure("cannot read", path);
  if (!S_ISREG(status.st_mode)) {
    return Outcome::Fail(ds_status::kFileReadFailed, "cannot read " + path.string() + ": not a regular file");
  }
  size_ = static_cast<std::size_t>(status.st_size);
  // mmap rejects a length of zero, so an empty file keeps a null data_ and still succeeds.
  if (size_ == 0) return Outcome::Ok();
  void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor_, 0);
  if (mapped == MAP_FAILED) {
    // text() pairs data_ with size_; a size left beside the null pointer would describe unreadable
    // bytes.
    size_ = 0;
    return ReadFailure("cannot read", path);
  }
  data_ = static_cast<const char*>(mapped);
  return Outcome::Ok();
}

bool MappedFile::CopyOut(std::string_view part, char* buffer) const {
  const auto begin = reinterpret_cast<std::uintptr_t>(data_);
  const auto first = reinterpret_cast<std::uintptr_t>(part.data());
  if (descriptor_ < 0 || first < begin || first + part.size() > begin + size_) return false;
  auto offset = static_cast<off_t>(first - begin);
  std::size_t done = 0;
  while (done < part.size()) {
    // pread takes its offset as an argument and leaves the descriptor's position alone, so threads
    // can copy at once. It may return fewer bytes than asked, hence the loop.
    const ssize_t read = ::pread(descriptor_, buffer + done, part.size() - done, offset);
    if (read < 0 && errno == EINTR) continue;
    // A file shortened since it was mapped, or an error: the mapping decides.
    if (read <= 0) return false;
    done += static_cast<std::size_t>(read);
    offset += read;
  }
  return true;
}

void MappedFile::ReleasePages(std::string_view part) {
  const std::size_t page = PageSize();
  const auto first = reinterpret_cast<std::uintptr_t>(part.data());
  // Rounds the start up and the end down, so pages shared with neighbouring text stay. With
  // 4096-byte pages, addresses 5000 to 15000 give 8192 to 12288, one page; 5000 to 6000 give an
  // end below the start, and nothing is released.
  const std::uintptr_t begin = (first + page - 1) / page * page;
  const std::uintptr_t end = (first + part.size()) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace nuvhost
