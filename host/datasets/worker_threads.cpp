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
}  // namespace

WorkerThreads& WorkerThreads::Instance() {
  // Never destroyed: its threads wait for work until the process ends, so
  // no static destructor runs while one of them might still be used.
  static WorkerThreads* const pool = new WorkerThreads(UsableCores() - 1);
  return *pool;
}

void WorkerThreads::StartEarly() {
  try {
    std::thread([] { Instance(); }).detach();
  } catch (const std::system_error&) {
    // The first round starts the pool instead.
  }
}

WorkerThreads::WorkerThreads(std::size_t count) {
  ::pthread_atfork(nullptr, nullptr, &MarkPoolInForkedChild);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this, i] { Serve(i); });
    } catch (const std::system_error&) {
      break;  // fewer threads: rounds that need more start their own
    }
  }
  for (std::thread& thread : threads_) thread.detach();
}

void WorkerThreads::Serve(std::size_t index) {
  std::uint64_t seen = 0;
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
    lock.lock();
    if (failure && !failure_) failure_ = std::move(failure);
    if (--pending_ == 0) done_.notify_one();
  }
}

bool WorkerThreads::TryRun(std::size_t parts, JobRef job) {
  if (parts == 0) return true;
  const std::size_t helpers = parts - 1;
  if (helpers > threads_.size() || pool_in_forked_child.load()) return false;
  std::unique_lock round(round_mutex_, std::try_to_lock);
  if (!round.owns_lock()) return false;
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
