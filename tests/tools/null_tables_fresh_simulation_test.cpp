// The host's null-distribution tables ("iers", "ikpss", qzdist's Ng-Perron
// routines) against a fresh simulation drawn with another seed: the
// probabilities the extensions give to freshly simulated statistics are
// uniform, at a tabulated size and between two tabulated sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/extensions/iers/ers_extension.h"
#include "host/extensions/ikpss/kpss_extension.h"
#include "host/extensions/qzdist/ng_perron_distribution.h"
#include "tools/unit_root/monte_carlo.h"
#include "tools/unit_root/null_families.h"

namespace {

// Checks table-based probabilities against draws that Fresh simulates for one family and size.
// StatisticIndex picks the draws of one statistic, and a small wrapper turns each draw into a
// probability through the host routine. ExpectUniform then compares the share of probabilities at
// or below seven levels with the levels themselves. The seed is fixed, so a run repeats exactly,
// and it has to differ from the seed behind the tables or the comparison would not be independent.
constexpr std::uint64_t kFreshSeed = 777;
// Raising this narrows the binomial part of the tolerance by the square root of the factor;
// kTableAllowance stays as it is.
constexpr std::int64_t kFreshReplications = 4 * unitroot::kReplicationsPerBlock;
// Four binomial standard errors, plus the tables' own error and the error of
// interpolating between sizes (at most 0.004 where checked).
constexpr double kTableAllowance = 0.004;

// Returns one vector of draws for each statistic, in the order of family.statistic_names, which is
// why callers index the result through StatisticIndex. The size goes in twice, to the plan and to
// make_replication, and the two must agree.
std::vector<std::vector<double>> Fresh(const unitroot::NullFamily& family, int size) {
  unitroot::ReplicationPlan plan;
  plan.seed = kFreshSeed;
  plan.family = family.id;
  plan.sample_size = size;
  plan.replications = kFreshReplications;
  plan.statistic_count = static_cast<int>(family.statistic_names.size());
  plan.threads = 2;
  return unitroot::RunReplications(plan, family.make_replication(size));
}

// Throws on an unknown name, since callers use the result as an index without checking it.
std::size_t StatisticIndex(const unitroot::NullFamily& family, const std::string& name) {
  for (std::size_t i = 0; i < family.statistic_names.size(); ++i) {
    if (family.statistic_names[i] == name) return i;
  }
  throw std::runtime_error("no statistic " + name);
}

// Relies on a probability computed from its own null distribution being uniform, so a share of
// about L falls at or below level L. With 10000 draws at level 0.05 the tolerance would be 4 *
// sqrt(0.0475 / 10000) + 0.004, about 0.0127. The levels lie symmetrically about 0.5, so both
// tails are checked whichever tail the probability measures.
void ExpectUniform(const std::vector<double>& draws, const std::function<double(double)>& probability,
                   const std::string& what) {
  const double r = static_cast<double>(draws.size());
  for (double level : {0.01, 0.05, 0.10, 0.50, 0.90, 0.95, 0.99}) {
    double below = 0.0;
    for (double x : draws) below += probability(x) <= level ? 1.0 : 0.0;
    EXPECT_NEAR(below / r, level, 4.0 * std::sqrt(level * (1.0 - level) / r) + kTableAllowance)
        << what << " level " << level;
  }
}

double Iers(double deterministic_case, double mode, double size, double statistic) {
  const double arguments[3] = {deterministic_case, mode, size};
  // A starting value no probability can take: if a call left it unwritten, the draw would count as
  // below every level and pull the shares up.
  double out = -1.0;
  EXPECT_EQ(nuvhost::iers::ErsPValues(arguments, &statistic, 1, &out), 0);
  return out;
}

// The first argument is one more than the deterministic case: 1 for zero mean, 2 for level, 3 for
// trend, as the calls below pair them with the statistic names.
double Ikpss(double case_plus_one, double regressors, double size, double statistic) {
  const double arguments[3] = {case_plus_one, regressors, size};
  double out = -1.0;
  EXPECT_EQ(nuvhost::ikpss::KpssDistribution(arguments, &statistic, 1, &out), 0);
  return out;
}

class ErsTables : public ::testing::TestWithParam<int> {};

// One simulation per length serves all four statistics. Mode 2 goes with the dfgls statistics and
// mode 1 with the pt_ers ones.
TEST_P(ErsTables, IersProbabilitiesOfFreshDrawsAreUniform) {
  const int size = GetParam();
  const unitroot::NullFamily family = unitroot::GlsFamily();
  const auto draws = Fresh(family, size);
  struct IersCase {
    const char* statistic;
    double deterministic_case;
    double mode;
  };
  for (const IersCase& c : {IersCase{"dfgls.mean", 1, 2}, IersCase{"dfgls.trend", 2, 2},
                            IersCase{"pt_ers.mean", 1, 1}, IersCase{"pt_ers.trend", 2, 1}}) {
    ExpectUniform(
        draws[StatisticIndex(family, c.statistic)],
        [size, c](double x) { return Iers(c.deterministic_case, c.mode, size, x); },
        std::string("iers ") + c.statistic + " T=" + std::to_string(size));
  }
}

// 12 and 100 are tabulated; 37 and 120 lie between tabulated lengths.
INSTANTIATE_TEST_SUITE_P(Lengths, ErsTables, ::testing::Values(12, 37, 100, 120),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "T" + std::to_string(param_info.param);
                         });

// The module passes N = max(T, 50), so the tables start at 50.
class NgPerronTables : public ::testing::TestWithParam<int> {};

TEST_P(NgPerronTables, RoutineProbabilitiesOfFreshDrawsAreUniform) {
  const int size = GetParam();
  const unitroot::NullFamily family = unitroot::GlsFamily();
  const auto draws = Fresh(family, size);
  const auto n = static_cast<std::int64_t>(size);
  using Routine = std::int32_t (*)(double, std::int64_t, std::int64_t, double*);
  struct NgPerronCase {
    const char* statistic;
    Routine routine;
    std::int64_t deterministic_case;
  };
  // The suffix of the name and the last number must agree: mean is 1, trend is 2. Each routine is
  // checked in one of the two cases only, so the list alternates between them.
  for (const NgPerronCase& c :
       {NgPerronCase{"mza.trend", &nuvhost::qzdist::NgPerronMzaPValue, 2},
        NgPerronCase{"msb.mean", &nuvhost::qzdist::NgPerronMsbPValue, 1},
        NgPerronCase{"mzt.trend", &nuvhost::qzdist::NgPerronMztPValue, 2},
        NgPerronCase{"dfgls.mean", &nuvhost::qzdist::NgPerronDfGlsPValue, 1},
        NgPerronCase{"pt_ng_perron.trend", &nuvhost::qzdist::NgPerronPointOptimalPValue, 2},
        NgPerronCase{"mpt.mean", &nuvhost::qzdist::NgPerronMptPValue, 1}}) {
    ExpectUniform(
        draws[StatisticIndex(family, c.statistic)],
        [n, c](double x) {
          double p = -1.0;
          EXPECT_EQ(c.routine(x, n, c.deterministic_case, &p), 0);
          return p;
        },
        std::string("Ng-Perron ") + c.statistic + " N=" + std::to_string(size));
  }
}

// 100 is tabulated; 60 and 120 lie between tabulated sizes.
INSTANTIATE_TEST_SUITE_P(Sizes, NgPerronTables, ::testing::Values(60, 100, 120),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "N" + std::to_string(param_info.param);
                         });

// 50 is tabulated; 12, 25 and 60 lie between tabulated sizes.
TEST(KpssTables, DistributionFunctionOfFreshDrawsIsUniform) {
  const unitroot::NullFamily family = unitroot::KpssFamily();
  for (int size : {12, 25, 50, 60}) {
    const auto draws = Fresh(family, size);
    // The digit after k in the statistic's name is the number of regressors and must equal the
    // second argument, here 2.
    ExpectUniform(
        draws[StatisticIndex(family, "eta.level.k2")], [size](double x) { return Ikpss(2, 2, size, x); },
        "ikpss level k=2 n=" + std::to_string(size));
    ExpectUniform(
        draws[StatisticIndex(family, "eta.trend.k0")], [size](double x) { return Ikpss(3, 0, size, x); },
        "ikpss trend k=0 n=" + std::to_string(size));
    ExpectUniform(
        draws[StatisticIndex(family, "eta.zero_mean.k1")], [size](double x) { return Ikpss(1, 1, size, x); },
        "ikpss zero mean k=1 n=" + std::to_string(size));
  }
}

}  // namespace
