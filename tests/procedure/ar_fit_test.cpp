// Regression with autoregressive errors by Yule-Walker end to end through
// the real host: KESTREL and MERLIN steps with NLAG=, their final estimates
// checked against an independent Yule-Walker solve on the OLS residuals and
// a GLS fit on rows whitened here (Prais-Winsten for AR(1), the Cholesky
// factor of the exact AR(2) covariance for AR(2), both with LAPACK).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/estimation/ar_likelihood_oracle.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs,
             const double* a, const int* lda, double* b, const int* ldb, int* info);
}

namespace {

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kRows = 90;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

struct Series {
  std::vector<double> x1, y;
};

// y = 1 + 0.8 x1 + e with AR(2) errors e(t) = phi1 e(t-1) + phi2 e(t-2) + u(t).
Series Simulate(double phi1, double phi2, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Series s;
  double e1 = 0, e2 = 0;
  for (int t = -50; t < kRows; ++t) {
    const double e = phi1 * e1 + phi2 * e2 + normal(generator);
    e2 = e1;
    e1 = e;
    if (t < 0) continue;
    const double x = 0.05 * t + normal(generator);
    s.x1.push_back(x);
    s.y.push_back(1.0 + 0.8 * x + e);
  }
  return s;
}

Design Regression(const Series& s) {
  Design d;
  d.columns = 2;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    d.x.insert(d.x.end(), {1.0, s.x1[t]});
    d.y.push_back(s.y[t]);
    ++d.rows;
  }
  return d;
}

// Yule-Walker on the OLS residuals: autocovariances over N, then R phi = r.
std::vector<double> YuleWalker(const std::vector<double>& residuals, int order) {
  const int n = static_cast<int>(residuals.size());
  std::vector<double> c(At(order + 1), 0.0);
  for (int k = 0; k <= order; ++k) {
    for (int t = k; t < n; ++t) c[At(k)] += residuals[At(t)] * residuals[At(t - k)];
    c[At(k)] /= n;
  }
  if (order == 1) return {c[1] / c[0]};
  const double r1 = c[1] / c[0], r2 = c[2] / c[0];
  const double phi1 = r1 * (1 - r2) / (1 - r1 * r1);
  const double phi2 = (r2 - r1 * r1) / (1 - r1 * r1);
  return {phi1, phi2};
}

// GLS on rows whitened by the Cholesky factor of the AR process's
// covariance (unit innovation variance): solve L z = v for every column.
Design Whiten(const Design& d, const std::vector<double>& phi) {
  const int n = d.rows;
  const double p1 = phi[0], p2 = phi.size() > 1 ? phi[1] : 0.0;
  std::vector<double> gamma(At(n), 0.0);
  gamma[0] = (1 - p2) / ((1 + p2) * ((1 - p2) * (1 - p2) - p1 * p1));
  if (n > 1) gamma[1] = p1 * gamma[0] / (1 - p2);
  for (int k = 2; k < n; ++k) gamma[At(k)] = p1 * gamma[At(k - 1)] + p2 * gamma[At(k - 2)];
  std::vector<double> sigma(At(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) sigma[At(i * n + j)] = gamma[At(std::abs(i - j))];
  int info = 0;
  dpotrf_("L", &n, sigma.data(), &n, &info);
  EXPECT_EQ(info, 0);
  const int columns = d.columns + 1;
  std::vector<double> b(At(n * columns));  // column-major: design columns, then y
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < d.columns; ++c) b[At(c * n + r)] = d.At(r, c);
    b[At(d.columns * n + r)] = d.y[At(r)];
  }
  dtrtrs_("L", "N", "N", &n, &columns, sigma.data(), &n, b.data(), &n, &info);
  EXPECT_EQ(info, 0);
  Design w;
  w.columns = d.columns;
  w.rows = n;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < d.columns; ++c) w.x.push_back(b[At(c * n + r)]);
    w.y.push_back(b[At(d.columns * n + r)]);
  }
  return w;
}

// AR(1) by Prais-Winsten: the first row times sqrt(1 - phi^2), the others
// differenced.
Design PraisWinsten(const Design& d, double phi) {
  Design w;
  w.columns = d.columns;
  w.rows = d.rows;
  const double first = std::sqrt(1 - phi * phi);
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < d.columns; ++c)
      w.x.push_back(r == 0 ? first * d.At(r, c) : d.At(r, c) - phi * d.At(r - 1, c));
    w.y.push_back(r == 0 ? first * d.y[0] : d.y[At(r)] - phi * d.y[At(r - 1)]);
  }
  return w;
}

// The final Yule-Walker fit's oracle: least squares, the Yule-Walker
// estimates from its residuals, and least squares on the rows they whiten
// (Prais-Winsten for one lag).
struct YuleWalkerGlsFit {
  std::vector<double> phi;
  LeastSquaresAnswer gls;
};

YuleWalkerGlsFit FitYuleWalkerGls(const Series& series, int order) {
  const Design design = Regression(series);
  YuleWalkerGlsFit fit;
  fit.phi = YuleWalker(SolveLeastSquares(design).residuals, order);
  fit.gls = SolveLeastSquares(order == 1 ? PraisWinsten(design, fit.phi[0]) : Whiten(design, fit.phi));
  return fit;
}

struct ArCase {
  const char* name;
  const char* procedure;  // "kestrel optimizer=nlp" or "merlin"
  int order;
  double phi1, phi2;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ArCase& test_case, std::ostream* out) { *out << test_case.name; }

// A fresh WORK library and host per test, and lookups in the output.
class ArHost : public testing_support::ProgramTest {
 protected:
  ArHost() : ProgramTest("ar_fit") {}

  void WriteData(const Series& s) {
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,y\n";
    for (std::size_t t = 0; t < s.y.size(); ++t)
      csv << ExactNumber(s.x1[t]) << ',' << ExactNumber(s.y[t]) << '\n';
  }
};

class ArFit : public ArHost, public ::testing::WithParamInterface<ArCase> {};

TEST_P(ArFit, FinalEstimatesMatchYuleWalkerGls) {
  const ArCase& c = GetParam();
  const Series series = Simulate(c.phi1, c.phi2, 17u + static_cast<unsigned>(c.order));
  WriteData(series);
  const std::string program = std::string("proc ") + c.procedure +
                              " data=sim; model y = x1 / nlag=" + std::to_string(c.order) + "; run;";
  const auto& step = Run(program);
  EXPECT_EQ(step.completion, 0);

  const YuleWalkerGlsFit fit = FitYuleWalkerGls(series, c.order);
  const std::vector<double>& phi = fit.phi;
  const LeastSquaresAnswer& gls = fit.gls;
  const int error_df = kRows - 2 - c.order;
  const double mse = gls.sse / error_df;

  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  const nuvhost::OutputItem& final_table = *tables[1];
  EXPECT_EQ(final_table.path, (std::vector<std::string>{"Model1", "FinalModel", "ParameterEstimates"}));
  ASSERT_EQ(final_table.rows.size(), static_cast<std::size_t>(2 + c.order));
  const std::size_t variable = Column(final_table, "Variable");
  const std::size_t estimate = Column(final_table, "Estimate");
  const std::size_t std_err = Column(final_table, "StdErr");
  for (int k = 0; k < 2; ++k) {
    const auto& row = final_table.rows[At(k)];
    SCOPED_TRACE(row[variable].text);
    EXPECT_NEAR(row[estimate].number, gls.b[At(k)], 1e-8 * std::max(1.0, std::fabs(gls.b[At(k)])));
    const double se = std::sqrt(mse * gls.inverse[At(k * 2 + k)]);
    EXPECT_NEAR(row[std_err].number, se, 1e-8 * se);
  }
  // The module's sign convention: the AR estimates are minus the phi of
  // e(t) = phi1 e(t-1) + ... + u(t).
  for (int k = 0; k < c.order; ++k) {
    const auto& row = final_table.rows[At(2 + k)];
    EXPECT_EQ(row[variable].text, "AR" + std::to_string(k + 1));
    EXPECT_NEAR(row[estimate].number, -phi[At(k)], 1e-9);
  }
  // The sign is the model's, not a coincidence of the data: the simulated
  // first-order coefficient is clearly positive.
  EXPECT_LT(final_table.rows[2][estimate].number, -0.2);
  if (c.order == 1) {
    // The Yule-Walker standard error sqrt((1 - r1^2) / (N - k - p)).
    const double se = std::sqrt((1 - phi[0] * phi[0]) / error_df);
    EXPECT_NEAR(final_table.rows[2][std_err].number, se, 1e-9);
  }

  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  const auto* sse = Entry(*summaries[1], 46);
  const auto* dfe = Entry(*summaries[1], 47);
  ASSERT_TRUE(sse != nullptr && dfe != nullptr);
  EXPECT_NEAR(sse->value.number, gls.sse, 1e-8 * gls.sse);
  EXPECT_EQ(dfe->value.integer, error_df);

  // The preliminary estimates in ARResults, before the final model.
  const auto preliminary = Named(step, "ARParameterEstimates");
  ASSERT_EQ(preliminary.size(), 1u);
  EXPECT_EQ(preliminary[0]->path, (std::vector<std::string>{"Model1", "ARResults", "ARParameterEstimates"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArFit,
                         ::testing::Values(ArCase{"KestrelAr1", "kestrel optimizer=nlp", 1, 0.6, 0.0},
                                           ArCase{"KestrelAr2", "kestrel optimizer=nlp", 2, 0.5, 0.3},
                                           ArCase{"MerlinAr1", "merlin", 1, 0.6, 0.0},
                                           ArCase{"MerlinAr2", "merlin", 2, 0.5, 0.3}),
                         [](const ::testing::TestParamInfo<ArCase>& test_case) {
                           return test_case.param.name;
                         });

// The regressor in units of 1e7 (counts of people, money) or 1e150: its
// inverse cross-product diagonal is near 1e-16 or 1e-302, no sign of a
// singular column. Its final estimate and standard error are the GLS ones
// of the series in units of 1, divided by the units; the intercept's are
// unchanged.
struct ArUnitsCase {
  const char* name;
  const char* procedure;
  int order;
  double units;
};

void PrintTo(const ArUnitsCase& test_case, std::ostream* out) { *out << test_case.name; }

class ArRegressorUnits : public ArHost, public ::testing::WithParamInterface<ArUnitsCase> {};

TEST_P(ArRegressorUnits, StandardErrorsAreTheGlsOnesInTheRegressorsUnits) {
  const ArUnitsCase& c = GetParam();
  const Series series = Simulate(0.5, c.order == 2 ? 0.3 : 0.0, 19u + static_cast<unsigned>(c.order));
  Series scaled = series;
  for (double& x : scaled.x1) x *= c.units;
  WriteData(scaled);
  const auto& step = Run(std::string("proc ") + c.procedure +
                         " data=sim; model y = x1 / nlag=" + std::to_string(c.order) + "; run;");
  EXPECT_EQ(step.completion, 0);

  const LeastSquaresAnswer gls = FitYuleWalkerGls(series, c.order).gls;
  const double mse = gls.sse / (kRows - 2 - c.order);

  const nuvhost::OutputItem* final_table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(final_table, nullptr);
  const std::size_t estimate = Column(*final_table, "Estimate");
  const std::size_t std_err = Column(*final_table, "StdErr");
  const std::size_t t_value = Column(*final_table, "tValue");
  for (int k = 0; k < 2; ++k) {
    const double units = k == 1 ? c.units : 1.0;
    const double b = gls.b[At(k)] / units;
    const double se = std::sqrt(mse * gls.inverse[At(k * 2 + k)]) / units;
    const auto& row = final_table->rows.at(At(k));
    SCOPED_TRACE(k);
    EXPECT_NEAR(row[estimate].number, b, 1e-8 * std::fabs(b));
    ASSERT_EQ(row[std_err].kind, nuvhost::CellKind::Number);
    EXPECT_NEAR(row[std_err].number, se, 1e-8 * se);
    ASSERT_EQ(row[t_value].kind, nuvhost::CellKind::Number);
    EXPECT_NEAR(row[t_value].number, b / se, 1e-7 * std::fabs(b / se));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArRegressorUnits,
                         ::testing::Values(ArUnitsCase{"KestrelAr1Units1e7", "kestrel", 1, 1e7},
                                           ArUnitsCase{"KestrelAr2Units1e150", "kestrel", 2, 1e150},
                                           ArUnitsCase{"MerlinAr1Units1e7", "merlin", 1, 1e7},
                                           ArUnitsCase{"MerlinAr2Units1e150", "merlin", 2, 1e150}),
                         [](const ::testing::TestParamInfo<ArUnitsCase>& test_case) {
                           return test_case.param.name;
                         });

// CENTER replaces the intercept by the response mean in every stage: the
// final Yule-Walker fit is the whitened centred response with no regressor
// at all, so it has only the AR rows and N - p error degrees of freedom.
TEST_F(ArHost, CenterFitsNoInterceptInTheFinalModel) {
  const Series series = Simulate(0.5, 0.3, 23u);
  WriteData(series);
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; model y = / center nlag=2; run;");
  EXPECT_EQ(step.completion, 0);
  double mean = 0;
  for (double y : series.y) mean += y;
  mean /= kRows;
  Design centred;
  centred.columns = 0;
  std::vector<double> residuals;
  for (double y : series.y) {
    residuals.push_back(y - mean);
    centred.y.push_back(y - mean);
    ++centred.rows;
  }
  const std::vector<double> phi = YuleWalker(residuals, 2);
  const Design whitened = Whiten(centred, phi);
  double sse = 0;
  for (double v : whitened.y) sse += v * v;

  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_FALSE(tables.empty());
  const nuvhost::OutputItem& final_table = *tables.back();
  ASSERT_EQ(final_table.path, (std::vector<std::string>{"Model1", "FinalModel", "ParameterEstimates"}));
  ASSERT_EQ(final_table.rows.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const auto& row = final_table.rows[At(k)];
    EXPECT_EQ(row[Column(final_table, "Variable")].text, "AR" + std::to_string(k + 1));
    EXPECT_NEAR(row[Column(final_table, "Estimate")].number, -phi[At(k)], 1e-9);
  }
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  for (const auto* summary : summaries)
    EXPECT_EQ(Entry(*summary, 47)->value.integer, kRows - (summary == summaries[0] ? 0 : 2));
  EXPECT_NEAR(Entry(*summaries[1], 46)->value.number, sse, 1e-9 * sse);
}

// An AR lag at or beyond the row count has no autocovariance to estimate it
// from: the least-squares results stand, the AR model is not fitted, and the
// step does not end as a success.
class ArLagsBeyondRows : public ArHost, public ::testing::WithParamInterface<int> {};

TEST_P(ArLagsBeyondRows, LeaveOnlyTheLeastSquaresFit) {
  const Series series = Simulate(0.5, 0.3, 31u);
  WriteData(series);
  const auto& step = Run(
      "proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=" + std::to_string(GetParam()) + "; run;");
  EXPECT_NE(step.completion, 0);
  const LeastSquaresAnswer ols = SolveLeastSquares(Regression(series));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->path, (std::vector<std::string>{"Model1", "OLSEst", "ParameterEstimates"}));
  EXPECT_NEAR(tables[0]->rows[1][Column(*tables[0], "Estimate")].number, ols.b[1],
              1e-9 * std::fabs(ols.b[1]));
  EXPECT_TRUE(Named(step, "ARParameterEstimates").empty());
  EXPECT_EQ(Named(step, "FitSummary").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lags, ArLagsBeyondRows, ::testing::Values(kRows, 200),
                         [](const ::testing::TestParamInfo<int>& lag) {
                           return "Nlag" + std::to_string(lag.param);
                         });

// ULS and ML on the quick-start data with NLAG=2, whose second AR
// coefficient is tiny (about -0.0009): the iterations must end where the
// exact profile objective is flat, not merely where the steps vanish. The
// gradient is taken here by central differences of the objective evaluated
// with the Cholesky factor of the exact AR covariance; the regression must
// be the GLS fit at the reported AR coefficients.
struct QuickstartCase {
  const char* name;
  const char* procedure;
  const char* method;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const QuickstartCase& test_case, std::ostream* out) { *out << test_case.name; }

class QuickstartLikelihood : public ArHost, public ::testing::WithParamInterface<QuickstartCase> {};

TEST_P(QuickstartLikelihood, EndsWhereTheExactObjectiveIsFlat) {
  namespace oracle = kestrel::ar_likelihood_oracle;
  const QuickstartCase& c = GetParam();
  std::ifstream source(std::string(KESTREL_SOURCE_DIR) + "/examples/data/quickstart.csv");
  std::ofstream copy(directory_ / "quick.csv");
  oracle::Observations observed;
  observed.p = 3;
  std::string line;
  std::getline(source, line);
  copy << line << '\n';
  while (std::getline(source, line)) {
    copy << line << '\n';
    std::vector<double> values;
    std::size_t start = 0;
    for (std::size_t comma = line.find(',');; comma = line.find(',', start)) {
      values.push_back(std::stod(line.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    observed.times.push_back(static_cast<int>(observed.times.size()));
    observed.x.insert(observed.x.end(), {1.0, values[1], values[2]});
    observed.y.push_back(values[3]);
  }
  copy.close();
  ASSERT_EQ(observed.y.size(), 120u);

  const auto& step = Run(std::string("proc ") + c.procedure +
                         " data=quick; model y = x1 x2 / nlag=2 method=" + c.method +
                         " converge=1e-12; run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  const nuvhost::OutputItem& final_table = *tables[1];
  ASSERT_EQ(final_table.rows.size(), 5u);
  const std::size_t estimate = Column(final_table, "Estimate");
  const std::vector<int> lags{1, 2};
  const std::vector<double> phi{final_table.rows[3][estimate].number, final_table.rows[4][estimate].number};

  const bool likelihood = std::string(c.method) == "ml";
  const auto objective = [&](double phi1, double phi2) {
    return oracle::Objective(observed, lags, {phi1, phi2}, likelihood);
  };
  const double at = objective(phi[0], phi[1]);
  constexpr double kStep = 1e-5;
  const double gradient[] = {
      (objective(phi[0] + kStep, phi[1]) - objective(phi[0] - kStep, phi[1])) / (2 * kStep),
      (objective(phi[0], phi[1] + kStep) - objective(phi[0], phi[1] - kStep)) / (2 * kStep)};
  for (double g : gradient) EXPECT_LT(std::fabs(g), 1e-6 * std::max(1.0, std::fabs(at)));

  const oracle::ProfileFit gls = oracle::Gls(observed, lags, phi);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(final_table.rows[k][estimate].number, gls.beta[k],
                1e-8 * std::max(1.0, std::fabs(gls.beta[k])));
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, QuickstartLikelihood,
                         ::testing::Values(QuickstartCase{"KestrelMl", "kestrel optimizer=nlp", "ml"},
                                           QuickstartCase{"KestrelUls", "kestrel optimizer=nlp", "uls"},
                                           QuickstartCase{"MerlinMl", "merlin", "ml"}),
                         [](const ::testing::TestParamInfo<QuickstartCase>& method) {
                           return method.param.name;
                         });

// ULS and ML through the host: the AR estimates are the minimiser of the
// exact profile objective found independently (golden section or
// Nelder-Mead on GLS by the Cholesky factor of the exact covariance), the
// regression the GLS fit at those estimates, and ML's log-likelihood the
// exact one. Rows listed in `missing` have a missing response.
struct LikelihoodCase {
  const char* name;
  const char* procedure;
  const char* method;  // "ml" or "uls"
  std::vector<int> lags;
  double phi1, phi2;  // simulated AR(2) coefficients (usual sign)
  std::vector<int> missing;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const LikelihoodCase& test_case, std::ostream* out) { *out << test_case.name; }

class ArLikelihoodFit : public ArHost, public ::testing::WithParamInterface<LikelihoodCase> {
 protected:
  // Writes the data with "." for the missing responses and returns the
  // observed rows for the oracle.
  kestrel::ar_likelihood_oracle::Observations WriteObserved(const Series& s,
                                                            const std::vector<int>& missing) {
    kestrel::ar_likelihood_oracle::Observations o;
    o.p = 2;
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,y\n";
    for (std::size_t t = 0; t < s.y.size(); ++t) {
      const bool gap = std::find(missing.begin(), missing.end(), static_cast<int>(t)) != missing.end();
      csv << ExactNumber(s.x1[t]) << ',' << (gap ? std::string(".") : ExactNumber(s.y[t])) << '\n';
      if (gap) continue;
      o.times.push_back(static_cast<int>(t));
      o.x.insert(o.x.end(), {1.0, s.x1[t]});
      o.y.push_back(s.y[t]);
    }
    return o;
  }
};

TEST_P(ArLikelihoodFit, MatchesTheExactProfileOptimum) {
  namespace oracle = kestrel::ar_likelihood_oracle;
  const LikelihoodCase& c = GetParam();
  const oracle::Observations observed = WriteObserved(Simulate(c.phi1, c.phi2, 31u), c.missing);
  std::string nlag = "(";
  for (int lag : c.lags) nlag += std::to_string(lag) + " ";
  nlag.back() = ')';
  const auto& step = Run(std::string("proc ") + c.procedure + " data=sim; model y = x1 / nlag=" + nlag +
                         " method=" + c.method + " converge=1e-10 maxiter=200; run;");
  EXPECT_EQ(step.completion, 0);

  const bool likelihood = std::string(c.method) == "ml";
  const std::vector<double> phi = oracle::Minimise(observed, c.lags, likelihood, {-c.phi1, 0.0});
  const oracle::ProfileFit gls = oracle::Gls(observed, c.lags, phi);
  const int n = static_cast<int>(observed.y.size());

  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  const nuvhost::OutputItem& final_table = *tables[1];
  EXPECT_EQ(final_table.path, (std::vector<std::string>{"Model1", "FinalModel", "ParameterEstimates"}));
  ASSERT_EQ(final_table.rows.size(), 2 + c.lags.size());
  const std::size_t variable = Column(final_table, "Variable");
  const std::size_t estimate = Column(final_table, "Estimate");
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(final_table.rows[At(k)][estimate].number, gls.beta[At(k)],
                2e-5 * std::max(1.0, std::fabs(gls.beta[At(k)])));
  }
  for (std::size_t k = 0; k < c.lags.size(); ++k) {
    const auto& row = final_table.rows[2 + k];
    EXPECT_EQ(row[variable].text, "AR" + std::to_string(c.lags[k]));
    EXPECT_NEAR(row[estimate].number, phi[k], 2e-5);
  }

  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  const auto* sse = Entry(*summaries[1], 46);
  const auto* dfe = Entry(*summaries[1], 47);
  ASSERT_TRUE(sse != nullptr && dfe != nullptr);
  EXPECT_NEAR(sse->value.number, gls.sse, 1e-6 * gls.sse);
  EXPECT_EQ(dfe->value.integer, n - 2 - static_cast<int>(c.lags.size()));
  const auto* log_likelihood = Entry(*summaries[1], 226);
  if (likelihood) {
    ASSERT_NE(log_likelihood, nullptr);
    EXPECT_NEAR(log_likelihood->value.number, oracle::LogLikelihood(observed, c.lags, phi), 1e-6 * n);
  }
  // The regression again with the AR parameters taken as known.
  const auto given = Named(step, "ParameterEstimatesGivenAR");
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0]->path, (std::vector<std::string>{"Model1", "FinalModel", "ParameterEstimatesGivenAR"}));
  ASSERT_EQ(given[0]->rows.size(), 2u);
  EXPECT_NEAR(given[0]->rows[1][Column(*given[0], "Estimate")].number, gls.beta[1], 2e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArLikelihoodFit,
    ::testing::Values(
        LikelihoodCase{"KestrelMlAr1", "kestrel optimizer=nlp", "ml", {1}, 0.6, 0.0, {}},
        LikelihoodCase{"MerlinMlAr2", "merlin", "ml", {1, 2}, 0.5, 0.3, {}},
        LikelihoodCase{"KestrelUlsAr2", "kestrel optimizer=nlp", "uls", {1, 2}, 0.5, 0.3, {}},
        LikelihoodCase{"MerlinUlsAr1", "merlin", "uls", {1}, 0.6, 0.0, {}},
        LikelihoodCase{"MerlinMlSubsetLagsWithMissingRows", "merlin", "ml", {1, 4}, 0.5, 0.0, {40, 41, 63}}),
    [](const ::testing::TestParamInfo<LikelihoodCase>& test_case) { return test_case.param.name; });

// The final model's CovB and CorrB name every position, the AR ones
// included, and CovB's diagonal holds the squared standard errors of the
// final parameter estimates, in both the Yule-Walker and the likelihood
// layout of the covariance.
TEST_F(ArHost, FinalCovarianceMatricesNameTheArPositions) {
  WriteData(Simulate(0.5, 0.3, 11u));
  for (const char* method : {"yw", "ml", "uls"}) {
    SCOPED_TRACE(method);
    for (const char* procedure : {"kestrel optimizer=nlp", "merlin"}) {
      SCOPED_TRACE(procedure);
      const auto& step = Run(std::string("proc ") + procedure +
                             " data=sim; model y = x1 / nlag=2 method=" + method + " covb corrb; run;");
      EXPECT_EQ(step.completion, 0);
      const std::vector<std::string> names{"Intercept", "x1", "AR1", "AR2"};
      const auto estimates = Named(step, "ParameterEstimates");
      const auto covariances = Named(step, "CovB");
      const auto correlations = Named(step, "CorrB");
      // The least-squares matrices come first, then the final model's (and
      // under ULS and ML those of the estimates given the AR parameters).
      ASSERT_EQ(estimates.size(), 2u);
      ASSERT_GE(covariances.size(), 2u);
      ASSERT_GE(correlations.size(), 2u);
      const nuvhost::OutputItem& covb = *covariances[1];
      EXPECT_EQ(covb.path, (std::vector<std::string>{"Model1", "FinalModel", "CovB"}));
      EXPECT_EQ(covb.row_names, names);
      EXPECT_EQ(covb.column_names, names);
      EXPECT_EQ(correlations[1]->row_names, names);
      ASSERT_EQ(covb.rows.size(), names.size());
      const std::size_t std_err = Column(*estimates[1], "StdErr");
      for (std::size_t i = 0; i < names.size(); ++i) {
        const double se = estimates[1]->rows[i][std_err].number;
        EXPECT_NEAR(covb.rows[i][i].number, se * se, 1e-9 * se * se) << names[i];
        EXPECT_NEAR(correlations[1]->rows[i][i].number, 1.0, 1e-12) << names[i];
      }
    }
  }
}

// The Yule-Walker estimates of several AR lags are correlated: their
// covariance is (1 - r'R^-1 r) R^-1 / df, so for AR(2) the correlation of
// the two estimates is -r1, r1 the lag-1 autocorrelation of the OLS
// residuals (the module's sign convention negates both estimates, which
// leaves their covariance unchanged). CovB and CorrB of the final
// Yule-Walker model show that, not a 0 between the AR positions.
TEST_F(ArHost, YuleWalkerArEstimatesKeepTheirCovariance) {
  const Series series = Simulate(0.5, 0.3, 11u);
  WriteData(series);
  const LeastSquaresAnswer ols = SolveLeastSquares(Regression(series));
  double c0 = 0, c1 = 0;
  for (int t = 0; t < kRows; ++t) c0 += ols.residuals[At(t)] * ols.residuals[At(t)];
  for (int t = 1; t < kRows; ++t) c1 += ols.residuals[At(t)] * ols.residuals[At(t - 1)];
  const double r1 = c1 / c0;
  ASSERT_GT(r1, 0.3);  // the estimates are clearly correlated
  for (const char* procedure : {"kestrel optimizer=nlp", "merlin"}) {
    SCOPED_TRACE(procedure);
    const auto& step = Run(std::string("proc ") + procedure +
                           " data=sim; model y = x1 / nlag=2 covb corrb; run;");
    EXPECT_EQ(step.completion, 0);
    const auto estimates = Named(step, "ParameterEstimates");
    const auto covariances = Named(step, "CovB");
    const auto correlations = Named(step, "CorrB");
    ASSERT_EQ(estimates.size(), 2u);
    ASSERT_EQ(covariances.size(), 2u);
    ASSERT_EQ(correlations.size(), 2u);
    const std::size_t std_err = Column(*estimates[1], "StdErr");
    const double se1 = estimates[1]->rows[2][std_err].number;
    const double se2 = estimates[1]->rows[3][std_err].number;
    ASSERT_EQ(correlations[1]->row_names[2], "AR1");
    ASSERT_EQ(correlations[1]->row_names[3], "AR2");
    EXPECT_NEAR(correlations[1]->rows[3][2].number, -r1, 1e-9);
    EXPECT_NEAR(covariances[1]->rows[3][2].number, -r1 * se1 * se2, 1e-9 * se1 * se2);
  }
}

// The Durbin-Watson statistics of an AR model are those of its innovations
// u(t) = e(t) + a e(t - 1) (a the AR estimate, e the structural residual of
// the final estimates). A row whose response is missing has no residual,
// so the row after it has no lag term: its innovation is e(t) alone, as in
// the rows the exact p-values filter. The residual of the last complete
// row before the gap is a residual two or more periods back and does not
// enter. The differences of the statistic join the complete rows.
TEST_F(ArHost, DurbinWatsonInnovationsKeepTheirLagAcrossMissingRows) {
  const Series series = Simulate(0.6, 0.0, 29u);
  const std::vector<int> missing{30, 31, 55};
  std::ofstream csv(directory_ / "sim.csv");
  csv << "x1,y\n";
  for (int t = 0; t < kRows; ++t) {
    const bool gap = std::find(missing.begin(), missing.end(), t) != missing.end();
    csv << ExactNumber(series.x1[At(t)]) << ',' << (gap ? std::string(".") : ExactNumber(series.y[At(t)]))
        << '\n';
  }
  csv.close();
  for (const char* procedure : {"kestrel optimizer=nlp", "merlin"}) {
    for (const char* method : {"yw", "ml"}) {
      SCOPED_TRACE(std::string(procedure) + " " + method);
      const auto& step = Run(std::string("proc ") + procedure +
                             " data=sim; model y = x1 / nlag=1 method=" + method + " dw=2; run;");
      EXPECT_EQ(step.completion, 0);
      const auto estimates = Named(step, "ParameterEstimates");
      ASSERT_EQ(estimates.size(), 2u);
      const std::size_t estimate = Column(*estimates[1], "Estimate");
      const double b0 = estimates[1]->rows[0][estimate].number;
      const double b1 = estimates[1]->rows[1][estimate].number;
      const double a = estimates[1]->rows[2][estimate].number;  // AR1
      std::vector<double> u;
      for (int t = 0; t < kRows; ++t) {
        const auto is_missing = [&](int r) {
          return std::find(missing.begin(), missing.end(), r) != missing.end();
        };
        if (is_missing(t)) continue;
        const double e = series.y[At(t)] - b0 - b1 * series.x1[At(t)];
        const bool lagged = t > 0 && !is_missing(t - 1);
        const double e1 = lagged ? series.y[At(t - 1)] - b0 - b1 * series.x1[At(t - 1)] : 0.0;
        u.push_back(e + a * e1);
      }
      double squares = 0;
      for (double v : u) squares += v * v;
      const auto tables = Named(step, "DWTest");
      ASSERT_EQ(tables.size(), 2u);
      const std::size_t dw = Column(*tables[1], "DW");
      for (std::size_t order = 1; order <= 2; ++order) {
        double sum = 0;
        for (std::size_t i = order; i < u.size(); ++i) sum += (u[i] - u[i - order]) * (u[i] - u[i - order]);
        EXPECT_NEAR(tables[1]->rows[order - 1][dw].number, sum / squares, 1e-9) << "order " << order;
      }
    }
  }
}

// NOPRINT leaves out every table of the AR step as well as the final ones.
TEST_F(ArHost, NoprintPrintsNoArStepTables) {
  WriteData(Simulate(0.6, 0.0, 5u));
  for (const char* procedure : {"kestrel optimizer=nlp", "merlin"}) {
    for (const char* method : {"yw", "ml"}) {
      const auto& step = Run(std::string("proc ") + procedure +
                             " data=sim; model y = x1 / nlag=2 method=" + method + " noprint; run;");
      EXPECT_EQ(step.completion, 0) << procedure << " " << method;
      // Only the procedure's title stands in the output.
      for (const auto& item : step.output->items()) {
        EXPECT_EQ(item.kind, nuvhost::OutputKind::Title) << procedure << " " << method << ": " << item.name;
      }
    }
  }
}

// LAGDEP without METHOD= fits by maximum likelihood.
TEST_F(ArHost, LagdepWithoutMethodFitsByMaximumLikelihood) {
  WriteData(Simulate(0.6, 0.0, 7u));
  const auto& step = Run("proc merlin data=sim; model y = x1 / nlag=1 lagdep; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(Named(step, "ParameterEstimatesGivenAR").size(), 1u);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_NE(Entry(*summaries[1], 226), nullptr);
}

// INITIAL= with an AR start outside the stationary region: the first pass
// restarts the AR part from 0 (328/31, 328/32) and the iterations still
// reach the maximum likelihood estimate.
TEST_F(ArHost, NonStationaryStartRestartsFromZero) {
  namespace oracle = kestrel::ar_likelihood_oracle;
  const Series series = Simulate(0.6, 0.0, 23u);
  WriteData(series);
  const auto& step = Run(
      "proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=1 method=ml converge=1e-10 "
      "initial=(1 0.8 -1.5); run;");
  EXPECT_EQ(step.completion, 0);
  auto logged = [&step](int number) {
    return std::any_of(step.log.begin(), step.log.end(), [number](const nuvhost::LogEntry& entry) {
      return entry.group == 328 && entry.number == number;
    });
  };
  EXPECT_TRUE(logged(31));
  EXPECT_TRUE(logged(32));
  oracle::Observations observed;
  observed.p = 2;
  for (std::size_t t = 0; t < series.y.size(); ++t) {
    observed.times.push_back(static_cast<int>(t));
    observed.x.insert(observed.x.end(), {1.0, series.x1[t]});
    observed.y.push_back(series.y[t]);
  }
  const std::vector<double> phi = oracle::Minimise(observed, {1}, true, {-0.6});
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(tables[1]->rows.size(), 3u);
  EXPECT_NEAR(tables[1]->rows[2][Column(*tables[1], "Estimate")].number, phi[0], 2e-5);
}

// A fit that stops at MAXITER= before converging is still reported, and
// the step ends with completion 4 (328/29).
TEST_F(ArHost, NonConvergenceEndsTheStepWithFour) {
  WriteData(Simulate(0.6, 0.0, 9u));
  for (const char* options : {"method=ityw maxiter=0", "method=ml maxiter=1", "method=uls maxiter=0"}) {
    SCOPED_TRACE(options);
    const auto& step = Run(std::string("proc merlin data=sim; model y = x1 / nlag=2 ") + options + "; run;");
    EXPECT_EQ(step.completion, 4);
    EXPECT_EQ(Named(step, "ParameterEstimates").size(), 2u);
  }
}

// A ULS fit that stops because no step lowers the objective any more (the
// near-unit-root fixture, whose steps stop being descent steps before a
// CONVERGE= of 1e-9 is met) is not at an iteration limit: one warning says
// why, and the convergence status and OUTEST's _STATUS_ read questionable.
TEST_F(ArHost, ARefusedStepIsReportedAsSuchNotAsAnIterationLimit) {
  std::filesystem::copy_file(
      std::string(KESTREL_SOURCE_DIR) + "/tests/estimation/data/uls_near_unit_root_ar27.csv",
      directory_ / "u.csv");
  const auto& step = Run(
      "proc kestrel data=u outest=est; model y = x / nlag=27 method=uls converge=1e-9; run;");
  EXPECT_EQ(step.completion, 4);
  const std::string log = Log(step);
  EXPECT_NE(log.find("no step along the Gauss-Newton direction lowered the objective"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("within MAXITER= iterations"), std::string::npos) << log;
  const auto statuses = Named(step, "ConvergenceStatus");
  ASSERT_EQ(statuses.size(), 1u);
  ASSERT_EQ(statuses[0]->rows.size(), 1u);
  EXPECT_EQ(statuses[0]->rows[0][Column(*statuses[0], "Status")].integer, 1);
  std::ifstream outest(directory_ / "est.csv");
  std::string header;
  std::string row;
  std::getline(outest, header);
  std::getline(outest, row);
  EXPECT_NE(row.find("\"1 Warning\""), std::string::npos) << row;
}

// Iterated Yule-Walker converges to the fixed point of "Yule-Walker on the
// GLS residuals, GLS with those AR estimates", found here by iterating the
// independent solves to a tight tolerance.
TEST_F(ArHost, IteratedYuleWalkerReachesItsFixedPoint) {
  const Series series = Simulate(0.5, 0.3, 41u);
  WriteData(series);
  const auto& step = Run(
      "proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=2 method=ityw converge=1e-12 "
      "maxiter=500; run;");
  EXPECT_EQ(step.completion, 0);

  const Design design = Regression(series);
  LeastSquaresAnswer fit = SolveLeastSquares(design);
  std::vector<double> phi = YuleWalker(fit.residuals, 2);
  for (int iteration = 0; iteration < 1000; ++iteration) {
    fit = SolveLeastSquares(Whiten(design, phi));
    std::vector<double> residuals;
    for (int r = 0; r < design.rows; ++r) {
      residuals.push_back(design.y[At(r)] - fit.b[0] * design.At(r, 0) - fit.b[1] * design.At(r, 1));
    }
    const std::vector<double> next = YuleWalker(residuals, 2);
    const double change = std::max(std::fabs(next[0] - phi[0]), std::fabs(next[1] - phi[1]));
    phi = next;
    if (change < 1e-14) break;
  }
  fit = SolveLeastSquares(Whiten(design, phi));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  const std::size_t estimate = Column(*tables[1], "Estimate");
  ASSERT_EQ(tables[1]->rows.size(), 4u);
  EXPECT_NEAR(tables[1]->rows[0][estimate].number, fit.b[0], 1e-8 * std::max(1.0, std::fabs(fit.b[0])));
  EXPECT_NEAR(tables[1]->rows[1][estimate].number, fit.b[1], 1e-8);
  EXPECT_NEAR(tables[1]->rows[2][estimate].number, -phi[0], 1e-8);
  EXPECT_NEAR(tables[1]->rows[3][estimate].number, -phi[1], 1e-8);
}

// BACKSTEP on AR(1) data: the insignificant lags 2 and 3 are dropped, and
// the final fit is the AR(1) one (Yule-Walker on the OLS residuals, then
// Prais-Winsten GLS).
TEST_F(ArHost, BackstepDropsInsignificantLagsToTheFirstOrderFit) {
  const Series series = Simulate(0.6, 0.0, 17u);
  WriteData(series);
  const auto& step = Run("proc merlin data=sim; model y = x1 / nlag=3 backstep; run;");
  EXPECT_EQ(step.completion, 0);
  const auto backstep = Named(step, "BackStep");
  ASSERT_EQ(backstep.size(), 1u);
  const std::size_t lag = Column(*backstep[0], "Lag");
  std::vector<int> removed;
  for (const auto& row : backstep[0]->rows) removed.push_back(static_cast<int>(row[lag].integer));
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<int>{2, 3}));

  const Design design = Regression(series);
  const LeastSquaresAnswer ols = SolveLeastSquares(design);
  const std::vector<double> phi = YuleWalker(ols.residuals, 1);
  const LeastSquaresAnswer gls = SolveLeastSquares(PraisWinsten(design, phi[0]));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(tables[1]->rows.size(), 3u);
  const std::size_t estimate = Column(*tables[1], "Estimate");
  EXPECT_EQ(tables[1]->rows[2][Column(*tables[1], "Variable")].text, "AR1");
  EXPECT_NEAR(tables[1]->rows[0][estimate].number, gls.b[0], 1e-8 * std::max(1.0, std::fabs(gls.b[0])));
  EXPECT_NEAR(tables[1]->rows[1][estimate].number, gls.b[1], 1e-8);
  EXPECT_NEAR(tables[1]->rows[2][estimate].number, -phi[0], 1e-9);
}

// The example program fits the quick-start data, simulated with AR(1)
// errors of coefficient 0.6, by Yule-Walker and then by maximum
// likelihood; both steps end with 0 and their AR1 estimates are clearly
// negative.
TEST(ArErrorsExample, RunsWithCompletionZeroAndAnArRow) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", std::string(KESTREL_SOURCE_DIR) + "/examples/data");
  std::ifstream file(std::string(KESTREL_SOURCE_DIR) + "/examples/ar_errors.nuv");
  const std::string program((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(program.empty());
  nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(program));
  std::vector<const nuvhost::StepRecord*> steps;
  for (const auto& step : host.session.steps()) {
    if (step->procedure == "KESTREL" && step->output != nullptr) steps.push_back(step.get());
  }
  ASSERT_EQ(steps.size(), 2u);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(k == 0 ? "Yule-Walker" : "maximum likelihood");
    const nuvhost::StepRecord& step = *steps[k];
    EXPECT_EQ(step.completion, 0);
    const nuvhost::OutputItem* final_table = nullptr;
    bool given_ar = false;
    for (const auto& item : step.output->items()) {
      if (item.path.size() < 2 || item.path[1] != "FinalModel") continue;
      if (item.name == "ParameterEstimates") final_table = &item;
      if (item.name == "ParameterEstimatesGivenAR") given_ar = true;
    }
    ASSERT_NE(final_table, nullptr);
    EXPECT_EQ(given_ar, k == 1);
    ASSERT_EQ(final_table->rows.size(), 4u);
    std::size_t estimate = 0;
    for (std::size_t c = 0; c < final_table->columns.size(); ++c) {
      if (final_table->columns[c].name == "Estimate") estimate = c;
    }
    EXPECT_EQ(final_table->rows[3][0].text, "AR1");
    EXPECT_LT(final_table->rows[3][estimate].number, -0.3);
    EXPECT_GT(final_table->rows[3][estimate].number, -0.9);
  }
}

}  // namespace

namespace {

// Lags with a gap, NLAG=(1 3): the final model shows the autocorrelations
// its AR estimates imply, under every method. With phi1 and phi3 the usual
// AR coefficients (the negated estimates), the Yule-Walker equations
// rho1 = phi1 + phi3 rho2, rho2 = (phi1 + phi3) rho1, rho3 = phi1 rho2 + phi3
// give rho1 = phi1 / (1 - phi3 (phi1 + phi3)).
class ExpectedAutocorrelationsOfGaps : public ArHost, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExpectedAutocorrelationsOfGaps, FinalModelShowsTheImpliedAutocorrelations) {
  WriteData(Simulate(0.5, 0.0, 53u));
  const auto& step = Run(
      std::string("proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=(1 3) method=") + GetParam() +
      "; run;");
  EXPECT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_GE(estimates.size(), 2u);
  const nuvhost::OutputItem& final_table = *estimates[1];
  ASSERT_EQ(final_table.path, (std::vector<std::string>{"Model1", "FinalModel", "ParameterEstimates"}));
  ASSERT_EQ(final_table.rows.size(), 4u);
  const std::size_t estimate = Column(final_table, "Estimate");
  const double phi1 = -final_table.rows[2][estimate].number;
  const double phi3 = -final_table.rows[3][estimate].number;
  const double rho1 = phi1 / (1 - phi3 * (phi1 + phi3));
  const double rho2 = (phi1 + phi3) * rho1;
  const double rho3 = phi1 * rho2 + phi3;
  const double expected[] = {1.0, rho1, rho2, rho3};

  const nuvhost::OutputItem* final_autocorrelations = nullptr;
  for (const auto* table : Named(step, "ExpAutocorr")) {
    if (table->path.size() > 1 && table->path[1] == "FinalModel") final_autocorrelations = table;
  }
  ASSERT_NE(final_autocorrelations, nullptr);
  ASSERT_EQ(final_autocorrelations->rows.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& row = final_autocorrelations->rows[k];
    EXPECT_EQ(row[Column(*final_autocorrelations, "Lag")].integer, static_cast<std::int64_t>(k));
    EXPECT_NEAR(row[Column(*final_autocorrelations, "Autocorr")].number, expected[k], 1e-10) << "lag " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ExpectedAutocorrelationsOfGaps,
                         ::testing::Values("yw", "ityw", "uls", "ml"),
                         [](const ::testing::TestParamInfo<const char*>& method) {
                           return std::string(method.param);
                         });

// Without gaps, ALL or COEF nothing is shown, whatever the method.
TEST_F(ArHost, NoExpectedAutocorrelationsWithoutGaps) {
  WriteData(Simulate(0.5, 0.2, 59u));
  for (const char* method : {"yw", "ityw", "ml"}) {
    SCOPED_TRACE(method);
    const auto& step = Run(std::string("proc kestrel data=sim optimizer=nlp; model y = x1 / nlag=2 method=") +
                           method + "; run;");
    EXPECT_EQ(step.completion, 0);
    EXPECT_TRUE(Named(step, "ExpAutocorr").empty());
  }
}

}  // namespace
