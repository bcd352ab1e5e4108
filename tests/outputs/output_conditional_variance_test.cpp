// CEV=, CPEV= and the ARCH-in-mean term of the OUTPUT pass for GARCH-family
// and HETERO models, checked against the recursions written out here from
// their definitions:
//   u_t = y_t - x_t'b, e_t = u_t + phi u_(t-1) (missing when either u is)
//   h_t = omega + alpha e_(t-1)^2 + beta h_(t-1), or, when e_(t-1) is
//         missing, omega + (alpha + beta) h_(t-1) (its expectation)
//   NELSONCAO pre-sample: e_0^2 = s0, h_0 = (omega + alpha s0) / (1 - beta)
//   CPEV_t = the one-step prediction-error variance of u_t given the
//            observed residuals before it: a Kalman filter over the AR
//            state (u_t, ..., u_(t-M+1)) with innovation variance h_t and
//            exact observations, from a known pre-sample (KalmanCpev
//            below, dense matrices). For AR(1) it is sum_{v<H} w_v^2
//            h_(t-v), w_v = (-phi)^v and H - 1 the number of missing
//            residuals right before row t (the third row of a gap of three
//            missing responses gives h_t + phi^2 h_(t-1) + phi^4 h_(t-2));
//            once every lagged residual is observed again, CPEV_t = h_t
//   HETERO, LINK=EXP: h = sigma^2 exp(z'eta) (no 1 added)
#include "outputs/output_conditional_variance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "outputs/output_pass.h"
#include "procedure/output_statement/fit_ar_filter.h"
#include "procedure/residual_series/hetero_variance.h"

namespace {

namespace el = kestrel::output_element;
namespace variance = kestrel::variance;

constexpr double kCevNaN = std::numeric_limits<double>::quiet_NaN();

struct CevRow {
  double x = 0;
  double y = 0;
  std::vector<double> z;
};

// Rows [1, x] with the response and the HETERO values.
class CevTestIo final : public kestrel::OutputPassIo {
 public:
  CevTestIo(std::vector<CevRow> rows, std::span<double> buffer) : rows_(std::move(rows)), buffer_(buffer) {}
  bool NextRow(std::span<double> x, double& y, std::span<double>) override {
    if (next_ >= rows_.size()) return false;
    const CevRow& r = rows_[next_++];
    x[0] = 1.0;
    x[1] = r.x;
    y = r.y;
    return true;
  }
  void FillSeries(std::int32_t, std::span<double>) override {}
  bool WriteRow() override {
    written.emplace_back(buffer_.begin(), buffer_.end());
    return true;
  }
  std::span<const double> HeteroValues() const override { return rows_[next_ - 1].z; }
  std::vector<std::vector<double>> written;

 private:
  std::vector<CevRow> rows_;
  std::span<double> buffer_;
  std::size_t next_ = 0;
};

// One pass with known coefficients (q = 0), so that LCL/UCL are
// PREDICTED -+ t sqrt(CPEV) wherever CPEV is positive.
std::vector<std::vector<double>> RunCevPass(const std::vector<double>& b, std::span<const int> ar_lags,
                                            std::span<const double> ar_coefficients,
                                            const std::vector<CevRow>& rows,
                                            kestrel::OutputVarianceStage& stage,
                                            kestrel::OutputArFilter* filter = nullptr) {
  const std::vector<double> covariance(3, 0.0);
  kestrel::OutputPassModel model;
  model.coefficients = b;
  model.covariance = covariance;
  model.sse = 40.0;
  model.error_df = 10;
  model.ar_lags = ar_lags;
  model.ar_coefficients = ar_coefficients;
  kestrel::OutputPassRequest request;
  request.prediction_limits = true;
  request.variance_elements = true;
  request.computed_end = 22;
  std::vector<double> buffer(24, 0.0);
  CevTestIo io(rows, buffer);
  kestrel::RunOutputPass(model, request, filter, io, buffer, &stage);
  return io.written;
}

struct GarchOracle {
  std::vector<double> h, cpev;
};

// The Kalman filter of the header comment from its definition, with dense
// matrices: state s_t = (u_t, ..., u_(t-M+1)), s_t = T s_(t-1) + e_t e1,
// T's first row -phi_k at column l_k - 1 and ones below the diagonal;
// P = T C T' + h_t e1 e1', CPEV_t = P(0, 0); an observed u_t gives
// C = P - P e1 e1' P / P(0, 0), a missing one C = P.
std::vector<double> KalmanCpev(std::span<const int> lags, std::span<const double> phi,
                               const std::vector<double>& h, const std::vector<bool>& observed) {
  const int m = *std::max_element(lags.begin(), lags.end());
  using Matrix = std::vector<std::vector<double>>;
  const Matrix zero(m, std::vector<double>(m, 0.0));
  Matrix t = zero, c = zero;
  for (std::size_t k = 0; k < lags.size(); ++k) t[0][lags[k] - 1] = -phi[k];
  for (int i = 1; i < m; ++i) t[i][i - 1] = 1.0;
  std::vector<double> cpev;
  for (std::size_t r = 0; r < h.size(); ++r) {
    Matrix tc = zero, p = zero;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) tc[i][j] += t[i][k] * c[k][j];
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) p[i][j] += tc[i][k] * t[j][k];
    p[0][0] += h[r];
    cpev.push_back(p[0][0]);
    c = p;
    if (observed[r]) {
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) c[i][j] = p[i][j] - p[i][0] * p[0][j] / p[0][0];
    }
  }
  return cpev;
}

// The same filter's mean: m = T m predicts the row's residual m(0); an
// observed u_t gives m = m + P e1 (u_t - m(0)) / P(0, 0), a missing one
// leaves m. The predicted residual of every row, from a known pre-sample
// of zeros.
std::vector<double> KalmanMean(std::span<const int> lags, std::span<const double> phi,
                               const std::vector<double>& h, const std::vector<double>& u) {
  const int m = *std::max_element(lags.begin(), lags.end());
  using Matrix = std::vector<std::vector<double>>;
  const Matrix zero(m, std::vector<double>(m, 0.0));
  Matrix t = zero, c = zero;
  for (std::size_t k = 0; k < lags.size(); ++k) t[0][lags[k] - 1] = -phi[k];
  for (int i = 1; i < m; ++i) t[i][i - 1] = 1.0;
  std::vector<double> mean(m, 0.0), predicted;
  for (std::size_t r = 0; r < h.size(); ++r) {
    Matrix tc = zero, p = zero;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) tc[i][j] += t[i][k] * c[k][j];
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) p[i][j] += tc[i][k] * t[j][k];
    p[0][0] += h[r];
    std::vector<double> next(m, 0.0);
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < m; ++k) next[i] += t[i][k] * mean[k];
    predicted.push_back(next[0]);
    c = p;
    if (!std::isnan(u[r])) {
      const double surprise = u[r] - next[0];
      for (int i = 0; i < m; ++i) next[i] += p[i][0] / p[0][0] * surprise;
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) c[i][j] = p[i][j] - p[i][0] * p[0][j] / p[0][0];
    }
    mean = next;
  }
  return predicted;
}

// The GARCH(1,1) recursion with AR(1) errors of the header comment.
GarchOracle GarchArOne(const std::vector<CevRow>& rows, double b0, double b1, double phi, double omega,
                       double alpha, double beta, double arch_start, double variance_start) {
  GarchOracle out;
  double e2_prev = arch_start, h_prev = variance_start, u_prev = 0;
  bool e_prev_missing = false;
  int missing_run = 0;  // residuals missing right before the row
  for (const CevRow& r : rows) {
    const double h = e_prev_missing ? omega + (alpha + beta) * h_prev
                                    : omega + alpha * e2_prev + beta * h_prev;
    out.h.push_back(h);
    double cpev = 0;
    for (int v = 0; v <= missing_run; ++v) {
      cpev += std::pow(phi, 2 * v) * out.h[out.h.size() - 1 - static_cast<std::size_t>(v)];
    }
    out.cpev.push_back(cpev);
    const double u = std::isnan(r.y) ? kCevNaN : r.y - b0 - b1 * r.x;
    const double e = std::isnan(u) || std::isnan(u_prev) ? kCevNaN : u + phi * u_prev;
    e_prev_missing = std::isnan(e);
    missing_run = std::isnan(u) ? missing_run + 1 : 0;
    e2_prev = e * e;
    h_prev = h;
    u_prev = u;
  }
  return out;
}

std::vector<CevRow> SeriesWithGap() {
  std::vector<CevRow> rows;
  const double y[] = {1.9,     2.8, 0.7, 3.5, 2.2, kCevNaN, kCevNaN,
                      kCevNaN, 2.6, 1.4, 3.1, 2.0, kCevNaN, kCevNaN};
  for (int t = 0; t < 14; ++t) rows.push_back({0.1 * t + (t % 3) * 0.4, y[t], {}});
  return rows;
}

variance::VarianceModelSettings GarchOneOne(std::span<const std::int32_t> arch,
                                            std::span<const std::int32_t> garch,
                                            std::span<const std::int32_t> ar) {
  variance::VarianceModelSettings s;
  s.arch_lags = arch;
  s.garch_lags = garch;
  s.ar_lags = ar;
  s.regression_count = 2;
  s.startup_variance = 0.9;
  return s;
}

const std::int32_t kLagOne[] = {1};

// CEV and CPEV of every row as the oracle has them, and the prediction
// limits P -+ t sqrt(CPEV) (the passes run with q = 0).
void ExpectEveryRowFollowsTheOracle(const std::vector<std::vector<double>>& written,
                                    const GarchOracle& oracle) {
  const double t = kestrel::TwoSidedTQuantile(0.05, 10);
  for (std::size_t r = 0; r < written.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_NEAR(written[r][el::kCev], oracle.h[r], 1e-13 * oracle.h[r]);
    EXPECT_NEAR(written[r][el::kCpev], oracle.cpev[r], 1e-13 * oracle.cpev[r]);
    EXPECT_NEAR(written[r][el::kUcl] - written[r][el::kPredicted], t * std::sqrt(oracle.cpev[r]), 1e-12);
  }
}

// One pass of GARCH(1,1) (omega 0.3, alpha 0.15, beta 0.7, NELSONCAO
// pre-sample from s0 = 0.9) with AR(1) errors of coefficient phi over
// `rows`, and the oracle's values for the same rows.
struct GarchArOneRun {
  std::vector<std::vector<double>> written;
  GarchOracle oracle;
};
GarchArOneRun RunGarchArOne(double phi, const std::vector<CevRow>& rows) {
  const double b0 = 0.5, b1 = 1.2, omega = 0.3, alpha = 0.15, beta = 0.7, s0 = 0.9;
  const std::vector<double> theta{b0, b1, phi, omega, alpha, beta};
  kestrel::GarchOutputModel model;
  model.settings = GarchOneOne(kLagOne, kLagOne, kLagOne);
  model.parameters = theta;
  kestrel::GarchOutputVariance stage(model);
  const int lags[] = {1};
  const double phis[] = {phi};
  GarchArOneRun run;
  run.written = RunCevPass({b0, b1}, lags, phis, rows, stage);
  run.oracle = GarchArOne(rows, b0, b1, phi, omega, alpha, beta, s0, (omega + alpha * s0) / (1 - beta));
  EXPECT_EQ(run.written.size(), rows.size());
  return run;
}

// GARCH(1,1) with AR(1) errors, a gap of three missing responses inside
// the series and two forecast rows at its end: CEV is h_t on every row,
// CPEV sums the MA-weighted variances over the gap, and the prediction
// limits use CPEV. The first row after the gap is predicted four steps
// ahead (h_t + phi^2 h_(t-1) + phi^4 h_(t-2) + phi^6 h_(t-3)); the row after
// it one step ahead again: CPEV = h_t, although its ARCH window still holds
// the missing innovation of the first row after the gap.
TEST(OutputConditionalVariance, GarchArOneAcrossAGapOfThreeMissingResponses) {
  const double phi = -0.6;
  const std::vector<CevRow> rows = SeriesWithGap();
  const auto [written, oracle] = RunGarchArOne(phi, rows);
  ASSERT_EQ(written.size(), rows.size());
  ExpectEveryRowFollowsTheOracle(written, oracle);
  // The third gap row: h_t + phi^2 h_(t-1) + phi^4 h_(t-2).
  EXPECT_NEAR(written[7][el::kCpev], oracle.h[7] + phi * phi * oracle.h[6] + std::pow(phi, 4) * oracle.h[5],
              1e-12);
  EXPECT_NEAR(
      written[8][el::kCpev],
      oracle.h[8] + phi * phi * oracle.h[7] + std::pow(phi, 4) * oracle.h[6] + std::pow(phi, 6) * oracle.h[5],
      1e-12);
  EXPECT_NEAR(written[9][el::kCpev], oracle.h[9], 1e-13 * oracle.h[9]);
  EXPECT_GT(written[13][el::kCpev], written[12][el::kCpev]);  // forecast rows widen
}

// A long run of forecast rows (2,000 rows without a response): far beyond
// the variance window, CPEV still sums the MA-weighted variances of every
// row since the last observed residual, whose variances follow the
// recursion's expectation omega + (alpha + beta) h.
TEST(OutputConditionalVariance, GarchArOneOverALongForecastTail) {
  const double phi = -0.9;
  std::vector<CevRow> rows = SeriesWithGap();
  for (int t = 0; t < 2000; ++t) rows.push_back({0.01 * t, kCevNaN, {}});
  const auto [written, oracle] = RunGarchArOne(phi, rows);
  ASSERT_EQ(written.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); r += 97) {
    SCOPED_TRACE(r);
    EXPECT_NEAR(written[r][el::kCev], oracle.h[r], 1e-12 * oracle.h[r]);
    EXPECT_NEAR(written[r][el::kCpev], oracle.cpev[r], 1e-12 * oracle.cpev[r]);
  }
  // Far out: h tends to omega / (1 - alpha - beta) = 2 and CPEV to
  // 2 / (1 - phi^2).
  EXPECT_NEAR(written.back()[el::kCpev], 2.0 / (1 - phi * phi), 1e-9);
}

// ARCH lags 1-2 and GARCH lag 1 (TYPE=NONNEG: both windows start at s0)
// with AR(2) errors, written out from the definitions: K the gap counter of
// the variance recursion (1 when the ARCH window held no missing squared
// innovation, else one more than before),
//   h_t = omega + sum_{j <= min(K-1, L)} (alpha(j) + beta(j)) h_(t-j)
//         + sum_{a_i >= K} alpha_i e^2_(t-a_i) + sum_{g_j >= K} beta_j h_(t-g_j),
// and CPEV_t from the Kalman filter over the AR state (KalmanCpev). After
// the gap the innovations stay missing for two rows and the ARCH window
// holds a missing entry for three more; the first row after the gap is
// four steps ahead of the last observed residual, the second has its lag-1
// residual back but not its lag-2 one (more than h_t), and the rows from
// the third after the gap are one-step predictions (CPEV = h_t). The seven
// forecast rows at the end reach horizons beyond the variance window plus
// one (L + 1 = 3).
GarchOracle ArchTwoGarchOneArTwo(const std::vector<CevRow>& rows, const double b[2], const double phi[2],
                                 double omega, const double alpha[2], double beta, double s0) {
  GarchOracle out;
  const double nan = kCevNaN;
  // Histories with the pre-sample first (two entries each), newest last.
  std::vector<double> e2{s0, s0}, h{s0, s0}, u{0.0, 0.0};
  int K = 1;
  std::vector<bool> observed;
  for (const CevRow& r : rows) {
    const std::size_t n = h.size();
    const bool window_missing = std::isnan(e2[n - 1]) || std::isnan(e2[n - 2]);
    K = window_missing ? K + 1 : 1;
    const double alpha_by_lag[3] = {0, alpha[0], alpha[1]};
    const double beta_by_lag[3] = {0, beta, 0};
    double ht = omega;
    for (int j = 1; j <= std::min(K - 1, 2); ++j) ht += (alpha_by_lag[j] + beta_by_lag[j]) * h[n - j];
    for (int a = 1; a <= 2; ++a) {
      if (a >= K) ht += alpha_by_lag[a] * e2[n - a];
    }
    if (1 >= K) ht += beta * h[n - 1];
    h.push_back(ht);
    out.h.push_back(ht);
    const double ut = std::isnan(r.y) ? nan : r.y - b[0] - b[1] * r.x;
    const std::size_t m = u.size();
    const double et = ut + phi[0] * u[m - 1] + phi[1] * u[m - 2];  // NaN when any is missing
    u.push_back(ut);
    e2.push_back(et * et);
    observed.push_back(!std::isnan(ut));
  }
  const int lags[] = {1, 2};
  out.cpev = KalmanCpev(lags, std::span<const double>(phi, 2), out.h, observed);
  return out;
}

TEST(OutputConditionalVariance, ArchTwoGarchOneWithArTwoErrorsAroundAGapAndAForecastTail) {
  const double b[2] = {0.4, 0.9};
  const double phi[2] = {-0.5, 0.2};
  const double alpha[2] = {0.12, 0.08};
  const double omega = 0.25, beta = 0.6, s0 = 1.3;
  const std::vector<double> theta{b[0], b[1], phi[0], phi[1], omega, alpha[0], alpha[1], beta};
  const std::int32_t arch[] = {1, 2};
  const std::int32_t ar[] = {1, 2};
  kestrel::GarchOutputModel model;
  model.settings = GarchOneOne(arch, kLagOne, ar);
  model.settings.garch_kind = variance::GarchKind::kNonnegative;
  model.settings.startup_variance = s0;
  model.parameters = theta;
  kestrel::GarchOutputVariance stage(model);
  std::vector<CevRow> rows;
  const double y[] = {1.2, 0.3,     2.9,     1.7,     0.8,     2.2,     1.1,     3.0,    0.6,
                      1.9, kCevNaN, kCevNaN, kCevNaN, 2.4,     0.9,     1.6,     2.7,    1.3,
                      2.0, kCevNaN, kCevNaN, kCevNaN, kCevNaN, kCevNaN, kCevNaN, kCevNaN};
  for (int t = 0; t < 26; ++t) rows.push_back({0.3 * t - (t % 4) * 0.5, y[t], {}});
  const int lags[] = {1, 2};
  const auto written = RunCevPass({b[0], b[1]}, lags, phi, rows, stage);
  const GarchOracle oracle = ArchTwoGarchOneArTwo(rows, b, phi, omega, alpha, beta, s0);
  ASSERT_EQ(written.size(), rows.size());
  ExpectEveryRowFollowsTheOracle(written, oracle);
  // The rows after the gap whose ARCH window still holds a missing entry
  // (13 to 16): the first is four steps ahead of the last observed
  // residual (row 9), with the MA weights w of the AR polynomial.
  const double w1 = -phi[0], w2 = -phi[0] * w1 - phi[1], w3 = -phi[0] * w2 - phi[1] * w1;
  EXPECT_NEAR(written[13][el::kCpev],
              oracle.h[13] + w1 * w1 * oracle.h[12] + w2 * w2 * oracle.h[11] + w3 * w3 * oracle.h[10], 1e-12);
  // Row 14 has u_13 but not u_12: u_12's error, as far as u_13 leaves it
  // unknown, enters with phi_2^2, so CPEV exceeds h_14; from row 15 on both
  // lags are observed.
  EXPECT_GT(written[14][el::kCpev], oracle.h[14] + 1e-4);
  for (std::size_t r = 15; r <= 16; ++r) EXPECT_NEAR(written[r][el::kCpev], oracle.h[r], 1e-13) << r;
  // The last forecast row, seven steps ahead: every gap variance after the
  // first three is the recursion's forecast omega + sum (alpha + beta) h.
  EXPECT_NEAR(oracle.h[25], omega + (alpha[0] + beta) * oracle.h[24] + alpha[1] * oracle.h[23], 1e-13);
  EXPECT_GT(written[25][el::kCpev], oracle.h[25] + w1 * w1 * oracle.h[24]);
}

// AR lag sets around gaps: a single missing response, a gap of five, two
// missing responses one row apart and a forecast tail. CPEV on every row is
// the Kalman filter's over the program's own h_t (CEV), and the limits are
// P -+ t sqrt(CPEV).
struct KalmanCase {
  std::string name;
  std::vector<int> lags;
  std::vector<double> phi;
};

void PrintTo(const KalmanCase& c, std::ostream* os) { *os << c.name; }

class CpevAroundGaps : public ::testing::TestWithParam<KalmanCase> {};

std::vector<CevRow> SeriesWithSeveralGaps() {
  std::vector<CevRow> rows;
  for (int t = 0; t < 46; ++t) {
    const bool missing = t == 6 || (t >= 14 && t <= 18) || t == 27 || t == 29 || t >= 40;
    const double y = missing ? kCevNaN : 0.7 + 0.4 * std::sin(1.3 * t) + 0.9 * ((t * 7) % 5 - 2) / 2.0;
    rows.push_back({0.2 * t - (t % 3) * 0.3, y, {}});
  }
  return rows;
}

TEST_P(CpevAroundGaps, FollowsTheKalmanFilterWithTheRowsOwnVariances) {
  const KalmanCase& c = GetParam();
  const double b0 = 0.3, b1 = 0.8, omega = 0.25, alpha = 0.15, beta = 0.7;
  std::vector<double> theta{b0, b1};
  theta.insert(theta.end(), c.phi.begin(), c.phi.end());
  theta.insert(theta.end(), {omega, alpha, beta});
  const std::vector<std::int32_t> ar(c.lags.begin(), c.lags.end());
  kestrel::GarchOutputModel model;
  model.settings = GarchOneOne(kLagOne, kLagOne, ar);
  model.parameters = theta;
  kestrel::GarchOutputVariance stage(model);
  const std::vector<CevRow> rows = SeriesWithSeveralGaps();
  const auto written = RunCevPass({b0, b1}, c.lags, c.phi, rows, stage);
  ASSERT_EQ(written.size(), rows.size());
  std::vector<double> h;
  std::vector<bool> observed;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    h.push_back(written[r][el::kCev]);
    observed.push_back(!std::isnan(rows[r].y));
  }
  const std::vector<double> cpev = KalmanCpev(c.lags, c.phi, h, observed);
  const double t = kestrel::TwoSidedTQuantile(0.05, 10);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_NEAR(written[r][el::kCpev], cpev[r], 1e-12 * cpev[r]);
    EXPECT_NEAR(written[r][el::kUcl] - written[r][el::kPredicted], t * std::sqrt(cpev[r]), 1e-11);
  }
}

// P is x'b plus the best linear predictor of the row's residual given the
// observed ones before it. After a gap the still-missing residuals are
// predicted from the later observed ones with gains that weigh each row's
// innovation by its own h_t: P comes from the Kalman filter's mean with the
// program's own h_t (CEV), the filter CPEV comes from. The first M rows (M
// the largest lag) keep the fit's stationary start and are not compared.
TEST_P(CpevAroundGaps, PredictionFollowsTheKalmanFilterMeanWithTheRowsOwnVariances) {
  const KalmanCase& c = GetParam();
  const double b0 = 0.3, b1 = 0.8, omega = 0.25, alpha = 0.15, beta = 0.7;
  std::vector<double> theta{b0, b1};
  theta.insert(theta.end(), c.phi.begin(), c.phi.end());
  theta.insert(theta.end(), {omega, alpha, beta});
  const std::vector<std::int32_t> ar(c.lags.begin(), c.lags.end());
  kestrel::GarchOutputModel model;
  model.settings = GarchOneOne(kLagOne, kLagOne, ar);
  model.parameters = theta;
  kestrel::GarchOutputVariance stage(model);
  kestrel::FitArFilter filter(c.lags, c.phi, 2);
  const std::vector<CevRow> rows = SeriesWithSeveralGaps();
  const auto written = RunCevPass({b0, b1}, c.lags, c.phi, rows, stage, &filter);
  ASSERT_EQ(written.size(), rows.size());
  std::vector<double> h, u;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    h.push_back(written[r][el::kCev]);
    u.push_back(rows[r].y - b0 - b1 * rows[r].x);
  }
  const std::vector<double> mean = KalmanMean(c.lags, c.phi, h, u);
  const auto first = static_cast<std::size_t>(c.lags.back());
  for (std::size_t r = first; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    const double xb = b0 + b1 * rows[r].x;
    EXPECT_NEAR(written[r][el::kPredicted], xb + mean[r], 1e-12 * (1 + std::fabs(xb + mean[r])));
  }
}

INSTANTIATE_TEST_SUITE_P(LagSets, CpevAroundGaps,
                         ::testing::Values(KalmanCase{"LagOne", {1}, {-0.6}},
                                           KalmanCase{"LagTwoOnly", {2}, {0.3}},
                                           KalmanCase{"LagsOneTwo", {1, 2}, {-0.5, 0.2}},
                                           KalmanCase{"LagsOneThree", {1, 3}, {-0.4, -0.3}},
                                           KalmanCase{"LagsOneTwoFour", {1, 2, 4}, {-0.5, 0.15, -0.2}}),
                         [](const ::testing::TestParamInfo<KalmanCase>& case_info) {
                           return case_info.param.name;
                         });

// The lag-2-only model (u_t = -phi_2 u_(t-2) + e_t) after a gap of five
// missing responses (rows 14 to 18): row 20 has u_19 but its own lag, u_18,
// is missing, and u_18 is predicted from u_12 through u_16 and u_14, so
// CPEV_20 = h_20 + phi^2 (h_18 + phi^2 h_16 + phi^4 h_14); row 21's lag,
// u_19, is observed: CPEV_21 = h_21. The single missing response of row 6
// gives CPEV_8 = h_8 + phi^2 h_6.
TEST(OutputConditionalVariance, LagTwoOnlyAfterAGapIsNotAOneStepPrediction) {
  const double b0 = 0.3, b1 = 0.8, phi = 0.3;
  const std::vector<double> theta{b0, b1, phi, 0.25, 0.15, 0.7};
  const std::int32_t ar[] = {2};
  kestrel::GarchOutputModel model;
  model.settings = GarchOneOne(kLagOne, kLagOne, ar);
  model.parameters = theta;
  kestrel::GarchOutputVariance stage(model);
  const int lags[] = {2};
  const double phis[] = {phi};
  const auto written = RunCevPass({b0, b1}, lags, phis, SeriesWithSeveralGaps(), stage);
  ASSERT_GT(written.size(), 21u);
  const auto h = [&](std::size_t r) { return written[r][el::kCev]; };
  const double p2 = phi * phi;
  const double expected20 = h(20) + p2 * (h(18) + p2 * h(16) + p2 * p2 * h(14));
  EXPECT_NEAR(written[20][el::kCpev], expected20, 1e-13 * expected20);
  EXPECT_NEAR(written[21][el::kCpev], h(21), 1e-13 * h(21));
  EXPECT_NEAR(written[8][el::kCpev], h(8) + p2 * h(6), 1e-13 * h(8));
  EXPECT_NEAR(written[9][el::kCpev], h(9), 1e-13 * h(9));
}

// The pre-sample is the fit's: INITONE/INITTWO values fill the windows
// (e^2 and h), STATIONARY starts both at omega / (1 - alpha - beta), and
// NELSONCAO starts h at (omega + alpha s0) / (1 - beta).
TEST(OutputConditionalVariance, FirstRowFollowsTheFitsPresample) {
  const double omega = 0.3, alpha = 0.15, beta = 0.7, s0 = 0.9;
  const std::vector<double> theta{0.0, 0.0, omega, alpha, beta};
  struct Case {
    const char* what;
    variance::StartupKind startup;
    variance::GarchKind kind;
    double expected_h1;
  };
  const double v = omega / (1 - alpha - beta);
  const Case cases[] = {
      {"INITTWO values", variance::StartupKind::kInitialValues, variance::GarchKind::kNelsonCao,
       omega + alpha * 0.4 + beta * 1.7},
      {"STATIONARY", variance::StartupKind::kMse, variance::GarchKind::kStationary,
       omega + (alpha + beta) * v},
      {"NELSONCAO", variance::StartupKind::kMse, variance::GarchKind::kNelsonCao,
       omega + alpha * s0 + beta * (omega + alpha * s0) / (1 - beta)},
      {"NONNEG", variance::StartupKind::kMse, variance::GarchKind::kNonnegative, omega + (alpha + beta) * s0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kestrel::GarchOutputModel model;
    model.settings = GarchOneOne(kLagOne, kLagOne, {});
    model.settings.startup = c.startup;
    model.settings.garch_kind = c.kind;
    model.settings.initial_arch_value = 0.4;
    model.settings.initial_variance = 1.7;
    model.parameters = theta;
    kestrel::GarchOutputVariance stage(model);
    const auto written = RunCevPass({0.0, 0.0}, {}, {}, {{1.0, 0.5, {}}, {1.0, 0.2, {}}}, stage);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NEAR(written[0][el::kCev], c.expected_h1, 1e-14);
    EXPECT_NEAR(written[1][el::kCev], omega + alpha * 0.25 + beta * c.expected_h1, 1e-14);
    EXPECT_DOUBLE_EQ(written[0][el::kCpev], written[0][el::kCev]);  // no AR lags: CPEV = h
  }
}

// A step that fails (h beyond 1e12 after a huge innovation) leaves CEV and
// CPEV missing on its row and on every later row: no value of an earlier
// row, and no value of a recursion that has left its range, is written.
TEST(OutputConditionalVariance, AFailedStepLeavesTheRestOfTheGroupMissing) {
  const std::vector<double> theta{0.0, 0.0, 0.3, 0.5, 0.4};
  kestrel::GarchOutputModel model;
  model.settings = GarchOneOne(kLagOne, kLagOne, {});
  model.settings.garch_kind = variance::GarchKind::kNonnegative;
  model.parameters = theta;
  kestrel::GarchOutputVariance stage(model);
  const auto written = RunCevPass({0.0, 0.0}, {}, {},
                                  {{0, 1.0, {}}, {0, 1e7, {}}, {0, 1.0, {}}, {0, 1.0, {}}}, stage);
  ASSERT_EQ(written.size(), 4u);
  EXPECT_NEAR(written[0][el::kCev], 0.3 + 0.5 * 0.9 + 0.4 * 0.9, 1e-14);
  EXPECT_NEAR(written[1][el::kCev], 0.3 + 0.5 + 0.4 * written[0][el::kCev], 1e-14);
  for (std::size_t r = 2; r < 4; ++r) {
    EXPECT_TRUE(std::isnan(written[r][el::kCev])) << r;  // 0.5 e^2 = 5e13 > 1e12: the step fails
    EXPECT_TRUE(std::isnan(written[r][el::kCpev])) << r;
    EXPECT_FALSE(std::isnan(written[r][el::kPredicted])) << r;  // the rest of the row is written
  }
  // The limits fall back to s2 V when there is no conditional variance.
  const double t = kestrel::TwoSidedTQuantile(0.05, 10);
  EXPECT_NEAR(written[3][el::kUcl] - written[3][el::kPredicted], t * std::sqrt(40.0 / 10), 1e-12);
}

// ARCH-in-mean with MEAN=LOG: PREDICTEDM = x'b + delta ln h_t, and the
// residual of the recursion is y - x'b - delta ln h_t.
TEST(OutputConditionalVariance, ArchInMeanShiftsTheStructuralPrediction) {
  const double b0 = 0.2, b1 = 0.5, omega = 0.3, alpha = 0.2, beta = 0.6, delta = 0.25, s0 = 0.9;
  const std::vector<double> theta{b0, b1, omega, alpha, beta, delta};
  kestrel::GarchOutputModel model;
  model.settings = GarchOneOne(kLagOne, kLagOne, {});
  model.settings.arch_in_mean = true;
  model.settings.mean_form = variance::ArchMeanForm::kLog;
  model.parameters = theta;
  kestrel::GarchOutputVariance stage(model);
  const std::vector<CevRow> rows{{0.3, 1.1, {}}, {0.8, 0.4, {}}, {1.5, 2.0, {}}};
  const auto written = RunCevPass({b0, b1}, {}, {}, rows, stage);
  double e2 = s0, h = (omega + alpha * s0) / (1 - beta);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    h = omega + alpha * e2 + beta * h;
    const double pm = b0 + b1 * rows[r].x + delta * std::log(h);
    EXPECT_NEAR(written[r][el::kCev], h, 1e-14) << r;
    EXPECT_NEAR(written[r][el::kPredictedM], pm, 1e-14) << r;
    EXPECT_NEAR(written[r][el::kResidualM], rows[r].y - pm, 1e-14) << r;
    e2 = (rows[r].y - pm) * (rows[r].y - pm);
  }
}

// HETERO, LINK=EXP: CEV = CPEV = sigma^2 exp(z'eta), without a 1 added,
// from the model's own prediction (PredictHeteroVariance). A row with a
// missing HETERO value gets neither (not the previous row's), and the next
// complete row has its own again; a forecast row was never used by the
// model and gets none.
TEST(OutputConditionalVariance, HeteroExpVarianceAndAMissingHeteroValue) {
  const std::vector<double> hetero{1.5, 0.4, -0.3};  // sigma, eta
  const std::vector<double> b{1.0, 2.0};
  kestrel::HeteroVarianceModel model;
  model.regression = b;
  model.hetero = hetero;
  model.link = kestrel::hetero_link::kExp;
  kestrel::HeteroOutputVariance stage(
      [&model](std::span<const double> row) { return kestrel::PredictHeteroVariance(model, row.data()); }, 2,
      2);
  const std::vector<CevRow> rows{{0.5, 2.0, {1.0, 2.0}},
                                 {0.7, 2.5, {0.5, kCevNaN}},
                                 {0.9, 3.0, {-1.0, 0.5}},
                                 {1.1, kCevNaN, {1.0, 1.0}}};
  const auto written = RunCevPass(b, {}, {}, rows, stage);
  ASSERT_EQ(written.size(), 4u);
  const auto h = [&](const CevRow& r) { return 2.25 * std::exp(0.4 * r.z[0] - 0.3 * r.z[1]); };
  EXPECT_NEAR(written[0][el::kCev], h(rows[0]), 1e-14);
  EXPECT_NEAR(written[0][el::kCpev], h(rows[0]), 1e-14);
  EXPECT_TRUE(std::isnan(written[1][el::kCev]));
  EXPECT_TRUE(std::isnan(written[1][el::kCpev]));
  EXPECT_NEAR(written[2][el::kCev], h(rows[2]), 1e-14);
  EXPECT_TRUE(std::isnan(written[3][el::kCev]));
  const double t = kestrel::TwoSidedTQuantile(0.05, 10);
  EXPECT_NEAR(written[2][el::kUcl] - written[2][el::kPredicted], t * std::sqrt(h(rows[2])), 1e-12);
  EXPECT_NEAR(written[1][el::kUcl] - written[1][el::kPredicted], t * std::sqrt(40.0 / 10), 1e-12);
}

}  // namespace
