#pragma once
// The data-set reader's threads, kept for the life of the process once
// started: reading a large file takes two rounds of parallel work (the
// survey of line ends, then the parse), and writing an output data set one
// round per block of values. Starting a thread costs a clone, a stack and
// its page faults (several milliseconds for a round of seven on a loaded
// machine); the pool pays that once per thread, and every round after only
// wakes the threads it needs. A thread is started when a round first needs
// it, so that a run whose reads stay on one thread (small files, THREADS=0,
// CPUCOUNT=1) starts none.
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

  // The process's pool: at most one thread per usable core but the
  // caller's, each started by the first round that needs it.
  static WorkerThreads& Instance();

  // Runs job(i) for every i below `parts`, part 0 on the calling thread and
  // the others on the pool's threads, and returns when all have ended. When
  // the pool is running another caller's round (the output writer's thread
  // and the main thread may both have work), or has fewer threads than
  // `parts` - 1, nothing is run and the result is false: the caller starts
  // threads of its own. An exception of a part (std::bad_alloc when memory
  // runs out) is caught on the thread that ran it; once every part has
  // ended, the first one is thrown again on the calling thread.
  bool TryRun(std::size_t parts, JobRef job);

  // The threads the pool may start: one per usable core but the caller's
  // (fewer once the system has refused one).
  std::size_t size() const { return most_; }

  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

 private:
  explicit WorkerThreads(std::size_t most);
  ~WorkerThreads() = delete;  // kept until the process ends
  // Starts threads until `count` serve, or none more can be started; the
  // caller holds round_mutex_.
  void Grow(std::size_t count);
  // Thread `index` runs its part of every round after round `seen`.
  void Serve(std::size_t index, std::uint64_t seen);

  std::mutex round_mutex_;  // held by the caller whose round runs
  std::mutex mutex_;        // guards the round's fields below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t round_ = 0;
  std::size_t helpers_ = 0;  // pool threads taking part in this round
  std::size_t pending_ = 0;  // of those, the ones not done yet
  JobRef job_;
  std::exception_ptr failure_;  // the first exception of a helper's part
  std::size_t most_ = 0;        // the threads the pool may start
  std::size_t started_ = 0;     // the threads serving
};

// What the parallel jobs have cost in threads since the process started,
// for tests and benchmarks: the threads started (the pool's, and those a
// round starts for itself when the pool is busy) and the parts of rounds
// run on a thread other than the caller's. A round on one thread adds to
// neither.
struct JobThreadCounts {
  std::uint64_t threads_started = 0;
  std::uint64_t helper_parts = 0;
};
JobThreadCounts ReadJobThreadCounts();
void CountJobThreadStarted();
void CountHelperPart();

}  // namespace nuvhost
