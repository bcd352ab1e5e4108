#pragma once
// An independent GARCH-family log-likelihood, written from the model's
// definitions over whole series (arrays indexed by time, values before the
// first row taken from the pre-sample rules) rather than windows and rings:
//   u_t = y_t - x_t'b [- delta g(h_t)],  e_t = u_t + sum_k phi_k u_(t-l_k)
//   GARCH: h_t = c_t + sum_(d<K) (alpha(d)+beta(d)) h_(t-d) + sum_(a>=K) alpha_a e^2_(t-a)
//               + sum_(g>=K) beta_g h_(t-g),   K the gap counter
//   EGARCH, QGARCH, TGARCH, PGARCH as their definitions.
// The density is the normal or the standardised Student t (std::lgamma).
// MAE and MAPE use the exact whitening of the AR residual process: the
// Cholesky factor (LAPACK dpotrf) of the stationary covariance of the
// residuals of the complete rows, with autocovariances from the MA weights.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace kestrel::garch_oracle {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Kind { kGarch, kEgarch, kQgarch, kTgarch, kPgarch };
enum class Start { kNelsonCao, kStationary, kPlain };

struct Model {
  Kind kind = Kind::kGarch;
  Start start = Start::kNelsonCao;  // GARCH only
  std::vector<int> arch_lags, garch_lags, ar_lags;
  // named parameters
  std::vector<double> b, phi, alpha, psi, beta, eta;
  double omega = 0, theta = 0, lambda = 1, delta = 0;
  bool in_mean = false;
  int mean_form = 2;  // 1 log, 2 sqrt, 3 linear
  bool student = false;
  double nu = 0;
  double s0 = 1;  // pre-sample variance
  bool initial_values = false;
  double initial_arch = 0, initial_variance = 0;
  std::vector<double> hetero_means;
  double centre = 0;
  bool whiten = true;  // false: MAE and MAPE are left NaN (the whitening is the costly part)
};

struct Data {
  std::vector<std::vector<double>> x;  // per row: r regression columns
  std::vector<double> y;
  std::vector<std::vector<double>> z;  // per row: k HETERO values
};

// The least-squares line of y on the second regression column (the first
// is the intercept's 1), over the rows with a response: the preliminary
// fit whose MSE the procedure scales its start values by.
struct LineFit {
  double intercept = kNaN, slope = kNaN, mse = kNaN;
};

inline LineFit FitLine(const Data& d) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t t = 0; t < d.y.size(); ++t) {
    if (std::isnan(d.y[t])) continue;
    const double x = d.x[t][1], y = d.y[t];
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  LineFit fit;
  fit.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  fit.intercept = (sy - fit.slope * sx) / n;
  double sse = 0;
  for (std::size_t t = 0; t < d.y.size(); ++t) {
    if (std::isnan(d.y[t])) continue;
    const double r = d.y[t] - fit.intercept - fit.slope * d.x[t][1];
    sse += r * r;
  }
  fit.mse = sse / (n - 2);
  return fit;
}

struct Answer {
  bool ok = false;
  double ll = kNaN;
  std::int64_t n = 0;
  double sse = 0, mae = kNaN, mape = kNaN, skewness = kNaN, kurtosis = kNaN;
  std::vector<double> h, e;
};

inline double Coef(const std::vector<int>& lags, const std::vector<double>& v, int lag) {
  for (std::size_t i = 0; i < lags.size(); ++i)
    if (lags[i] == lag) return v[i];
  return 0;
}

inline double MeanFunction(int form, double h) {
  return form == 1 ? std::log(h) : (form == 3 ? h : std::sqrt(h));
}

// Standardised prediction errors of the AR residual process at the
// complete rows `times` (values v), by the Cholesky factor of its covariance.
inline std::vector<double> Whiten(const Model& m, const std::vector<int>& times,
                                  const std::vector<double>& v) {
  const int n = static_cast<int>(times.size());
  if (m.ar_lags.empty()) return v;
  const int terms = 4000;
  std::vector<double> w(terms, 0.0);
  w[0] = 1;
  for (int j = 1; j < terms; ++j)
    for (std::size_t k = 0; k < m.ar_lags.size(); ++k)
      if (m.ar_lags[k] <= j) w[j] -= m.phi[k] * w[j - m.ar_lags[k]];
  const int span = times.empty() ? 0 : times.back() - times.front();
  std::vector<double> gammas(static_cast<std::size_t>(span) + 1, 0.0);
  for (int lag = 0; lag <= span; ++lag)
    for (int j = 0; j + lag < terms; ++j) gammas[lag] += w[j] * w[j + lag];
  const auto gamma = [&](int lag) { return gammas[lag]; };
  std::vector<double> c(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(j) * n + i] = gamma(std::abs(times[i] - times[j]));
  int info = 0;
  dpotrf_("L", &n, c.data(), &n, &info);
  std::vector<double> out(v.size());
  for (int i = 0; i < n; ++i) {  // forward substitution L a = v
    double s = v[i];
    for (int j = 0; j < i; ++j) s -= c[static_cast<std::size_t>(j) * n + i] * out[j];
    out[i] = s / c[static_cast<std::size_t>(i) * n + i];
  }
  return out;
}

// A model with one ARCH and one GARCH lag, the regression coefficients b,
// and pre-sample variance s0; the caller sets what else its type needs
// (THETA, the start). MAE and MAPE are not needed, so no whitening.
inline Model OneLagOfEach(Kind kind, std::vector<double> b, double omega, double alpha, double beta,
                          double s0) {
  Model m;
  m.kind = kind;
  m.arch_lags = {1};
  m.garch_lags = {1};
  m.b = std::move(b);
  m.omega = omega;
  m.alpha = {alpha};
  m.beta = {beta};
  m.s0 = s0;
  m.whiten = false;
  return m;
}

inline Answer Evaluate(const Model& m, const Data& d) {
  Answer a;
  const int T = static_cast<int>(d.y.size());
  const int A = m.arch_lags.back();
  const int G = m.garch_lags.empty() ? 0 : m.garch_lags.back();
  const int L = std::max(A, G);
  const double c_max = 1.110223024625157e-12;
  const bool other = m.kind != Kind::kGarch;
  // pre-sample values (lag beyond the first row)
  double pre_h = m.s0, pre_x = m.s0;
  if (m.initial_values) {
    pre_x = m.initial_arch;
    pre_h = m.initial_variance;
  } else if (m.kind == Kind::kGarch && m.start == Start::kNelsonCao) {
    double sa = 0, sb = 0;
    for (double v : m.alpha) sa += v;
    for (double v : m.beta) sb += v;
    pre_h = (m.omega + m.s0 * sa) / (1 - sb);
  } else if (m.kind == Kind::kGarch && m.start == Start::kStationary) {
    double s = 0;
    for (double v : m.alpha) s += v;
    for (double v : m.beta) s += v;
    pre_h = pre_x = m.omega / (1 - s);
  } else if (other) {
    pre_x = kNaN;
    if (m.kind == Kind::kEgarch && !(m.s0 > 1.491668147e-154)) pre_h = 1e-6;
  }
  std::vector<double> u(T), e(T, kNaN), h(T), x(T);  // x: e^2 (GARCH) or e
  const auto H = [&](int t) { return t < 0 ? pre_h : h[t]; };
  const auto X = [&](int t) { return t < 0 ? pre_x : x[t]; };
  const auto U = [&](int t) { return t < 0 ? 0.0 : u[t]; };
  int K = 1;
  for (int t = 0; t < T; ++t) {
    bool complete = !std::isnan(d.y[t]);
    double fit = 0;
    for (std::size_t i = 0; i < m.b.size(); ++i) {
      if (std::isnan(d.x[t][i])) complete = false;
      fit += m.b[i] * d.x[t][i];
    }
    u[t] = complete ? (d.y[t] - m.centre) - fit : kNaN;
    double c = m.omega;
    for (std::size_t k = 0; k < m.eta.size(); ++k)
      c += m.eta[k] * (std::isnan(d.z[t][k]) ? m.hetero_means[k] : d.z[t][k]);
    bool missing_in_window = false;
    for (int lag = 1; lag <= A; ++lag) missing_in_window |= std::isnan(X(t - lag));
    K = missing_in_window ? K + 1 : 1;
    double ht = 0;
    if (m.kind == Kind::kGarch) {
      ht = c;
      for (int dl = 1; dl <= std::min(K - 1, L); ++dl)
        ht += (Coef(m.arch_lags, m.alpha, dl) + Coef(m.garch_lags, m.beta, dl)) * H(t - dl);
      for (std::size_t i = 0; i < m.arch_lags.size(); ++i)
        if (m.arch_lags[i] >= K) ht += m.alpha[i] * X(t - m.arch_lags[i]);
      for (std::size_t j = 0; j < m.garch_lags.size(); ++j)
        if (m.garch_lags[j] >= K) ht += m.beta[j] * H(t - m.garch_lags[j]);
    } else if (m.kind == Kind::kEgarch) {
      double lh = c;
      for (std::size_t i = 0; i < m.arch_lags.size(); ++i) {
        const double ev = X(t - m.arch_lags[i]);
        if (std::isnan(ev)) continue;
        const double z = ev / std::sqrt(H(t - m.arch_lags[i]));
        lh += m.alpha[i] * (m.theta * z + std::abs(z) - std::sqrt(2 / std::numbers::pi));
      }
      for (std::size_t j = 0; j < m.garch_lags.size(); ++j)
        lh += m.beta[j] * std::log(H(t - m.garch_lags[j]));
      ht = std::exp(lh);
    } else if (m.kind == Kind::kQgarch || m.kind == Kind::kTgarch) {
      ht = c;
      for (std::size_t j = 0; j < m.garch_lags.size(); ++j) ht += m.beta[j] * H(t - m.garch_lags[j]);
      for (std::size_t i = 0; i < m.arch_lags.size(); ++i) {
        const double ev = X(t - m.arch_lags[i]);
        const double hl = H(t - m.arch_lags[i]);
        const double al = m.alpha[i], ps = m.psi[i];
        if (m.kind == Kind::kQgarch) {
          ht += std::isnan(ev) ? al * (ps * ps + hl) : al * (ev - ps) * (ev - ps);
        } else {
          ht += std::isnan(ev) ? (al + ps / 2) * hl : (ev < 0 ? al + ps : al) * ev * ev;
        }
      }
    } else {  // power
      double sum = c;
      const double lam = m.lambda;
      for (std::size_t j = 0; j < m.garch_lags.size(); ++j)
        sum += m.beta[j] * std::pow(H(t - m.garch_lags[j]), lam);
      for (std::size_t i = 0; i < m.arch_lags.size(); ++i) {
        const double ev = X(t - m.arch_lags[i]);
        const double hl = H(t - m.arch_lags[i]);
        const double al = m.alpha[i], ps = m.psi[i];
        if (std::isnan(ev)) {
          sum += 0.5 * al * std::pow(hl, lam) * (std::pow(1 + ps, 2 * lam) + std::pow(1 - ps, 2 * lam));
        } else {
          sum += al * std::pow(std::abs(ev) - ps * ev, 2 * lam);
        }
      }
      ht = std::pow(sum, 1 / lam);
    }
    if (!(ht >= c_max && ht <= 1e12)) return a;
    h[t] = ht;
    if (complete) {
      if (m.in_mean) u[t] -= m.delta * MeanFunction(m.mean_form, ht);
      double et = u[t];
      for (std::size_t k = 0; k < m.ar_lags.size(); ++k) et += m.phi[k] * U(t - m.ar_lags[k]);
      e[t] = et;  // NaN when a lagged residual is missing
    }
    x[t] = std::isnan(e[t]) ? kNaN : (m.kind == Kind::kGarch ? e[t] * e[t] : e[t]);
  }
  double sum_log_h = 0, q = 0, s1 = 0, s2 = 0, z3 = 0, z4 = 0;
  for (int t = 0; t < T; ++t) {
    if (std::isnan(e[t])) continue;
    ++a.n;
    const double r2 = e[t] * e[t];
    sum_log_h += std::log(h[t]);
    q += r2 / h[t];
    a.sse += r2;
    z3 += std::pow(e[t] / std::sqrt(h[t]), 3);
    z4 += std::pow(r2 / h[t], 2);
    if (m.student) {
      s1 += std::log(m.nu - 2) + std::log(h[t]);
      s2 += std::log(1 + r2 / (h[t] * (m.nu - 2)));
    }
  }
  const double n = static_cast<double>(a.n);
  if (m.student) {
    a.ll = n * (std::lgamma((m.nu + 1) / 2) - std::lgamma(m.nu / 2) - 0.5 * std::log(std::numbers::pi)) -
           0.5 * s1 - 0.5 * (m.nu + 1) * s2;
  } else {
    a.ll = -0.5 * (sum_log_h + q + n * std::log(2 * std::numbers::pi));
  }
  const double bq = q / n;
  a.skewness = (z3 / n) / std::pow(bq, 1.5);
  a.kurtosis = (z4 / n) / (bq * bq);
  a.h = h;
  a.e = e;
  a.ok = true;
  if (!m.whiten) return a;
  std::vector<int> times;
  std::vector<double> v;
  for (int t = 0; t < T; ++t) {
    if (std::isnan(u[t])) continue;
    times.push_back(t);
    v.push_back(u[t]);
  }
  const std::vector<double> w = Whiten(m, times, v);
  double mae = 0, mape = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    mae += std::abs(w[i]);
    mape += std::abs(w[i]) / std::abs(d.y[times[i]] - m.centre);
  }
  a.mae = mae / static_cast<double>(w.size());
  a.mape = 100 * mape / static_cast<double>(w.size());
  a.h = h;
  a.e = e;
  a.ok = true;
  return a;
}

}  // namespace kestrel::garch_oracle
