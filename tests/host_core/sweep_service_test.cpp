// The host's sweep service must perform exactly the module's sweep step.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "interface/service_slots.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "tests/support/test_host.h"

namespace {

using kestrel::PackedIndex;
using kestrel::PackedSize;

// Compares the sweep routine reached through the host's service table with the module's own
// SweepStep. Random packed symmetric matrices go through both with the same pivots, each side
// having its own matrix, status string and work array, so that results can be compared afterwards.
// A small matrix worked by hand then pins down refused pivots and the undoing of a sweep.
nuv::svc::Sweep::Fn HostSweepRoutine(nuvhost::HostInstance& host) {
  return reinterpret_cast<nuv::svc::Sweep::Fn>(
      host.host_object()->service_root[nuv::svc::Sweep::kTable][nuv::svc::Sweep::kEntry]);
}

std::vector<double> RandomSymmetric(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  std::vector<double> packed(PackedSize(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) packed[PackedIndex(i, j)] = value(rng);
    // The diagonal is at least n, so it starts positive and away from zero.
    packed[PackedIndex(i, i)] = n + std::fabs(value(rng));
  }
  return packed;
}

TEST(HostSweepService, SameStepAsTheModuleOnRandomMatrices) {
  testing_support::TestHost test_host;
  auto host_sweep = HostSweepRoutine(*test_host.host);
  ASSERT_NE(host_sweep, nullptr);
  // The fixed seed repeats the same generator sequence on each run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(1214);
  for (int n : {1, 2, 3, 8, 31, 120}) {
    std::vector<double> by_host = RandomSymmetric(rng, n);
    std::vector<double> by_module = by_host;
    // Mixed statuses, including indices that are never chosen ('2').
    std::string status_host(static_cast<std::size_t>(n), '0');
    for (char& c : status_host) c = "0012"[rng() % 4];
    std::string status_module = status_host;
    std::vector<double> work_host(static_cast<std::size_t>(n));
    std::vector<double> work_module(static_cast<std::size_t>(n));
    std::uniform_int_distribution<int> pivot_of(0, n - 1);
    // With more steps than indices some pivot must repeat, so sweeping back is covered too; n = 1
    // sweeps its single pivot five times.
    for (int step = 0; step < 3 * n + 2; ++step) {
      // The pivot is drawn without looking at its status, so both sides must also agree on an
      // index marked '2'.
      const int k = pivot_of(rng);
      host_sweep(by_host.data(), k, n, status_host.data(), work_host.data(), 0.0);
      kestrel::SweepStep(by_module, k, n, std::span<char>(status_module.data(), status_module.size()),
                         work_module, 0.0);
      ASSERT_EQ(status_host, status_module) << "n " << n << " step " << step;
    }
    for (std::size_t i = 0; i < by_host.size(); ++i) {
      // The tolerance is relative for elements above 1 in size and absolute below that, as
      // rounding may differ between the two routines.
      EXPECT_NEAR(by_host[i], by_module[i], 1e-12 * std::max(1.0, std::fabs(by_module[i])))
          << "n " << n << " element " << i;
    }
  }
}

TEST(HostSweepService, RefusedPivotsAndTwiceSweptPivots) {
  testing_support::TestHost test_host;
  auto host_sweep = HostSweepRoutine(*test_host.host);
  const int n = 3;
  // [[4, 2, 1], [2, 5, 3], [1, 3, 6]]
  const std::vector<double> start = {4, 2, 5, 1, 3, 6};
  std::vector<double> a = start;
  std::string status = "000";
  std::vector<double> work(n);
  struct Case {
    int k;
    double tol;
  };
  // The diagonal element 5 is refused at tolerance 5.0, so equality is not enough, and also at
  // -5.0. Pivots -1 and 3 lie just outside 0..2. A refusal leaves matrix and status untouched.
  for (const Case& c : {Case{1, 5.0}, Case{1, -5.0}, Case{-1, 0.0}, Case{3, 0.0}}) {
    host_sweep(a.data(), c.k, n, status.data(), work.data(), c.tol);
    EXPECT_EQ(a, start) << c.k << " " << c.tol;
    EXPECT_EQ(status, "000");
  }
  // Sweeping pivot 0: A(0,0) = 1/4, the rest by hand.
  host_sweep(a.data(), 0, n, status.data(), work.data(), 0.0);
  // Row 0 is divided by 4, giving 0.5 and 0.25; the others lose their product over 4: 5 - 2*2/4 =
  // 4, 3 - 2*1/4 = 2.5, 6 - 1*1/4 = 5.75.
  const std::vector<double> once = {0.25, 0.5, 4.0, 0.25, 2.5, 5.75};
  for (std::size_t i = 0; i < once.size(); ++i) EXPECT_DOUBLE_EQ(a[i], once[i]) << i;
  EXPECT_EQ(status, "100");
  // A second sweep of the same pivot undoes the first: 1/0.25 = 4 and 4 + 0.5*0.5/0.25 = 5.
  host_sweep(a.data(), 0, n, status.data(), work.data(), 0.0);
  for (std::size_t i = 0; i < start.size(); ++i) EXPECT_NEAR(a[i], start[i], 1e-15) << i;
  EXPECT_EQ(status, "000");
}

}  // namespace
