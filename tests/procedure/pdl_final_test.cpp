// The final model of a MERLIN model with distributed lags and AR errors,
// end to end through the real host: its lag distributions against the
// Almon regression built here by hand. Yule-Walker: r1 from the OLS
// residuals, then Prais-Winsten GLS; ULS and ML: the AR coefficient that
// minimises the exact profile objective (tests/estimation oracle), then GLS
// at it, with the standard errors of the regression given that coefficient.
// A minimum degree below the degree adds the reports of the lower-degree
// fits, which are the same GLS on the lower-degree Almon design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/ar_likelihood_oracle.h"
#include "tests/estimation/ar_oracle.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

namespace likelihood = kestrel::ar_likelihood_oracle;
using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kLag = 4;
constexpr int kRows = 100;
// Catalogue numbers of the fit-summary entries SSE and DFE, and of the
// Durbin-Watson statistic that only the full summaries show.
constexpr int kSseEntry = 46, kDfeEntry = 47, kDurbinWatsonEntry = 82;
constexpr int kMaeEntry = 2211;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

struct Series {
  std::vector<double> x, y;
};

// y = 1 + sum_j 0.08 (j + 1)(5 - j) x_(t-j) + v, v AR(1) with usual-sign
// coefficient 0.6.
Series Simulate(unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  const std::vector<double> v = kestrel::ar_oracle::SimulateArNoise(generator, normal, At(kRows + 100), {1}, {0.6});
  Series s;
  for (int t = 0; t < kRows; ++t) s.x.push_back(2.0 * normal(generator) + 1.0 + 0.02 * t);
  for (int t = 0; t < kRows; ++t) {
    double value = 1.0 + v[At(t + 100)];
    for (int j = 0; j <= kLag && j <= t; ++j) value += 0.08 * (j + 1) * (5 - j) * s.x[At(t - j)];
    s.y.push_back(value);
  }
  return s;
}

// The polynomials of degree 0..degree orthonormal over the lags 0..4 (unit
// weights) by Gram-Schmidt on 1, j, j^2: basis[k][j].
std::vector<std::vector<double>> LagBasis(int degree) {
  std::vector<std::vector<double>> basis;
  for (int k = 0; k <= degree; ++k) {
    std::vector<double> p(At(kLag + 1));
    for (int j = 0; j <= kLag; ++j) p[At(j)] = std::pow(j, k);
    for (const auto& q : basis) {
      double dot = 0;
      for (int j = 0; j <= kLag; ++j) dot += p[At(j)] * q[At(j)];
      for (int j = 0; j <= kLag; ++j) p[At(j)] -= dot * q[At(j)];
    }
    double norm = 0;
    for (double value : p) norm += value * value;
    for (double& value : p) value /= std::sqrt(norm);
    basis.push_back(p);
  }
  return basis;
}

// [1, sum_j P_k(j) x_(t-j) for k = 0..degree] over the rows with a full
// lag window.
Design AlmonDesign(const Series& s, int degree) {
  const auto basis = LagBasis(degree);
  Design d;
  d.columns = degree + 2;
  for (int t = kLag; t < kRows; ++t) {
    d.x.push_back(1.0);
    for (const auto& p : basis) {
      double z = 0;
      for (int j = 0; j <= kLag; ++j) z += p[At(j)] * s.x[At(t - j)];
      d.x.push_back(z);
    }
    d.y.push_back(s.y[At(t)]);
    ++d.rows;
  }
  return d;
}

// Prais-Winsten for e(t) = phi e(t-1) + u(t): the first row times
// sqrt(1 - phi^2), the others quasi-differenced.
Design PraisWinsten(const Design& d, double phi) {
  Design w;
  w.columns = d.columns;
  w.rows = d.rows;
  const double first = std::sqrt(1 - phi * phi);
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < d.columns; ++c) w.x.push_back(r == 0 ? first * d.At(r, c) : d.At(r, c) - phi * d.At(r - 1, c));
    w.y.push_back(r == 0 ? first * d.y[0] : d.y[At(r)] - phi * d.y[At(r - 1)]);
  }
  return w;
}

// The same rows as the likelihood oracle reads them.
likelihood::Observations Observed(const Design& d) {
  likelihood::Observations o;
  o.p = d.columns;
  o.x = d.x;
  o.y = d.y;
  for (int r = 0; r < d.rows; ++r) o.times.push_back(r);
  return o;
}

// The expected lag distribution of a GLS fit: w_j = sum_k b_k P_k(j) and
// its standard error sqrt(MSE p_j' (X'X)^-1 p_j) over the term's columns.
struct LagAnswer {
  std::vector<double> w, se;
};

LagAnswer ExpectedLags(const LeastSquaresAnswer& gls, int degree, int error_df) {
  const auto basis = LagBasis(degree);
  const int n = degree + 2;
  const double mse = gls.sse / error_df;
  LagAnswer out;
  for (int j = 0; j <= kLag; ++j) {
    double w = 0, variance = 0;
    for (int k = 0; k <= degree; ++k) {
      w += gls.b[At(1 + k)] * basis[At(k)][At(j)];
      for (int m = 0; m <= degree; ++m) {
        variance += basis[At(k)][At(j)] * gls.inverse[At((1 + k) * n + 1 + m)] * basis[At(m)][At(j)];
      }
    }
    out.w.push_back(w);
    out.se.push_back(std::sqrt(mse * variance));
  }
  return out;
}

class PdlFinalHost : public testing_support::ProgramTest {
 protected:
  PdlFinalHost() : ProgramTest("pdl_final") {
    series_ = Simulate(31u);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,y\n";
    for (std::size_t t = 0; t < series_.y.size(); ++t) {
      csv << ExactNumber(series_.x[t]) << ',' << ExactNumber(series_.y[t]) << '\n';
    }
  }

  // The objects of the final model, from its group on, as "group/.../name".
  static std::vector<std::string> FinalModelObjects(const nuvhost::StepRecord& step) {
    std::vector<std::string> found;
    for (const auto& item : step.output->items()) {
      if (item.path.size() < 2 || item.path[1] != "FinalModel") continue;
      std::string text;
      for (std::size_t k = 2; k < item.path.size(); ++k) text += (k > 2 ? "/" : "") + item.path[k];
      found.push_back(text);
    }
    return found;
  }

  static void ExpectLagTable(const nuvhost::OutputItem& table, const LagAnswer& expected, double tolerance) {
    EXPECT_EQ(table.template_path, "fyn.kestrel.LagDist");
    ASSERT_EQ(table.rows.size(), At(kLag + 1));
    const std::size_t variable = Column(table, "Variable");
    const std::size_t estimate = Column(table, "Estimate");
    const std::size_t std_err = Column(table, "StdErr");
    const std::size_t t_value = Column(table, "tValue");
    for (int j = 0; j <= kLag; ++j) {
      const auto& row = table.rows[At(j)];
      SCOPED_TRACE("lag " + std::to_string(j));
      EXPECT_EQ(row[variable].text, "x1(" + std::to_string(j) + ")");
      const double w = expected.w[At(j)], se = expected.se[At(j)];
      EXPECT_NEAR(row[estimate].number, w, tolerance * std::max(1.0, std::fabs(w)));
      EXPECT_NEAR(row[std_err].number, se, tolerance * se);
      EXPECT_NEAR(row[t_value].number, w / se, tolerance * std::max(1.0, std::fabs(w / se)));
    }
  }

  Series series_;
};

// Which objects the final model holds, in order: Yule-Walker reports
// through the lag-distribution report alone; ULS and ML keep their own
// summary and estimates and report the estimates given the AR parameters
// through it, without a summary of their own; a minimum degree below the
// degree adds one full group per dropped degree.
TEST_F(PdlFinalHost, FinalModelGroupsInTheirOrder) {
  const std::vector<std::string> yule_walker = {"Estimate/FitSummary", "Estimate/ParameterEstimates",
                                                "Estimate/LagDist"};
  const std::vector<std::string> reduced_given_ar = {"Estimate/FitSummary", "Estimate/ParameterEstimatesGivenAR",
                                                     "Estimate/LagDist"};
  const auto twice = [](const std::vector<std::string>& a) {
    std::vector<std::string> both = a;
    both.insert(both.end(), a.begin(), a.end());
    return both;
  };
  const auto likelihood_objects = [](const std::vector<std::string>& tail) {
    std::vector<std::string> objects = {"FitSummary", "ParameterEstimates", "Estimate/ParameterEstimatesGivenAR",
                                        "Estimate/LagDist"};
    objects.insert(objects.end(), tail.begin(), tail.end());
    return objects;
  };
  struct Case {
    const char* model;
    std::vector<std::string> objects;
    int heading;  // catalogue 0/heading of the final summaries
  };
  const Case cases[] = {
      {"x1(4,2) / nlag=1", yule_walker, 26},
      {"x1(4,2,1) / nlag=1", twice(yule_walker), 26},
      {"x1(4,2,0) / nlag=1 method=yw iter", [&] {
         auto all = twice(yule_walker);
         all.insert(all.end(), yule_walker.begin(), yule_walker.end());
         return all;
       }(), 26},
      {"x1(4,2) / nlag=1 method=ml", likelihood_objects({}), 24},
      {"x1(4,2,1) / nlag=1 method=uls", likelihood_objects(reduced_given_ar), 25},
      {"x1(4,2,1) / nlag=1 noprint", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto& step = Run(std::string("proc merlin data=sim; model y = ") + c.model + "; run;");
    EXPECT_EQ(step.completion, 0);
    EXPECT_EQ(FinalModelObjects(step), c.objects);
    for (const auto* summary : Named(step, "FitSummary")) {
      if (summary->path.size() < 2 || summary->path[1] != "FinalModel") continue;
      EXPECT_EQ(summary->heading.number, c.heading);
      // Inside the report the summary ends with the R-squares.
      if (summary->path.size() > 3) {
        EXPECT_EQ(Entry(*summary, kDurbinWatsonEntry), nullptr);
      }
    }
  }
}

// Yule-Walker: the final LagDist from Prais-Winsten GLS with r1 of the OLS
// residuals; with x1(4,2,1) the reduced report is that GLS on the degree-1
// design, and the full model's summary and estimates stay as they were.
TEST_F(PdlFinalHost, YuleWalkerLagDistributionsMatchPraisWinstenGls) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2,1) / nlag=1; run;");
  ASSERT_EQ(step.completion, 0);
  const LeastSquaresAnswer ols = SolveLeastSquares(AlmonDesign(series_, 2));
  double lagged = 0, square = 0;
  for (std::size_t t = 0; t < ols.residuals.size(); ++t) {
    square += ols.residuals[t] * ols.residuals[t];
    if (t > 0) lagged += ols.residuals[t] * ols.residuals[t - 1];
  }
  const double phi = lagged / square;
  const int n = kRows - kLag;

  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 4u);  // least squares full and reduced, then the final two
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 4u);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 4u);
  for (int degree : {2, 1}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    const std::size_t at = degree == 2 ? 2 : 3;
    const LeastSquaresAnswer gls = SolveLeastSquares(PraisWinsten(AlmonDesign(series_, degree), phi));
    const int error_df = n - (degree + 2) - 1;
    EXPECT_EQ(lag_tables[at]->path, (std::vector<std::string>{"Model1", "FinalModel", "Estimate", "LagDist"}));
    ExpectLagTable(*lag_tables[at], ExpectedLags(gls, degree, error_df), 1e-8);

    const auto* sse = Entry(*summaries[at], kSseEntry);
    const auto* dfe = Entry(*summaries[at], kDfeEntry);
    ASSERT_TRUE(sse != nullptr && dfe != nullptr);
    EXPECT_NEAR(sse->value.number, gls.sse, 1e-9 * gls.sse);
    EXPECT_EQ(dfe->value.integer, error_df);
    // No pass forms the reduced fit's residuals: its MAE is not known.
    const auto* mae = Entry(*summaries[at], kMaeEntry);
    ASSERT_NE(mae, nullptr);
    EXPECT_EQ(mae->value.kind == nuvhost::CellKind::Missing, degree == 1);

    // Every row stays: the dropped column is not estimated, AR1 keeps its
    // Yule-Walker estimate.
    const nuvhost::OutputItem& table = *estimates[at];
    ASSERT_EQ(table.rows.size(), 5u);
    const std::size_t estimate = Column(table, "Estimate");
    for (int k = 0; k < degree + 2; ++k) {
      const double b = gls.b[At(k)];
      EXPECT_NEAR(table.rows[At(k)][estimate].number, b, 1e-8 * std::max(1.0, std::fabs(b)));
    }
    if (degree == 1) {
      EXPECT_EQ(table.rows[3][Column(table, "DF")].number, 0);
    }
    EXPECT_EQ(table.rows[4][Column(table, "Variable")].text, "AR1");
    EXPECT_NEAR(table.rows[4][estimate].number, -phi, 1e-9);
  }
}

struct LikelihoodCase {
  const char* name;
  const char* method;
  bool likelihood;
};

class PdlFinalLikelihood : public PdlFinalHost, public ::testing::WithParamInterface<LikelihoodCase> {};

// ULS and ML: the report of the estimates given the AR parameter against
// GLS at the optimum of the exact profile objective; the reduced report is
// that GLS on the degree-1 design.
TEST_P(PdlFinalLikelihood, GivenArLagDistributionsMatchGlsAtTheOptimum) {
  const LikelihoodCase& c = GetParam();
  const auto& step = Run(std::string("proc merlin data=sim; model y = x1(4,2,1) / nlag=1 method=") + c.method +
                         " converge=1e-10 maxiter=200; run;");
  ASSERT_EQ(step.completion, 0);
  const Design full = AlmonDesign(series_, 2);
  const double ar1 = likelihood::Minimise(Observed(full), {1}, c.likelihood, {-0.6})[0];
  const int n = kRows - kLag;

  // Least squares full and reduced, then the final fit with its AR row.
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 3u);
  EXPECT_NEAR(estimates[2]->rows.at(4)[Column(*estimates[2], "Estimate")].number, ar1, 2e-6);

  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 4u);
  const auto given = Named(step, "ParameterEstimatesGivenAR");
  ASSERT_EQ(given.size(), 2u);
  for (int degree : {2, 1}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    const std::size_t at = degree == 2 ? 2 : 3;
    // The module's AR1 is minus the usual-sign coefficient.
    const LeastSquaresAnswer gls = SolveLeastSquares(PraisWinsten(AlmonDesign(series_, degree), -ar1));
    const int error_df = n - (degree + 2) - 1;
    EXPECT_EQ(lag_tables[at]->path, (std::vector<std::string>{"Model1", "FinalModel", "Estimate", "LagDist"}));
    ExpectLagTable(*lag_tables[at], ExpectedLags(gls, degree, error_df), 2e-5);

    const nuvhost::OutputItem& table = *given[degree == 2 ? 0 : 1];
    ASSERT_EQ(table.rows.size(), 4u);
    const std::size_t estimate = Column(table, "Estimate");
    const std::size_t std_err = Column(table, "StdErr");
    const double mse = gls.sse / error_df;
    for (int k = 0; k < degree + 2; ++k) {
      const double b = gls.b[At(k)];
      const double se = std::sqrt(mse * gls.inverse[At(k * (degree + 2) + k)]);
      EXPECT_NEAR(table.rows[At(k)][estimate].number, b, 2e-5 * std::max(1.0, std::fabs(b)));
      EXPECT_NEAR(table.rows[At(k)][std_err].number, se, 2e-5 * se);
    }
    if (degree == 1) {
      EXPECT_EQ(table.rows[3][Column(table, "DF")].number, 0);
      // Least squares full and reduced, the final fit, then the reduced
      // fit given the AR parameter.
      const auto summaries = Named(step, "FitSummary");
      ASSERT_EQ(summaries.size(), 4u);
      const auto* sse = Entry(*summaries[3], kSseEntry);
      const auto* dfe = Entry(*summaries[3], kDfeEntry);
      ASSERT_TRUE(sse != nullptr && dfe != nullptr);
      EXPECT_NEAR(sse->value.number, gls.sse, 2e-5 * gls.sse);
      EXPECT_EQ(dfe->value.integer, error_df);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PdlFinalLikelihood,
                         ::testing::Values(LikelihoodCase{"Ml", "ml", true}, LikelihoodCase{"Uls", "uls", false}),
                         [](const ::testing::TestParamInfo<LikelihoodCase>& test_case) { return test_case.param.name; });

}  // namespace
