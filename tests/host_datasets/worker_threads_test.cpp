// The reader's pool of threads: every part of a round runs once and the
// round ends after all of them; a caller that finds the pool running
// another round (or asking more threads than it has) is told so and runs
// its parts on threads of its own, so that nested and concurrent rounds
// (the output writer's thread beside the main thread) still do all work.
#include "host/datasets/worker_threads.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/parallel_jobs.h"

namespace nuvhost {
namespace {

TEST(WorkerThreads, EveryPartOfEveryRoundRunsOnce) {
  WorkerThreads& pool = WorkerThreads::Instance();
  const std::size_t parts = pool.size() + 1;
  std::vector<std::atomic<int>> runs(parts);
  for (int round = 0; round < 500; ++round) {
    const auto job = [&runs](std::size_t part) { runs[part].fetch_add(1); };
    ASSERT_TRUE(pool.TryRun(parts, WorkerThreads::Ref(job)));
    // The round has ended when TryRun returns: every part is counted.
    for (std::size_t part = 0; part < parts; ++part)
      ASSERT_EQ(runs[part].load(), round + 1) << "part " << part;
  }
  EXPECT_FALSE(pool.TryRun(parts + 1, {}));
}

TEST(WorkerThreads, NestedAndConcurrentRoundsDoAllTheirWork) {
  if (WorkerThreads::Instance().size() < 2) GTEST_SKIP() << "one usable core: no pool threads";
  std::atomic<int> inner_parts{0};
  std::atomic<int> outer_parts{0};
  std::atomic<int> other_parts{0};
  std::atomic<bool> other_done{false};
  // While the outer round holds the pool, each of its parts starts a round
  // of its own (nested), and a second thread starts one too (concurrent).
  std::thread other;
  RunEach(2, [&](std::size_t part) {
    if (part == 0) {
      other = std::thread([&] {
        RunEach(3, [&](std::size_t) { other_parts.fetch_add(1); });
        other_done.store(true);
      });
      while (!other_done.load()) std::this_thread::yield();
    }
    RunEach(3, [&](std::size_t) { inner_parts.fetch_add(1); });
    outer_parts.fetch_add(1);
  });
  other.join();
  EXPECT_EQ(outer_parts.load(), 2);
  EXPECT_EQ(inner_parts.load(), 6);
  EXPECT_EQ(other_parts.load(), 3);
  // The pool is free again and takes the next round itself.
  const auto job = [](std::size_t) {};
  EXPECT_TRUE(WorkerThreads::Instance().TryRun(2, WorkerThreads::Ref(job)));
}

// Memory running out on a helper thread (a block of output lines formatted
// there) must not end the process: the exception is thrown on the calling
// thread once every part has ended, whether the parts ran on the pool or on
// threads started for the call (the pool busy with another round).
TEST(WorkerThreads, AHelpersExceptionIsThrownOnTheCaller) {
  WorkerThreads& pool = WorkerThreads::Instance();
  if (pool.size() < 1) GTEST_SKIP() << "one usable core: no pool threads";
  const std::size_t parts = pool.size() + 1;
  std::vector<std::atomic<int>> runs(parts);
  const auto job = [&runs, parts](std::size_t part) {
    runs[part].fetch_add(1);
    if (part == parts - 1) throw std::bad_alloc();
  };
  EXPECT_THROW(pool.TryRun(parts, WorkerThreads::Ref(job)), std::bad_alloc);
  for (std::size_t part = 0; part < parts; ++part) EXPECT_EQ(runs[part].load(), 1) << "part " << part;
  // The failure is not handed to the next round.
  const auto quiet = [](std::size_t) {};
  EXPECT_TRUE(pool.TryRun(parts, WorkerThreads::Ref(quiet)));
}

TEST(WorkerThreads, AHelpersExceptionOnAThreadOfItsOwnIsThrownOnTheCaller) {
  std::atomic<int> inner_runs{0};
  std::atomic<int> caught{0};
  // The outer round holds the pool: the inner rounds start threads of
  // their own.
  RunEach(2, [&](std::size_t) {
    try {
      RunEach(3, [&](std::size_t part) {
        inner_runs.fetch_add(1);
        if (part == 2) throw std::bad_alloc();
      });
    } catch (const std::bad_alloc&) {
      caught.fetch_add(1);
    }
  });
  EXPECT_EQ(inner_runs.load(), 6);
  EXPECT_EQ(caught.load(), 2);
}

// The pool starts a thread only when a round first needs it: a process
// whose rounds stay on one thread starts none, and a round of three parts
// starts two. Run in a process of its own (the death-test runner starts the
// test program again), where no earlier test has used the pool.
TEST(WorkerThreads, ThreadsStartWhenARoundNeedsThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (WorkerThreads::Instance().size() < 2) GTEST_SKIP() << "fewer than three usable cores";
  EXPECT_EXIT(
      {
        const auto job = [](std::size_t) {};
        const bool none_at_first = ReadJobThreadCounts().threads_started == 0;
        RunEach(1, job);
        const bool none_for_one = ReadJobThreadCounts().threads_started == 0;
        RunEach(3, job);
        const bool two_for_three = ReadJobThreadCounts().threads_started == 2;
        RunEach(3, job);
        const bool kept = ReadJobThreadCounts().threads_started == 2;
        std::exit(none_at_first && none_for_one && two_for_three && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A child made by fork has none of the pool's threads: its rounds run on
// threads of their own instead of waiting for threads that do not exist.
TEST(WorkerThreads, AForkedChildRunsItsRoundsOnItsOwnThreads) {
  WorkerThreads::Instance();  // the pool exists before the fork
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::alarm(20);  // a round waiting for the parent's threads would hang: end it
    std::atomic<int> parts{0};
    RunEach(4, [&parts](std::size_t) { parts.fetch_add(1); });
    ::_exit(parts.load() == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child's round did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace nuvhost
