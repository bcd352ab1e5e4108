#pragma once
// Splitting the n-by-k products over worker threads without changing the
// result. The rows are cut into chunks of a fixed size that does not depend
// on the thread count; each chunk's partial sums are formed on some thread
// into that chunk's own slot, and the caller adds the slots in chunk order.
// The floating-point additions therefore happen in the same order whatever
// the number of threads, and the result is bit for bit that of one thread.
#include <cstdint>
#include <functional>
#include <span>

namespace nuvhost::qzehccme {

inline constexpr std::int64_t kChunkRows = 32768;
// Below this many row values (rows x columns) one thread does the work.
inline constexpr std::int64_t kParallelThreshold = 1 << 18;

struct ThreadPlan {
  int threads = 1;                 // workers the request allows
  std::span<const char[8]> names;  // one 8-character name per thread, or empty
};

// The plan of tasks that read streamed score rows: those are read front to
// back by one thread, so the chunks run in order on the caller's thread
// (the same per-chunk sums, added in the same order: the same bits).
inline ThreadPlan ReadingPlan(const ThreadPlan& plan, bool streamed) {
  if (!streamed) return plan;
  ThreadPlan one = plan;
  one.threads = 1;
  return one;
}

inline std::int64_t ChunkCount(std::int64_t rows) { return (rows + kChunkRows - 1) / kChunkRows; }

// Calls work(task) for task = 0 .. task_count - 1, on up to plan.threads
// threads (the caller's among them) when `values` (the row values the tasks
// touch together) is large, else on the caller's thread. Each task must
// write only its own output.
void ForEachTask(std::int64_t task_count, std::int64_t values, const ThreadPlan& plan,
                 const std::function<void(std::int64_t task)>& work);

}  // namespace nuvhost::qzehccme
