#pragma once
// Runs a few long jobs of the data-set reader at once, one thread each.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace nuvhost {

// Runs job(i) for every i below count, on up to count threads (the calling
// thread takes the first). A thread that cannot be started leaves its job
// to the calling thread.
template <typename Job>
void RunEach(std::size_t count, const Job& job) {
  std::vector<std::thread> helpers;
  std::vector<std::size_t> left_over;
  helpers.reserve(count);
  for (std::size_t i = 1; i < count; ++i) {
    try {
      helpers.emplace_back([&job, i] { job(i); });
    } catch (const std::system_error&) {
      left_over.push_back(i);
    }
  }
  if (count > 0) job(0);
  for (std::size_t i : left_over) job(i);
  for (std::thread& helper : helpers) helper.join();
}

// The number of threads for `bytes` of work when each should have at least
// `min_bytes`; `threads` 0 means one per hardware thread.
inline std::size_t ThreadsFor(std::size_t bytes, std::size_t min_bytes, unsigned threads = 0) {
  std::size_t available = threads != 0 ? threads : std::thread::hardware_concurrency();
  if (available == 0) available = 1;
  const std::size_t by_size = min_bytes == 0 ? available : bytes / min_bytes;
  const std::size_t chosen = by_size < available ? by_size : available;
  return chosen == 0 ? 1 : chosen;
}

}  // namespace nuvhost
