#include "host/datasets/worker_threads.h"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

#include "host/datasets/parallel_jobs.h"

namespace nuvhost {

namespace {
// A child process made by fork has none of the pool's threads (and its
// locks may be held by threads it does not have): there every round runs
// on threads of its own.
std::atomic<bool> pool_in_forked_child{false};
void MarkPoolInForkedChild() { pool_in_forked_child.store(true); }

std::atomic<std::uint64_t> threads_started{0};
std::atomic<std::uint64_t> helper_parts{0};
}  // namespace

JobThreadCounts ReadJobThreadCounts() { return {threads_started.load(), helper_parts.load()}; }
void CountJobThreadStarted() { threads_started.fetch_add(1, std::memory_order_relaxed); }
void CountHelperPart() { helper_parts.fetch_add(1, std::memory_order_relaxed); }

WorkerThreads& WorkerThreads::Instance() {
  // Never destroyed: its threads wait for work until the process ends, so
  // no static destructor runs while one of them might still be used.
  static WorkerThreads* const pool = new WorkerThreads(UsableCores() - 1);
  return *pool;
}

WorkerThreads::WorkerThreads(std::size_t most) : most_(most) {
  ::pthread_atfork(nullptr, nullptr, &MarkPoolInForkedChild);
}

void WorkerThreads::Grow(std::size_t count) {
  std::uint64_t round = 0;
  {
    std::lock_guard lock(mutex_);
    round = round_;
  }
  while (started_ < count && started_ < most_) {
    try {
      // A thread started now takes part from the next round on, never in
      // one that was handed out before it.
      std::thread([this, index = started_, round] { Serve(index, round); }).detach();
    } catch (const std::system_error&) {
      most_ = started_;  // no more: rounds that need more start their own
      return;
    }
    ++started_;
    CountJobThreadStarted();
  }
}

void WorkerThreads::Serve(std::size_t index, std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this, seen] { return round_ != seen; });
    seen = round_;
    if (index >= helpers_) continue;
    const JobRef job = job_;
    lock.unlock();
    // An exception must not leave the thread (that would end the process):
    // it is handed to the caller of the round.
    std::exception_ptr failure;
    try {
      job(index + 1);
    } catch (...) {
      failure = std::current_exception();
    }
    CountHelperPart();
    lock.lock();
    if (failure && !failure_) failure_ = std::move(failure);
    if (--pending_ == 0) done_.notify_one();
  }
}

bool WorkerThreads::TryRun(std::size_t parts, JobRef job) {
  if (parts == 0) return true;
  const std::size_t helpers = parts - 1;
  if (pool_in_forked_child.load()) return false;
  std::unique_lock round(round_mutex_, std::try_to_lock);
  if (!round.owns_lock()) return false;
  Grow(helpers);
  if (helpers > started_) return false;
  if (helpers > 0) {
    std::lock_guard lock(mutex_);
    job_ = job;
    helpers_ = helpers;
    pending_ = helpers;
    failure_ = nullptr;
    ++round_;
  }
  wake_.notify_all();
  // The helpers use the caller's job: they end before this returns, even
  // when part 0 throws.
  // The failure of a helper's part, once every helper has ended.
  const auto WaitForHelpers = [this, helpers]() -> std::exception_ptr {
    if (helpers == 0) return nullptr;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    return std::exchange(failure_, nullptr);
  };
  try {
    job(0);
  } catch (...) {
    WaitForHelpers();
    throw;
  }
  if (std::exception_ptr failure = WaitForHelpers()) std::rethrow_exception(failure);
  return true;
}

}  // namespace nuvhost
