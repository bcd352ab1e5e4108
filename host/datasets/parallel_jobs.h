#pragma once
// Runs the jobs of the data-set reader on a few threads at once.
#include <sched.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "host/datasets/worker_threads.h"

namespace nuvhost {

// Runs job(i) for every i below count, on up to count threads (the calling
// thread takes the first): on the reader's pool of threads (WorkerThreads)
// when it is free, else on threads started for the call. A thread that
// cannot be started leaves its job to the calling thread. An exception of a
// job (std::bad_alloc when memory runs out) is caught on the thread that ran
// it and, once every job has ended, the first is thrown on the calling
// thread: a helper's exception would otherwise end the process.
template <typename Job>
void RunEach(std::size_t count, const Job& job) {
  if (count <= 1) {
    if (count == 1) job(0);
    return;
  }
  if (WorkerThreads::Instance().TryRun(count, WorkerThreads::Ref(job))) return;
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto run_caught = [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  // A job whose thread cannot be started runs here, after job 0.
  std::vector<std::thread> helpers;
  std::size_t first_left_over = count;
  try {
    helpers.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) {
      first_left_over = i;
      helpers.emplace_back([&run_caught, i] {
        run_caught(i);
        CountHelperPart();
      });
      CountJobThreadStarted();
      first_left_over = count;
    }
  } catch (const std::exception&) {
    // std::system_error (no thread) or std::bad_alloc (no room for the list)
  }
  run_caught(0);
  for (std::size_t i = first_left_over; i < count; ++i) run_caught(i);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// Runs job(i) for every i below count on `threads` threads, each taking the
// next job not yet taken: a thread that is slowed (by other programs on the
// same cores) takes fewer jobs instead of holding up the others.
template <typename Job>
void RunShared(std::size_t count, std::size_t threads, const Job& job) {
  std::atomic<std::size_t> next{0};
  RunEach(threads < count ? threads : count, [&next, count, &job](std::size_t /*thread*/) {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      job(i);
    }
  });
}

// The cores this process may run on (what taskset or a container allows),
// at least 1.
inline std::size_t UsableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

// The number of threads for `bytes` of work when each should have at least
// `min_bytes`; `threads` 0 means one per usable core.
inline std::size_t ThreadsFor(std::size_t bytes, std::size_t min_bytes, unsigned threads = 0) {
  // Too little work for two threads: the cores need not be counted (a
  // system call, for each of a step's many small data sets).
  if (min_bytes != 0 && bytes / min_bytes <= 1) return 1;
  const std::size_t available = threads != 0 ? threads : UsableCores();
  const std::size_t by_size = min_bytes == 0 ? available : bytes / min_bytes;
  const std::size_t chosen = by_size < available ? by_size : available;
  return chosen == 0 ? 1 : chosen;
}

}  // namespace nuvhost
