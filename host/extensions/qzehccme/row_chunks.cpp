/*
 * Runs numbered tasks either in order on the caller's thread or on helper threads that live for a
 * single call. Caller and helpers draw task numbers from one shared counter until it passes the
 * last task. The helpers are joined before the call returns, so the locals they capture by
 * reference outlive them.
 */
#include "host/extensions/qzehccme/row_chunks.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nuvhost::qzehccme {

namespace {

void NameThread(const ThreadPlan& plan, std::size_t index) {
  if (index >= plan.names.size()) return;
  const char* name = plan.names[index];
  // The name is a fixed 8-byte field that need not end in a null, hence the explicit length.
  std::string text(name, 8);
  // The count of 2 puts the null byte in the search set as well as the blank. For a name of blanks
  // alone, npos + 1 wraps to 0 and the whole text is erased.
  text.erase(text.find_last_not_of(" \0", std::string::npos, 2) + 1);
  if (!text.empty()) pthread_setname_np(pthread_self(), text.c_str());
}

}  // namespace

void ForEachTask(std::int64_t task_count, std::int64_t values, const ThreadPlan& plan,
                 const std::function<void(std::int64_t task)>& work) {
  // No more threads than tasks: 8 allowed threads and 3 tasks give 3, that is the caller and 2
  // helpers.
  const std::int64_t threads = std::min<std::int64_t>(std::max(plan.threads, 1), task_count);
  if (threads <= 1 || values < kParallelThreshold) {
    for (std::int64_t task = 0; task < task_count; ++task) work(task);
    return;
  }
  // Tasks are taken in turn from a shared counter; which thread runs a task
  // does not matter, since every task writes its own slot.
  std::atomic<std::int64_t> next{0};
  auto run = [&]() {
    for (std::int64_t task = next.fetch_add(1); task < task_count; task = next.fetch_add(1)) work(task);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(threads - 1));
  for (std::int64_t i = 1; i < threads; ++i) {
    // The index is captured by value because the loop changes it while helpers start; slot 0 of
    // the names is left to the caller, which is not renamed.
    helpers.emplace_back([&, i] {
      NameThread(plan, static_cast<std::size_t>(i));
      run();
    });
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace nuvhost::qzehccme
