// The dependence equations read off swept cross products: each dropped
// column expressed through the kept columns, the kept columns it depends on
// marked 'B'. The columns are built with dependences known by construction
// (x2 = 3 + 2 x1 and the like), so the coefficients the equations must show
// are those of the construction. The sweep runs pivot by pivot in a chosen
// order, so that a dropped column may come before or after the columns it
// depends on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "tables/dependence_equations.h"

namespace kestrel::dependence_equations_test {

constexpr int kRows = 40;
// A pivot at or below this share of its column's starting diagonal is left
// out as dependent on the columns swept before it.
constexpr double kRelativeTolerance = 1e-9;

struct Columns {
  std::vector<std::vector<double>> values;  // one vector per column
  std::vector<std::string> names;
};

// The cross products of the columns, packed.
std::vector<double> CrossProducts(const Columns& columns) {
  const int n = static_cast<int>(columns.values.size());
  std::vector<double> packed(PackedSize(n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = 0;
      for (int t = 0; t < kRows; ++t) sum += columns.values[i][t] * columns.values[j][t];
      packed[PackedIndex(i, j)] = sum;
    }
  }
  return packed;
}

// Sum of squares about the mean, straight from the values.
std::vector<double> CorrectedSumsOfSquares(const Columns& columns) {
  std::vector<double> result;
  for (const std::vector<double>& column : columns.values) {
    double mean = 0;
    for (double v : column) mean += v / kRows;
    double sum = 0;
    for (double v : column) sum += (v - mean) * (v - mean);
    result.push_back(sum);
  }
  return result;
}

struct SweptColumns {
  std::vector<double> packed;
  std::vector<double> corrected;
  std::string status;
};

// Sweeps the pivots in `order`; a pivot that has become negligible against
// its own starting diagonal stays '0'.
SweptColumns Sweep(const Columns& columns, const std::vector<int>& order) {
  SweptColumns swept{CrossProducts(columns), CorrectedSumsOfSquares(columns),
                     std::string(columns.values.size(), kSweepNotSwept)};
  const int n = static_cast<int>(columns.values.size());
  std::vector<double> work(static_cast<std::size_t>(n));
  const std::vector<double> start = swept.packed;
  for (int k : order) {
    const double tolerance = kRelativeTolerance * start[PackedIndex(k, k)];
    SweepStep(swept.packed, k, n, swept.status, work, tolerance);
  }
  return swept;
}

// Intercept, x1 on a grid of eighths, x3 random; further columns are added
// by the cases.
Columns BaseColumns() {
  std::mt19937 generator(11);
  std::uniform_int_distribution<int> grid(-40, 40);
  std::normal_distribution<double> normal;
  Columns columns;
  columns.values.assign(3, std::vector<double>(kRows));
  for (int t = 0; t < kRows; ++t) {
    columns.values[0][t] = 1.0;
    columns.values[1][t] = grid(generator) / 8.0;
    columns.values[2][t] = normal(generator);
  }
  columns.names = {"Intercept", "x1", "x3"};
  return columns;
}

void AddColumn(Columns& columns, const std::string& name, double constant, double b1, double b3) {
  std::vector<double> column(kRows);
  for (int t = 0; t < kRows; ++t)
    column[t] = constant + b1 * columns.values[1][t] + b3 * columns.values[2][t];
  columns.values.push_back(column);
  columns.names.push_back(name);
}

DependenceColumns Inputs(const Columns& columns, SweptColumns& swept, bool no_intercept) {
  DependenceColumns in;
  in.swept = swept.packed;
  in.corrected_ss = swept.corrected;
  in.names = columns.names;
  in.status = swept.status;
  in.first = no_intercept ? 1 : 0;
  in.end = static_cast<std::int32_t>(columns.values.size());
  return in;
}

void ExpectTerm(const DependenceTerm& term, int column, double coefficient) {
  EXPECT_EQ(term.column, column);
  EXPECT_NEAR(term.coefficient, coefficient, 1e-9 * std::fabs(coefficient));
}

// A column added to the base ones: constant + b1 x1 + b3 x3.
struct AddedColumn {
  const char* name;
  double constant, b1, b3;
};

struct ExpectedEquation {
  int column;
  std::vector<DependenceTerm> terms;
};

struct DependenceCase {
  const char* name;
  std::vector<AddedColumn> added;
  std::vector<int> sweep_order;
  bool no_intercept;
  const char* swept_status;  // as the sweep leaves it
  std::vector<ExpectedEquation> equations;
  const char* marked_status;  // after the equations' marks
};

void PrintTo(const DependenceCase& test_case, std::ostream* out) { *out << test_case.name; }

class DependenceEquationCases : public ::testing::TestWithParam<DependenceCase> {};

TEST_P(DependenceEquationCases, CoefficientsAreThoseOfTheConstruction) {
  const DependenceCase& c = GetParam();
  Columns columns = BaseColumns();
  for (const AddedColumn& added : c.added) AddColumn(columns, added.name, added.constant, added.b1, added.b3);
  SweptColumns swept = Sweep(columns, c.sweep_order);
  ASSERT_EQ(swept.status, c.swept_status);
  const auto equations = FindDependenceEquations(Inputs(columns, swept, c.no_intercept));
  ASSERT_EQ(equations.size(), c.equations.size());
  for (std::size_t e = 0; e < equations.size(); ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(equations[e].column, c.equations[e].column);
    ASSERT_EQ(equations[e].terms.size(), c.equations[e].terms.size());
    for (std::size_t k = 0; k < equations[e].terms.size(); ++k) {
      const DependenceTerm& want = c.equations[e].terms[k];
      ExpectTerm(equations[e].terms[k], want.column, want.coefficient);
    }
  }
  EXPECT_EQ(swept.status, c.marked_status);
}

// In every case x3 would enter with a coefficient at the rounding level: it
// gets no term and no mark unless the construction names it.
INSTANTIATE_TEST_SUITE_P(Constructions, DependenceEquationCases,
                         ::testing::Values(
                             // x2 = 3 + 2 x1, swept after the columns it depends on.
                             DependenceCase{"AfterItsColumns",
                                            {{"x2", 3.0, 2.0, 0.0}},
                                            {0, 1, 2, 3},
                                            false,
                                            "1110",
                                            {{3, {{0, 3.0}, {1, 2.0}}}},
                                            "BB10"},
                             // x2 swept before x1: x1 = -1.5 + 0.5 x2 is the dependent one, and
                             // its kept column x2 lies above it in the matrix (the sweep's sign).
                             DependenceCase{"BeforeAKeptColumn",
                                            {{"x2", 3.0, 2.0, 0.0}},
                                            {0, 3, 1, 2},
                                            false,
                                            "1011",
                                            {{1, {{0, -1.5}, {3, 0.5}}}},
                                            "B01B"},
                             // Under NOINT the intercept position is never swept, examined or named.
                             DependenceCase{"NoIntercept",
                                            {{"x2", 0.0, 2.0, -0.5}},
                                            {1, 2, 3},
                                            true,
                                            "0110",
                                            {{3, {{1, 2.0}, {2, -0.5}}}},
                                            "0BB0"},
                             // A constant column has a corrected sum of squares of 0: its
                             // coefficients are judged unscaled.
                             DependenceCase{"ConstantColumn",
                                            {{"four", 4.0, 0.0, 0.0}},
                                            {0, 1, 2, 3},
                                            false,
                                            "1110",
                                            {{3, {{0, 4.0}}}},
                                            "B110"},
                             // x2 = 3 + 2 x1 and x4 = x1 + x3: one equation each.
                             DependenceCase{"TwoDroppedColumns",
                                            {{"x2", 3.0, 2.0, 0.0}, {"x4", 0.0, 1.0, 1.0}},
                                            {0, 1, 2, 3, 4},
                                            false,
                                            "11100",
                                            {{3, {{0, 3.0}, {1, 2.0}}}, {4, {{1, 1.0}, {2, 1.0}}}},
                                            "BBB00"}),
                         [](const ::testing::TestParamInfo<DependenceCase>& construction) {
                           return construction.param.name;
                         });

TEST(DependenceEquations, FullRankColumnsGiveNoEquationAndNoMark) {
  Columns columns = BaseColumns();
  SweptColumns swept = Sweep(columns, {0, 1, 2});
  ASSERT_EQ(swept.status, "111");
  EXPECT_TRUE(FindDependenceEquations(Inputs(columns, swept, false)).empty());
  EXPECT_EQ(swept.status, "111");
}

TEST(DependenceEquations, TooShortAMatrixGivesNoEquation) {
  Columns columns = BaseColumns();
  AddColumn(columns, "x2", 3.0, 2.0, 0.0);
  SweptColumns swept = Sweep(columns, {0, 1, 2, 3});
  DependenceColumns in = Inputs(columns, swept, false);
  in.swept = in.swept.first(PackedSize(3));
  EXPECT_TRUE(FindDependenceEquations(in).empty());
  EXPECT_EQ(swept.status, "1110");
}

}  // namespace kestrel::dependence_equations_test
