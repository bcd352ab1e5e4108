// Covariance rows of parameters held at bounds: zero rows and columns with
// DF 1, and negative variances missed only for free parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "tests/support/bridge_step.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/negative_variance_rows.h"

// A parameter that ends on a bound has no variance of its own: the
// covariance of the estimates (the bordered inverse G M G) has a zero row
// and column for it, exactly, and it stays an estimated parameter (status
// '1', so the estimates table shows DF 1 and a standard error of 0) while
// the parameter count for degrees of freedom drops by one. The same on
// both optimisation paths, for ARCH2 of a nonnegative GARCH(2,1), a HETERO
// coefficient on its bound in a PGARCH model, and HETERO coefficients
// fixed by COEF=ZERO and COEF=UNIT.
namespace kestrel::garch_fit {
namespace {

class BoundCovarianceRows : public ::testing::TestWithParam<FitCase> {
 protected:
  testing_support::BridgeStep step_;
};

TEST_P(BoundCovarianceRows, ZeroRowAndColumnWithDfOneOnBothPaths) {
  ASSERT_TRUE(step_.loaded());
  const FitCase& c = GetParam();
  const FitData d = FitTableDataFor(c);
  const std::vector<double> start = PreliminaryFor(c, d);
  for (const bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine" : "own optimiser");
    variance::EngineBridgeSettings settings;
    settings.bridge = step_.bridge();
    settings.model_converge = 1e-8;
    variance::EngineBridgeSolver solver(settings);
    variance::GarchEstimationRequest request = RequestFor(c, d);
    request.start = start;
    request.converge = 1e-8;
    if (engine) request.engine = &solver;
    const variance::GarchEstimationResult r = variance::EstimateGarch(request);
    ASSERT_EQ(r.status, variance::DriverStatus::kEstimatesStand);
    ASSERT_TRUE(r.covariance_computed);
    const int n = static_cast<int>(r.estimates.size());
    ASSERT_EQ(r.covariance.size(), static_cast<std::size_t>(n * (n + 1) / 2));
    ASSERT_EQ(r.parameter_state.size(), r.estimates.size());
    int on_bounds = 0;
    for (int i = 0; i < n; ++i) {
      const auto at = static_cast<std::size_t>(i);
      EXPECT_EQ(r.covariance_parameter_status[at], '1') << "parameter " << i;
      if (r.parameter_state[at] == variance::GarchParameterState::kFree) {
        EXPECT_GT(r.covariance[static_cast<std::size_t>(PackedIndex(i, i))], 0.0) << "parameter " << i;
        continue;
      }
      ++on_bounds;
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(r.covariance[static_cast<std::size_t>(PackedIndex(i, j))], 0.0) << i << ", " << j;
      }
    }
    EXPECT_GE(on_bounds, 1);
    EXPECT_EQ(r.df_parameters, n - r.active_count);
  }
}

std::vector<FitCase> BoundCases() {
  std::vector<FitCase> cases;
  for (const FitCase& c : GarchModelTable()) {
    for (const char* name : {"NonnegativeSecondArchOnItsBound", "PgarchHetero", "HeteroZero", "HeteroUnit"}) {
      if (c.name == name) cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, BoundCovarianceRows, ::testing::ValuesIn(BoundCases()), FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit

// Which rows of a likelihood covariance lose their standard errors: a free,
// estimated parameter whose variance is negative beyond the rounding of the
// matrix (its standard error showed as 0 with p < .0001). Variances of 0
// (a parameter held at a bound, or one active constraints determine, up to
// rounding) and small positive ones are kept, as are the rows of
// parameters not estimated.
namespace kestrel::variance {
namespace {

using State = GarchParameterState;

struct RowsCase {
  const char* name;
  std::vector<double> diagonal;  // of order 3; off-diagonal entries 1e-9
  std::vector<State> states;
  std::string status;
  std::vector<int> missed;
};

void PrintTo(const RowsCase& c, std::ostream* out) { *out << c.name; }

class NegativeVarianceRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(NegativeVarianceRows, MissesOnlyNegativeVariancesOfFreeParameters) {
  const RowsCase& c = GetParam();
  constexpr int n = 3;
  std::vector<double> packed(PackedSize(n), 1e-9);
  for (int i = 0; i < n; ++i) packed[PackedIndex(i, i)] = c.diagonal[static_cast<std::size_t>(i)];
  const std::vector<double> before = packed;
  const std::vector<char> status(c.status.begin(), c.status.end());
  const std::vector<int> missed = MissNegativeVarianceRows(c.states, status, packed, nuv::kOrdinaryMissing);
  EXPECT_EQ(missed, c.missed);
  for (int i = 0; i < n; ++i) {
    const bool row_missed = std::find(missed.begin(), missed.end(), i) != missed.end();
    for (int j = 0; j <= i; ++j) {
      const bool missed_entry = row_missed || std::find(missed.begin(), missed.end(), j) != missed.end();
      const double value = packed[PackedIndex(i, j)];
      if (missed_entry) {
        EXPECT_TRUE(nuv::IsMissing(value)) << i << "," << j;
      } else {
        EXPECT_EQ(value, before[PackedIndex(i, j)]) << i << "," << j;
      }
    }
  }
}

constexpr State kFree = State::kFree;

INSTANTIATE_TEST_SUITE_P(
    Cases, NegativeVarianceRows,
    ::testing::Values(
        // The EGARCH kink: the regression coefficients' variances came out
        // -3.9e-5 and -1.6e-5 beside positive ones of about 1e-2.
        RowsCase{"KinkedRegression", {-3.9e-5, -1.6e-5, 0.0242}, {kFree, kFree, kFree}, "111", {0, 1}},
        RowsCase{"AllPositive", {1e-3, 2e-3, 0.02}, {kFree, kFree, kFree}, "111", {}},
        // Legitimately small standard errors stay.
        RowsCase{"SmallPositive", {1e-30, 4e-30, 9e-30}, {kFree, kFree, kFree}, "111", {}},
        // A parameter held at its bound: variance 0, standard error 0.
        RowsCase{"HeldAtBound", {0.0, 2e-3, 0.02}, {State::kAtLower, kFree, kFree}, "111", {}},
        // Negative only by rounding (a parameter the active constraints
        // determine): standard error 0 as before.
        RowsCase{"RoundingBelowZero", {-1e-19, 2e-3, 0.02}, {kFree, kFree, kFree}, "111", {}},
        // Not estimated ('0'), or held: its row is not this rule's.
        RowsCase{"NotEstimated", {-1e-3, 2e-3, 0.02}, {kFree, kFree, kFree}, "011", {}},
        RowsCase{"HeldNegative", {-1e-3, 2e-3, 0.02}, {State::kFixed, kFree, kFree}, "111", {}}),
    [](const ::testing::TestParamInfo<RowsCase>& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kestrel::variance
