// MERLIN distributed lags with end restrictions and autoregressive errors,
// end to end through the real host. The lag polynomial of x1(4,2) vanishes
// at lag -1 (FIRST), lag 5 (LAST) or both, so the model is an Almon
// regression on a reduced basis built here by hand; ULS and ML are checked
// against the minimiser of the exact profile objective on it. XPX and I
// publish the final fit's matrices: XPXMatrix2 against the cross products
// of the design quasi-differenced here (its distributed-lag columns from
// polynomials orthonormalised here by Gram-Schmidt), XPXIMatrix2 against
// the restricted inverse formed from it by LAPACK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/ar_likelihood_oracle.h"
#include "tests/estimation/ar_oracle.h"
#include "tests/procedure/distributed_lag_oracle.h"
#include "tests/support/program_fixture.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace {

namespace oracle = kestrel::ar_likelihood_oracle;
using testing_support::ExactNumber;

constexpr int kLag = 4;
constexpr int kDegree = 2;
constexpr int kRows = 100;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

using Series = distributed_lag_oracle::LaggedSeries;
using distributed_lag_oracle::EvaluatePolynomial;

Series Simulate(unsigned seed) { return distributed_lag_oracle::SimulateLagWithAr1Errors(seed, kRows); }

std::vector<std::vector<double>> OrthonormalPolynomials() {
  return distributed_lag_oracle::OrthonormalLagPolynomials(kLag, kDegree);
}

// The design [1, x1**0, x1**1, x1**2] over the rows with a full lag window.
std::vector<std::vector<double>> PdlDesign(const Series& s) {
  const auto basis = OrthonormalPolynomials();
  std::vector<std::vector<double>> rows;
  for (int t = kLag; t < kRows; ++t) {
    std::vector<double> row = {1.0};
    for (const auto& p : basis) {
      double column = 0;
      for (int j = 0; j <= kLag; ++j) column += EvaluatePolynomial(p, j) * s.x[At(t - j)];
      row.push_back(column);
    }
    rows.push_back(row);
  }
  return rows;
}

// Prais-Winsten with the module's AR1 (e(t) + AR1 e(t-1) = u(t)).
std::vector<std::vector<double>> QuasiDifferenced(const std::vector<std::vector<double>>& rows, double ar1) {
  std::vector<std::vector<double>> out = rows;
  const double first = std::sqrt(1 - ar1 * ar1);
  for (double& value : out[0]) value *= first;
  for (std::size_t t = 1; t < rows.size(); ++t) {
    for (std::size_t c = 0; c < rows[t].size(); ++c) out[t][c] = rows[t][c] + ar1 * rows[t - 1][c];
  }
  return out;
}

// Row-major inverse of a symmetric positive definite matrix by LAPACK.
std::vector<double> Inverse(std::vector<double> a, int n) {
  int info = 0;
  dpotrf_("L", &n, a.data(), &n, &info);
  EXPECT_EQ(info, 0);
  dpotri_("L", &n, a.data(), &n, &info);
  EXPECT_EQ(info, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) a[At(i * n + j)] = a[At(j * n + i)];  // column-major lower = row-major upper
  }
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) a[At(i * n + j)] = a[At(j * n + i)];
  }
  return a;
}

// The restricted inverse G = A^-1 - A^-1 R'(R A^-1 R')^-1 R A^-1.
std::vector<double> RestrictedInverse(const std::vector<double>& a, int n,
                                      const std::vector<std::vector<double>>& r) {
  const std::vector<double> ai = Inverse(a, n);
  const int k = static_cast<int>(r.size());
  std::vector<double> air(At(n * k), 0.0);  // A^-1 R', n x k
  for (int i = 0; i < n; ++i)
    for (int m = 0; m < k; ++m)
      for (int j = 0; j < n; ++j) air[At(i * k + m)] += ai[At(i * n + j)] * r[At(m)][At(j)];
  std::vector<double> middle(At(k * k), 0.0);
  for (int m = 0; m < k; ++m)
    for (int l = 0; l < k; ++l)
      for (int j = 0; j < n; ++j) middle[At(m * k + l)] += r[At(m)][At(j)] * air[At(j * k + l)];
  const std::vector<double> mi = Inverse(middle, k);
  std::vector<double> g = ai;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int m = 0; m < k; ++m)
        for (int l = 0; l < k; ++l)
          g[At(i * n + j)] -= air[At(i * k + m)] * mi[At(m * k + l)] * air[At(j * k + l)];
  return g;
}

// The end restrictions over [intercept, P_0, P_1, P_2]: FIRST, then LAST.
std::vector<std::vector<double>> RestrictionRows(const std::string& end) {
  const auto basis = OrthonormalPolynomials();
  std::vector<std::vector<double>> rows;
  const auto at = [&](double lag) {
    std::vector<double> row = {0.0};
    for (const auto& p : basis) row.push_back(EvaluatePolynomial(p, lag));
    return row;
  };
  if (end != "last") rows.push_back(at(-1));
  if (end != "first") rows.push_back(at(kLag + 1));
  return rows;
}

// The reduced Almon design [1, sum_i T_ik z_i], z_i = sum_j j^i x_(t-j), and
// the map from its coefficients to the lag coefficients.
struct Reduced {
  oracle::Observations observed;
  std::vector<std::vector<double>> lag_map;  // (L + 1) x q
};

Reduced ReducedDesign(const Series& s, const std::string& end) {
  std::vector<std::vector<double>> t;  // a = T c
  if (end == "first") t = {{1, -1}, {1, 0}, {0, 1}};
  if (end == "last") t = {{-5, -25}, {1, 0}, {0, 1}};
  if (end == "both") t = {{-5}, {-4}, {1}};
  const std::size_t q = t[0].size();
  Reduced r;
  r.observed.p = static_cast<int>(1 + q);
  for (int time = kLag; time < kRows; ++time) {
    r.observed.x.push_back(1.0);
    for (std::size_t k = 0; k < q; ++k) {
      double column = 0;
      for (int j = 0; j <= kLag; ++j) {
        for (int i = 0; i <= kDegree; ++i) column += t[At(i)][k] * std::pow(j, i) * s.x[At(time - j)];
      }
      r.observed.x.push_back(column);
    }
    r.observed.y.push_back(s.y[At(time)]);
    r.observed.times.push_back(time - kLag);
  }
  for (int j = 0; j <= kLag; ++j) {
    std::vector<double> row(q, 0.0);
    for (std::size_t k = 0; k < q; ++k)
      for (int i = 0; i <= kDegree; ++i) row[k] += std::pow(j, i) * t[At(i)][k];
    r.lag_map.push_back(row);
  }
  return r;
}

class RestrictedArHost : public testing_support::ProgramTest {
 protected:
  RestrictedArHost() : ProgramTest("ar_restricted") {}

  void WriteData(const Series& s) {
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,y\n";
    for (std::size_t t = 0; t < s.y.size(); ++t)
      csv << ExactNumber(s.x[t]) << ',' << ExactNumber(s.y[t]) << '\n';
  }

  static std::size_t Position(const nuvhost::StepRecord& step, const std::string& name,
                              std::size_t occurrence) {
    const auto& items = step.output->items();
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k].name == name && occurrence-- == 0) return k;
    }
    return items.size();
  }
};

struct RestrictedCase {
  const char* name;
  const char* method;  // yw, ityw, uls, ml
  const char* end;     // first, last, both
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const RestrictedCase& test_case, std::ostream* out) { *out << test_case.name; }

class RestrictedArFit : public RestrictedArHost, public ::testing::WithParamInterface<RestrictedCase> {};

TEST_P(RestrictedArFit, FinalMatricesAndEstimates) {
  const RestrictedCase& c = GetParam();
  const Series s = Simulate(23u);
  WriteData(s);
  const std::string method = std::string(c.method) == "ityw" ? "yw iter" : c.method;
  const auto& step = Run(std::string("proc merlin data=sim; model y = x1(4,2,,") + c.end +
                         ") / nlag=1 method=" + method + " converge=1e-10 maxiter=200 xpx i; run;");
  ASSERT_EQ(step.completion, 0);

  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const nuvhost::OutputItem& final_table = *estimates[1];
  ASSERT_EQ(final_table.rows.size(), 5u);
  const std::size_t variable = Column(final_table, "Variable");
  const std::size_t estimate = Column(final_table, "Estimate");
  EXPECT_EQ(final_table.rows[4][variable].text, "AR1");
  const double ar1 = final_table.rows[4][estimate].number;

  // XPXMatrix2: the design quasi-differenced with the final AR1.
  const std::vector<std::string> names = {"Intercept", "x1**0", "x1**1", "x1**2"};
  const auto xpx = Named(step, "XPXMatrix2");
  const auto inverse = Named(step, "XPXIMatrix2");
  ASSERT_EQ(xpx.size(), 1u);
  ASSERT_EQ(inverse.size(), 1u);
  EXPECT_EQ(xpx[0]->path, (std::vector<std::string>{"Model1", "FinalModel", "XPXMatrix2"}));
  EXPECT_EQ(inverse[0]->path, (std::vector<std::string>{"Model1", "FinalModel", "XPXIMatrix2"}));
  EXPECT_EQ(xpx[0]->template_path, "fyn.kestrel.XPX");
  EXPECT_EQ(inverse[0]->template_path, "fyn.kestrel.InvXPX");
  EXPECT_EQ(xpx[0]->row_names, names);
  EXPECT_EQ(inverse[0]->column_names, names);
  EXPECT_LT(Position(step, "XPXMatrix2", 0), Position(step, "XPXIMatrix2", 0));
  EXPECT_LT(Position(step, "XPXIMatrix2", 0), Position(step, "FitSummary", 1));

  const auto whitened = QuasiDifferenced(PdlDesign(s), ar1);
  const int n = 4;
  std::vector<double> a(At(n * n), 0.0);
  for (const auto& row : whitened)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[At(i * n + j)] += row[At(i)] * row[At(j)];
  ASSERT_EQ(xpx[0]->rows.size(), At(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double expected = a[At(i * n + j)];
      EXPECT_NEAR(xpx[0]->rows[At(i)][At(j)].number, expected, 1e-9 * std::max(1.0, std::fabs(expected)))
          << names[At(i)] << "," << names[At(j)];
    }
  }
  // XPXIMatrix2: the inverse restricted to the end conditions (ULS and ML:
  // with the AR parameter taken as known).
  const std::vector<double> g = RestrictedInverse(a, n, RestrictionRows(c.end));
  ASSERT_EQ(inverse[0]->rows.size(), At(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double expected = g[At(i * n + j)];
      EXPECT_NEAR(inverse[0]->rows[At(i)][At(j)].number, expected, 1e-7 * std::max(1e-3, std::fabs(expected)))
          << names[At(i)] << "," << names[At(j)];
    }
  }

  // ULS and ML: the AR estimate and the lag coefficients against the exact
  // profile optimum of the reduced Almon regression.
  const std::string m = c.method;
  if (m != "uls" && m != "ml") return;
  const Reduced reduced = ReducedDesign(s, c.end);
  const std::vector<double> phi = oracle::Minimise(reduced.observed, {1}, m == "ml", {-0.6});
  EXPECT_NEAR(ar1, phi[0], 2e-6);
  const oracle::ProfileFit gls = oracle::Gls(reduced.observed, {1}, phi);
  const auto basis = OrthonormalPolynomials();
  for (int j = 0; j <= kLag; ++j) {
    double module = 0, expected = 0;
    for (int k = 0; k <= kDegree; ++k)
      module += final_table.rows[At(1 + k)][estimate].number * EvaluatePolynomial(basis[At(k)], j);
    for (std::size_t k = 0; k < reduced.lag_map[At(j)].size(); ++k)
      expected += reduced.lag_map[At(j)][k] * gls.beta[1 + k];
    EXPECT_NEAR(module, expected, 1e-5) << "lag " << j;
  }
  EXPECT_NEAR(final_table.rows[0][estimate].number, gls.beta[0],
              1e-5 * std::max(1.0, std::fabs(gls.beta[0])));
  const auto* dfe = Entry(*Named(step, "FitSummary")[1], 47);
  ASSERT_NE(dfe, nullptr);
  EXPECT_EQ(dfe->value.integer, static_cast<int>(reduced.observed.y.size()) - reduced.observed.p - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestrictedArFit,
    ::testing::Values(RestrictedCase{"MlFirst", "ml", "first"}, RestrictedCase{"MlLast", "ml", "last"},
                      RestrictedCase{"MlBoth", "ml", "both"}, RestrictedCase{"UlsFirst", "uls", "first"},
                      RestrictedCase{"UlsBoth", "uls", "both"}, RestrictedCase{"YwLast", "yw", "last"},
                      RestrictedCase{"ItywFirst", "ityw", "first"}),
    [](const ::testing::TestParamInfo<RestrictedCase>& test_case) { return test_case.param.name; });

// Which final matrices each program publishes: XPX and I each alone, ALL
// with distributed lags asks for both, NOPRINT for none; NOINT leaves the
// intercept out.
TEST_F(RestrictedArHost, WhichFinalMatricesEachProgramPublishes) {
  WriteData(Simulate(29u));
  struct Case {
    const char* options;
    std::size_t cross_products;
    std::size_t inverses;
    std::size_t order;
  };
  const Case cases[] = {
      {"nlag=1 method=ml", 0, 0, 0},
      {"nlag=1 method=ml xpx", 1, 0, 4},
      {"nlag=1 method=uls i", 0, 1, 4},
      {"nlag=1 all", 1, 1, 4},
      {"nlag=1 method=ml xpx i noprint", 0, 0, 0},
      {"nlag=1 method=ml noint xpx i", 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto& step = Run(std::string("proc merlin data=sim; model y = x1(4,2,,first) / ") + c.options +
                           "; run;");
    EXPECT_EQ(step.completion, 0);
    const auto xpx = Named(step, "XPXMatrix2");
    const auto inverse = Named(step, "XPXIMatrix2");
    EXPECT_EQ(xpx.size(), c.cross_products);
    EXPECT_EQ(inverse.size(), c.inverses);
    for (const auto* matrix : {xpx.empty() ? nullptr : xpx[0], inverse.empty() ? nullptr : inverse[0]}) {
      if (matrix == nullptr) continue;
      EXPECT_EQ(matrix->rows.size(), c.order);
      EXPECT_EQ(matrix->row_names.front(), c.order == 4 ? "Intercept" : "x1**0");
    }
  }
}

}  // namespace
