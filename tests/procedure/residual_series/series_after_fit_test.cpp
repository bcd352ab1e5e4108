// The residual series of a model fitted through the real host, run at the
// moment the fit is kept, per BY group: every kind checked against values
// computed here. OLS residuals come from a LAPACK least-squares solve; the
// AR-filtered residuals from the exact whitening L^-1 u, L the Cholesky
// factor (LAPACK) of the AR covariance of the observed residuals, gaps left
// by missing rows included. The rows are re-read from the data set, read
// from memory (where the fit read them) and, with INMEMCUT=1, re-read even
// there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/residual_series/residual_series.h"
#include "procedure/run_state.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs,
             const double* a, const int* lda, double* b, const int* ldb, int* info);
}

namespace {

using estimation_test::Design;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kKinds = 5;
constexpr int kMoments = 2;
constexpr int kGroups = 2;
constexpr int kRowsPerGroup = 36;

std::size_t At(int i) { return static_cast<std::size_t>(i); }
double Nan() { return std::nan(""); }

// ---------------------------------------------------------------- data

struct Row {
  double x1, x2, y;  // NaN for a missing value
  bool Usable() const { return !std::isnan(x1) && !std::isnan(x2) && !std::isnan(y); }
};
using Group = std::vector<Row>;

// y = 2 + 0.7 x1 - 0.4 x2 + e, e AR(2) with e(t) = 0.5 e(t-1) + 0.2 e(t-2) + u(t).
// Group 1: a leading row without a response, an inner row without a
// response and one without x2. Group 2: an inner row without x1 and a
// trailing row without a response.
std::vector<Group> MakeGroups() {
  std::mt19937 generator(20261214u);
  std::normal_distribution<double> normal;
  std::vector<Group> groups;
  for (int g = 0; g < kGroups; ++g) {
    Group rows;
    double e1 = 0, e2 = 0;
    for (int t = -30; t < kRowsPerGroup; ++t) {
      const double e = 0.5 * e1 + 0.2 * e2 + normal(generator);
      e2 = e1;
      e1 = e;
      if (t < 0) continue;
      const double x1 = 0.1 * t + normal(generator);
      const double x2 = normal(generator) + (g == 0 ? 1.0 : -1.0);
      rows.push_back(Row{x1, x2, 2.0 + 0.7 * x1 - 0.4 * x2 + e});
    }
    groups.push_back(rows);
  }
  groups[0][0].y = Nan();
  groups[0][14].y = Nan();
  groups[0][21].x2 = Nan();
  groups[1][9].x1 = Nan();
  groups[1][kRowsPerGroup - 1].y = Nan();
  return groups;
}

std::string Csv(const std::vector<Group>& groups) {
  std::string text = "g,x1,x2,y\n";
  auto number = [](double v) { return std::isnan(v) ? std::string(".") : ExactNumber(v); };
  for (int g = 0; g < kGroups; ++g) {
    for (const Row& r : groups[At(g)]) {
      text += std::to_string(g + 1) + "," + number(r.x1) + "," + number(r.x2) + "," + number(r.y) + "\n";
    }
  }
  return text;
}

// The rows the series covers: from the first usable one to the end.
Group SeriesRows(const Group& group) {
  const auto first = std::find_if(group.begin(), group.end(), [](const Row& r) { return r.Usable(); });
  return Group(first, group.end());
}

// ------------------------------------------------------- the oracle

struct Expected {
  std::vector<double> kinds[kKinds];  // per row of SeriesRows, NaN for missing
};

// Autocovariances (innovation variance 1) of v(t) + phi1 v(t-1) + phi2 v(t-2) = e(t):
// with a = -phi, rho1 = a1 / (1 - a2), rho(k) = a1 rho(k-1) + a2 rho(k-2),
// gamma0 = 1 / (1 - a1 rho1 - a2 rho2).
std::vector<double> Autocovariances(const std::vector<double>& phi, int count) {
  const double a1 = phi.empty() ? 0.0 : -phi[0];
  const double a2 = phi.size() < 2 ? 0.0 : -phi[1];
  std::vector<double> rho(At(std::max(count, 3)), 0.0);
  rho[0] = 1;
  rho[1] = a1 / (1 - a2);
  for (std::size_t k = 2; k < rho.size(); ++k) rho[k] = a1 * rho[k - 1] + a2 * rho[k - 2];
  const double gamma0 = 1 / (1 - a1 * rho[1] - a2 * rho[2]);
  for (double& r : rho) r *= gamma0;
  return rho;
}

// L^-1 u for the residuals u observed at the given times.
std::vector<double> Whiten(const std::vector<double>& u, const std::vector<int>& times,
                           const std::vector<double>& phi) {
  const int n = static_cast<int>(u.size());
  const std::vector<double> gamma = Autocovariances(phi, times.empty() ? 1 : times.back() + 1);
  std::vector<double> cov(At(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) cov[At(j * n + i)] = gamma[At(std::abs(times[At(i)] - times[At(j)]))];
  int info = 0;
  dpotrf_("L", &n, cov.data(), &n, &info);
  EXPECT_EQ(info, 0);
  std::vector<double> z = u;
  const int one = 1;
  dtrtrs_("L", "N", "N", &n, &one, cov.data(), &n, z.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return z;
}

// b: regression coefficients (intercept, x1, x2); phi the AR coefficients.
// KESTREL's row readers hand a row that the design cannot use (here: a
// missing regressor) on with a missing response, so its kind-1 value is
// missing too; MERLIN's rows keep the response.
Expected ExpectedSeries(const Group& rows, const std::vector<double>& b, const std::vector<double>& phi,
                        bool unusable_rows_lose_the_response) {
  Expected out;
  std::vector<double> u;
  std::vector<int> times;
  for (std::size_t t = 0; t < rows.size(); ++t) {
    const Row& r = rows[t];
    const double structural = r.Usable() ? r.y - b[0] - b[1] * r.x1 - b[2] * r.x2 : Nan();
    out.kinds[0].push_back(unusable_rows_lose_the_response && !r.Usable() ? Nan() : r.y);
    for (int k : {2, 4}) out.kinds[k].push_back(structural);
    if (r.Usable()) {
      u.push_back(structural);
      times.push_back(static_cast<int>(t));
    }
  }
  const std::vector<double> whitened = phi.empty() ? u : Whiten(u, times, phi);
  std::size_t next = 0;
  for (const Row& r : rows) {
    // Without AR lags the filter leaves the residual as it is; its variance
    // factor is 1, so the standardized residual is the final one.
    const double value = r.Usable() ? whitened[next++] : Nan();
    out.kinds[1].push_back(value);
    out.kinds[3].push_back(value);
  }
  return out;
}

// ------------------------------------------------ running the series

struct SeriesResult {
  std::vector<double> values;
  std::int32_t stored = 0, non_missing = 0;
  double moments[kMoments] = {};
};

struct GroupCapture {
  std::int32_t by_group = 0;
  std::vector<double> regression;
  std::vector<double> ar_coefficients;
  std::vector<int> ar_lags;
  SeriesResult series[kKinds][2];  // by kind, skip flag
};

struct Capture {
  bool rows_as_fitted = false;
  std::vector<GroupCapture> groups;
};

// Runs every series of every kind after each fit the step keeps, and keeps
// what they gave for the test.
class EverySeriesObserver : public kestrel::ProcedureObserver {
 public:
  void FittedModelKept(kestrel::RunState& run) override;
  Capture capture;
};

void EverySeriesObserver::FittedModelKept(kestrel::RunState& run) {
  const std::uint8_t saved = run.flags.rows_as_fitted;
  if (capture.rows_as_fitted) run.flags.rows_as_fitted = 1;
  GroupCapture group;
  group.by_group = run.by_group_number;
  const std::span<const double> regression = run.fitted_model.regression();
  group.regression.assign(regression.begin(), regression.end());
  const std::span<const double> ar_coefficients = kestrel::FittedArCoefficients(run.fitted_model);
  const std::span<const int> ar_lags = kestrel::FittedArLags(run.fitted_model);
  group.ar_coefficients.assign(ar_coefficients.begin(), ar_coefficients.end());
  group.ar_lags.assign(ar_lags.begin(), ar_lags.end());
  for (int kind = 1; kind <= kKinds; ++kind) {
    for (int skip = 0; skip < 2; ++skip) {
      SeriesResult& r = group.series[kind - 1][skip];
      r.values.assign(At(kestrel::ObservationCapacity(run)), -12345.0);
      EXPECT_EQ(kestrel::ComputeResidualSeries(run, r.values.data(), &r.stored, &r.non_missing, kind, skip,
                                               r.moments, kMoments),
                0);
      r.values.resize(At(std::max(r.stored, 0)));
    }
  }
  run.flags.rows_as_fitted = saved;
  capture.groups.push_back(std::move(group));
}

struct SeriesCase {
  const char* name;
  const char* procedure;
  int nlag;            // 0: least squares
  const char* method;  // empty: Yule-Walker
  bool noint = false;
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class SeriesHost : public testing_support::ProgramTest {
 protected:
  SeriesHost() : ProgramTest("resid_series") {
    groups_ = MakeGroups();
    std::ofstream(directory_ / "d.csv") << Csv(groups_);
    host_.session.SetStepObserver(&observer_);
  }

  ~SeriesHost() override { host_.session.SetStepObserver(nullptr); }

  std::vector<Group> groups_;
  EverySeriesObserver observer_;
};

class SeriesAfterFit : public SeriesHost, public ::testing::WithParamInterface<SeriesCase> {
 protected:
  std::string Program(const SeriesCase& c, bool re_read) const {
    const bool kestrel = std::string(c.procedure) == "kestrel";
    std::string text = std::string("proc ") + c.procedure + " data=d" + (kestrel ? " optimizer=nlp" : "") +
                       (re_read ? " inmemcut=1" : "") + "; by g; model y = x1 x2";
    std::string options = c.noint ? " noint" : "";
    if (c.nlag > 0)
      options += " nlag=" + std::to_string(c.nlag) + (*c.method ? std::string(" method=") + c.method : "");
    if (!options.empty()) text += " /" + options;
    return text + "; run;";
  }
};

// The stored series of one kind against the oracle's, missing for missing.
void ExpectSeries(const SeriesResult& got, const std::vector<double>& expected, bool skip, const char* what) {
  SCOPED_TRACE(what);
  std::vector<double> wanted;
  double sums[kMoments] = {};
  int present = 0;
  for (double v : expected) {
    if (!std::isnan(v)) {
      sums[0] += v;
      sums[1] += v * v;
      ++present;
    }
    if (!skip || !std::isnan(v)) wanted.push_back(v);
  }
  ASSERT_EQ(got.stored, static_cast<std::int32_t>(wanted.size()));
  EXPECT_EQ(got.non_missing, present);
  for (std::size_t t = 0; t < wanted.size(); ++t) {
    SCOPED_TRACE("row " + std::to_string(t));
    if (std::isnan(wanted[t])) {
      EXPECT_TRUE(kestrel::IsMissingValue(got.values[t]));
    } else {
      EXPECT_NEAR(got.values[t], wanted[t], 1e-9 * std::max(1.0, std::fabs(wanted[t])));
    }
  }
  for (int k = 0; k < kMoments; ++k) {
    const double mean = sums[k] / present;
    EXPECT_NEAR(got.moments[k], mean, 1e-9 * std::max(1.0, std::fabs(mean)));
  }
}

TEST_P(SeriesAfterFit, EveryKindPerByGroupMatchesTheOracle) {
  const SeriesCase& c = GetParam();
  const bool kestrel = std::string(c.procedure) == "kestrel";
  // MERLIN has no INMEMCUT= option: its groups this small stay in memory.
  for (const bool re_read : kestrel ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    for (const bool rows_as_fitted : {false, true}) {
      SCOPED_TRACE(std::string(re_read ? "INMEMCUT=1" : "in memory") +
                   (rows_as_fitted ? ", rows as fitted" : ""));
      observer_.capture = Capture{rows_as_fitted, {}};
      const auto& step = Run(Program(c, re_read));
      EXPECT_EQ(step.completion, 0);
      const auto estimates = Named(step, "ParameterEstimates");
      // Per group: OLS, then the final AR fit.
      const std::size_t per_group = c.nlag == 0 ? 1 : 2;
      const std::size_t final_table = c.nlag == 0 ? 0 : 1;
      ASSERT_EQ(estimates.size(), per_group * kGroups);
      ASSERT_EQ(observer_.capture.groups.size(), static_cast<std::size_t>(kGroups));

      for (int g = 0; g < kGroups; ++g) {
        SCOPED_TRACE("BY group " + std::to_string(g + 1));
        const GroupCapture& got = observer_.capture.groups[At(g)];
        const Group rows = SeriesRows(groups_[At(g)]);
        // The fit the series runs is the final one printed for the group;
        // under NOINT the intercept has no row and its coefficient is 0.
        const nuvhost::OutputItem& table = *estimates[per_group * At(g) + final_table];
        const std::size_t estimate = Column(table, "Estimate");
        const int first = c.noint ? 1 : 0;
        ASSERT_EQ(table.rows.size(), At(3 - first + c.nlag));
        std::vector<double> b(3, 0.0), phi;
        for (int k = first; k < 3; ++k) b[At(k)] = table.rows[At(k - first)][estimate].number;
        for (int k = 0; k < c.nlag; ++k) phi.push_back(table.rows[At(3 - first + k)][estimate].number);
        ASSERT_EQ(got.regression.size(), 3u);
        ASSERT_EQ(got.ar_coefficients.size(), At(c.nlag));
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(got.regression[At(k)], b[At(k)], 1e-12 * std::max(1.0, std::fabs(b[At(k)])));
        for (int k = 0; k < c.nlag; ++k) EXPECT_NEAR(got.ar_coefficients[At(k)], phi[At(k)], 1e-12);

        if (c.nlag == 0) {
          // Least squares on the group's usable rows by LAPACK.
          Design design;
          design.columns = 3 - first;
          for (const Row& r : rows) {
            if (!r.Usable()) continue;
            if (!c.noint) design.x.push_back(1.0);
            design.x.insert(design.x.end(), {r.x1, r.x2});
            design.y.push_back(r.y);
            ++design.rows;
          }
          const std::vector<double> lapack = SolveLeastSquares(design).b;
          for (int k = first; k < 3; ++k) {
            const double wanted = lapack[At(k - first)];
            EXPECT_NEAR(b[At(k)], wanted, 1e-9 * std::max(1.0, std::fabs(wanted)));
            b[At(k)] = wanted;
          }
        }
        const Expected expected = ExpectedSeries(rows, b, phi, kestrel);
        for (int kind = 1; kind <= kKinds; ++kind) {
          for (int skip = 0; skip < 2; ++skip) {
            const std::string what = "kind " + std::to_string(kind) + (skip ? " skipping missing" : "");
            ExpectSeries(got.series[kind - 1][skip], expected.kinds[kind - 1], skip != 0, what.c_str());
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SeriesAfterFit,
                         ::testing::Values(SeriesCase{"KestrelOls", "kestrel", 0, ""},
                                           SeriesCase{"KestrelAr1Yw", "kestrel", 1, ""},
                                           SeriesCase{"KestrelAr2Yw", "kestrel", 2, ""},
                                           SeriesCase{"KestrelAr1Ml", "kestrel", 1, "ml"},
                                           SeriesCase{"KestrelAr2Ml", "kestrel", 2, "ml"},
                                           SeriesCase{"MerlinOls", "merlin", 0, ""},
                                           SeriesCase{"MerlinAr2Yw", "merlin", 2, ""},
                                           SeriesCase{"MerlinAr2Ml", "merlin", 2, "ml"},
                                           SeriesCase{"KestrelNointOls", "kestrel", 0, "", true},
                                           SeriesCase{"KestrelNointAr1Ml", "kestrel", 1, "ml", true},
                                           SeriesCase{"MerlinNointAr1Yw", "merlin", 1, "", true}),
                         [](const ::testing::TestParamInfo<SeriesCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Distributed lags: the series expands every row as the fit did (the lag
// window refilled after the leading rows and after a missing x1), so the
// residuals it gives are the fit's: their squares sum to the SSE and they
// are as many as the observations the fit used.
TEST_F(SeriesHost, MerlinDistributedLagRowsAreExpandedAsInTheFit) {
  constexpr int kParameters = 5;  // intercept, three PDL columns, x2
  for (const bool rows_as_fitted : {false, true}) {
    SCOPED_TRACE(rows_as_fitted ? "rows as fitted" : "re-read");
    observer_.capture = Capture{rows_as_fitted, {}};
    const auto& step = Run("proc merlin data=d; by g; model y = x1(4,2) x2; run;");
    EXPECT_EQ(step.completion, 0);
    const auto summaries = Named(step, "FitSummary");
    ASSERT_EQ(summaries.size(), static_cast<std::size_t>(kGroups));
    ASSERT_EQ(observer_.capture.groups.size(), static_cast<std::size_t>(kGroups));
    for (int g = 0; g < kGroups; ++g) {
      SCOPED_TRACE("BY group " + std::to_string(g + 1));
      const double sse = Entry(*summaries[At(g)], 46)->value.number;
      const auto dfe = Entry(*summaries[At(g)], 47)->value.integer;
      const SeriesResult& mean = observer_.capture.groups[At(g)].series[2][1];
      const SeriesResult& final_residuals = observer_.capture.groups[At(g)].series[1][1];
      EXPECT_EQ(mean.non_missing, dfe + kParameters);
      ASSERT_GT(mean.non_missing, 0);
      EXPECT_NEAR(mean.moments[1] * mean.non_missing, sse, 1e-9 * sse);
      // Without AR lags the filter leaves every residual as it is.
      ASSERT_EQ(final_residuals.values.size(), mean.values.size());
      for (std::size_t t = 0; t < mean.values.size(); ++t)
        EXPECT_EQ(final_residuals.values[t], mean.values[t]);
    }
  }
}

// CENTER: the residual is the response less its mean over the group's
// usable rows (the centring value), for every kind but the response.
TEST_F(SeriesHost, CenterTakesTheResponseMeanOff) {
  observer_.capture = Capture{false, {}};
  const auto& step = Run("proc kestrel data=d optimizer=nlp; by g; model y = / center; run;");
  EXPECT_EQ(step.completion, 0);
  ASSERT_EQ(observer_.capture.groups.size(), static_cast<std::size_t>(kGroups));
  for (int g = 0; g < kGroups; ++g) {
    SCOPED_TRACE("BY group " + std::to_string(g + 1));
    const auto first = std::find_if(groups_[At(g)].begin(), groups_[At(g)].end(),
                                    [](const Row& r) { return !std::isnan(r.y); });
    const std::vector<Row> rows(first, groups_[At(g)].end());
    double sum = 0;
    int count = 0;
    for (const Row& r : rows) {
      if (std::isnan(r.y)) continue;
      sum += r.y;
      ++count;
    }
    const double mean = sum / count;
    Expected expected;
    for (const Row& r : rows) {
      expected.kinds[0].push_back(r.y);
      for (int k = 1; k < kKinds; ++k) expected.kinds[k].push_back(std::isnan(r.y) ? Nan() : r.y - mean);
    }
    for (int kind = 1; kind <= kKinds; ++kind) {
      for (int skip = 0; skip < 2; ++skip) {
        const std::string what = "kind " + std::to_string(kind) + (skip ? " skipping missing" : "");
        ExpectSeries(observer_.capture.groups[At(g)].series[kind - 1][skip], expected.kinds[kind - 1],
                     skip != 0, what.c_str());
      }
    }
  }
}

}  // namespace
