#pragma once
// The data-set reader's threads, started once and kept for the life of the
// process: reading a large file takes two rounds of parallel work (the
// survey of line ends, then the parse), and writing an output data set one
// round per block of values. Starting a thread costs a clone, a stack and
// its page faults (several milliseconds for a round of seven on a loaded
// machine); the pool pays that once, and every round after only wakes the
// threads it needs.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvhost {

class WorkerThreads {
 public:
  // A job of a round, called with the index of the part it runs.
  struct JobRef {
    void (*call)(const void* job, std::size_t part) = nullptr;
    const void* job = nullptr;
    void operator()(std::size_t part) const { call(job, part); }
  };
  // A reference to `job`, which must outlive the round.
  template <typename Job>
  static JobRef Ref(const Job& job) {
    return {[](const void* target, std::size_t part) { (*static_cast<const Job*>(target))(part); }, &job};
  }

  // The process's pool: one thread per usable core but the caller's,
  // started on first use.
  static WorkerThreads& Instance();
  // Starts the pool on a thread of its own and returns at once, so that the
  // threads are started while the caller loads the module and reads the
  // program, before the first data set is read.
  static void StartEarly();

  // Runs job(i) for every i below `parts`, part 0 on the calling thread and
  // the others on the pool's threads, and returns when all have ended. When
  // the pool is running another caller's round (the output writer's thread
  // and the main thread may both have work), or has fewer threads than
  // `parts` - 1, nothing is run and the result is false: the caller starts
  // threads of its own. An exception of a part (std::bad_alloc when memory
  // runs out) is caught on the thread that ran it; once every part has
  // ended, the first one is thrown again on the calling thread.
  bool TryRun(std::size_t parts, JobRef job);

  std::size_t size() const { return threads_.size(); }

  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

 private:
  explicit WorkerThreads(std::size_t count);
  ~WorkerThreads() = delete;  // kept until the process ends
  void Serve(std::size_t index);

  std::mutex round_mutex_;  // held by the caller whose round runs
  std::mutex mutex_;        // guards the round's fields below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t round_ = 0;
  std::size_t helpers_ = 0;  // pool threads taking part in this round
  std::size_t pending_ = 0;  // of those, the ones not done yet
  JobRef job_;
  std::exception_ptr failure_;  // the first exception of a helper's part
  std::vector<std::thread> threads_;
};

}  // namespace nuvhost
