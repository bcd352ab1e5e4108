#include "host/core/live_temporaries.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/core/run_lock.h"

namespace nuvhost {

namespace fs = std::filesystem;

namespace {

// The temporary files being written, for the signal handler. A handler may
// only read memory that needs no lock, so the list is a chain of nodes that
// are never freed: a node is pushed on the chain's head with a
// compare-and-swap, and its state is an atomic. A node is taken (Filling),
// its path copied, and only then marked Live; a node whose file is renamed
// or removed is Free again and taken by a later file whose path is of the
// same size class. The chain is as long as the most files of each size
// class ever written at once.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct LiveNode {
  std::atomic<int> state{kFree};
  LiveNode* next = nullptr;  // set before the node is published
  std::unique_ptr<char[]> path;
};
std::atomic<LiveNode*> g_live_head{nullptr};

// A node's path buffer is the power of two that holds the path, at least
// this many bytes: a step may hold 10,000 files listed to its end, so a
// buffer is sized to its path, while a freed node still serves the later
// paths of its class (the names in one folder are mostly of one class).
constexpr std::size_t kSmallestPathBytes = 64;
constexpr int kSmallestClassShift = std::countr_zero(kSmallestPathBytes);

std::size_t PathBytes(std::size_t path_length) {
  return std::bit_ceil(std::max(kSmallestPathBytes, path_length + 1));
}
std::size_t SizeClass(std::size_t path_bytes) {
  return static_cast<std::size_t>(std::countr_zero(path_bytes) - kSmallestClassShift);
}

// The writers' own index of the chain, which the handler never reads: the
// live nodes by path (the key is the node's own copy of it, which stays put
// while the node is live) and the free ones by size class, so that listing
// or forgetting a file costs the same with 10,000 files written at once as
// with one.
struct ChainIndex {
  std::mutex mutex;
  std::unordered_map<std::string_view, LiveNode*> live;
  std::vector<std::vector<LiveNode*>> free_by_class;
};

ChainIndex& Index() {
  static ChainIndex* const index = new ChainIndex();  // kept to the end, for any thread
  return *index;
}

// A free node of that size class, or a new one pushed on the chain. Either
// way the node is Filling: the handler does not read its path yet.
LiveNode* TakeNode(ChainIndex& index, std::size_t path_bytes) {
  std::vector<LiveNode*>& free = index.free_by_class[SizeClass(path_bytes)];
  if (!free.empty()) {
    LiveNode* node = free.back();
    free.pop_back();
    node->state.store(kFilling);
    return node;
  }
  auto made = std::make_unique<LiveNode>();
  made->path = std::make_unique_for_overwrite<char[]>(path_bytes);  // filled before it is Live
  made->state.store(kFilling);
  LiveNode* node = made.release();
  node->next = g_live_head.load();
  while (!g_live_head.compare_exchange_weak(node->next, node)) {
  }
  return node;
}

}  // namespace

void RememberLiveTemporary(const fs::path& path) {
  const std::string& text = path.native();
  const std::size_t path_bytes = PathBytes(text.size());
  ChainIndex& index = Index();
  std::lock_guard lock(index.mutex);
  if (index.live.contains(text)) return;  // listed already
  // Room in the index first: a failure leaves the chain as it was.
  if (index.free_by_class.size() <= SizeClass(path_bytes)) {
    index.free_by_class.resize(SizeClass(path_bytes) + 1);
  }
  std::vector<LiveNode*>& free = index.free_by_class[SizeClass(path_bytes)];
  free.reserve(free.size() + 1);
  LiveNode* node = TakeNode(index, path_bytes);
  std::memcpy(node->path.get(), text.c_str(), text.size() + 1);
  try {
    index.live.emplace(std::string_view(node->path.get(), text.size()), node);
  } catch (...) {
    node->state.store(kFree);
    free.push_back(node);  // the room was reserved above
    throw;
  }
  node->state.store(kLive);
}

namespace {

// The log line of a run stopped by a signal: a constant text, as a handler
// may not format.
std::string_view StopMessage(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "ERROR: The run was stopped by SIGTERM; the files it was writing were removed.\n";
    case SIGINT:
      return "ERROR: The run was stopped by SIGINT; the files it was writing were removed.\n";
    case SIGHUP:
      return "ERROR: The run was stopped by SIGHUP (its terminal closed); the files it was writing were "
             "removed.\n";
    case SIGPIPE:
      return "ERROR: The run was stopped by SIGPIPE (the reader of its output went away); the files it was "
             "writing were removed.\n";
    case SIGALRM:
      return "ERROR: The run was stopped by SIGALRM; the files it was writing were removed.\n";
    case SIGUSR1:
      return "ERROR: The run was stopped by SIGUSR1; the files it was writing were removed.\n";
    case SIGUSR2:
      return "ERROR: The run was stopped by SIGUSR2; the files it was writing were removed.\n";
    case SIGXFSZ:
      return "ERROR: The run was stopped by SIGXFSZ: a file grew beyond the size limit (ulimit -f); the "
             "files it was writing were removed.\n";
    default:
      return "ERROR: The run was stopped by a signal; the files it was writing were removed.\n";
  }
}

// The signals that end a run, each of which the handler catches to remove
// the temporary files first.
constexpr std::array<int, 8> kEndingSignals = {SIGTERM, SIGINT,  SIGHUP,  SIGPIPE,
                                               SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ};

extern "C" void RemoveLiveFilesAndEnd(int signal_number) {
  for (LiveNode* node = g_live_head.load(); node != nullptr; node = node->next) {
    if (node->state.load() == kLive) ::unlink(node->path.get());
  }
  // The run locks after the files they kept from other runs' sweeps.
  ReleaseRunLocksOnSignal();
  // Where the log itself is the closed pipe, the line is lost; SIGPIPE is
  // blocked while the handler runs, so the write fails quietly.
  const std::string_view message = StopMessage(signal_number);
  if (::write(STDERR_FILENO, message.data(), message.size()) < 0) errno = 0;
  // Ended by the same signal, so that the parent sees how the run ended.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void ForgetLiveTemporary(const fs::path& path) {
  ChainIndex& index = Index();
  std::lock_guard lock(index.mutex);
  const auto found = index.live.find(path.native());
  if (found == index.live.end()) return;
  LiveNode* node = found->second;
  const std::size_t size_class = SizeClass(PathBytes(found->first.size()));
  index.live.erase(found);
  node->state.store(kFree);
  // A free node that cannot be listed for reuse stays in the chain unused
  // (its class's list was made when the node was).
  try {
    index.free_by_class[size_class].push_back(node);
  } catch (const std::bad_alloc&) {
  }
}

void RemoveTemporaryFilesOnSignal() {
  struct sigaction action {};
  action.sa_handler = &RemoveLiveFilesAndEnd;
  ::sigemptyset(&action.sa_mask);
  // Whatever the handler was interrupted in (a write of its own), it is not
  // entered again for a second signal.
  for (int signal_number : kEndingSignals) ::sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kEndingSignals) {
    // A signal the parent chose to ignore (nohup, a shell's background job)
    // stays ignored.
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace nuvhost
