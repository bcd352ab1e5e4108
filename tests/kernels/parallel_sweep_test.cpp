/*
 * Checks that sweeping a packed symmetric matrix through a SweepWorkArea gives the same matrix and
 * pivot status as the module's one-thread SweepStep, and that full sweeps give a true inverse. A
 * test first runs SweepWorkAreaInit, which chooses threaded or single-thread mode, then passes
 * pivots one by one to SweepStepWithArea, and ends with SweepWorkAreaFree. The matrix and its
 * status string change together from step to step, so both sides of a comparison must see the same
 * pivots in the same order. The last tests make the extension or the pool unavailable and check
 * the returned status.
 */
#include "kernels/parallel_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/core/kernel_services.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "tests/kernels/kernel_host_fixture.h"

namespace kestrel {
namespace {

// A random symmetric matrix with a dominant diagonal, so that every pivot
// of a sweep sequence stays well away from zero.
std::vector<double> DominantMatrix(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> off(-1.0, 1.0);
  std::vector<double> packed(PackedSize(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) packed[PackedIndex(i, j)] = off(rng);
    // The diagonal is at least n, while the other n - 1 elements of a full row have absolute
    // values that sum to at most n - 1. The matrix is therefore positive definite. For n = 12 the
    // diagonal lies between 12 and 14.
    packed[PackedIndex(i, i)] = n + 1.0 + off(rng);
  }
  return packed;
}

// The divisor never drops below 1, so small elements are compared by absolute difference and large
// ones by relative difference: 0.02 against 0.01 counts as 0.01, and 1001 against 1000 as 0.001.
// The second argument is the reference and must be at least as long as the first.
double MaxRelativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(b[i])));
  }
  return worst;
}

class ParallelSweep : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the host exists before the test body makes its
  // first kernel call and outlives the areas made there.
  test::KernelHost host;
};

// Gives the first row followed by the exclusive end row of each block, so the list has block_count
// + 1 entries. It reads items[0] at once and thus needs a threaded area; the one-thread fallback
// has null items.
std::vector<int> Boundaries(const SweepWorkArea& area) {
  std::vector<int> bounds = {area.items[0].first_row};
  for (int i = 0; i < area.block_count; ++i) bounds.push_back(area.items[i].end_row);
  return bounds;
}

TEST_F(ParallelSweep, ModeAndRowBlocks) {
  struct Case {
    int threads;
    int n;
    int threshold;
    std::uint8_t force;
    bool single;
    std::vector<int> bounds;
  };
  // Later blocks have fewer rows because row i of the packed triangle holds i + 1 elements. For
  // order 250 the bounds 0, 125, 176, 216, 250 give blocks of 7875, 7701, 7860 and 7939 elements.
  // A threshold of 0 still leaves order 249 on one thread, so it does not mean that every order is
  // threaded.
  const Case cases[] = {
      {1, 1000, 0, 0, true, {}},
      {4, 250, 0, 0, false, {0, 125, 176, 216, 250}},  // at the threshold: threaded
      {4, 249, 0, 0, true, {}},
      {4, 100, 50, 0, false, {0, 50, 70, 86, 100}},
      {1, 300, 0, 1, false, {0, 300}},  // forced: one block
      {4, 1000, 0, 0, false, {0, 500, 707, 866, 1000}},
      {3, 10, 0, 1, false, {0, 5, 7, 10}},
      {0, 10, 0, 1, false, {0, 10}},  // forced without a thread count: one block
  };
  for (const Case& c : cases) {
    SweepWorkArea area{};
    ASSERT_EQ(SweepWorkAreaInit(c.threads, c.n, c.threshold, c.force, &area), SweepAreaStatus::kOk);
    EXPECT_EQ(area.single_thread != 0, c.single) << c.threads << " " << c.n;
    EXPECT_EQ(area.order, c.n);
    EXPECT_NE(area.work, nullptr);
    if (c.single) {
      EXPECT_EQ(area.extension, nullptr);  // no extension loaded
      EXPECT_EQ(area.pool, nullptr);
    } else {
      EXPECT_NE(area.extension, nullptr);
      EXPECT_NE(area.pool, nullptr);
      // A thread count of 0 under force still gives one block, hence the lower limit of 1.
      EXPECT_EQ(area.block_count, std::max(c.threads, 1));
      EXPECT_EQ(Boundaries(area), c.bounds) << c.threads << " " << c.n;
    }
    SweepWorkAreaFree(&area);
    EXPECT_EQ(area.pool, nullptr);
    EXPECT_EQ(area.extension, nullptr);
  }
}

// Runs the same pivot sequence through the threaded area and through the
// module's one-thread step.
void CompareWithOneThread(int n, int threads, int steps, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::vector<double> start = DominantMatrix(rng, n);
  std::vector<double> threaded = start;
  std::vector<double> single = start;
  std::string status_threaded(static_cast<std::size_t>(n), '0');
  std::string status_single = status_threaded;
  std::vector<double> work(static_cast<std::size_t>(n));

  SweepWorkArea area{};
  // Force is set so that small orders such as 23 also run through the pool, even with one thread.
  ASSERT_EQ(SweepWorkAreaInit(threads, n, 0, 1, &area), SweepAreaStatus::kOk);
  ASSERT_EQ(area.single_thread, 0);
  std::uniform_int_distribution<int> pivot_of(0, n - 1);
  std::vector<int> pivots;
  // Block edges and the first and last rows, then random ones (some twice,
  // which sweeps them back).
  for (int i = 0; i < area.block_count; ++i) pivots.push_back(area.items[i].first_row);
  pivots.push_back(n - 1);
  while (static_cast<int>(pivots.size()) < steps) pivots.push_back(pivot_of(rng));
  // Both copies take each pivot before the next one, since a step works on the result of the
  // earlier steps and the status string records which pivots are swept in.
  for (int k : pivots) {
    EXPECT_EQ(SweepStepWithArea(threaded.data(), k, status_threaded.data(), 0.0, &area),
              SweepAreaStatus::kOk);
    SweepStep(single, k, n, std::span<char>(status_single.data(), status_single.size()), work, 0.0);
  }
  EXPECT_EQ(status_threaded, status_single);
  EXPECT_LT(MaxRelativeDifference(threaded, single), 1e-13);
  EXPECT_GT(area.elapsed_seconds, 0.0);
  SweepWorkAreaFree(&area);
}

TEST_F(ParallelSweep, OrderThousandOnFourThreadsEqualsOneThread) { CompareWithOneThread(1000, 4, 40, 11); }

TEST_F(ParallelSweep, SmallForcedAreasEqualOneThread) {
  // Seven threads on 23 rows make very short blocks, where a mistake at a block edge would be most
  // likely to show.
  for (int threads : {1, 2, 3, 7}) CompareWithOneThread(23, threads, 60, 100 + threads);
}

// This check does not rely on SweepStep: the result is multiplied by the original matrix, so an
// error shared by both sweep routines would still show.
TEST_F(ParallelSweep, SweepingEveryPivotGivesTheInverse) {
  const int n = 30;
  std::mt19937_64 rng(5);
  const std::vector<double> a = DominantMatrix(rng, n);
  std::vector<double> inverse = a;
  std::string status(n, '0');
  SweepWorkArea area{};
  ASSERT_EQ(SweepWorkAreaInit(3, n, 0, 1, &area), SweepAreaStatus::kOk);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(SweepStepWithArea(inverse.data(), k, status.data(), 0.0, &area), SweepAreaStatus::kOk);
  }
  SweepWorkAreaFree(&area);
  EXPECT_EQ(status, std::string(n, '1'));
  // A times its inverse is the identity.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0;
      // PackedIndex takes its indices in either order, so the full product can be formed from the
      // two stored triangles.
      for (int t = 0; t < n; ++t) sum += a[PackedIndex(i, t)] * inverse[PackedIndex(t, j)];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12);
    }
  }
}

TEST_F(ParallelSweep, RefusedAndInvalidPivotsChangeNothing) {
  const int n = 12;
  std::mt19937_64 rng(9);
  const std::vector<double> start = DominantMatrix(rng, n);
  SweepWorkArea area{};
  ASSERT_EQ(SweepWorkAreaInit(2, n, 0, 1, &area), SweepAreaStatus::kOk);
  struct Case {
    int k;
    double tol;
    bool reported;
  };
  // Only a pivot index outside 0 to n - 1 is reported as invalid. A pivot refused by the tolerance
  // returns kOk, so a caller learns of the refusal from the unchanged status character. Diagonals
  // here are at most 14, far below 1e9 in either mode.
  const Case cases[] = {
      {-1, 0.0, true},
      {n, 0.0, true},
      {3, 1e9, false},   // pivot not above the tolerance
      {3, -1e9, false},  // absolute mode: |pivot| not above -tol
  };
  for (const Case& c : cases) {
    std::vector<double> a = start;
    std::string status(n, '0');
    const SweepAreaStatus result = SweepStepWithArea(a.data(), c.k, status.data(), c.tol, &area);
    EXPECT_EQ(a, start) << c.k;
    EXPECT_EQ(status, std::string(n, '0')) << c.k;
    EXPECT_EQ(result, c.reported ? SweepAreaStatus::kInvalidPivot : SweepAreaStatus::kOk) << c.k;
  }
  // The kernel reports nothing itself: the caller decides what to write.
  EXPECT_TRUE(host.LogTexts().empty());
  SweepWorkAreaFree(&area);
}

TEST_F(ParallelSweep, SingleThreadModeGoesThroughTheHostsSweep) {
  const int n = 40;
  std::mt19937_64 rng(21);
  std::vector<double> via_host = DominantMatrix(rng, n);
  std::vector<double> direct = via_host;
  std::string status_host(n, '0');
  std::string status_direct(n, '0');
  std::vector<double> work(n);
  SweepWorkArea area{};
  ASSERT_EQ(SweepWorkAreaInit(1, n, 0, 0, &area), SweepAreaStatus::kOk);
  ASSERT_EQ(area.single_thread, 1);
  // Pivot 5 comes twice, so its second sweep undoes the first with 0 and 39 swept in between; 0
  // and 39 are the first and last rows.
  for (int k : {5, 0, 39, 5, 17}) {
    EXPECT_EQ(SweepStepWithArea(via_host.data(), k, status_host.data(), 0.0, &area), SweepAreaStatus::kOk);
    SweepStep(direct, k, n, std::span<char>(status_direct.data(), status_direct.size()), work, 0.0);
  }
  SweepWorkAreaFree(&area);
  EXPECT_EQ(status_host, status_direct);
  EXPECT_LT(MaxRelativeDifference(via_host, direct), 1e-14);
}

// Stands in for the host's loader and has the same signature, so that it can be assigned to
// load_extension; the null result means that the load failed.
nuv::ExtensionObject* NoExtension(nuv::HostKernelObject*, const char16_t*, std::int64_t, std::int64_t) {
  return nullptr;
}

// A pool that cannot be had is returned as a status, never written to the
// log or turned into the end of the step; the area then sweeps on one thread
// and still gives the host's steps.
TEST_F(ParallelSweep, MissingExtensionIsReturnedAndTheAreaFallsBackToOneThread) {
  nuv::HostKernelObject* kernel = nuvhost::KernelObject();
  const auto saved = kernel->load_extension;
  kernel->load_extension = &NoExtension;
  SweepWorkArea bare{};
  EXPECT_EQ(zpudi(&bare, 2, &SweepRowBlockWorker), SweepAreaStatus::kNoExtension);
  const int n = 30;
  SweepWorkArea area{};
  const SweepAreaStatus init = SweepWorkAreaInit(4, n, 0, 1, &area);
  // The loader is put back before any check on the area, so a failing ASSERT that leaves the test
  // early cannot leave the replacement in the kernel object.
  kernel->load_extension = saved;
  EXPECT_EQ(init, SweepAreaStatus::kNoExtension);
  EXPECT_STREQ(SweepAreaStatusText(init), "qzExtensionLoad failed in zpudi");
  // Init returned an error status, yet the area is usable: it holds no items or pool, accepts
  // steps in single-thread mode and is still freed at the end.
  ASSERT_EQ(area.single_thread, 1);
  EXPECT_EQ(area.items, nullptr);
  EXPECT_EQ(area.pool, nullptr);

  std::mt19937_64 rng(5);
  std::vector<double> via_area = DominantMatrix(rng, n);
  std::vector<double> direct = via_area;
  std::string status_area(n, '0');
  std::string status_direct(n, '0');
  std::vector<double> work(n);
  for (int k : {3, 17, 29, 0}) {
    EXPECT_EQ(SweepStepWithArea(via_area.data(), k, status_area.data(), 0.0, &area), SweepAreaStatus::kOk);
    SweepStep(direct, k, n, std::span<char>(status_direct.data(), status_direct.size()), work, 0.0);
  }
  SweepWorkAreaFree(&area);
  EXPECT_EQ(status_area, status_direct);
  EXPECT_LT(MaxRelativeDifference(via_area, direct), 1e-14);
  EXPECT_TRUE(host.LogTexts().empty());
}

TEST_F(ParallelSweep, PoolCreationFailureIsReturned) {
  SweepWorkArea area{};
  // The host's pool refuses a creation record without a routine.
  EXPECT_EQ(zpudi(&area, 2, nullptr), SweepAreaStatus::kNoPool);
  EXPECT_STREQ(SweepAreaStatusText(SweepAreaStatus::kNoPool), "tpdlCreate failed in zpudi");
  // The area is closed even though no pool was made, and afterwards it must no longer hold the
  // extension.
  SweepPoolClose(&area);
  EXPECT_EQ(area.extension, nullptr);
  EXPECT_TRUE(host.LogTexts().empty());
}

}  // namespace
}  // namespace kestrel
