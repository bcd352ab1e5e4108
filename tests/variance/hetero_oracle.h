#pragma once
// An independent log-likelihood of the HETERO regression, written from the
// model's definition (y = x'b + e, e normal with variance h):
//   d = z'eta (or (x'b) eta_1 under XBETA), plus 1 for SQUARE and LINEAR
//       unless NOCONST
//   h = sigma^2 exp(d) (EXP), (sigma d)^2 (SQUARE), sigma^2 d (LINEAR)
//   log L = sum over the complete rows of -1/2 (ln 2 pi + ln h + e^2 / h)
// with the runtime's exp and log, one row at a time; and the data sets the
// HETERO tests share.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace kestrel::hetero_oracle {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Link { kExp = 1, kSquare = 2, kLinear = 3 };

struct Model {
  Link link = Link::kExp;
  bool noconst = false;
  bool xbeta = false;
  double centre = 0;
};

// Rows of x_1 .. x_k, y, z_1 .. z_m (NaN for a missing value).
struct Data {
  int k = 0;
  int m = 0;
  std::vector<double> values;
  std::int64_t Count() const { return static_cast<std::int64_t>(values.size()) / (k + 1 + m); }
  const double* Row(std::int64_t t) const { return values.data() + t * (k + 1 + m); }
};

struct Answer {
  bool ok = false;
  double ll = kNaN;
  std::int64_t n = 0;
  double sse = 0;
  double mae = kNaN;
  double mape = kNaN;
  double skewness = kNaN;
  double kurtosis = kNaN;
};

// The variance of one complete row, or NaN where the model has none.
inline double Variance(const Model& model, const Data& data, const std::vector<double>& theta,
                       const double* row) {
  const int k = data.k;
  double xb = 0;
  for (int i = 0; i < k; ++i) xb += theta[i] * row[i];
  const double sigma = theta[k];
  double d = 0;
  if (model.xbeta) {
    d = xb * theta[k + 1];
  } else {
    for (int j = 0; j < data.m; ++j) d += theta[k + 1 + j] * row[k + 1 + j];
  }
  switch (model.link) {
    case Link::kExp:
      return sigma * sigma * std::exp(d);
    case Link::kSquare:
      if (!model.noconst) d += 1;
      return (sigma * d) * (sigma * d);
    case Link::kLinear:
      if (!model.noconst) d += 1;
      return d > 0 ? sigma * sigma * d : kNaN;
  }
  return kNaN;
}

inline Answer LogLikelihood(const Model& model, const Data& data, const std::vector<double>& theta) {
  Answer a;
  const int k = data.k;
  const int length = k + 1 + data.m;
  double sum = 0, abs_sum = 0, pct_sum = 0, q = 0, z3 = 0, z4 = 0;
  std::int64_t pct_count = 0;
  for (std::int64_t t = 0; t < data.Count(); ++t) {
    const double* row = data.Row(t);
    bool complete = true;
    for (int i = 0; i < length; ++i) complete = complete && !std::isnan(row[i]);
    if (!complete) continue;
    double xb = 0;
    for (int i = 0; i < k; ++i) xb += theta[i] * row[i];
    const double y = row[k] - model.centre;
    const double e = y - xb;
    const double h = Variance(model, data, theta, row);
    if (!(h > 0)) return a;
    sum += -0.5 * (std::log(2 * std::numbers::pi) + std::log(h) + e * e / h);
    ++a.n;
    a.sse += e * e;
    abs_sum += std::abs(e);
    if (y != 0) {
      pct_sum += std::abs(e) / std::abs(y);
      ++pct_count;
    }
    const double u = e / std::sqrt(h);
    q += u * u;
    z3 += u * u * u;
    z4 += u * u * u * u;
  }
  a.ok = true;
  a.ll = sum;
  if (a.n > 0) {
    const double n = static_cast<double>(a.n);
    a.mae = abs_sum / n;
    const double b = q / n;
    a.skewness = (z3 / n) / std::pow(b, 1.5);
    a.kurtosis = (z4 / n) / (b * b);
  }
  if (pct_count > 0) a.mape = 100 * pct_sum / static_cast<double>(pct_count);
  return a;
}

// The gradient of the oracle's log-likelihood by central differences
// (step 1e-6 (|theta_i| + 1)).
inline std::vector<double> CentralGradient(const Model& model, const Data& data, std::vector<double> theta) {
  std::vector<double> g(theta.size());
  for (std::size_t i = 0; i < theta.size(); ++i) {
    const double keep = theta[i];
    const double step = 1e-6 * (std::abs(keep) + 1);
    theta[i] = keep + step;
    const double up = LogLikelihood(model, data, theta).ll;
    theta[i] = keep - step;
    const double down = LogLikelihood(model, data, theta).ll;
    theta[i] = keep;
    g[i] = (up - down) / (2 * step);
  }
  return g;
}

// The per-row scores by central differences of the row's own term, for the
// outer-product matrix.
inline double RowTerm(const Model& model, const Data& data, const std::vector<double>& theta,
                      std::int64_t t) {
  const double* row = data.Row(t);
  double xb = 0;
  for (int i = 0; i < data.k; ++i) xb += theta[i] * row[i];
  const double e = row[data.k] - model.centre - xb;
  const double h = Variance(model, data, theta, row);
  return -0.5 * (std::log(2 * std::numbers::pi) + std::log(h) + e * e / h);
}

inline bool RowComplete(const Data& data, std::int64_t t) {
  const double* row = data.Row(t);
  for (int i = 0; i < data.k + 1 + data.m; ++i)
    if (std::isnan(row[i])) return false;
  return true;
}

// S = sum_t s_t s_t' (packed lower triangle by rows) from per-row central
// differences.
inline std::vector<double> OuterProduct(const Model& model, const Data& data, std::vector<double> theta) {
  const std::size_t n = theta.size();
  std::vector<double> s(n * (n + 1) / 2, 0.0), g(n);
  for (std::int64_t t = 0; t < data.Count(); ++t) {
    if (!RowComplete(data, t)) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const double keep = theta[i];
      const double step = 1e-6 * (std::abs(keep) + 1);
      theta[i] = keep + step;
      const double up = RowTerm(model, data, theta, t);
      theta[i] = keep - step;
      const double down = RowTerm(model, data, theta, t);
      theta[i] = keep;
      g[i] = (up - down) / (2 * step);
    }
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j <= i; ++j) s[p++] += g[i] * g[j];
  }
  return s;
}

// The Hessian of minus the log-likelihood by central differences of the
// central-difference gradient (packed lower triangle by rows).
inline std::vector<double> NegativeHessian(const Model& model, const Data& data, std::vector<double> theta) {
  const std::size_t n = theta.size();
  std::vector<double> full(n * n);
  for (std::size_t j = 0; j < n; ++j) {
    const double keep = theta[j];
    const double step = 1e-4 * (std::abs(keep) + 1);
    theta[j] = keep + step;
    const std::vector<double> up = CentralGradient(model, data, theta);
    theta[j] = keep - step;
    const std::vector<double> down = CentralGradient(model, data, theta);
    theta[j] = keep;
    for (std::size_t i = 0; i < n; ++i) full[i * n + j] = -(up[i] - down[i]) / (2 * step);
  }
  std::vector<double> packed;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) packed.push_back(0.5 * (full[i * n + j] + full[j * n + i]));
  return packed;
}

// The rows without their HETERO values, as an XBETA model reads them.
inline Data WithoutHeteroValues(const Data& data) {
  Data x;
  x.k = data.k;
  x.m = 0;
  for (std::int64_t t = 0; t < data.Count(); ++t) {
    const double* row = data.Row(t);
    x.values.insert(x.values.end(), row, row + data.k + 1);
  }
  return x;
}

// A regression with an intercept column and two regressors whose error
// standard deviation is sigma exp(1/2 (g1 z1 + g2 z2)) (EXP link with
// eta = (g1, g2)); `missing_every` > 0 puts a missing value in every such
// row (response, a regressor or a HETERO value in turn).
// `z_shift` moves z1 (NOCONST cases keep z'eta away from 0 with it).
inline Data HeteroscedasticData(std::int64_t rows, double g1, double g2, std::uint32_t seed,
                                int missing_every = 0, bool intercept = true, double z_shift = 0) {
  Data data;
  data.k = intercept ? 3 : 2;
  data.m = 2;
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (std::int64_t t = 0; t < rows; ++t) {
    const double x1 = uniform(random) * 2;
    const double x2 = normal(random);
    const double z1 = z_shift + uniform(random);
    const double z2 = 0.5 * normal(random);
    const double sd = 0.8 * std::exp(0.5 * (g1 * z1 + g2 * z2));
    const double y = 1.0 + 0.5 * x1 - 0.7 * x2 + sd * normal(random);
    std::vector<double> row;
    if (intercept) row.push_back(1.0);
    row.insert(row.end(), {x1, x2, y, z1, z2});
    if (missing_every > 0 && t % missing_every == missing_every - 1) {
      row[static_cast<std::size_t>((t / missing_every) % static_cast<std::int64_t>(row.size()))] = kNaN;
      if (intercept && std::isnan(row[0])) row[1] = kNaN;  // the intercept column itself is never missing
      if (intercept) row[0] = 1.0;
    }
    data.values.insert(data.values.end(), row.begin(), row.end());
  }
  return data;
}

}  // namespace kestrel::hetero_oracle
