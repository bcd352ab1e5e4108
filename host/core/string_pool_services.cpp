// The string pool in which the module keeps saved message texts (table 190)
// and the text scanner that splits catalogue texts and titles (280/7).
#include <cstring>
#include <memory>
#include <vector>

#include "host/core/kernel_support_services.h"

namespace nuvhost {

namespace {

// Texts are carved from chunks; a chunk is never moved, so every text stays
// where it was until the pool is reset or destroyed.
class StringPool {
 public:
  explicit StringPool(std::int64_t chunk_size) : chunk_size_(chunk_size > 0 ? chunk_size : kDefaultChunk) {}

  char* Allocate(std::int64_t length) {
    if (length < 0 || length > kLargestText) return nullptr;
    const std::int64_t size = length > 0 ? length : 1;
    if (chunks_.empty() || used_ + size > capacity_) {
      capacity_ = size > chunk_size_ ? size : chunk_size_;
      chunks_.push_back(std::make_unique<char[]>(static_cast<std::size_t>(capacity_)));
      used_ = 0;
    }
    char* text = chunks_.back().get() + used_;
    used_ += size;
    std::memset(text, 0, static_cast<std::size_t>(size));
    return text;
  }
  void Reset() {
    chunks_.clear();
    used_ = 0;
    capacity_ = 0;
  }

 private:
  static constexpr std::int64_t kDefaultChunk = 4096;
  static constexpr std::int64_t kLargestText = std::int64_t{1} << 30;
  std::int64_t chunk_size_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::int64_t used_ = 0;
  std::int64_t capacity_ = 0;
};

void* PoolCreate(void*, std::int64_t size) { return new StringPool(size); }
char* PoolAlloc(void* pool, std::int64_t length) {
  return pool == nullptr ? nullptr : static_cast<StringPool*>(pool)->Allocate(length);
}
int PoolReset(void* pool, int, int) {
  if (pool == nullptr) return 1;
  static_cast<StringPool*>(pool)->Reset();
  return 0;
}
int PoolDestroy(void* pool) {
  delete static_cast<StringPool*>(pool);
  return 0;
}

// One substring per call. *state is the offset of the next substring (0 at the
// start) and becomes -1 after the last one. With '/' as separator a leading
// and a trailing '/' enclose the list ("/A/B/" holds A and B). Returns 0
// with the substring, 1 when there is none left.
[[nodiscard]] int ScanText(std::uint32_t flags, const char* text, int length, int /*maximum*/, int* state,
                           const char** start, int* substring_length, void* /*area*/) {
  if (state == nullptr || *state < 0 || text == nullptr) {
    if (state != nullptr) *state = -1;
    return 1;
  }
  if (length < 0) length = static_cast<int>(std::strlen(text));
  const bool slashes = (flags & kScanSlashSeparated) != 0;
  const char separator = slashes ? '/' : '\n';
  const int begin = slashes && length > 0 && text[0] == '/' ? 1 : 0;
  const int end = slashes && length > begin && text[length - 1] == '/' ? length - 1 : length;
  if (*state == 0 && begin >= end) {
    *state = -1;
    return 1;
  }
  const int pos = *state == 0 ? begin : *state;
  int stop = pos;
  while (stop < end && text[stop] != separator) ++stop;
  if (start != nullptr) *start = text + pos;
  if (substring_length != nullptr) *substring_length = stop - pos;
  *state = stop < end ? stop + 1 : -1;
  return 0;
}

}  // namespace

void InstallStringPoolServices(ServiceRegistry& registry) {
  registry.Install<nuv::svc::StringPoolCreate>(&PoolCreate);
  registry.Install<nuv::svc::StringPoolAlloc>(&PoolAlloc);
  registry.Install<nuv::svc::StringPoolReset>(&PoolReset);
  registry.Install<nuv::svc::StringPoolDestroy>(&PoolDestroy);
  registry.Install<nuv::svc::ScanText>(&ScanText);
}

}  // namespace nuvhost
