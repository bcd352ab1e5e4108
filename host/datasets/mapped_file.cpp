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

// Closes a descriptor when it goes out of scope: the mapping does not need
// it once made.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::size_t PageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

Outcome MappedFile::Open(const std::filesystem::path& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return ReadFailure("cannot open", path);
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return ReadFailure("cannot read", path);
  if (!S_ISREG(status.st_mode)) {
    return Outcome::Fail(ds_status::kFileReadFailed, "cannot read " + path.string() + ": not a regular file");
  }
  size_ = static_cast<std::size_t>(status.st_size);
  if (size_ == 0) return Outcome::Ok();
  void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (mapped == MAP_FAILED) {
    size_ = 0;
    return ReadFailure("cannot read", path);
  }
  data_ = static_cast<const char*>(mapped);
  return Outcome::Ok();
}

void MappedFile::ReleasePages(std::string_view part) {
  const std::size_t page = PageSize();
  const auto first = reinterpret_cast<std::uintptr_t>(part.data());
  const std::uintptr_t begin = (first + page - 1) / page * page;
  const std::uintptr_t end = (first + part.size()) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace nuvhost
