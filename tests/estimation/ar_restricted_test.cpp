// Regression with AR(1) errors on a distributed lag x(4, 2) with end
// restrictions, by every method, against fits built here without them: the
// restriction makes the lag polynomial vanish at lag -1 (FIRST), lag 5
// (LAST) or both, so the constrained model is an unconstrained Almon
// regression on a reduced basis, substituted by hand. ULS and ML are checked
// against the minimiser of the exact profile objective on that reduced
// design (tests/estimation/ar_likelihood_oracle.h), Yule-Walker against
// Prais-Winsten GLS on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ar_likelihood_oracle.h"
#include "ar_oracle.h"
#include "estimation/ar_errors_estimation.h"
#include "estimation/pdl_terms.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "least_squares_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

namespace oracle = ar_likelihood_oracle;

constexpr int kLag = 4;
constexpr int kRows = 100;
constexpr double M = kPdlFieldMarker;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

std::string NameX(int) { return "X"; }

enum class End { First = 1, Last = 2, Both = 3 };

std::string EndName(End end) { return end == End::First ? "First" : end == End::Last ? "Last" : "Both"; }

// Test listings show the end by its name, not by its bytes.
void PrintTo(End end, std::ostream* out) { *out << EndName(end); }

// The Almon coefficients a (w_j = a0 + a1 j + a2 j^2) in terms of the free
// coefficients c of the reduced basis: a = T c, T row-major 3 x q.
struct Reduction {
  int q = 0;
  std::vector<double> t;
};

Reduction ReductionOf(End end) {
  switch (end) {
    case End::First:
      return {2, {1, -1, 1, 0, 0, 1}};  // w(-1) = 0: a0 = a1 - a2
    case End::Last:
      return {2, {-5, -25, 1, 0, 0, 1}};  // w(5) = 0: a0 = -5 a1 - 25 a2
    case End::Both:
      return {1, {-5, -4, 1}};  // both: a1 = -4 a2, a0 = -5 a2
  }
  return {};
}

// y = 1 + sum_j w_j x_(t-j) + v, v AR(1) with usual-sign coefficient 0.6.
struct Series {
  std::vector<double> x, y, rows;
};

Series Simulate(unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  const std::vector<double> v = ar_oracle::SimulateArNoise(generator, normal, At(kRows + 100), {1}, {0.6});
  Series s;
  for (int t = 0; t < kRows; ++t) s.x.push_back(2.0 * normal(generator) + 1.0 + 0.02 * t);
  for (int t = 0; t < kRows; ++t) {
    double value = 1.0 + v[At(t + 100)];
    for (int j = 0; j <= kLag && j <= t; ++j) value += 0.08 * (j + 1) * (5 - j) * s.x[At(t - j)];
    s.y.push_back(value);
    s.rows.insert(s.rows.end(), {1.0, s.x[At(t)], value});
  }
  return s;
}

// z_k(t) = sum_j j^k x_(t-j), k = 0..2, over the rows with a full window.
std::vector<double> AlmonSums(const Series& s, int t) {
  std::vector<double> z(3, 0.0);
  for (int j = 0; j <= kLag; ++j) {
    for (int k = 0; k < 3; ++k) z[At(k)] += std::pow(j, k) * s.x[At(t - j)];
  }
  return z;
}

// The reduced design [1, sum_i T_ik z_i] over t = 4..n-1.
oracle::Observations ReducedDesign(const Series& s, const Reduction& r) {
  oracle::Observations o;
  o.p = 1 + r.q;
  for (int t = kLag; t < kRows; ++t) {
    const std::vector<double> z = AlmonSums(s, t);
    o.x.push_back(1.0);
    for (int k = 0; k < r.q; ++k) {
      double column = 0;
      for (int i = 0; i < 3; ++i) column += r.t[At(i * r.q + k)] * z[At(i)];
      o.x.push_back(column);
    }
    o.y.push_back(s.y[At(t)]);
    o.times.push_back(t - kLag);
  }
  return o;
}

// Lag coefficients w = Lc with L_jk = sum_i j^i T_ik (the intercept left out
// of c).
std::vector<double> LagMap(const Reduction& r) {
  std::vector<double> l(At((kLag + 1) * r.q), 0.0);
  for (int j = 0; j <= kLag; ++j) {
    for (int k = 0; k < r.q; ++k) {
      for (int i = 0; i < 3; ++i) l[At(j * r.q + k)] += std::pow(j, i) * r.t[At(i * r.q + k)];
    }
  }
  return l;
}

std::vector<double> LagCoefficients(const Reduction& r, std::span<const double> reduced) {
  const std::vector<double> l = LagMap(r);
  std::vector<double> w(At(kLag + 1), 0.0);
  for (int j = 0; j <= kLag; ++j) {
    for (int k = 0; k < r.q; ++k) w[At(j)] += l[At(j * r.q + k)] * reduced[At(k)];
  }
  return w;
}

// Standard errors of the lag coefficients: sqrt(mse diag(L V L')) with V
// the inverse (row-major, 1 + q) of the reduced cross products.
std::vector<double> LagStandardErrors(const Reduction& r, const std::vector<double>& inverse, double mse) {
  const std::vector<double> l = LagMap(r);
  const int p = 1 + r.q;
  std::vector<double> se;
  for (int j = 0; j <= kLag; ++j) {
    double variance = 0;
    for (int a = 0; a < r.q; ++a) {
      for (int b = 0; b < r.q; ++b) {
        variance += l[At(j * r.q + a)] * inverse[At((1 + a) * p + 1 + b)] * l[At(j * r.q + b)];
      }
    }
    se.push_back(std::sqrt(mse * variance));
  }
  return se;
}

// Least squares on the rows whitened by the Cholesky factor of the exact
// AR covariance.
estimation_test::LeastSquaresAnswer WhitenedFit(const oracle::Observations& o,
                                                const std::vector<double>& cholesky) {
  estimation_test::Design d;
  d.columns = o.p;
  d.rows = static_cast<int>(o.y.size());
  std::vector<std::vector<double>> columns(At(o.p));
  for (int c = 0; c < o.p; ++c) {
    std::vector<double> column;
    for (std::size_t r = 0; r < o.y.size(); ++r) column.push_back(o.x[r * At(o.p) + At(c)]);
    columns[At(c)] = ar_oracle::ForwardSolve(cholesky, column);
  }
  d.y = ar_oracle::ForwardSolve(cholesky, o.y);
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < o.p; ++c) d.x.push_back(columns[At(c)][At(r)]);
  }
  return estimation_test::SolveLeastSquares(d);
}

// Prais-Winsten for e(t) = rho e(t-1) + u(t): the first row times
// sqrt(1 - rho^2), the others quasi-differenced.
estimation_test::Design PraisWinsten(const oracle::Observations& o, double rho) {
  estimation_test::Design w;
  w.columns = o.p;
  w.rows = static_cast<int>(o.y.size());
  const double first = std::sqrt(1 - rho * rho);
  for (int r = 0; r < w.rows; ++r) {
    for (int c = 0; c < o.p; ++c) {
      const double value = o.x[At(r * o.p + c)];
      w.x.push_back(r == 0 ? first * value : value - rho * o.x[At((r - 1) * o.p + c)]);
    }
    w.y.push_back(r == 0 ? first * o.y[0] : o.y[At(r)] - rho * o.y[At(r - 1)]);
  }
  return w;
}

double LargestMagnitude(const std::vector<double>& v) {
  double largest = 0;
  for (double value : v) largest = std::max(largest, std::fabs(value));
  return largest;
}

class RestrictedArTest : public ::testing::Test {
 protected:
  void SetUpModel(const Series& s, End end) {
    pdl = PdlModel{};
    const std::vector<double> regressors = {1};
    const std::vector<double> numbers = {kLag, M, 2, M, M, static_cast<double>(end)};
    ASSERT_EQ(SetupPdlTerms(regressors, numbers, NameX, pdl, {}), kestrel::PdlSetupStatus::kBuilt);
    model = OlsModel{};
    model.raw_columns = 3;
    model.design_columns = 3 + pdl.column_total - 1;
    model.restriction_count = pdl.end_restriction_count;
    model.largest_ar_lag = 1;
    model.pdl = &pdl;
    model.append_restrictions = [this](kestrel::RestrictionRows& written) {
      AppendPdlEndRestrictions(pdl, written, 0);
      return 0;
    };
    source = std::make_unique<InMemoryModelRows>(s.rows, 3);
    FitOrdinaryLeastSquares(model, *source, work, ols);
    ASSERT_EQ(ols.step_status, 0);
    ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, ols), *source, work, residual_work,
                                   residuals);
  }

  void Fit(ArMethod method, std::vector<double> start = {}) {
    ArErrorsPlan plan;
    plan.lags = {1};
    plan.method = method;
    plan.max_iterations = 200;
    plan.converge = 1e-10;
    plan.start_values = std::move(start);
    EstimateArErrors(model, ols, residuals, plan, *source, work, ar_work, fit);
  }

  std::vector<double> ModuleLagCoefficients() const {
    std::vector<double> w(At(kLag + 1));
    PdlLagCoefficients(pdl.terms[0], std::span<const double>(fit.parameters).subspan(1, 3), w);
    return w;
  }

  // sqrt(mse b_j' V b_j) with V the PDL columns' block of a swept matrix.
  std::vector<double> ModuleLagStandardErrors(const std::vector<double>& swept) const {
    std::vector<double> se;
    for (int j = 0; j <= kLag; ++j) {
      double variance = 0;
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          variance += pdl.terms[0].BasisRow(a)[At(j)] * swept[At(PackedIndex(1 + a, 1 + b))] *
                      pdl.terms[0].BasisRow(b)[At(j)];
        }
      }
      se.push_back(std::sqrt(fit.mse * variance));
    }
    return se;
  }

  // The restriction rows over the intercept and the PDL columns: FIRST,
  // then LAST, as the model borders its cross products.
  std::vector<std::vector<double>> RestrictionRows(End end) const {
    std::vector<std::vector<double>> rows;
    const PdlTermBasis& term = pdl.terms[0];
    const auto row = [](std::span<const double> at_end) {
      std::vector<double> r = {0.0};
      r.insert(r.end(), at_end.begin(), at_end.end());
      return r;
    };
    if (end != End::Last) rows.push_back(row(term.AtLagBeforeFirst()));
    if (end != End::First) rows.push_back(row(term.AtLagAfterLast()));
    return rows;
  }

  // At the solution the gradient of the whitened fit in the regression
  // coefficients, X'k with X and k whitened at the final AR estimate, lies
  // in the span of the restriction rows: X'k = R' mu. The fit keeps -mu.
  void ExpectMultipliers(const Series& s, End end) const {
    const PdlTermBasis& term = pdl.terms[0];
    std::vector<std::vector<double>> columns(4);
    std::vector<double> residual;
    std::vector<int> times;
    for (int t = kLag; t < kRows; ++t) {
      std::vector<double> row = {1.0};
      for (int k = 0; k < 3; ++k) {
        double value = 0;
        for (int j = 0; j <= kLag; ++j) value += term.BasisRow(k)[At(j)] * s.x[At(t - j)];
        row.push_back(value);
      }
      double fitted = 0;
      for (int c = 0; c < 4; ++c) {
        columns[At(c)].push_back(row[At(c)]);
        fitted += fit.parameters[At(c)] * row[At(c)];
      }
      residual.push_back(s.y[At(t)] - fitted);
      times.push_back(t - kLag);
    }
    double log_det = 0;
    const auto l = ar_oracle::CovarianceCholesky({1}, fit.ar_coefficients, times, log_det);
    const std::vector<double> k = ar_oracle::ForwardSolve(l, residual);
    std::vector<double> gradient;
    for (const auto& column : columns) {
      const std::vector<double> w = ar_oracle::ForwardSolve(l, column);
      double sum = 0;
      for (std::size_t r = 0; r < w.size(); ++r) sum += w[r] * k[r];
      gradient.push_back(sum);
    }
    const auto rows = RestrictionRows(end);
    ASSERT_EQ(fit.multipliers.size(), rows.size());
    const double scale = LargestMagnitude(gradient);
    EXPECT_GT(scale, 1e-3);  // the restriction binds
    for (std::size_t i = 0; i < gradient.size(); ++i) {
      double from_multipliers = 0;
      for (std::size_t m = 0; m < rows.size(); ++m) from_multipliers -= rows[m][i] * fit.multipliers[m];
      EXPECT_NEAR(gradient[i], from_multipliers, 1e-6 * scale) << i;
    }
  }

  testing_support::TestHost host;
  PdlModel pdl;
  OlsModel model;
  std::unique_ptr<InMemoryModelRows> source;
  OlsWork work;
  OlsFit ols;
  ResidualPassWork residual_work;
  ResidualAutocovariances residuals;
  ArErrorsWork ar_work;
  ArErrorsFit fit;
};

struct LikelihoodCase {
  std::string name;
  End end;
  ArMethod method;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const LikelihoodCase& test_case, std::ostream* out) { *out << test_case.name; }

class RestrictedLikelihood : public RestrictedArTest, public ::testing::WithParamInterface<LikelihoodCase> {};

// ULS and ML: the AR estimate minimises the exact profile objective of the
// reduced Almon regression, the lag coefficients are its GLS fit there, and
// the standard errors given the AR parameter are those of that GLS fit.
TEST_P(RestrictedLikelihood, MatchesTheReducedAlmonFit) {
  const LikelihoodCase& c = GetParam();
  const Series s = Simulate(31u + static_cast<unsigned>(c.end));
  SetUpModel(s, c.end);
  Fit(c.method);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_TRUE(fit.converged);
  const bool likelihood = c.method == ArMethod::kMaximumLikelihood;
  const Reduction r = ReductionOf(c.end);
  const oracle::Observations reduced = ReducedDesign(s, r);

  const std::vector<double> phi = oracle::Minimise(reduced, {1}, likelihood, {-0.6});
  ASSERT_EQ(fit.ar_coefficients.size(), 1u);
  EXPECT_NEAR(fit.ar_coefficients[0], phi[0], 2e-6);

  double log_det = 0;
  const auto cholesky = ar_oracle::CovarianceCholesky({1}, fit.ar_coefficients, reduced.times, log_det);
  const auto gls = WhitenedFit(reduced, cholesky);
  const std::vector<double> expected = LagCoefficients(r, std::span<const double>(gls.b).subspan(1));
  const std::vector<double> lags = ModuleLagCoefficients();
  for (int j = 0; j <= kLag; ++j) EXPECT_NEAR(lags[At(j)], expected[At(j)], 1e-8) << "lag " << j;
  EXPECT_NEAR(fit.parameters[0], gls.b[0], 1e-8 * std::max(1.0, std::fabs(gls.b[0])));
  EXPECT_NEAR(fit.sse, gls.sse, 1e-9 * gls.sse);

  const int n = static_cast<int>(reduced.y.size());
  EXPECT_EQ(fit.observations, n);
  EXPECT_EQ(fit.rank, 1 + r.q + 1);
  EXPECT_EQ(fit.error_df, n - (1 + r.q) - 1);
  if (likelihood) {
    EXPECT_NEAR(fit.log_likelihood, oracle::LogLikelihood(reduced, {1}, fit.ar_coefficients), 1e-8 * n);
  }

  // Given the AR parameter: the reduced GLS fit's covariance, mapped to
  // the lags; the intercept directly.
  const double mse = gls.sse / fit.error_df;
  EXPECT_NEAR(fit.mse, mse, 1e-9 * mse);
  const std::vector<double> se = LagStandardErrors(r, gls.inverse, mse);
  const std::vector<double> module_se = ModuleLagStandardErrors(fit.given_ar_swept);
  for (int j = 0; j <= kLag; ++j) EXPECT_NEAR(module_se[At(j)], se[At(j)], 1e-7 * se[At(j)]) << "lag " << j;
  EXPECT_NEAR(fit.given_ar_standard_errors[0], std::sqrt(mse * gls.inverse[0]),
              1e-7 * std::sqrt(mse * gls.inverse[0]));
  // With the AR parameter estimated too the standard errors can only grow.
  EXPECT_GE(fit.standard_errors[0], fit.given_ar_standard_errors[0] * (1 - 1e-12));
  EXPECT_GT(fit.ar_standard_errors[0], 0.0);

  ExpectMultipliers(s, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    EndRestrictions, RestrictedLikelihood,
    ::testing::Values(LikelihoodCase{"MlFirst", End::First, ArMethod::kMaximumLikelihood},
                      LikelihoodCase{"MlLast", End::Last, ArMethod::kMaximumLikelihood},
                      LikelihoodCase{"MlBoth", End::Both, ArMethod::kMaximumLikelihood},
                      LikelihoodCase{"UlsFirst", End::First, ArMethod::kUnconditionalLeastSquares},
                      LikelihoodCase{"UlsLast", End::Last, ArMethod::kUnconditionalLeastSquares},
                      LikelihoodCase{"UlsBoth", End::Both, ArMethod::kUnconditionalLeastSquares}),
    [](const ::testing::TestParamInfo<LikelihoodCase>& test_case) { return test_case.param.name; });

class RestrictedYuleWalker : public RestrictedArTest, public ::testing::WithParamInterface<End> {};

// Yule-Walker: the AR estimate is minus the first autocorrelation of the
// restricted OLS residuals, and the final fit is Prais-Winsten GLS on the
// reduced design; the whitened cross products kept for XPXMatrix2 are those
// of the full distributed-lag design quasi-differenced the same way.
TEST_P(RestrictedYuleWalker, MatchesPraisWinstenOnTheReducedDesign) {
  const End end = GetParam();
  const Series s = Simulate(47u + static_cast<unsigned>(end));
  SetUpModel(s, end);
  Fit(ArMethod::kYuleWalker);
  ASSERT_EQ(fit.step_status, 0);
  const Reduction r = ReductionOf(end);
  const oracle::Observations reduced = ReducedDesign(s, r);

  estimation_test::Design plain;
  plain.columns = reduced.p;
  plain.rows = static_cast<int>(reduced.y.size());
  plain.x = reduced.x;
  plain.y = reduced.y;
  const auto restricted_ols = estimation_test::SolveLeastSquares(plain);
  double lagged = 0, squares = 0;
  for (std::size_t t = 0; t < restricted_ols.residuals.size(); ++t) {
    squares += restricted_ols.residuals[t] * restricted_ols.residuals[t];
    if (t > 0) lagged += restricted_ols.residuals[t] * restricted_ols.residuals[t - 1];
  }
  const double rho = lagged / squares;
  ASSERT_EQ(fit.ar_coefficients.size(), 1u);
  EXPECT_NEAR(fit.ar_coefficients[0], -rho, 1e-10);

  const auto gls = estimation_test::SolveLeastSquares(PraisWinsten(reduced, rho));
  const std::vector<double> expected = LagCoefficients(r, std::span<const double>(gls.b).subspan(1));
  const std::vector<double> lags = ModuleLagCoefficients();
  for (int j = 0; j <= kLag; ++j) EXPECT_NEAR(lags[At(j)], expected[At(j)], 1e-8) << "lag " << j;
  EXPECT_NEAR(fit.parameters[0], gls.b[0], 1e-8 * std::max(1.0, std::fabs(gls.b[0])));
  EXPECT_NEAR(fit.sse, gls.sse, 1e-9 * gls.sse);
  const int n = plain.rows;
  EXPECT_EQ(fit.error_df, n - (1 + r.q) - 1);
  const double mse = gls.sse / fit.error_df;
  const std::vector<double> se = LagStandardErrors(r, gls.inverse, mse);
  const std::vector<double> module_se = ModuleLagStandardErrors(fit.swept);
  for (int j = 0; j <= kLag; ++j) EXPECT_NEAR(module_se[At(j)], se[At(j)], 1e-8 * se[At(j)]) << "lag " << j;
  EXPECT_NEAR(fit.standard_errors[0], std::sqrt(mse * gls.inverse[0]),
              1e-8 * std::sqrt(mse * gls.inverse[0]));

  // XPXMatrix2's source: [1, PDL columns] quasi-differenced with rho.
  const PdlTermBasis& term = pdl.terms[0];
  oracle::Observations full;
  full.p = 4;
  for (int t = kLag; t < kRows; ++t) {
    full.x.push_back(1.0);
    for (int k = 0; k < 3; ++k) {
      double value = 0;
      for (int j = 0; j <= kLag; ++j) value += term.BasisRow(k)[At(j)] * s.x[At(t - j)];
      full.x.push_back(value);
    }
    full.y.push_back(s.y[At(t)]);
  }
  const estimation_test::Design whitened = PraisWinsten(full, rho);
  ASSERT_EQ(fit.cross_products.size(), PackedSize(4));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j <= i; ++j) {
      double expected_product = 0;
      for (int row = 0; row < whitened.rows; ++row)
        expected_product += whitened.At(row, i) * whitened.At(row, j);
      EXPECT_NEAR(fit.cross_products[At(PackedIndex(i, j))], expected_product,
                  1e-10 * std::max(1.0, std::fabs(expected_product)))
          << i << "," << j;
    }
  }
  ExpectMultipliers(s, end);
}

INSTANTIATE_TEST_SUITE_P(EndRestrictions, RestrictedYuleWalker,
                         ::testing::Values(End::First, End::Last, End::Both),
                         [](const ::testing::TestParamInfo<End>& test_case) {
                           return EndName(test_case.param);
                         });

// Iterated Yule-Walker stops at its fixed point: the AR estimate is minus
// the first autocorrelation of the residuals of the GLS fit it gives.
TEST_F(RestrictedArTest, IteratedYuleWalkerReachesItsFixedPoint) {
  const Series s = Simulate(59u);
  SetUpModel(s, End::First);
  Fit(ArMethod::kIteratedYuleWalker);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_TRUE(fit.converged);
  const Reduction r = ReductionOf(End::First);
  const oracle::Observations reduced = ReducedDesign(s, r);
  const double rho = -fit.ar_coefficients[0];
  const auto gls = estimation_test::SolveLeastSquares(PraisWinsten(reduced, rho));
  double lagged = 0, squares = 0, previous = 0;
  for (std::size_t t = 0; t < reduced.y.size(); ++t) {
    double fitted = 0;
    for (int c = 0; c < reduced.p; ++c) fitted += gls.b[At(c)] * reduced.x[t * At(reduced.p) + At(c)];
    const double e = reduced.y[t] - fitted;
    squares += e * e;
    if (t > 0) lagged += e * previous;
    previous = e;
  }
  EXPECT_NEAR(rho, lagged / squares, 1e-8);
  const std::vector<double> expected = LagCoefficients(r, std::span<const double>(gls.b).subspan(1));
  const std::vector<double> lags = ModuleLagCoefficients();
  for (int j = 0; j <= kLag; ++j) EXPECT_NEAR(lags[At(j)], expected[At(j)], 1e-8) << "lag " << j;
}

// Every ULS or ML step keeps the restrictions the parameters satisfy, so
// start values that violate one are dropped (328/660) and the fit starts
// from the restricted OLS estimates; start values that satisfy them are
// used and lead to the same optimum.
TEST_F(RestrictedArTest, StartValuesThatViolateARestrictionAreDropped) {
  const Series s = Simulate(61u);
  SetUpModel(s, End::Last);
  Fit(ArMethod::kMaximumLikelihood);
  ASSERT_EQ(fit.step_status, 0);
  const ArErrorsFit plain = fit;

  Fit(ArMethod::kMaximumLikelihood, {1.0, 0.5, 0.5, 0.5, -0.3});
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_TRUE(fit.messages.start_values_dropped);
  EXPECT_NEAR(fit.ar_coefficients[0], plain.ar_coefficients[0], 1e-9);
  for (std::size_t j = 0; j < fit.parameters.size(); ++j)
    EXPECT_NEAR(fit.parameters[j], plain.parameters[j], 1e-8);

  std::vector<double> feasible = ols.parameters;
  feasible.push_back(-0.1);
  Fit(ArMethod::kMaximumLikelihood, feasible);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_FALSE(fit.messages.start_values_dropped);
  EXPECT_TRUE(fit.converged);
  EXPECT_NEAR(fit.ar_coefficients[0], plain.ar_coefficients[0], 1e-7);
  const std::vector<double> lags = ModuleLagCoefficients();
  // LAST: the lag polynomial vanishes at lag 5 whatever the start.
  double at_five = 0;
  const PdlTermBasis& term = pdl.terms[0];
  for (int k = 0; k < 3; ++k) at_five += fit.parameters[At(1 + k)] * term.AtLagAfterLast()[At(k)];
  EXPECT_NEAR(at_five, 0.0, 1e-10);
}

}  // namespace
}  // namespace kestrel
