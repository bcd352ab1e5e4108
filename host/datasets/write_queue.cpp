#include "host/datasets/write_queue.h"

#include <atomic>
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
    // Counted before `done` is read: a write that makes it true after this
    // reads the count and wakes this caller (both in sequential order).
    done_waiters_.fetch_add(1);
    if (!done() && !waiting_.empty()) {
      woken_ = true;
      ready_.notify_one();
    }
    done_.wait(lock, done);
    done_waiters_.fetch_sub(1);
  }

 private:
  [[noreturn]] void Serve() {
    std::deque<std::function<void()>> taken;
    for (;;) {
      {
        // All the writes waiting at once: the queue's lock is taken once a
        // batch, not once a write, so that the step's thread seldom finds it
        // held.
        std::unique_lock lock(mutex_);
        ready_.wait(lock,
                    [this] { return waiting_.size() >= kWritesPerWake || (woken_ && !waiting_.empty()); });
        taken.swap(waiting_);
        woken_ = false;
      }
      room_.notify_all();
      for (std::function<void()>& write : taken) {
        write();  // reports its own outcome; it throws nothing
        if (done_waiters_.load() > 0) {
          std::lock_guard lock(mutex_);
          done_.notify_all();
        }
      }
      taken.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::condition_variable done_;  // a write is done
  std::atomic<int> done_waiters_{0};
  std::deque<std::function<void()>> waiting_;
  bool woken_ = false;  // a caller waits: the writes waiting go now, however few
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
