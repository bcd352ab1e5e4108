#include "host/datasets/write_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace nuvhost {

namespace {

// The writes that may wait at once (each holds one data set's rows), and
// the count at which the thread is woken: waking it costs about as much as
// a small write, so it takes several at a time (or one that a caller waits
// for, WaitForWriteQueue).
constexpr std::size_t kWaitingWritesBound = 64;
constexpr std::size_t kWritesPerWake = 16;

class WriteQueue {
 public:
  bool Hand(std::function<void()> write) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      if (start_failed_) return false;
      try {
        // Runs to the process's end, waiting for writes: detached, as no
        // one joins it.
        std::thread(&WriteQueue::Serve, this).detach();
        started_ = true;
      } catch (const std::system_error&) {
        start_failed_ = true;
        return false;
      }
    }
    room_.wait(lock, [this] { return waiting_.size() < kWaitingWritesBound; });
    try {
      waiting_.push_back(std::move(write));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (waiting_.size() >= kWritesPerWake) ready_.notify_one();
    return true;
  }

  void WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    if (done()) return;
    if (!waiting_.empty()) {
      woken_ = true;
      ready_.notify_one();
    }
    ++done_waiters_;
    done_.wait(lock, done);
    --done_waiters_;
  }

 private:
  [[noreturn]] void Serve() {
    for (;;) {
      std::function<void()> write;
      {
        std::unique_lock lock(mutex_);
        // Once woken, the thread writes until nothing waits.
        ready_.wait(lock,
                    [this] { return waiting_.size() >= kWritesPerWake || (woken_ && !waiting_.empty()); });
        woken_ = true;
        write = std::move(waiting_.front());
        waiting_.pop_front();
        if (waiting_.empty()) woken_ = false;
      }
      room_.notify_one();
      write();  // reports its own outcome; it throws nothing
      std::lock_guard lock(mutex_);
      if (done_waiters_ > 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::condition_variable done_;  // a write is done
  int done_waiters_ = 0;
  std::deque<std::function<void()>> waiting_;
  bool woken_ = false;  // writing until nothing waits
  bool started_ = false;
  bool start_failed_ = false;
};

}  // namespace

namespace {

WriteQueue& Queue() {
  static WriteQueue* const queue = new WriteQueue();  // kept to the end, for its thread
  return *queue;
}

}  // namespace

bool HandToWriteQueue(std::function<void()> write) { return Queue().Hand(std::move(write)); }

void WaitForWriteQueue(const std::function<bool()>& done) { Queue().WaitUntil(done); }

}  // namespace nuvhost
