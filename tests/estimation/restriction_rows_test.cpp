// A least-squares fit with many RESTRICT equations holds storage that grows
// with the number of equations times the columns, not with its square, and
// still solves the restricted problem: checked against the closed form of
// restricted least squares computed with LAPACK on the independent
// equations (tests/estimation/restricted_least_squares_oracle.h). A sweep
// step on the restriction rows held apart (the MERLIN report's lower
// degrees, the regression given the AR parameters) changes every element
// as the step on the whole bordered matrix does, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"
#include "estimation/restriction_rows.h"
#include "estimation/sweep_cross_products.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "tests/estimation/restricted_least_squares_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

using estimation_test::Matrix;
using estimation_test::Zeros;

std::size_t Z(int i) { return static_cast<std::size_t>(i); }

// Rows [1, x1, x2, y] of a simulated regression.
std::vector<double> SimulatedRows(int count, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  std::vector<double> rows;
  for (int r = 0; r < count; ++r) {
    const double x1 = 2.0 * normal(generator) + 1.0;
    const double x2 = 3.0 * normal(generator) - 0.5;
    rows.insert(rows.end(), {1.0, x1, x2, 0.8 + 1.3 * x1 - 0.6 * x2 + normal(generator)});
  }
  return rows;
}

struct ManyRestrictionsCase {
  const char* name;
  int equations;
  bool distinct;  // a_i x1 + b_i x2 = a_i 1.4 - b_i 0.7: all hold at (1.4, -0.7)
};

void PrintTo(const ManyRestrictionsCase& c, std::ostream* os) { *os << c.name; }

// Equation i over (intercept, x1, x2) and its right-hand side.
std::vector<double> Equation(const ManyRestrictionsCase& c, int i) {
  if (!c.distinct) return {0.0, 1.0, 1.0, 0.7};
  const double a = 1.0 + (i % 97) / 8.0;
  const double b = 1.0 + (i / 97) / 16.0;
  return {0.0, a, b, a * 1.4 - b * 0.7};
}

class ManyRestrictions : public ::testing::TestWithParam<ManyRestrictionsCase> {
 protected:
  testing_support::TestHost host;
};

TEST_P(ManyRestrictions, HoldStorageLinearInTheirCountAndSolveTheRestrictedFit) {
  const ManyRestrictionsCase& c = GetParam();
  const std::vector<double> rows = SimulatedRows(60, 11);
  OlsModel model;
  model.raw_columns = 4;
  model.design_columns = 4;
  model.restriction_count = c.equations;
  model.append_restrictions = [&c](RestrictionRows& out) {
    for (int k = 0; k < out.count; ++k) {
      const std::vector<double> equation = Equation(c, k);
      const std::span<double> row = out.ClearedRow(k);
      for (int j = 0; j < 4; ++j) row[Z(j)] = equation[Z(j)];
    }
    return 0;
  };
  InMemoryModelRows source(rows, 4);
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ASSERT_EQ(fit.step_status, 0);

  // The oracle imposes the independent equations: the first one, and the
  // second of the distinct set (every later one is a combination of them).
  const int independent = c.distinct ? 2 : 1;
  Matrix r = Zeros(independent, 3);
  std::vector<double> rhs;
  for (int i = 0; i < independent; ++i) {
    const std::vector<double> equation = Equation(c, i);
    for (int j = 0; j < 3; ++j) r(i, j) = equation[Z(j)];
    rhs.push_back(equation[3]);
  }
  estimation_test::Design design;
  design.columns = 3;
  for (std::size_t t = 0; t < rows.size(); t += 4) {
    design.x.insert(design.x.end(), {rows[t], rows[t + 1], rows[t + 2]});
    design.y.push_back(rows[t + 3]);
    ++design.rows;
  }
  const estimation_test::RestrictedAnswer oracle = estimation_test::SolveRestricted(design, r, rhs);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(fit.parameters[Z(j)], oracle.b[Z(j)], 1e-9 * (1.0 + std::fabs(oracle.b[Z(j)]))) << j;
  }
  EXPECT_NEAR(fit.sse, oracle.sse, 1e-9 * oracle.sse);
  // One swept restriction row per independent equation.
  int swept = 0;
  for (int k = 0; k < c.equations; ++k) swept += fit.status[Z(4 + k)] == kSweepSwept ? 1 : 0;
  EXPECT_EQ(swept, independent);

  // What the fit, its work and the sweep's scratch hold: tens of doubles an
  // equation. The whole bordered matrix would be (4 + N)^2 / 2 of them.
  const std::size_t held = fit.matrix.capacity() + work.matrix.capacity() + work.sweep.HeldDoubles() +
                           fit.restrictions.HeldDoubles() + work.restrictions.HeldDoubles();
  EXPECT_LT(held, Z(64) * Z(c.equations));
  EXPECT_EQ(fit.matrix.size(), PackedSize(4));
}

INSTANTIATE_TEST_SUITE_P(Equations, ManyRestrictions,
                         ::testing::Values(ManyRestrictionsCase{"Identical3000", 3000, false},
                                           ManyRestrictionsCase{"Distinct3000", 3000, true},
                                           ManyRestrictionsCase{"Identical10000", 10000, false}),
                         [](const ::testing::TestParamInfo<ManyRestrictionsCase>& given) {
                           return std::string(given.param.name);
                         });

// A swept bordered matrix of order 6 + N (intercept, four regressors, the
// response, N restriction rows: two of them, then repeats of those), held
// whole and split.
struct SweptPair {
  std::vector<double> whole;
  std::vector<double> block;
  RestrictionRows rows;
  std::string whole_status;
  std::string split_status;
};

constexpr int kColumns = 6;

SweptPair SweptBordered(int restrictions, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  const int n = kColumns + restrictions;
  SweptPair pair;
  pair.whole.assign(PackedSize(n), 0.0);
  std::vector<double> row(Z(kColumns));
  for (int obs = 0; obs < 30; ++obs) {
    row[0] = 1.0;
    for (int j = 1; j < kColumns; ++j) row[Z(j)] = normal(generator) * j;
    PackedRankOneUpdate(row, 1.0, pair.whole);
  }
  pair.rows.Assign(kColumns, restrictions);
  for (int k = 0; k < restrictions; ++k) {
    for (int j = 0; j < kColumns; ++j) {
      const double value = k >= 2 ? pair.rows.At(k - 2, j) : std::round(normal(generator) * 4.0) / 4.0;
      pair.rows.At(k, j) = value;
      pair.whole[Z(PackedIndex(kColumns + k, j))] = value;
    }
  }
  pair.block.assign(pair.whole.begin(),
                    pair.whole.begin() + static_cast<std::ptrdiff_t>(PackedSize(kColumns)));
  pair.whole_status.assign(Z(n), kSweepNotSwept);
  pair.split_status = pair.whole_status;
  SweepScratch scratch;
  EXPECT_GE(SweepCrossProducts(pair.whole, kColumns - 1, n, pair.whole_status, 1e-9, scratch), 0);
  EXPECT_GE(SweepCrossProducts(pair.block, kColumns - 1, pair.rows, pair.split_status, 1e-9, scratch), 0);
  return pair;
}

// How many elements the split storage holds that differ from the whole
// matrix, bit for bit.
int Differing(const SweptPair& pair) {
  int differing = 0;
  for (int i = 0; i < kColumns; ++i)
    for (int j = 0; j <= i; ++j)
      differing += pair.block[Z(PackedIndex(i, j))] != pair.whole[Z(PackedIndex(i, j))] ? 1 : 0;
  for (int k = 0; k < pair.rows.count; ++k) {
    for (int j = 0; j < kColumns; ++j)
      differing += pair.rows.At(k, j) != pair.whole[Z(PackedIndex(kColumns + k, j))] ? 1 : 0;
    differing += pair.rows.diagonal[Z(k)] != pair.whole[Z(PackedIndex(kColumns + k, kColumns + k))] ? 1 : 0;
  }
  return differing;
}

struct StepCase {
  const char* name;
  int restrictions;
  std::vector<int> pivots;  // swept in this order; a pivot given twice is swept back
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SweepStepOnRestrictionRows : public ::testing::TestWithParam<StepCase> {
 protected:
  testing_support::TestHost host;
};

TEST_P(SweepStepOnRestrictionRows, ChangesEveryHeldElementAsTheWholeMatrixStep) {
  const StepCase& c = GetParam();
  SweptPair pair = SweptBordered(c.restrictions, 7);
  ASSERT_EQ(pair.whole_status, pair.split_status);
  ASSERT_EQ(Differing(pair), 0);
  const int n = kColumns + c.restrictions;
  std::vector<double> whole_work(Z(n));
  std::vector<double> split_work(Z(2 * kColumns));
  for (const int k : c.pivots) {
    const bool taken = SweepStep(pair.whole, k, n, pair.whole_status, whole_work, 0.0);
    EXPECT_EQ(SweepStepWithRestrictions(pair.block, pair.rows, k, pair.split_status, split_work, 0.0), taken);
    EXPECT_EQ(pair.whole_status, pair.split_status) << k;
    EXPECT_EQ(Differing(pair), 0) << "after pivot " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, SweepStepOnRestrictionRows,
                         ::testing::Values(StepCase{"OneRegressorOut", 4, {4}},
                                           StepCase{"TwoOutOneBackIn", 7, {4, 2, 4}},
                                           StepCase{"InterceptOutManyRows", 40, {0, 3}},
                                           StepCase{"WithoutRestrictions", 0, {1, 1}}),
                         [](const ::testing::TestParamInfo<StepCase>& given) {
                           return std::string(given.param.name);
                         });

}  // namespace
}  // namespace kestrel
