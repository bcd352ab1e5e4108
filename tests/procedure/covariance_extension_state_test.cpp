// The step's hold on the covariance extension: every object is released
// exactly once, in order (per-thread objects, estimator, extension), on the
// normal end of the step, after a per-thread release that fails, and when
// the step ends by unwinding.
#include "procedure/run_state/covariance_extension_state.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

constexpr int kThreads = 3;

// Fake extension objects that record each release in one log; the first
// member of each is the record the module sees, so the release routine can
// recover the fake from it.
struct ReleaseLog {
  std::vector<std::string> entries;
  int failing_thread = -1;  // the per-thread object whose release answers 7
};
ReleaseLog* g_log = nullptr;

struct FakePerThread {
  CovarianceExtensionObject object{};
  int index = 0;
};
struct FakeEstimator {
  CovarianceEstimatorObject object{};
};
struct FakeExtension {
  nuv::ExtensionObject object{};
};

int ReleasePerThread(CovarianceExtensionObject* self) {
  const int index = reinterpret_cast<FakePerThread*>(self)->index;
  g_log->entries.push_back("thread " + std::to_string(index));
  return index == g_log->failing_thread ? 7 : 0;
}
int ReleaseEstimator(CovarianceEstimatorObject*) {
  g_log->entries.emplace_back("estimator");
  return 0;
}
int ReleaseExtension(nuv::ExtensionObject*) {
  g_log->entries.emplace_back("extension");
  return 0;
}

class CovarianceExtensionHold : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    for (int i = 0; i < kThreads; ++i) {
      threads[i].index = i;
      threads[i].object.release = &ReleasePerThread;
      table[i] = &threads[i].object;
    }
    estimator.object.release = &ReleaseEstimator;
    estimator.object.per_thread_objects = table.data();
    estimator.object.per_thread_count = kThreads;
    extension.object.release = &ReleaseExtension;
  }
  void TearDown() override { g_log = nullptr; }

  // Loads the fakes into `state` as the statement pass does.
  void Load(CovarianceExtensionState& state) {
    state.request.thread_count = kThreads;
    state.AdoptExtension(&extension.object);
    state.AdoptEstimator(&estimator.object);
  }

  const std::vector<std::string> kAll = {"thread 0", "thread 1", "thread 2", "estimator", "extension"};
  ReleaseLog log;
  std::array<FakePerThread, kThreads> threads{};
  std::array<CovarianceExtensionObject*, kThreads> table{};
  FakeEstimator estimator;
  FakeExtension extension;
};

TEST_F(CovarianceExtensionHold, NormalEndReleasesEachObjectOnceInOrder) {
  {
    CovarianceExtensionState state;
    Load(state);
    EXPECT_EQ(state.Release(), 0);
    EXPECT_EQ(log.entries, kAll);
    EXPECT_EQ(state.estimator(), nullptr);
    EXPECT_EQ(state.extension(), nullptr);
  }
  EXPECT_EQ(log.entries, kAll);  // the destructor finds nothing left
}

TEST_F(CovarianceExtensionHold, UnwindingReleasesEverything) {
  try {
    CovarianceExtensionState state;
    Load(state);
    throw std::runtime_error("the step ends");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(log.entries, kAll);
}

TEST_F(CovarianceExtensionHold, FailedThreadReleaseIsReportedAndTheRestGoesOnUnwinding) {
  log.failing_thread = 1;
  {
    CovarianceExtensionState state;
    Load(state);
    EXPECT_EQ(state.Release(), 7);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"thread 0", "thread 1"}));
    EXPECT_NE(state.estimator(), nullptr);
  }
  // The failed object is not released again; the others are, once.
  EXPECT_EQ(log.entries, kAll);
}

// The extension has a largest thread count of its own and may make fewer
// per-thread objects than the request asks for: only those it made are
// released, and nothing past its table is read. The fake's table goes on
// beyond the count it reports with an object that must never be touched.
TEST_F(CovarianceExtensionHold, OnlyThePerThreadObjectsTheExtensionMadeAreReleased) {
  constexpr int kMade = kThreads - 1;
  constexpr int kAsked = kThreads;
  estimator.object.per_thread_count = kMade;
  {
    CovarianceExtensionState state;
    state.AdoptExtension(&extension.object);
    state.request.thread_count = kAsked;
    state.AdoptEstimator(&estimator.object);
    EXPECT_EQ(state.Release(), 0);
  }
  EXPECT_EQ(log.entries, (std::vector<std::string>{"thread 0", "thread 1", "estimator", "extension"}));
}

TEST_F(CovarianceExtensionHold, ExtensionWithoutEstimatorIsReleased) {
  {
    CovarianceExtensionState state;
    state.request.thread_count = kThreads;
    state.AdoptExtension(&extension.object);
    state.AdoptEstimator(nullptr);
  }
  EXPECT_EQ(log.entries, (std::vector<std::string>{"extension"}));
}

TEST_F(CovarianceExtensionHold, QuietReleaseLeavesNothingForTheDestructor) {
  log.failing_thread = 0;  // ignored: the step is going on without the extension
  {
    CovarianceExtensionState state;
    Load(state);
    state.ReleaseQuietly();
    EXPECT_EQ(log.entries, kAll);
  }
  EXPECT_EQ(log.entries, kAll);
}

TEST_F(CovarianceExtensionHold, MoveHandsTheObjectsOver) {
  {
    CovarianceExtensionState first;
    Load(first);
    CovarianceExtensionState second(std::move(first));
    EXPECT_EQ(first.estimator(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from holds nothing
    EXPECT_EQ(second.estimator(), &estimator.object);
    CovarianceExtensionState third;
    third = std::move(second);
    EXPECT_TRUE(log.entries.empty());
  }
  EXPECT_EQ(log.entries, kAll);  // released once, by the last holder
}

}  // namespace
}  // namespace kestrel
