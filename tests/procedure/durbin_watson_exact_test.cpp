// DWPROB end to end through the real host: the DWTest table of a PROC
// KESTREL step at n = 20 (explicit-eigenvalue route), n = 100,000
// (streaming inversion) and after an AR fit with missing rows inside the
// series. Oracles computed here: Imhof's integral over the LAPACK
// eigenvalues of M(A_c - dI)M of the design, and at n = 100,000 the normal
// law with the exact first two moments of the statistic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/dw_imhof_oracle.h"
#include "tests/support/dw_test_data.h"
#include "tests/support/program_fixture.h"

namespace {

using kestrel::testing::DwTestRows;
using kestrel::testing::ImhofProbability;
using kestrel::testing::OracleStatistics;
using kestrel::testing::ResidualFormEigenvalues;
using testing_support::ExactNumber;

constexpr double kPValueTolerance = 1e-4;

struct Observation {
  double x1 = 0, x2 = 0, y = 0;
  bool x2_missing = false;
};

std::vector<Observation> Simulate(int n, double rho, int missing_every, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<Observation> data;
  double e = 0;
  for (int t = 1; t <= n; ++t) {
    Observation o;
    o.x1 = 5 + normal(engine);
    o.x2 = 0.01 * t + 2 * normal(engine);
    e = rho * e + normal(engine);
    o.y = 2 + 1.5 * o.x1 - 0.8 * o.x2 + e;
    o.x2_missing = missing_every > 0 && t % missing_every == 0;
    data.push_back(o);
  }
  return data;
}

// The usable rows as the oracles take them, regressors (intercept, x1, x2)
// through the plain AR filter x_t + phi x_(t-1) when phi is given (a lag
// reaching a missing row, or before the first usable row, is left out).
DwTestRows OracleRows(const std::vector<Observation>& data, double phi) {
  DwTestRows rows;
  rows.column_count = 3;
  std::vector<double> x1, x2;
  int usable = 0;
  for (std::size_t t = 0; t < data.size(); ++t) {
    const Observation& o = data[t];
    if (o.x2_missing) continue;
    double f1 = o.x1, f2 = o.x2;
    if (phi != 0 && usable > 0 && t > 0 && !data[t - 1].x2_missing) {
      f1 += phi * data[t - 1].x1;
      f2 += phi * data[t - 1].x2;
    }
    x1.push_back(f1);
    x2.push_back(f2);
    rows.usable_y.push_back(o.y);
    ++usable;
  }
  rows.usable.n = usable;
  rows.usable.p = 3;
  rows.usable.values.assign(static_cast<std::size_t>(usable), 1.0);
  rows.usable.values.insert(rows.usable.values.end(), x1.begin(), x1.end());
  rows.usable.values.insert(rows.usable.values.end(), x2.begin(), x2.end());
  return rows;
}

class DurbinWatsonExact : public testing_support::ProgramTest {
 protected:
  DurbinWatsonExact() : ProgramTest("dw_exact") {}

  void Write(const std::vector<Observation>& data) {
    std::ofstream csv(directory_ / "dw.csv");
    csv << "x1,x2,y\n";
    for (const Observation& o : data) {
      csv << ExactNumber(o.x1) << ',' << (o.x2_missing ? std::string() : ExactNumber(o.x2)) << ','
          << ExactNumber(o.y) << '\n';
    }
  }

  // The last DWTest table of the step, checked for its shape.
  static const nuvhost::OutputItem* DwTable(const nuvhost::StepRecord& step, std::size_t orders) {
    const auto tables = Named(step, "DWTest");
    if (tables.empty()) {
      ADD_FAILURE() << "no DWTest table";
      return nullptr;
    }
    const nuvhost::OutputItem* table = tables.back();
    EXPECT_EQ(table->rows.size(), orders);
    return table;
  }

  struct Printed {
    std::vector<double> dw, below, above;
  };
  static Printed Read(const nuvhost::OutputItem& table) {
    Printed p;
    for (const auto& row : table.rows) {
      p.dw.push_back(row[Column(table, "DW")].number);
      p.below.push_back(row[Column(table, "ProbDW")].number);
      p.above.push_back(row[Column(table, "ProbDWNeg")].number);
    }
    return p;
  }
  // The printed statistics and p-values of orders 1 .. `orders` against
  // the oracle's statistics of `rows` and Imhof's integral.
  static void ExpectOracleOrders(const Printed& printed, const DwTestRows& rows, int orders,
                                 double statistic_tolerance) {
    const std::vector<double> statistics = OracleStatistics(rows, orders);
    for (int j = 1; j <= orders; ++j) {
      SCOPED_TRACE("order " + std::to_string(j));
      const auto at = static_cast<std::size_t>(j - 1);
      EXPECT_NEAR(printed.dw[at], statistics[at], statistic_tolerance);
      EXPECT_NEAR(printed.below[at],
                  ImhofProbability(ResidualFormEigenvalues(rows.usable, j), statistics[at]),
                  kPValueTolerance);
    }
  }
};

TEST_F(DurbinWatsonExact, TwentyObservationsFourOrdersMatchImhof) {
  const std::vector<Observation> data = Simulate(20, 0.4, 0, 11);
  Write(data);
  const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = x2 x1 / dw=4 dwprob; run;");
  // The model lists x2 first; the residuals do not depend on the order.
  const nuvhost::OutputItem* table = DwTable(step, 4);
  ASSERT_NE(table, nullptr);
  const Printed printed = Read(*table);
  const DwTestRows rows = OracleRows(data, 0);
  const std::vector<double> statistics = OracleStatistics(rows, 4);
  for (int j = 1; j <= 4; ++j) {
    SCOPED_TRACE("order " + std::to_string(j));
    const auto at = static_cast<std::size_t>(j - 1);
    EXPECT_NEAR(printed.dw[at], statistics[at], 1e-9);
    EXPECT_NEAR(printed.below[at], ImhofProbability(ResidualFormEigenvalues(rows.usable, j), statistics[at]),
                kPValueTolerance);
    EXPECT_NEAR(printed.above[at], 1 - printed.below[at], 1e-15);
  }
}

// At n = 100,000 the statistic is nearly normal: its mean and variance
// follow from tr(B) and tr(B^2), B = M A_c M, by the independence of
// DW and e'e (Pitman-Koopmans): E DW = tr B / v and
// E DW^2 = ((tr B)^2 + 2 tr B^2) / (v (v + 2)), v = n - p.
TEST_F(DurbinWatsonExact, HundredThousandObservationsMatchTheNormalLimit) {
  const int n = 100000;
  const std::vector<Observation> data = Simulate(n, 0.0, 0, 12);
  Write(data);
  const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = x1 x2 / dw=4 dwprob; run;");
  const nuvhost::OutputItem* table = DwTable(step, 4);
  ASSERT_NE(table, nullptr);
  const Printed printed = Read(*table);

  estimation_test::Design design;
  design.columns = 3;
  for (const Observation& o : data) {
    design.x.insert(design.x.end(), {1.0, o.x1, o.x2});
    design.y.push_back(o.y);
    ++design.rows;
  }
  const estimation_test::LeastSquaresAnswer fit = estimation_test::SolveLeastSquares(design);
  const int p = 3;
  // (X'X)^-1 by Gauss-Jordan on the 3 x 3 cross products.
  double xtx[3][3] = {}, inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int t = 0; t < n; ++t) {
    for (int i = 0; i < p; ++i) {
      for (int k = 0; k < p; ++k)
        xtx[i][k] += design.x[static_cast<std::size_t>(t * p + i)] *
                     design.x[static_cast<std::size_t>(t * p + k)];
    }
  }
  for (int c = 0; c < p; ++c) {
    const double pivot = xtx[c][c];
    for (int k = 0; k < p; ++k) {
      xtx[c][k] /= pivot;
      inv[c][k] /= pivot;
    }
    for (int r = 0; r < p; ++r) {
      if (r == c) continue;
      const double f = xtx[r][c];
      for (int k = 0; k < p; ++k) {
        xtx[r][k] -= f * xtx[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  const auto x = [&](int t, int i) { return design.x[static_cast<std::size_t>(t * p + i)]; };
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE("order " + std::to_string(c));
    // X'AX = (DX)'(DX) and X'A^2X = (AX)'(AX).
    double xax[3][3] = {}, xaax[3][3] = {};
    for (int t = 0; t < n; ++t) {
      double ax[3];
      for (int i = 0; i < p; ++i) {
        const double diagonal = (t >= c ? 1.0 : 0.0) + (t + c < n ? 1.0 : 0.0);
        ax[i] = diagonal * x(t, i) - (t >= c ? x(t - c, i) : 0.0) - (t + c < n ? x(t + c, i) : 0.0);
      }
      for (int i = 0; i < p; ++i) {
        for (int k = 0; k < p; ++k) {
          xaax[i][k] += ax[i] * ax[k];
          if (t >= c) xax[i][k] += (x(t, i) - x(t - c, i)) * (x(t, k) - x(t - c, k));
        }
      }
    }
    double g[3][3] = {}, h[3][3] = {};  // (X'X)^-1 X'AX and (X'X)^-1 X'A^2X
    for (int i = 0; i < p; ++i) {
      for (int k = 0; k < p; ++k) {
        for (int l = 0; l < p; ++l) {
          g[i][k] += inv[i][l] * xax[l][k];
          h[i][k] += inv[i][l] * xaax[l][k];
        }
      }
    }
    double trace_g = 0, trace_h = 0, trace_gg = 0;
    for (int i = 0; i < p; ++i) {
      trace_g += g[i][i];
      trace_h += h[i][i];
      for (int k = 0; k < p; ++k) trace_gg += g[i][k] * g[k][i];
    }
    const double v = n - p;
    const double trace_b = 2.0 * (n - c) - trace_g;
    const double trace_b2 = (6.0 * n - 8.0 * c) - 2 * trace_h + trace_gg;
    const double mean = trace_b / v;
    const double variance = (trace_b * trace_b + 2 * trace_b2) / (v * (v + 2)) - mean * mean;

    double sum = 0, ss = 0;
    for (int t = 0; t < n; ++t) {
      ss += fit.residuals[static_cast<std::size_t>(t)] * fit.residuals[static_cast<std::size_t>(t)];
      if (t >= c) {
        const double d = fit.residuals[static_cast<std::size_t>(t)] -
                         fit.residuals[static_cast<std::size_t>(t - c)];
        sum += d * d;
      }
    }
    const auto at = static_cast<std::size_t>(c - 1);
    // The model's statistic comes from the swept cross products, which at
    // this n carry about 1e-9 of rounding against the QR solve here.
    EXPECT_NEAR(printed.dw[at], sum / ss, 1e-7);
    const double z = (printed.dw[at] - mean) / std::sqrt(variance);
    EXPECT_NEAR(printed.below[at], 0.5 * std::erfc(-z / std::sqrt(2.0)), 3e-3);
    EXPECT_NEAR(printed.above[at], 1 - printed.below[at], 1e-15);
  }
}

bool HasColumn(const nuvhost::OutputItem& table, const std::string& name) {
  for (const auto& column : table.columns) {
    if (column.name == name) return true;
  }
  return false;
}

bool Logged(const nuvhost::StepRecord& step, int number) {
  for (const auto& entry : step.log) {
    if (entry.group == 328 && entry.number == number) return true;
  }
  return false;
}

// A regressor the fit drops lies in the span of the kept ones: the residual
// maker, and so the exact distribution, is that of the kept columns, and
// the p-values are computed on them (no 328/81).
TEST_F(DurbinWatsonExact, ADroppedRegressorGivesThePValuesOfTheKeptColumns) {
  // 40 rows take the streaming inversion, 20 the explicit eigenvalues.
  for (const int n : {40, 20}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<Observation> data = Simulate(n, 0.0, 0, 14);
    std::ofstream csv(directory_ / "dw.csv");
    csv << "x1,x2,x3,y\n";
    for (const Observation& o : data) {
      csv << ExactNumber(o.x1) << ',' << ExactNumber(o.x2) << ',' << ExactNumber(2 * o.x1) << ','
          << ExactNumber(o.y) << '\n';
    }
    csv.close();
    const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = x1 x3 x2 / dw=2 dwprob; run;");
    const nuvhost::OutputItem* table = DwTable(step, 2);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(HasColumn(*table, "ProbDW"));
    EXPECT_FALSE(Logged(step, 81));
    ExpectOracleOrders(Read(*table), OracleRows(data, 0), 2, 1e-9);
  }
}

struct DesignCase {
  std::string name;
  double x1_mean = 0;     // x1 = mean + N(0, 1)
  double x2_from_x1 = 0;  // x2 = this * x1 + spread * N(0, 1) when nonzero
  double x2_spread = 2;
};

void PrintTo(const DesignCase& test_case, std::ostream* out) { *out << test_case.name; }

class DurbinWatsonOrdinaryDesigns : public DurbinWatsonExact,
                                    public ::testing::WithParamInterface<DesignCase> {};

// Designs the fit accepts without a note get their exact p-values: a
// regressor far from zero against its spread (uncentred cross products
// whose intercept pivot keeps about 1e-7 of its diagonal), and two
// regressors that differ by 0.001 N(0, 1) (condition number about 2e3).
TEST_P(DurbinWatsonOrdinaryDesigns, ExactPValuesMatchImhof) {
  const DesignCase& c = GetParam();
  const int n = 80;
  std::mt19937_64 engine(21);
  std::normal_distribution<double> normal;
  std::vector<Observation> data;
  double u = 0;
  for (int t = 0; t < n; ++t) {
    Observation o;
    o.x1 = c.x1_mean + normal(engine);
    o.x2 = c.x2_from_x1 != 0 ? c.x2_from_x1 * o.x1 + c.x2_spread * normal(engine)
                             : c.x2_spread * normal(engine);
    u = 0.2 * u + normal(engine);
    o.y = 1 + 0.5 * o.x1 - 0.3 * o.x2 + u;
    data.push_back(o);
  }
  Write(data);
  const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = x1 x2 / dw=2 dwprob; run;");
  EXPECT_FALSE(Logged(step, 81));
  const nuvhost::OutputItem* table = DwTable(step, 2);
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(HasColumn(*table, "ProbDW"));
  ExpectOracleOrders(Read(*table), OracleRows(data, 0), 2, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(AcceptedByTheFit, DurbinWatsonOrdinaryDesigns,
                         ::testing::Values(DesignCase{"RegressorMeanThreeThousand", 3000, 0, 2},
                                           DesignCase{"NearlyEqualRegressors", 5, 1, 0.001}),
                         [](const ::testing::TestParamInfo<DesignCase>& case_info) {
                           return case_info.param.name;
                         });

// NOINT without regressors (the model's columns are the intercept position
// and the response): no design for the exact distribution, so no p-values,
// and note 328/81 says so rather than leaving them out silently.
TEST_F(DurbinWatsonExact, NointWithoutRegressorsGivesNoPValuesAndSaysSo) {
  Write(Simulate(40, 0.0, 0, 15));
  const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = / noint dw=2 dwprob; run;");
  const nuvhost::OutputItem* table = DwTable(step, 2);
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(HasColumn(*table, "ProbDW"));
  EXPECT_TRUE(HasColumn(*table, "DW"));
  EXPECT_TRUE(Logged(step, 81));
}

struct ArCase {
  std::string name;
  int n = 0;
  int missing_every = 0;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ArCase& test_case, std::ostream* out) { *out << test_case.name; }

class DurbinWatsonAfterArFit : public DurbinWatsonExact, public ::testing::WithParamInterface<ArCase> {};

// After NLAG=1 the p-values are those of the model's statistics for the
// regressors through the fitted AR filter.
TEST_P(DurbinWatsonAfterArFit, FinalTableMatchesImhofOnTheFilteredDesign) {
  const ArCase& c = GetParam();
  const std::vector<Observation> data = Simulate(c.n, 0.6, c.missing_every, 13);
  Write(data);
  const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = x1 x2 / nlag=1 dw=2 dwprob; run;");
  const nuvhost::OutputItem* table = DwTable(step, 2);
  ASSERT_NE(table, nullptr);
  const Printed printed = Read(*table);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_FALSE(estimates.empty());
  const nuvhost::OutputItem& final_estimates = *estimates.back();
  double phi = std::numeric_limits<double>::quiet_NaN();
  for (const auto& row : final_estimates.rows) {
    if (row[Column(final_estimates, "Variable")].text == "AR1")
      phi = row[Column(final_estimates, "Estimate")].number;
  }
  ASSERT_FALSE(std::isnan(phi));
  const DwTestRows rows = OracleRows(data, phi);
  for (int j = 1; j <= 2; ++j) {
    SCOPED_TRACE("order " + std::to_string(j));
    const auto at = static_cast<std::size_t>(j - 1);
    EXPECT_NEAR(printed.below[at], ImhofProbability(ResidualFormEigenvalues(rows.usable, j), printed.dw[at]),
                kPValueTolerance);
  }
}

// LDW after NLAG=1: the statistics become those of the regression of the
// exactly transformed response on the transformed intercept and regressors
// and the lagged residual u(t-1) = y - b'x one row back (0 at the start),
// with b the final estimates. For AR(1) the exact transformation is
// Prais-Winsten: the first row times sqrt(1 - phi^2), then z_t + phi z_(t-1)
// (the AR parameter phi in the printed sign convention).
TEST_F(DurbinWatsonExact, LdwStatisticsAndPValuesOfTheAugmentedTransformedRegression) {
  const int n = 60;
  const std::vector<Observation> data = Simulate(n, 0.5, 0, 16);
  Write(data);
  const auto& step = Run(
      "proc kestrel data=dw optimizer=nlp; model y = x1 x2 / nlag=1 dw=2 dwprob ldw; run;");
  const nuvhost::OutputItem* table = DwTable(step, 2);
  ASSERT_NE(table, nullptr);
  const Printed printed = Read(*table);
  const nuvhost::OutputItem& final_estimates = *Named(step, "ParameterEstimates").back();
  std::vector<double> estimate;
  for (const auto& row : final_estimates.rows)
    estimate.push_back(row[Column(final_estimates, "Estimate")].number);
  ASSERT_EQ(estimate.size(), 4u);  // Intercept, x1, x2, AR1
  const double b0 = estimate[0], b1 = estimate[1], b2 = estimate[2], phi = estimate[3];

  DwTestRows rows;
  rows.column_count = 4;
  rows.usable.n = n;
  rows.usable.p = 4;
  rows.usable.values.assign(static_cast<std::size_t>(4 * n), 0.0);
  const double scale = std::sqrt(1 - phi * phi);
  for (int t = 0; t < n; ++t) {
    const Observation& o = data[static_cast<std::size_t>(t)];
    double z[4] = {1.0, o.x1, o.x2, o.y};
    if (t == 0) {
      for (double& v : z) v *= scale;
    } else {
      const Observation& before = data[static_cast<std::size_t>(t - 1)];
      const double earlier[4] = {1.0, before.x1, before.x2, before.y};
      for (int k = 0; k < 4; ++k) z[k] += phi * earlier[k];
    }
    const double lagged_residual = t == 0 ? 0.0
                                          : data[static_cast<std::size_t>(t - 1)].y -
                                                (b0 + b1 * data[static_cast<std::size_t>(t - 1)].x1 +
                                                 b2 * data[static_cast<std::size_t>(t - 1)].x2);
    for (int k = 0; k < 3; ++k) rows.usable.values[static_cast<std::size_t>(t + k * n)] = z[k];
    rows.usable.values[static_cast<std::size_t>(t + 3 * n)] = lagged_residual;
    rows.usable_y.push_back(z[3]);
  }
  const std::vector<double> statistics = OracleStatistics(rows, 2);
  for (int j = 1; j <= 2; ++j) {
    SCOPED_TRACE("order " + std::to_string(j));
    const auto at = static_cast<std::size_t>(j - 1);
    EXPECT_NEAR(printed.dw[at], statistics[at], 1e-8);
    EXPECT_NEAR(printed.below[at], ImhofProbability(ResidualFormEigenvalues(rows.usable, j), statistics[at]),
                kPValueTolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(SmallAndLargeSamples, DurbinWatsonAfterArFit,
                         ::testing::Values(ArCase{"N26_MissingEvery7_ExplicitEigenvalues", 26, 7},
                                           ArCase{"N90_MissingEvery8_Inversion", 90, 8}),
                         [](const ::testing::TestParamInfo<ArCase>& case_info) {
                           return case_info.param.name;
                         });

struct TailCase {
  std::string name;
  int n = 60;         // 60: the streaming inversion; 25: the explicit eigenvalues
  double sign = 1;    // the sign of the errors' AR(1) coefficient
  bool lower = true;  // Pr(DW < d) is the small tail, else Pr(DW > d)
};

void PrintTo(const TailCase& test_case, std::ostream* out) { *out << test_case.name; }

class DurbinWatsonSmallTails : public DurbinWatsonExact, public ::testing::WithParamInterface<TailCase> {};

// Tails far below the inversion's absolute accuracy of 1e-4 are printed
// (and written) to relative accuracy, never as 0, by either route. The data
// are the first of a fixed list of AR(1) coefficients whose exact tail lies
// between 1e-9 and 1e-5 (by the oracle), where Imhof's integral by
// Gauss-Kronrod still resolves it to about 1e-13 absolutely.
TEST_P(DurbinWatsonSmallTails, TailHasRelativeAccuracy) {
  const TailCase& c = GetParam();
  std::vector<Observation> data;
  double tail = 0;
  for (double rho = 0.3; rho < 0.99; rho += 0.02) {
    data = Simulate(c.n, c.sign * rho, 0, 31);
    const DwTestRows rows = OracleRows(data, 0);
    const double d = OracleStatistics(rows, 1)[0];
    const double below = ImhofProbability(ResidualFormEigenvalues(rows.usable, 1), d);
    tail = c.lower ? below : 1 - below;
    if (tail < 1e-5) break;
  }
  ASSERT_GT(tail, 1e-9);
  ASSERT_LT(tail, 1e-5);
  Write(data);
  const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = x1 x2 / dw=2 dwprob; run;");
  const nuvhost::OutputItem* table = DwTable(step, 2);
  ASSERT_NE(table, nullptr);
  const Printed printed = Read(*table);
  const double printed_tail = c.lower ? printed.below[0] : printed.above[0];
  EXPECT_GT(printed_tail, 0.0);
  EXPECT_NEAR(printed_tail, tail, 1e-4 * tail);
}

INSTANTIATE_TEST_SUITE_P(AutocorrelatedErrors, DurbinWatsonSmallTails,
                         ::testing::Values(TailCase{"PositiveAutocorrelationLowerTail", 60, 1, true},
                                           TailCase{"NegativeAutocorrelationUpperTail", 60, -1, false},
                                           TailCase{"SmallSampleUpperTail", 25, -1, false}),
                         [](const ::testing::TestParamInfo<TailCase>& case_info) {
                           return case_info.param.name;
                         });

// Lugannani and Rice's (1980) saddle-point approximation of Pr(Q > 0) for
// Q = sum nu_k chi2(1), from the cumulant function K(s) = -1/2 sum
// log(1 - 2 s nu_k): with K'(s) = 0 at s, w = sign(s) sqrt(-2 K(s)) and
// u = s sqrt(K''(s)), Pr(Q > 0) ~ Phi(-w) + phi(w) (1/u - 1/w). In the far
// tails of such forms it holds to a few per cent.
double SaddlePointUpperTail(const std::vector<double>& nu) {
  const double largest = *std::max_element(nu.begin(), nu.end());
  const auto derivative = [&nu](double s) {
    double d = 0;
    for (double v : nu) d += v / (1 - 2 * s * v);
    return d;
  };
  double lo = 0, hi = 0.5 / largest;  // K' rises from K'(0) < 0 to +infinity
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (derivative(mid) < 0 ? lo : hi) = mid;
  }
  const double s = 0.5 * (lo + hi);
  double k0 = 0, k2 = 0;
  for (double v : nu) {
    k0 += -0.5 * std::log(1 - 2 * s * v);
    k2 += 2 * v * v / ((1 - 2 * s * v) * (1 - 2 * s * v));
  }
  const double w = std::sqrt(-2 * k0), u = s * std::sqrt(k2);
  const double density = std::exp(-0.5 * w * w) / std::sqrt(2 * std::numbers::pi);
  return 0.5 * std::erfc(w / std::sqrt(2.0)) + density * (1 / u - 1 / w);
}

// An upper tail far below 2^-53 is written as itself, not as 1 - Pr < DW
// (which would be 0): strongly negatively autocorrelated errors at n = 60.
TEST_F(DurbinWatsonExact, UpperTailBelowTheDoublePrecisionOfOneIsKept) {
  const std::vector<Observation> data = Simulate(60, -0.97, 0, 31);
  Write(data);
  const auto& step = Run("proc kestrel data=dw optimizer=nlp; model y = x1 x2 / dw=2 dwprob; run;");
  const nuvhost::OutputItem* table = DwTable(step, 2);
  ASSERT_NE(table, nullptr);
  const Printed printed = Read(*table);
  const DwTestRows rows = OracleRows(data, 0);
  const double d = OracleStatistics(rows, 1)[0];
  std::vector<double> nu = ResidualFormEigenvalues(rows.usable, 1);
  for (double& v : nu) v -= d;
  const double approximation = SaddlePointUpperTail(nu);
  ASSERT_LT(approximation, 1e-17) << "the data must give a tail below 2^-53";
  EXPECT_NEAR(printed.above[0], approximation, 0.05 * approximation);
}

}  // namespace
