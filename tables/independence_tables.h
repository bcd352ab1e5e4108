#pragma once
// The tables of the independence tests of the fit summary: BDSTest (one
// row per embedding dimension), VNRRankTest, RunsTest and TurningPointTest
// (one row each), inside the output group "TestingForIndependence", which
// the first table of a fit summary call opens and the call closes.
#include <cstdint>
#include <span>

#include "interface/output_delivery.h"

namespace kestrel {

// The group of one fit summary call: opened by the first table written
// through it, closed when it goes out of scope.
class IndependenceGroup {
 public:
  explicit IndependenceGroup(nuv::OutputManager* manager) : manager_(manager) {}
  ~IndependenceGroup();
  IndependenceGroup(const IndependenceGroup&) = delete;
  IndependenceGroup& operator=(const IndependenceGroup&) = delete;

  nuv::OutputManager* manager() const { return manager_; }
  void EnsureOpen();

 private:
  nuv::OutputManager* manager_;
  void* group_ = nullptr;
  bool opened_ = false;
};

// W(m) and its p-value at index m - 2, for m = 2 .. statistics.size() + 1;
// every row shows the distance factor D.
struct BdsTableInput {
  std::span<const double> statistics;
  std::span<const double> pvalues;
  double distance_factor = 0;
};
void WriteBdsTable(IndependenceGroup& group, const BdsTableInput& input);

enum class SingleStatisticTable { kRankVonNeumann, kRuns, kTurningPoints };
void WriteSingleStatisticTable(IndependenceGroup& group, SingleStatisticTable which, double statistic,
                               double pvalue);

}  // namespace kestrel
