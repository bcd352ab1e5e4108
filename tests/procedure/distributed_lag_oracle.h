#pragma once
// Independent pieces for the distributed-lag tests: the lag polynomials
// orthonormal over the lags 0..L with unit weights (Gram-Schmidt on 1, j,
// j^2, ..., leading coefficients positive), and a simulated series whose
// response carries a distributed lag of x and AR(1) errors.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "tests/estimation/ar_oracle.h"

namespace distributed_lag_oracle {

// p(j) for the coefficients of 1, j, j^2, ...
inline double EvaluatePolynomial(const std::vector<double>& coefficients, double j) {
  double value = 0.0;
  for (std::size_t i = coefficients.size(); i-- > 0;) value = value * j + coefficients[i];
  return value;
}

// The coefficients of P_0..P_degree, orthonormal over the lags 0..lag.
inline std::vector<std::vector<double>> OrthonormalLagPolynomials(int lag, int degree) {
  const auto size = static_cast<std::size_t>(degree + 1);
  const auto inner = [lag](const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (int j = 0; j <= lag; ++j) sum += EvaluatePolynomial(a, j) * EvaluatePolynomial(b, j);
    return sum;
  };
  std::vector<std::vector<double>> basis;
  for (std::size_t k = 0; k < size; ++k) {
    std::vector<double> p(size, 0.0);
    p[k] = 1.0;
    for (const auto& q : basis) {
      const double projection = inner(p, q);
      for (std::size_t i = 0; i < size; ++i) p[i] -= projection * q[i];
    }
    const double norm = std::sqrt(inner(p, p));
    for (double& c : p) c /= norm;
    basis.push_back(p);
  }
  return basis;
}

// basis[k][j] = P_k(j) for j = 0..lag.
inline std::vector<std::vector<double>> OrthonormalLagBasis(int lag, int degree) {
  std::vector<std::vector<double>> basis;
  for (const auto& p : OrthonormalLagPolynomials(lag, degree)) {
    std::vector<double> values;
    for (int j = 0; j <= lag; ++j) values.push_back(EvaluatePolynomial(p, j));
    basis.push_back(values);
  }
  return basis;
}

struct LaggedSeries {
  std::vector<double> x, y;
};

// y = 1 + sum_j 0.08 (j + 1)(5 - j) x_(t-j) (j = 0..4) + v, v AR(1) with
// usual-sign coefficient 0.6.
inline LaggedSeries SimulateLagWithAr1Errors(unsigned seed, int rows) {
  constexpr int kLag = 4;
  constexpr int kBurnIn = 100;
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  const std::vector<double> v = kestrel::ar_oracle::SimulateArNoise(generator, normal, at(rows + kBurnIn),
                                                                    {1}, {0.6});
  LaggedSeries s;
  for (int t = 0; t < rows; ++t) s.x.push_back(2.0 * normal(generator) + 1.0 + 0.02 * t);
  for (int t = 0; t < rows; ++t) {
    double value = 1.0 + v[at(t + kBurnIn)];
    for (int j = 0; j <= kLag && j <= t; ++j) value += 0.08 * (j + 1) * (5 - j) * s.x[at(t - j)];
    s.y.push_back(value);
  }
  return s;
}

}  // namespace distributed_lag_oracle
