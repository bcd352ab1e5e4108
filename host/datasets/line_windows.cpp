#include "host/datasets/line_windows.h"

#include <algorithm>
#include <cstring>

#include "host/datasets/mapped_file.h"

namespace nuvhost {

namespace {
// The buffer of a window's lines: small enough to stay in the core's cache
// while its lines are parsed; it grows only for a line longer than itself.
constexpr std::size_t kWindowBytes = std::size_t{64} << 10;
// How much text the search for a line end reads at a time: lines are short.
constexpr std::size_t kLookBytes = std::size_t{4} << 10;
}  // namespace

std::string_view LineWindows::Next() {
  // The partial line after the last window moves to the buffer's front.
  if (handed_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + handed_, held_ - handed_);
    start_ += handed_;
    held_ -= handed_;
    handed_ = 0;
  }
  if (start_ == text_.size()) return {};
  if (file_ == nullptr) return MappedRest();
  if (buffer_.empty()) buffer_.resize(std::min(kWindowBytes, text_.size() - start_));
  while (true) {
    if (!Fill()) return MappedRest();
    if (start_ + held_ == text_.size()) return HandOut(held_);
    const std::size_t last_end = std::string_view(buffer_.data(), held_).rfind('\n');
    if (last_end != std::string_view::npos) return HandOut(last_end + 1);
    buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
  }
}

bool LineWindows::Fill() {
  const std::size_t bytes = std::min(buffer_.size() - held_, text_.size() - start_ - held_);
  if (!file_->CopyOut(text_.substr(start_ + held_, bytes), buffer_.data() + held_)) return false;
  held_ += bytes;
  return true;
}

std::string_view LineWindows::HandOut(std::size_t bytes) {
  handed_ = bytes;
  return {buffer_.data(), bytes};
}

std::string_view LineWindows::MappedRest() {
  mapped_ = true;
  file_ = nullptr;
  held_ = 0;
  const std::string_view rest = text_.substr(start_);
  start_ = text_.size();
  return rest;
}

std::size_t FindLineEnd(std::string_view text, std::size_t from, const MappedFile* file) {
  char buffer[kLookBytes];
  for (std::size_t at = from; file != nullptr && at < text.size(); at += kLookBytes) {
    const std::string_view part = text.substr(at, kLookBytes);
    if (!file->CopyOut(part, buffer)) return text.find('\n', at);
    const void* found = std::memchr(buffer, '\n', part.size());
    if (found != nullptr) return at + static_cast<std::size_t>(static_cast<const char*>(found) - buffer);
  }
  return file != nullptr ? std::string_view::npos : text.find('\n', from);
}

}  // namespace nuvhost
