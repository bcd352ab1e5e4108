#include "host/core/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// The mode asked of the system; the umask takes its bits off.
constexpr mode_t kOutputFileMode = 0666;
constexpr std::size_t kSuffixLength = 6;
constexpr int kCreateAttempts = 100;
constexpr std::string_view kSuffixCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The temporary files being written, for the signal handler. A handler may
// only read memory that needs no lock, so the list is a fixed array of
// slots, each with its state as an atomic: a slot is taken (Filling), its
// path copied, and only then marked Live. A file whose path does not fit,
// or that finds no free slot, is still written; a signal then leaves it
// for the next write of its name to remove.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
constexpr std::size_t kLiveSlots = 64;
struct LiveSlot {
  std::atomic<int> state{kFree};
  std::array<char, PATH_MAX> path{};
};
std::array<LiveSlot, kLiveSlots> g_live;

void Remember(const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() + 1 > PATH_MAX) return;
  for (LiveSlot& slot : g_live) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
    slot.state.store(kLive);
    return;
  }
}

extern "C" void RemoveLiveFilesAndEnd(int signal_number) {
  for (LiveSlot& slot : g_live) {
    if (slot.state.load() == kLive) ::unlink(slot.path.data());
  }
  // Ended by the same signal, so that the parent sees how the run ended.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

std::string Reason(int error_number) { return std::strerror(error_number); }

// The PID in a temporary file name of `target` (".NAME.PID.XXXXXX"), or 0
// when the name is not one.
pid_t OwnerOfTemporaryName(std::string_view name, std::string_view target_name) {
  if (name.size() < target_name.size() + 2 || name[0] != '.' ||
      name.substr(1, target_name.size()) != target_name || name[target_name.size() + 1] != '.') {
    return 0;
  }
  std::string_view rest = name.substr(target_name.size() + 2);
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != kSuffixLength) return 0;
  for (char ch : rest.substr(dot + 1)) {
    if (kSuffixCharacters.find(ch) == std::string_view::npos) return 0;
  }
  long long pid = 0;
  for (char ch : rest.substr(0, dot)) {
    if (ch < '0' || ch > '9') return 0;
    pid = pid * 10 + (ch - '0');
    if (pid > std::numeric_limits<pid_t>::max()) return 0;
  }
  return static_cast<pid_t>(pid);
}

bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

void RemoveStaleTemporaries(const fs::path& target) {
  const std::string target_name = target.filename().string();
  const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return;  // creating the new file reports what is wrong with the directory
  for (const fs::directory_entry& entry : entries) {
    const pid_t owner = OwnerOfTemporaryName(entry.path().filename().string(), target_name);
    if (owner <= 0 || owner == ::getpid() || !ProcessIsGone(owner)) continue;
    std::error_code ignored;
    fs::remove(entry.path(), ignored);
  }
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 engine{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  std::uniform_int_distribution<std::size_t> pick(0, kSuffixCharacters.size() - 1);
  std::string suffix(kSuffixLength, ' ');
  for (char& ch : suffix) ch = kSuffixCharacters[pick(engine)];
  return suffix;
}

}  // namespace

std::optional<TemporaryFile> CreateTemporaryFor(const fs::path& target, std::string* error) {
  RemoveStaleTemporaries(target);
  const fs::path directory = target.parent_path();
  const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fs::path path = directory / (stem + RandomSuffix());
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOutputFileMode);
    if (descriptor >= 0) {
      Remember(path);
      return TemporaryFile{descriptor, std::move(path)};
    }
    if (errno != EEXIST) {
      if (error != nullptr) {
        *error = "cannot create a file in " + (directory.empty() ? std::string(".") : directory.string()) +
                 ": " + Reason(errno);
      }
      return std::nullopt;
    }
  }
  if (error != nullptr) *error = "cannot find a free temporary name in " + directory.string();
  return std::nullopt;
}

void ForgetTemporaryFile(const fs::path& path) {
  for (LiveSlot& slot : g_live) {
    if (slot.state.load() == kLive && path.native() == slot.path.data()) {
      slot.state.store(kFree);
      return;
    }
  }
}

void DiscardTemporaryFile(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  ForgetTemporaryFile(path);
}

bool PutInPlace(const fs::path& temporary, const fs::path& target, std::string* error) {
  std::error_code renamed;
  fs::rename(temporary, target, renamed);
  if (renamed) {
    DiscardTemporaryFile(temporary);
    if (error != nullptr) *error = renamed.message();
    return false;
  }
  ForgetTemporaryFile(temporary);
  return true;
}

bool ReplaceFileWith(const fs::path& target, std::string_view text, std::string* error) {
  std::optional<TemporaryFile> file = CreateTemporaryFor(target, error);
  if (!file) return false;
  int failure = 0;
  while (!text.empty()) {
    const ssize_t written = ::write(file->descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(file->descriptor) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    DiscardTemporaryFile(file->path);
    if (error != nullptr) *error = Reason(failure);
    return false;
  }
  return PutInPlace(file->path, target, error);
}

void RemoveTemporaryFilesOnSignal() {
  struct sigaction action {};
  action.sa_handler = &RemoveLiveFilesAndEnd;
  ::sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT}) {
    // A signal the parent chose to ignore (nohup, a shell's background job)
    // stays ignored.
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace nuvhost
