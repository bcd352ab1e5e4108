#pragma once
// Independent computations for the regression tests of the series test
// engine: least squares by LAPACK's dgels on explicitly built design
// matrices, and the textbook forms of the statistics (Chow 1960, Jarque and
// Bera 1980, Godfrey 1978, Ramsey 1969), with probabilities from Boost.Math.
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <cmath>
#include <cstddef>
#include <vector>

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, double* work, const int* lwork, int* info);
}

namespace kestrel::diagnostics_test {

// Rows of a regression, each the regressor values followed by the response.
struct Regression {
  std::vector<std::vector<double>> x;  // one vector of k values per row
  std::vector<double> y;

  std::size_t rows() const { return y.size(); }
  std::size_t columns() const { return x.empty() ? 0 : x.front().size(); }
};

struct LeastSquares {
  std::vector<double> coefficients;
  std::vector<double> residuals;
  double sse = 0;
};

// Least squares of y on x by dgels (QR); x must have full column rank.
inline LeastSquares FitByLapack(const Regression& data) {
  const int n = static_cast<int>(data.rows());
  const int k = static_cast<int>(data.columns());
  LeastSquares fit;
  if (k == 0) {
    fit.residuals = data.y;
  } else {
    std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < k; ++j)
        a[static_cast<std::size_t>(j * n + i)] =
            data.x[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
    std::vector<double> b = data.y;
    const int one = 1;
    int info = 0;
    int lwork = 64 * (n + k);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgels_("N", &n, &k, &one, a.data(), &n, b.data(), &n, work.data(), &lwork, &info);
    fit.coefficients.assign(b.begin(), b.begin() + k);
    for (int i = 0; i < n; ++i) {
      double fitted = 0;
      for (int j = 0; j < k; ++j)
        fitted += data.x[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] *
                  fit.coefficients[static_cast<std::size_t>(j)];
      fit.residuals.push_back(data.y[static_cast<std::size_t>(i)] - fitted);
    }
  }
  for (double e : fit.residuals) fit.sse += e * e;
  return fit;
}

// Rows first .. last (0-based, inclusive) of a regression.
inline Regression Slice(const Regression& data, std::size_t first, std::size_t last) {
  Regression out;
  for (std::size_t i = first; i <= last && i < data.rows(); ++i) {
    out.x.push_back(data.x[i]);
    out.y.push_back(data.y[i]);
  }
  return out;
}

inline double FUpper(double f, double df1, double df2) {
  return boost::math::cdf(boost::math::complement(boost::math::fisher_f(df1, df2), f));
}

inline double ChiSquareUpper(double x, double df) {
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x));
}

}  // namespace kestrel::diagnostics_test
