/*
 * Checks ArRowTransform, which whitens the rows of a series with autoregressive errors, against
 * closed forms, a Cholesky oracle and central differences. A pass starts with Configure and a
 * Start that returns 0; then each time step takes one call in time order, TransformRow for an
 * observed row or SkipMissingRow for a gap. The object carries earlier rows and the running
 * log-determinant, so each pass here uses a fresh object. Coefficients sit on the filter side: phi
 * at lag k adds phi times x[t-k], so -0.5 at lag 1 gives x[t] - 0.5 x[t-1].
 */
#include "estimation/ar_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ar_oracle.h"

namespace kestrel {
namespace {

// A short irregular series (two columns: an intercept-like column and data).
std::vector<double> Series(int count) {
  std::vector<double> x(static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t) x[static_cast<std::size_t>(t)] = std::sin(0.7 * t) + 0.1 * t * t / count;
  return x;
}

TEST(ArRowTransform, FirstOrderIsPraisWinsten) {
  ArRowTransform ar;
  ar.Configure(std::vector<int>{1}, std::vector<double>{-0.5}, 1);
  ASSERT_EQ(ar.Start(), 0);
  const auto x = Series(6);
  for (std::size_t t = 0; t < x.size(); ++t) {
    double out = 0.0;
    ar.TransformRow(std::span<const double>(&x[t], 1), std::span<double>(&out, 1));
    const double expected = t == 0 ? x[0] * std::sqrt(1.0 - 0.25) : x[t] - 0.5 * x[t - 1];
    EXPECT_NEAR(out, expected, 1e-14) << "row " << t;
  }
  // An AR(1) process with unit innovations has variance 1 / (1 - phi^2), here 1 / 0.75 = 1.333;
  // later rows have prediction variance 1 and leave the product unchanged.
  EXPECT_NEAR(ar.determinant_scale(), 1.0 / (1.0 - 0.25), 1e-14);
}

struct WhiteningCase {
  std::vector<int> lags;
  std::vector<double> phi;
  std::vector<int> missing_rows;
};

// The transformed rows are L^-1 x for the Cholesky factor L of the AR
// covariance of the observed rows: the exact GLS whitening.
TEST(ArRowTransform, MatchesCholeskyWhitening) {
  const std::vector<WhiteningCase> cases = {
      {{1, 2}, {-0.6, 0.3}, {}},
      {{1, 4}, {-0.5, 0.3}, {}},
      {{1, 2}, {-0.6, 0.3}, {5}},
      {{1, 4}, {-0.5, 0.3}, {3, 9, 10}},
      {{2, 3}, {0.4, -0.2}, {}},
      // A tiny last coefficient leaves the prediction variance of the early
      // rows only just above 1 (1 + phi^2): still not the plain filter.
      {{1, 2}, {-0.46, -0.0009}, {}},
      {{1, 4}, {-0.5, 0.0005}, {7}},
  };
  const int count = 16;
  const auto base = Series(count);
  for (const auto& c : cases) {
    ArRowTransform ar;
    ar.Configure(c.lags, c.phi, 2);
    ASSERT_EQ(ar.Start(), 0);
    std::vector<int> times;
    std::vector<double> observed0, observed1, out0, out1;
    for (int t = 0; t < count; ++t) {
      bool missing = false;
      for (int r : c.missing_rows) missing = missing || r == t;
      const double row[2] = {1.0, base[static_cast<std::size_t>(t)]};
      if (missing) {
        // A gap still has to advance the transform by one time step; without the call the next
        // observed row would look adjacent to the last one.
        ar.SkipMissingRow();
        continue;
      }
      double out[2] = {0.0, 0.0};
      ar.TransformRow(row, out);
      // Original times are kept, not positions among the observed rows, because the covariance
      // depends on time distances: with row 5 missing, rows 4 and 6 stay two steps apart.
      times.push_back(t);
      observed0.push_back(row[0]);
      observed1.push_back(row[1]);
      out0.push_back(out[0]);
      out1.push_back(out[1]);
    }
    double log_det = 0.0;
    const auto l = ar_oracle::CovarianceCholesky(c.lags, c.phi, times, log_det);
    const auto y0 = ar_oracle::ForwardSolve(l, observed0);
    const auto y1 = ar_oracle::ForwardSolve(l, observed1);
    for (std::size_t k = 0; k < times.size(); ++k) {
      EXPECT_NEAR(out0[k], y0[k], 1e-10) << "column 0 row " << times[k];
      EXPECT_NEAR(out1[k], y1[k], 1e-10) << "column 1 row " << times[k];
    }
    EXPECT_NEAR(ar.LogDeterminant(), log_det, 1e-10);
  }
}

TEST(ArRowTransform, LagsOneAndFourSettleAtTheFifthRow) {
  ArRowTransform ar;
  ar.Configure(std::vector<int>{1, 4}, std::vector<double>{-0.5, 0.3}, 1);
  ASSERT_EQ(ar.Start(), 0);
  const auto x = Series(8);
  for (int t = 0; t < 8; ++t) {
    double out = 0.0;
    ar.TransformRow(std::span<const double>(&x[static_cast<std::size_t>(t)], 1), std::span<double>(&out, 1));
    // steady() is read after the row has been transformed: row 4 is the first with a value four
    // steps back (row 0), so it already uses the plain filter.
    EXPECT_EQ(ar.steady(), t >= 4) << "row " << t;
    if (t >= 4) {
      const std::size_t u = static_cast<std::size_t>(t);
      EXPECT_NEAR(out, x[u] - 0.5 * x[u - 1] + 0.3 * x[u - 4], 1e-12);
    }
  }
}

TEST(ArRowTransform, ZeroCoefficientsAndNoLagsCopyRows) {
  const auto x = Series(5);
  ArRowTransform zero;
  // Lags with zero coefficients get a rounding tolerance below, while an empty lag list must give
  // back exactly the input value.
  zero.Configure(std::vector<int>{1, 2}, std::vector<double>{0.0, 0.0}, 1);
  ASSERT_EQ(zero.Start(), 0);
  ArRowTransform none;
  none.Configure({}, {}, 1);
  ASSERT_EQ(none.Start(), 0);
  for (std::size_t t = 0; t < x.size(); ++t) {
    double a = 0.0, b = 0.0;
    zero.TransformRow(std::span<const double>(&x[t], 1), std::span<double>(&a, 1));
    none.TransformRow(std::span<const double>(&x[t], 1), std::span<double>(&b, 1));
    EXPECT_NEAR(a, x[t], 1e-15);
    EXPECT_EQ(b, x[t]);
  }
}

TEST(ArRowTransform, NonStationaryStartIsRefused) {
  ArRowTransform ar;
  // With this sign convention -1.2 makes each value 1.2 times the previous one plus noise, which
  // grows without bound and has no finite starting covariance.
  ar.Configure(std::vector<int>{1}, std::vector<double>{-1.2}, 1);
  EXPECT_EQ(ar.Start(), 1);
  EXPECT_TRUE(ar.non_stationary());
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Runs a pass of column-0 values and returns the transformed values (and
// the log-determinant).
std::vector<double> Whiten(const std::vector<int>& lags, const std::vector<double>& phi,
                           const std::vector<double>& x, const std::vector<bool>& missing, double& log_det) {
  ArRowTransform ar;
  ar.Configure(lags, phi, 1);
  // EXPECT rather than ASSERT, since ASSERT_EQ returns without a value and so compiles only in
  // void functions.
  EXPECT_EQ(ar.Start(), 0);
  std::vector<double> y;
  for (std::size_t t = 0; t < x.size(); ++t) {
    if (missing[t]) {
      ar.SkipMissingRow();
      continue;
    }
    double out = 0.0;
    ar.TransformRow(std::span<const double>(&x[t], 1), std::span<double>(&out, 1));
    // Only observed rows are appended, so with row 7 missing y[7] belongs to row 8;
    // derivative_rows in the test below is indexed the same way.
    y.push_back(out);
  }
  log_det = ar.LogDeterminant();
  return y;
}

// Derivative mode: the extra outputs are minus the derivatives of the first
// transformed value, and the log-determinant sums its derivatives; both
// checked by central differences, across a missing row and the settled
// filter.
TEST(ArRowTransformDerivatives, MatchCentralDifferences) {
  struct Case {
    std::vector<int> lags;
    std::vector<double> phi;
  };
  const std::vector<Case> cases = {{{1}, {-0.5}}, {{1, 2}, {-0.6, 0.3}}, {{1, 4}, {-0.5, 0.3}}};
  const int count = 14;
  const auto x = Series(count);
  std::vector<bool> missing(static_cast<std::size_t>(count), false);
  missing[7] = true;
  for (const auto& c : cases) {
    const int m = static_cast<int>(c.lags.size());
    ArRowTransform ar;
    ar.Configure(c.lags, c.phi, 1, true);
    ASSERT_EQ(ar.Start(), 0);
    std::vector<std::vector<double>> derivative_rows;
    for (std::size_t t = 0; t < x.size(); ++t) {
      if (missing[t]) {
        ar.SkipMissingRow();
        continue;
      }
      std::vector<double> out(static_cast<std::size_t>(1 + m), 0.0);
      ar.TransformRow(std::span<const double>(&x[t], 1), out);
      derivative_rows.push_back(out);
    }
    for (int j = 0; j < m; ++j) {
      const double h = 1e-6;
      auto up = c.phi, down = c.phi;
      up[static_cast<std::size_t>(j)] += h;
      down[static_cast<std::size_t>(j)] -= h;
      double ld_up = 0.0, ld_down = 0.0;
      const auto yu = Whiten(c.lags, up, x, missing, ld_up);
      const auto yd = Whiten(c.lags, down, x, missing, ld_down);
      for (std::size_t t = 0; t < yu.size(); ++t) {
        // Worked case for lag 1 once settled: y = x[t] + phi x[t-1] has derivative x[t-1], so the
        // extra output is -x[t-1].
        EXPECT_NEAR(derivative_rows[t][static_cast<std::size_t>(1 + j)], -(yu[t] - yd[t]) / (2 * h), 1e-6)
            << "lag index " << j << " row " << t;
      }
      // The log-determinant derivative keeps its own sign, unlike the row outputs, and is read
      // after the whole pass because it accumulates over the rows.
      EXPECT_NEAR(ar.LogDeterminantDerivatives()[static_cast<std::size_t>(j)], (ld_up - ld_down) / (2 * h),
                  1e-6);
    }
  }
}

}  // namespace
}  // namespace kestrel
