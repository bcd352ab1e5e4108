// The host's choice of one BLAS thread: the library loaded before main is
// told through its own routine and its pool's threads are ended, and a
// count the user set is left alone.
#include "host/core/blas_threads.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Restores OPENBLAS_NUM_THREADS and the library's thread count.
class BlasThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("OPENBLAS_NUM_THREADS")) saved_ = value;
    get_ = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    set_ = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    end_threads_ = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
    if (get_ != nullptr) threads_before_ = get_();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("OPENBLAS_NUM_THREADS", saved_->c_str(), 1);
    } else {
      ::unsetenv("OPENBLAS_NUM_THREADS");
    }
    if (set_ != nullptr) set_(threads_before_);
    // A pool a case started is ended when the library had one thread, so
    // that the later tests (the death tests fork) run without its threads.
    if (threads_before_ == 1 && end_threads_ != nullptr) end_threads_();
  }

  std::optional<std::string> saved_;
  int (*get_)() = nullptr;
  void (*set_)(int) = nullptr;
  int (*end_threads_)() = nullptr;
  int threads_before_ = 1;
};

TEST_F(BlasThreadsTest, OneThreadWhenTheUserChoseNone) {
  if (get_ == nullptr || set_ == nullptr) GTEST_SKIP() << "the BLAS library is not OpenBLAS";
  ::unsetenv("OPENBLAS_NUM_THREADS");
  set_(2);  // as if the library had started with more threads
  ASSERT_EQ(get_(), 2);
  EXPECT_TRUE(nuvhost::UseOneBlasThreadUnlessChosen());
  EXPECT_EQ(get_(), 1);
  ASSERT_NE(std::getenv("OPENBLAS_NUM_THREADS"), nullptr);
  EXPECT_STREQ(std::getenv("OPENBLAS_NUM_THREADS"), "1");
}

// The threads of this process by number (one directory per thread in
// /proc/self/task).
std::set<std::string> ProcessThreads() {
  std::set<std::string> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    threads.insert(task.path().filename().string());
  return threads;
}

std::set<std::string> Without(const std::set<std::string>& threads, const std::set<std::string>& these) {
  std::set<std::string> rest;
  std::set_difference(threads.begin(), threads.end(), these.begin(), these.end(),
                      std::inserter(rest, rest.end()));
  return rest;
}

std::set<std::string> Among(const std::set<std::string>& threads, const std::set<std::string>& these) {
  std::set<std::string> common;
  std::set_intersection(threads.begin(), threads.end(), these.begin(), these.end(),
                        std::inserter(common, common.end()));
  return common;
}

// Whether none of `threads` is left in the process by the deadline. A thread
// that has been joined is still listed in /proc/self/task until the kernel
// has finished ending it, which under load takes a while after the join
// returns: the wait is for that, and the deadline only keeps a thread that
// never ends from hanging the test.
bool ThreadsEnd(const std::set<std::string>& threads) {
  constexpr auto kDeadline = std::chrono::seconds(30);
  constexpr auto kPoll = std::chrono::milliseconds(1);
  const auto give_up = std::chrono::steady_clock::now() + kDeadline;
  while (!Among(ProcessThreads(), threads).empty()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

TEST_F(BlasThreadsTest, ThePoolsThreadsAreEndedAndTheLibraryStillComputes) {
  using Dot = double (*)(int, const double*, int, const double*, int);
  const auto dot = reinterpret_cast<Dot>(::dlsym(RTLD_DEFAULT, "cblas_ddot"));
  if (get_ == nullptr || set_ == nullptr || dot == nullptr || end_threads_ == nullptr) {
    GTEST_SKIP() << "the BLAS library is not OpenBLAS";
  }
  // A known start: no pool, then a pool started by a call split over three
  // threads, as the library starts one when it is loaded on a machine of
  // several cores. The pool's threads are those the call added; threads of
  // an earlier test still ending are not counted.
  end_threads_();
  const std::set<std::string> without_pool = ProcessThreads();
  ::unsetenv("OPENBLAS_NUM_THREADS");
  set_(3);
  const std::vector<double> ones(1 << 20, 1.0);
  ASSERT_EQ(dot(static_cast<int>(ones.size()), ones.data(), 1, ones.data(), 1),
            static_cast<double>(ones.size()));
  const std::set<std::string> pool = Without(ProcessThreads(), without_pool);
  ASSERT_FALSE(pool.empty()) << "the split call started no pool";
  EXPECT_TRUE(nuvhost::UseOneBlasThreadUnlessChosen());
  EXPECT_TRUE(ThreadsEnd(pool)) << "the pool's threads did not end";
  EXPECT_TRUE(Without(ProcessThreads(), without_pool).empty()) << "a thread was started";
  EXPECT_EQ(get_(), 1);
  // 1*4 + 2*5 + 3*6 = 32, and the long product again, on the one thread: a
  // thread the library started for it would be listed as soon as it began.
  const double x[] = {1, 2, 3};
  const double y[] = {4, 5, 6};
  EXPECT_EQ(dot(3, x, 1, y, 1), 32.0);
  EXPECT_EQ(dot(static_cast<int>(ones.size()), ones.data(), 1, ones.data(), 1),
            static_cast<double>(ones.size()));
  EXPECT_TRUE(Without(ProcessThreads(), without_pool).empty()) << "the one-thread library started a pool";
}

TEST_F(BlasThreadsTest, TheUsersCountIsLeftAlone) {
  ::setenv("OPENBLAS_NUM_THREADS", "3", 1);
  if (set_ != nullptr) set_(2);
  EXPECT_FALSE(nuvhost::UseOneBlasThreadUnlessChosen());
  EXPECT_STREQ(std::getenv("OPENBLAS_NUM_THREADS"), "3");
  if (get_ != nullptr) {
    EXPECT_EQ(get_(), 2);
  }
}

}  // namespace
