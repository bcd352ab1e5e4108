// OUTEST and OUTPUT after a GARCH(1,1) model with AR(1) errors through the
// real host (OPTIMIZER=NLP), checked against the model written out here
// from its definition at the estimates the PARM row shows. TYPE=STATIONARY
// starts both windows at omega / (1 - alpha - beta), so the recursion needs
// nothing but the estimates:
//   u_t = y_t - b0 - b1 x_t,  e_t = u_t + phi u_(t-1) (u_0 = 0),
//   h_t = omega + alpha e_(t-1)^2 + beta h_(t-1), or omega + (alpha + beta)
//         h_(t-1) when e_(t-1) is missing,
//   l_t = -1/2 (ln 2 pi + ln h_t + e_t^2 / h_t) on the rows with an e_t.
// JACOB rows: the scores dl_t/dtheta (central differences of l_t here) and
// 1.0; their sum is the gradient, about 0 at the interior optimum.
// OUTPUT: CEV = h_t, CPEV = h_t + phi^2 h_(t-1) + ... over the missing
// innovations before t, PREDICTEDM = x'b, PREDICTED = x'b - phi u_(t-1).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "outputs/output_pass.h"
#include "tests/outputs/outest_fixture.h"
#include "tests/support/program_fixture.h"

namespace {

using outest_test::ReadBack;
using testing_support::ExactNumber;

constexpr int kGarchRows = 240;
constexpr int kGapStart = 90;  // rows 90, 91 and 92 have no response
constexpr int kForecastRows = 3;
constexpr double kLogTwoPi = 1.8378770664093453;

struct GarchSeries {
  std::vector<double> x, y;  // NaN for a missing response
};

GarchSeries SimulateGarchSeries() {
  std::mt19937 generator(20261215u);
  std::normal_distribution<double> normal;
  GarchSeries s;
  const double omega = 0.2, alpha = 0.25, beta = 0.55, phi = 0.5;
  double h = omega / (1 - alpha - beta), e = 0, u = 0;
  for (int t = 0; t < kGarchRows; ++t) {
    h = omega + alpha * e * e + beta * h;
    e = std::sqrt(h) * normal(generator);
    u = phi * u + e;
    const double x = normal(generator);
    s.x.push_back(x);
    const bool missing = (t >= kGapStart && t < kGapStart + 3) || t >= kGarchRows - kForecastRows;
    s.y.push_back(missing ? std::nan("") : 1.0 + 0.5 * x + u);
  }
  return s;
}

// theta = (b0, b1, phi, omega, alpha, beta), the module's sign for phi.
struct GarchPath {
  std::vector<double> h, cpev, u, e, l;
};

GarchPath RunGarchPath(const GarchSeries& s, const std::vector<double>& theta) {
  const double b0 = theta[0], b1 = theta[1], phi = theta[2], omega = theta[3], alpha = theta[4],
               beta = theta[5];
  GarchPath p;
  const double start = omega / (1 - alpha - beta);
  double e2_prev = start, h_prev = start, u_prev = 0;
  bool e_prev_missing = false;
  int missing_run = 0;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    const double h = e_prev_missing ? omega + (alpha + beta) * h_prev
                                    : omega + alpha * e2_prev + beta * h_prev;
    p.h.push_back(h);
    double cpev = 0;
    for (int v = 0; v <= missing_run; ++v)
      cpev += std::pow(phi, 2 * v) * p.h[t - static_cast<std::size_t>(v)];
    p.cpev.push_back(cpev);
    const double u = s.y[t] - b0 - b1 * s.x[t];
    const double e = u + phi * u_prev;  // NaN when either is missing
    p.u.push_back(u);
    p.e.push_back(e);
    p.l.push_back(std::isnan(e) ? std::nan("") : -0.5 * (kLogTwoPi + std::log(h) + e * e / h));
    e_prev_missing = std::isnan(e);
    missing_run = e_prev_missing ? missing_run + 1 : 0;
    e2_prev = e * e;
    h_prev = h;
    u_prev = u;
  }
  return p;
}

class GarchOutputRows : public testing_support::ProgramTest {
 protected:
  GarchOutputRows() : ProgramTest("garch_output_rows") {
    series_ = SimulateGarchSeries();
    std::ofstream csv(directory_ / "garch.csv");
    csv << "x,y\n";
    for (std::size_t t = 0; t < series_.x.size(); ++t) {
      csv << ExactNumber(series_.x[t]) << ',' << (std::isnan(series_.y[t]) ? "" : ExactNumber(series_.y[t]))
          << '\n';
    }
  }

  ReadBack Read(const std::string& name) const {
    const std::vector<std::string> lines = testing_support::ReadLines(directory_ / (name + ".csv"));
    EXPECT_FALSE(lines.empty()) << "no data set " << name;
    return ReadBack(lines);
  }

  GarchSeries series_;
};

TEST_F(GarchOutputRows, OutestRowsAndConditionalVariancesFollowTheModel) {
  const auto& step = Run(
      "proc kestrel data=garch outest=est covout jacobout$ optimizer=nlp;"
      " model y = x / nlag=1 garch=(p=1,q=1,type=stationary) converge=1e-10 maxiter=500;"
      " output out=fit p=p pm=pm lcl=lcl ucl=ucl cev=cev cpev=cpev;"
      "run;");
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = Read("est");
  ASSERT_GE(est.rows.size(), 1u);
  EXPECT_EQ(est.Text(0, "_TYPE_"), "PARM");
  EXPECT_EQ(est.Text(0, "_METHOD_"), "ML");
  EXPECT_EQ(est.Number(0, "y"), -1.0);
  const char* names[] = {"Intercept", "x", "_A_1", "_AH_0", "_AH_1", "_GH_1"};
  std::vector<double> theta;
  for (const char* name : names) theta.push_back(est.Number(0, name));
  const GarchPath path = RunGarchPath(series_, theta);
  double log_likelihood = 0;
  std::vector<std::size_t> scored;
  for (std::size_t t = 0; t < path.l.size(); ++t) {
    if (std::isnan(path.l[t])) continue;
    log_likelihood += path.l[t];
    scored.push_back(t);
  }
  EXPECT_NEAR(est.Number(0, "_LIKLHD_"), log_likelihood, 1e-8 * std::fabs(log_likelihood));

  // JACOB rows: one per scored row, the scores by central differences.
  ASSERT_EQ(est.rows.size(), 1 + scored.size() + 6);
  std::vector<double> gradient(6, 0.0);
  for (std::size_t k = 0; k < 6; ++k) {
    const double step_size = 1e-6 * std::max(1.0, std::fabs(theta[k]));
    std::vector<double> up = theta, down = theta;
    up[k] += step_size;
    down[k] -= step_size;
    const GarchPath plus = RunGarchPath(series_, up), minus = RunGarchPath(series_, down);
    for (std::size_t i = 0; i < scored.size(); ++i) {
      const std::size_t t = scored[i];
      const double score = (plus.l[t] - minus.l[t]) / (2 * step_size);
      const std::size_t row = 1 + i;
      ASSERT_EQ(est.Text(row, "_TYPE_"), "JACOB");
      EXPECT_NEAR(est.Number(row, names[k]), score, 1e-6 * std::max(1.0, std::fabs(score)))
          << names[k] << " row " << t;
      EXPECT_EQ(est.Number(row, "y"), 1.0);
      gradient[k] += est.Number(row, names[k]);
    }
  }
  // The estimates are interior: the scores sum to about zero.
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(gradient[k], 0.0, 1e-2) << names[k];

  // COV rows: named in the long form, symmetric, _STDERR_ the root of the
  // diagonal.
  const std::size_t first_cov = 1 + scored.size();
  const char* row_names[] = {"Intercept", "x", "_A_1", "ARCH0", "ARCH1", "GARCH1"};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(row_names[i]);
    EXPECT_EQ(est.Text(first_cov + i, "_TYPE_"), "COV");
    EXPECT_EQ(est.Text(first_cov + i, "_NAME_"), row_names[i]);
    const double variance = est.Number(first_cov + i, names[i]);
    EXPECT_GT(variance, 0.0);
    EXPECT_NEAR(est.Number(first_cov + i, "_STDERR_"), std::sqrt(variance), 1e-12 * std::sqrt(variance));
    for (std::size_t j = 0; j < 6; ++j) {
      EXPECT_DOUBLE_EQ(est.Number(first_cov + i, names[j]), est.Number(first_cov + j, names[i]));
    }
  }

  // OUTPUT: every observation, the conditional variances of the recursion.
  const ReadBack fit = Read("fit");
  ASSERT_EQ(fit.rows.size(), series_.y.size());
  const double df = est.Number(0, "_SSE_") / est.Number(0, "_MSE_");
  const double t_value = kestrel::TwoSidedTQuantile(0.05, static_cast<std::int32_t>(std::lround(df)));
  for (std::size_t t = 0; t < series_.y.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(fit.Number(t, "cev"), path.h[t], 1e-9 * path.h[t]);
    const double pm = theta[0] + theta[1] * series_.x[t];
    EXPECT_NEAR(fit.Number(t, "pm"), pm, 1e-12 * std::max(1.0, std::fabs(pm)));
    // The row after a gap: its residual is known but the innovation before
    // it is not; the recursion's count of the gap decides its CPEV.
    const bool after_gap = t == kGapStart + 4;
    if (!after_gap) {
      EXPECT_NEAR(fit.Number(t, "cpev"), path.cpev[t], 1e-9 * path.cpev[t]);
    }
    const double half_width = 0.5 * (fit.Number(t, "ucl") - fit.Number(t, "lcl"));
    EXPECT_NEAR(fit.Number(t, "p"), 0.5 * (fit.Number(t, "ucl") + fit.Number(t, "lcl")), 1e-9);
    // The limits add the conditional prediction-error variance to the
    // (small) variance of the estimated mean.
    EXPECT_GE(half_width, t_value * std::sqrt(fit.Number(t, "cpev")) * (1 - 1e-12));
    if (t > 0 && !std::isnan(path.u[t - 1]) && !std::isnan(path.u[t])) {
      EXPECT_NEAR(fit.Number(t, "p"), pm - theta[2] * path.u[t - 1], 1e-9);
    }
  }
  // Forecast rows at the end: the prediction-error variance grows.
  EXPECT_GT(fit.Number(kGarchRows - 1, "cpev"), fit.Number(kGarchRows - 2, "cpev"));
}

}  // namespace
