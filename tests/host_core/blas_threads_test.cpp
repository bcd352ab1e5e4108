// The host's choice of one BLAS thread: the library loaded before main is
// told through its own routine, and a count the user set is left alone.
#include "host/core/blas_threads.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Restores OPENBLAS_NUM_THREADS and the library's thread count.
class BlasThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("OPENBLAS_NUM_THREADS")) saved_ = value;
    get_ = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    set_ = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (get_ != nullptr) threads_before_ = get_();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("OPENBLAS_NUM_THREADS", saved_->c_str(), 1);
    } else {
      ::unsetenv("OPENBLAS_NUM_THREADS");
    }
    if (set_ != nullptr) set_(threads_before_);
  }

  std::optional<std::string> saved_;
  int (*get_)() = nullptr;
  void (*set_)(int) = nullptr;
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
