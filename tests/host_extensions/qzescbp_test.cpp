// The break-point extension qzescbp: the SSR triangle and the dynamic
// programme against brute force, break dates recovered from series with
// known breaks, the F statistics against their closed forms, the simulated
// critical values against Bai and Perron's published ones, the break-date
// distribution against Bai's closed form, thread-count independence, and
// the extension as the module meets it through the host's loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "host/core/kernel_services.h"
#include "host/extensions/qzescbp/break_analysis.h"
#include "host/extensions/qzescbp/break_date_interval.h"
#include "host/extensions/qzescbp/critical_values.h"
#include "host/extensions/qzescbp/partition_search.h"
#include "host/extensions/qzescbp/scbp_extension.h"
#include "host/extensions/qzescbp/segment_ssr.h"
#include "interface/missing_values.h"
#include "interface/scbp_problem.h"
#include "tests/tables/least_squares_oracle.h"

namespace {

using namespace nuvhost::qzescbp;

// Rows [x (p fixed), z (q changing), y]; y = x b + z c_r + noise with the
// changing coefficients c_r switching at the given break dates.
struct Series {
  std::vector<double> rows;
  int n = 0;
  int p = 0;
  int q = 0;
  BreakData data() const { return BreakData{rows.data(), n, p + q + 1, p, q}; }
};

Series MakeSeries(int n, int p, int q, const std::vector<int>& ends, const std::vector<double>& shifts,
                  double noise, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Series s{std::vector<double>(static_cast<std::size_t>(n) * (p + q + 1)), n, p, q};
  int regime = 0;
  for (int t = 0; t < n; ++t) {
    while (regime < static_cast<int>(ends.size()) && t > ends[static_cast<std::size_t>(regime)]) ++regime;
    double* row = s.rows.data() + static_cast<std::size_t>(t) * (p + q + 1);
    double y = 0.0;
    for (int k = 0; k < p; ++k) {
      row[k] = normal(engine);
      y += 0.5 * row[k];
    }
    for (int k = 0; k < q; ++k) {
      row[p + k] = k == 0 ? 1.0 : normal(engine);  // the first changing column is the intercept
      y += (1.0 + shifts[static_cast<std::size_t>(regime)]) * row[p + k];
    }
    row[p + q] = y + noise * normal(engine);
  }
  return s;
}

// SSR of y on the z columns of rows first .. last by LAPACK (dgels).
double OracleSegmentSsr(const Series& s, int first, int last) {
  std::vector<double> x, y;
  for (int t = first; t <= last; ++t) {
    const double* row = s.rows.data() + static_cast<std::size_t>(t) * (s.p + s.q + 1);
    for (int k = 0; k < s.q; ++k) x.push_back(row[s.p + k]);
    y.push_back(row[s.p + s.q]);
  }
  return kestrel::tables_test::FitOls(x, y, s.q).sse;
}

TEST(ScbpSsrTriangle, EverySegmentMatchesLeastSquaresByLapack) {
  const Series s = MakeSeries(40, 0, 3, {19}, {0.0, 1.0}, 0.7, 11);
  const int h = 4;
  const SsrTriangle triangle = ComputeSsrTriangle(SegmentData{s.rows.data(), s.n, s.q + 1}, h, 3);
  int checked = 0;
  for (int i = 0; i < s.n; ++i) {
    for (int j = i + h - 1; j < s.n; ++j) {
      const double oracle = OracleSegmentSsr(s, i, j);
      ASSERT_NEAR(triangle.at(i, j), oracle, 1e-9 * (1.0 + oracle)) << "segment " << i << ".." << j;
      ++checked;
    }
  }
  EXPECT_EQ(checked, (s.n - h + 1) * (s.n - h + 2) / 2);
}

// Every partition of n rows into l + 1 regimes of at least h rows, by brute
// force: the least SSR and the first dates that reach it.
void ExhaustiveSearch(const Series& s, int l, int h, int first, std::vector<int>& current, double sum,
                      double& best, std::vector<int>& best_ends) {
  const int placed = static_cast<int>(current.size());
  if (placed == l) {
    if (s.n - first < h) return;
    const double total = sum + OracleSegmentSsr(s, first, s.n - 1);
    if (total < best - 1e-9 * (1.0 + best)) {
      best = total;
      best_ends = current;
    }
    return;
  }
  for (int end = first + h - 1; end <= s.n - 1 - (l - placed) * h; ++end) {
    current.push_back(end);
    ExhaustiveSearch(s, l, h, end + 1, current, sum + OracleSegmentSsr(s, first, end), best, best_ends);
    current.pop_back();
  }
}

TEST(ScbpPartitions, DatesAndSsrMatchAnExhaustiveSearch) {
  const Series s = MakeSeries(30, 0, 2, {9, 19}, {0.0, 1.5, -0.5}, 1.0, 5);
  const int h = 4;
  const SsrTriangle triangle = ComputeSsrTriangle(SegmentData{s.rows.data(), s.n, s.q + 1}, h, 2);
  const std::vector<Partition> partitions = OptimalPartitions(triangle, 3, 2);
  for (int l = 0; l <= 3; ++l) {
    double best = std::numeric_limits<double>::max();
    std::vector<int> ends, current;
    ExhaustiveSearch(s, l, h, 0, current, 0.0, best, ends);
    const Partition& found = partitions[static_cast<std::size_t>(l)];
    ASSERT_TRUE(found.feasible) << l;
    EXPECT_NEAR(found.ssr, best, 1e-8 * (1.0 + best)) << l << " breaks";
    EXPECT_EQ(found.ends, ends) << l << " breaks";
  }
}

// Segment SSRs that are not numbers (a regressor near 1e150 among values
// near 1e-250: the segment regressions overflow) place no break. The
// partitions whose every date meets one are infeasible with no dates,
// never a date of -1 read as a row; those that avoid them keep theirs.
TEST(ScbpPartitions, SegmentsWithoutANumberPlaceNoBreak) {
  const int n = 12;
  const int h = 2;
  SsrTriangle triangle(n, h);
  for (int i = 0; i < n; ++i) {
    for (int j = i + h - 1; j < n; ++j) triangle.at(i, j) = std::numeric_limits<double>::quiet_NaN();
  }
  // The whole sample and its halves have SSRs: no breaks and one break at
  // row 5 stay possible; two breaks need a segment without a number.
  triangle.at(0, n - 1) = 10.0;
  triangle.at(0, 5) = 3.0;
  triangle.at(6, n - 1) = 4.0;
  const std::vector<Partition> partitions = OptimalPartitions(triangle, 2, 2);
  ASSERT_EQ(partitions.size(), 3u);
  EXPECT_TRUE(partitions[0].feasible);
  EXPECT_EQ(partitions[0].ssr, 10.0);
  ASSERT_TRUE(partitions[1].feasible);
  EXPECT_EQ(partitions[1].ssr, 7.0);
  EXPECT_EQ(partitions[1].ends, std::vector<int>{5});
  EXPECT_FALSE(partitions[2].feasible);
  EXPECT_TRUE(partitions[2].ends.empty());

  const Partition inside = BestSingleBreak(triangle, 6, n - 1, h);
  EXPECT_FALSE(inside.feasible);
  EXPECT_TRUE(inside.ends.empty());
  const Partition whole = BestSingleBreak(triangle, 0, n - 1, h);
  ASSERT_TRUE(whole.feasible);
  EXPECT_EQ(whole.ends, std::vector<int>{5});
}

BreakOptions Options(int m, double trim) {
  BreakOptions o;
  o.max_breaks = m;
  o.trim = trim;
  o.threads = 2;
  o.errors.threads = 2;
  return o;
}

TEST(ScbpAnalysis, RecoversTwoMeanShiftsAndTheIntervalsCoverThem) {
  const std::vector<int> truth{99, 199};
  const Series s = MakeSeries(300, 0, 1, truth, {0.0, 1.5, 0.0}, 1.0, 2024);
  const BreakAnalysis a = AnalyseBreaks(s.data(), Options(3, 0.10));
  ASSERT_EQ(a.status, AnalysisStatus::kOk);
  const BreakModel& two = a.models[2];
  ASSERT_TRUE(two.feasible);
  for (int j = 0; j < 2; ++j) {
    EXPECT_NEAR(two.ends[static_cast<std::size_t>(j)], truth[static_cast<std::size_t>(j)], 3) << j;
    const DateInterval ci95 = two.intervals[static_cast<std::size_t>(j)][1];
    EXPECT_LE(ci95.lower, truth[static_cast<std::size_t>(j)]);
    EXPECT_GE(ci95.upper, truth[static_cast<std::size_t>(j)]);
    // Wider intervals for higher confidence.
    const DateInterval ci90 = two.intervals[static_cast<std::size_t>(j)][0];
    const DateInterval ci99 = two.intervals[static_cast<std::size_t>(j)][3];
    EXPECT_LE(ci99.lower, ci90.lower);
    EXPECT_GE(ci99.upper, ci90.upper);
  }
  // The criteria choose two breaks; the tests reject no break; the
  // sequential test accepts 2 against 3 but not 1 against 2.
  int bic_choice = 0;
  for (int l = 1; l <= 3; ++l)
    if (a.models[static_cast<std::size_t>(l)].bic < a.models[static_cast<std::size_t>(bic_choice)].bic)
      bic_choice = l;
  EXPECT_EQ(bic_choice, 2);
  EXPECT_LT(a.supf[1].p_value, 0.01);
  EXPECT_LT(a.udmax.p_value, 0.01);
  EXPECT_LT(a.sequential[1].p_value, 0.01);
  EXPECT_GT(a.sequential[2].p_value, 0.05);
}

TEST(ScbpAnalysis, PartialChangeRecoversTheBreakWithFixedRegressors) {
  const Series s = MakeSeries(200, 2, 1, {119}, {0.0, 2.0}, 1.0, 77);
  BreakOptions o = Options(2, 0.15);
  const BreakAnalysis a = AnalyseBreaks(s.data(), o);
  ASSERT_EQ(a.status, AnalysisStatus::kOk);
  EXPECT_NEAR(a.models[1].ends[0], 119, 3);
  // The fixed coefficients (0.5 each) are estimated once over all regimes.
  EXPECT_NEAR(a.models[1].fit.estimates[0], 0.5, 0.2);
  EXPECT_NEAR(a.models[1].fit.estimates[1], 0.5, 0.2);
  EXPECT_EQ(a.models[1].fit.parameters, 2 + 2);
}

TEST(ScbpCriteria, CountTheBreakDatesAsParameters) {
  // Yao (1988) BIC and Liu, Wu and Zidek (1997) LWZ with
  // p* = (l + 1) q + l + p free parameters (the dates count).
  const Series s = MakeSeries(180, 1, 2, {89}, {0.0, 1.0}, 1.0, 21);
  const BreakAnalysis a = AnalyseBreaks(s.data(), Options(2, 0.15));
  ASSERT_EQ(a.status, AnalysisStatus::kOk);
  const double n = s.n;
  for (int l = 0; l <= 2; ++l) {
    const BreakModel& model = a.models[static_cast<std::size_t>(l)];
    const double free = (l + 1) * 2 + l + 1;
    EXPECT_NEAR(model.bic, std::log(model.ssr / n) + free * std::log(n) / n, 1e-12) << l;
    EXPECT_NEAR(model.lwz, std::log(model.ssr / (n - free)) + free / n * 0.299 * std::pow(std::log(n), 2.1),
                1e-12)
        << l;
    EXPECT_EQ(model.dfe, s.n - (1 + 2 * (l + 1))) << l;
  }
}

TEST(ScbpFStatistic, ClassicalFormEqualsTheSsrFormula) {
  const Series s = MakeSeries(120, 0, 2, {59}, {0.0, 0.8}, 1.0, 9);
  BreakOptions o = Options(2, 0.15);
  o.errors.het_regressors = true;
  const BreakAnalysis a = AnalyseBreaks(s.data(), o);
  ASSERT_EQ(a.status, AnalysisStatus::kOk);
  const double ssr0 = OracleSegmentSsr(s, 0, s.n - 1);
  for (int l = 1; l <= 2; ++l) {
    const BreakModel& model = a.models[static_cast<std::size_t>(l)];
    const int q = s.q;
    const double expected = ((ssr0 - model.ssr) / (l * q)) / (model.ssr / (s.n - (l + 1) * q));
    EXPECT_NEAR(a.supf[static_cast<std::size_t>(l) - 1].statistic, expected, 1e-8 * expected) << l;
  }
}

TEST(ScbpSequentialTest, OneAgainstNoBreakIsSupFOfOneBreak) {
  // With no break yet the sequential test searches the whole sample for one
  // break, as supF(1) does, and its limit G^(0 + 1) is supF(1)'s.
  const Series s = MakeSeries(150, 0, 2, {89}, {0.0, 0.6}, 1.0, 12);
  const BreakAnalysis a = AnalyseBreaks(s.data(), Options(2, 0.15));
  ASSERT_EQ(a.status, AnalysisStatus::kOk);
  EXPECT_DOUBLE_EQ(a.sequential[0].statistic, a.supf[0].statistic);
  EXPECT_DOUBLE_EQ(a.sequential[0].p_value, a.supf[0].p_value);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(a.sequential[0].critical[k], a.supf[0].critical[k]);
  EXPECT_EQ(a.sequential_break[0], a.models[1].ends[0]);
  // Later levels of the sequential test need larger values: G^(l+1).
  EXPECT_GT(a.sequential[1].critical[1], a.sequential[0].critical[1]);
}

TEST(ScbpFStatistic, HomogeneousRegressorFormUsesTheWholeSampleMoments) {
  // Without HR the regime moment matrices are (n_r / n) Z'Z: with a single
  // intercept column that is n_r, the same as the regime's own, so the
  // statistic equals the classical F.
  const Series s = MakeSeries(100, 0, 1, {49}, {0.0, 1.0}, 1.0, 3);
  const BreakAnalysis homogeneous = AnalyseBreaks(s.data(), Options(1, 0.15));
  BreakOptions o = Options(1, 0.15);
  o.errors.het_regressors = true;
  const BreakAnalysis own = AnalyseBreaks(s.data(), o);
  EXPECT_NEAR(homogeneous.supf[0].statistic, own.supf[0].statistic, 1e-9 * own.supf[0].statistic);
}

// Bai and Perron (2003), "Critical values for multiple structural change
// tests", Econometrics Journal 6, 72-78, Table 1 (eps = 0.15, q = 1): the
// 10, 5 and 1 per cent critical values of supF(1) and the 5 per cent one of
// UDmax (M = 5). The tolerance covers the table's simulation error and the
// grid of both simulations.
TEST(ScbpCriticalValues, AgreeWithBaiAndPerronsPublishedTable) {
  const int trim = TrimIndex(0.15);
  ASSERT_GE(trim, 0);
  const TableEntry* supf = FindEntry(kSupF, trim, 1, 1, 0);
  ASSERT_NE(supf, nullptr);
  EXPECT_NEAR(EntryQuantile(*supf, 0.90), 7.04, 0.3);
  EXPECT_NEAR(EntryQuantile(*supf, 0.95), 8.58, 0.35);
  EXPECT_NEAR(EntryQuantile(*supf, 0.99), 12.29, 0.6);
  const TableEntry* udmax = FindEntry(kUDmax, trim, 1, 5, 0);
  ASSERT_NE(udmax, nullptr);
  EXPECT_NEAR(EntryQuantile(*udmax, 0.95), 8.88, 0.35);
  // The distribution function inverts the quantile.
  EXPECT_NEAR(EntryCdf(*supf, EntryQuantile(*supf, 0.95)), 0.95, 1e-9);
}

TEST(ScbpBreakDateDistribution, EqualSidesGiveBaisClosedForm) {
  const BreakSide side{0.5, 1.0};
  for (double x : {0.5, 2.0, 5.0, 11.0, 20.0}) {
    const double closed = 1.0 - SymmetricArgmaxCdf(x);
    EXPECT_NEAR(ArgmaxUpperTail(side, side, x), closed, 1e-6) << "x = " << x;
  }
  EXPECT_NEAR(SymmetricArgmaxCdf(0.0), 0.5, 1e-12);
  // Scaling both sides' drift by a and variance by a^2 keeps the law in units of 1 / a.
  // Time scales by sigma^2 / (4 mu^2): with mu = sigma = 1 by 1/4.
  const BreakSide scaled{1.0, 1.0};
  EXPECT_NEAR(ArgmaxUpperTail(scaled, scaled, 5.0 / 4.0), 1.0 - SymmetricArgmaxCdf(5.0), 1e-6);
}

TEST(ScbpBreakDateDistribution, AsymmetricSidesMatchASimulation) {
  // Right side: sharper drift; P(k_hat > x) against a simulation of the
  // two-sided process on a grid of step 0.02 (3000 paths; tolerance 4
  // standard errors plus the grid's bias).
  const BreakSide right{1.0, 1.0};
  const BreakSide left{0.5, 1.5};
  std::mt19937_64 engine(123);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double step = 0.02;
  const int steps = 2000;  // s up to 40
  const double x = 1.0;
  int above = 0;
  const int paths = 3000;
  for (int path = 0; path < paths; ++path) {
    double v = 0.0, best = 0.0, where = 0.0;
    for (int i = 1; i <= steps; ++i) {
      v += right.sigma * std::sqrt(step) * normal(engine) - right.mu * step;
      if (v > best) best = v, where = i * step;
    }
    v = 0.0;
    for (int i = 1; i <= steps; ++i) {
      v += left.sigma * std::sqrt(step) * normal(engine) - left.mu * step;
      if (v > best) best = v, where = -i * step;
    }
    above += where > x ? 1 : 0;
  }
  const double simulated = static_cast<double>(above) / paths;
  const double se = std::sqrt(simulated * (1 - simulated) / paths);
  EXPECT_NEAR(ArgmaxUpperTail(right, left, x), simulated, 4 * se + 0.01);
}

// The record as the module fills it, with its out arrays.
struct RecordFixture {
  nuv::ScbpProblem record{};
  std::vector<double> levels{0.1, 0.05, 0.025, 0.01};
  std::vector<double> ssr, bic, lwz, estimates, covariances, std_errors, supf_stat, supf_prob, supf_cv,
      udmax_stat, udmax_prob, udmax_cv, wdmax_stat, wdmax_prob, wdmax_cv, seqf_stat, seqf_prob, seqf_cv;
  std::vector<std::int32_t> break_dates, ci_lower, ci_upper, seq_break, dfe;
  std::vector<char> param_status;
  std::vector<char> names;

  RecordFixture(const Series& s, int m, int threads) {
    std::memset(&record, 0, sizeof record);
    record.max_breaks = m;
    record.trim = 0.15;
    record.eta = nuv::kOrdinaryMissing;
    record.limit20 = 20;
    record.tol1 = 1e-12;
    record.tol2 = 1e-12;
    record.ci_levels = levels.data();
    record.ci_level_count = 4;
    record.test_levels = levels.data();
    record.test_level_count = 4;
    record.print_choice = nuv::kScbpPrintAll;
    record.seq_alpha = 0.05;
    record.kernel = 4;
    record.kernel_lb = 0.0001;
    record.bandwidth = -1;
    record.nw94_c = 12;
    record.ss_gamma = 0.75;
    record.ss_rate = 0.3333;
    record.ss_constant = 0.5;
    record.intercept_changes = s.p == 0 ? 1 : 0;
    record.threads = threads;
    record.rows = s.rows.data();
    record.row_count = s.n;
    record.column_count = s.p + s.q + 1;
    record.fixed_count = s.p;
    record.changing_count = s.q;
    record.block_size = 1024000;
    record.flag1 = 1;
    names.assign(static_cast<std::size_t>(threads) * 8, '\0');
    record.thread_names = names.data();
    record.thread_name_width = 8;
    const int w = s.p + s.q * (m + 1);
    auto d = [](std::vector<double>& v, std::size_t n) {
      v.assign(n, -7.0);
      return v.data();
    };
    auto i = [](std::vector<std::int32_t>& v, std::size_t n) {
      v.assign(n, -7);
      return v.data();
    };
    const std::size_t m1 = static_cast<std::size_t>(m) + 1;
    record.ssr = d(ssr, m1);
    record.bic = d(bic, m1);
    record.lwz = d(lwz, m1);
    record.break_dates = i(break_dates, m * m1);
    record.ci_lower = i(ci_lower, 4 * m * m1);
    record.ci_upper = i(ci_upper, 4 * m * m1);
    record.seq_break = i(seq_break, m1);
    record.dfe = i(dfe, m1);
    param_status.assign(m1 * w, 'x');
    record.param_status = param_status.data();
    record.estimates = d(estimates, m1 * w);
    record.covariances = d(covariances, m1 * w * (w + 1) / 2);
    record.std_errors = d(std_errors, m1 * w);
    record.supf_stat = d(supf_stat, m);
    record.supf_prob = d(supf_prob, m);
    record.supf_cv = d(supf_cv, 4 * m);
    record.udmax_stat = d(udmax_stat, 1);
    record.udmax_prob = d(udmax_prob, 1);
    record.udmax_cv = d(udmax_cv, 4);
    record.wdmax_stat = d(wdmax_stat, 4);
    record.wdmax_prob = d(wdmax_prob, 4);
    record.wdmax_cv = d(wdmax_cv, 4);
    record.seqf_stat = d(seqf_stat, m1);
    record.seqf_prob = d(seqf_prob, m1);
    record.seqf_cv = d(seqf_cv, 4 * m1);
  }
};

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(ScbpExtension, OneAndEightThreadsWriteIdenticalResults) {
  const Series s = MakeSeries(240, 1, 2, {79, 159}, {0.0, 1.0, -0.5}, 1.0, 31);
  RecordFixture one(s, 3, 1), eight(s, 3, 8);
  ASSERT_EQ(RunProblem(one.record), RunStatus::kOk);
  ASSERT_EQ(RunProblem(eight.record), RunStatus::kOk);
  EXPECT_TRUE(SameBits(one.ssr, eight.ssr));
  EXPECT_TRUE(SameBits(one.break_dates, eight.break_dates));
  EXPECT_TRUE(SameBits(one.ci_lower, eight.ci_lower));
  EXPECT_TRUE(SameBits(one.estimates, eight.estimates));
  EXPECT_TRUE(SameBits(one.covariances, eight.covariances));
  EXPECT_TRUE(SameBits(one.supf_stat, eight.supf_stat));
  EXPECT_TRUE(SameBits(one.seqf_stat, eight.seqf_stat));
  EXPECT_TRUE(SameBits(one.seq_break, eight.seq_break));
}

TEST(ScbpExtension, HacAndHeterogeneityOptionsChangeTheStatisticsNotTheDates) {
  const Series s = MakeSeries(200, 0, 1, {99}, {0.0, 1.0}, 1.0, 8);
  RecordFixture plain(s, 2, 2), robust(s, 2, 2);
  robust.record.hac = 1;
  robust.record.het_errors = 1;
  robust.record.het_q = 1;
  robust.record.het_omega = 1;
  robust.record.prewhitening = 1;
  robust.record.kernel = 1;
  ASSERT_EQ(RunProblem(plain.record), RunStatus::kOk);
  ASSERT_EQ(RunProblem(robust.record), RunStatus::kOk);
  EXPECT_EQ(plain.break_dates, robust.break_dates);
  EXPECT_NE(plain.supf_stat[0], robust.supf_stat[0]);
  EXPECT_TRUE(std::isfinite(robust.supf_stat[0]));
  EXPECT_TRUE(std::isfinite(robust.std_errors[2 * 0 + 0]));
}

TEST(ScbpExtension, LayoutOfTheOutArrays) {
  const Series s = MakeSeries(150, 1, 1, {74}, {0.0, 2.0}, 0.5, 4);
  const int m = 2;
  RecordFixture f(s, m, 2);
  ASSERT_EQ(RunProblem(f.record), RunStatus::kOk);
  const int w = 1 + 1 * (m + 1);
  // Model 1: its one break date, the others unused (-1).
  EXPECT_NEAR(f.break_dates[1 * m + 0], 74, 3);
  EXPECT_EQ(f.break_dates[1 * m + 1], -1);
  EXPECT_EQ(f.break_dates[0], -1);
  // Model 0 has p + q = 2 parameters, model 1 three; the rest is '0'.
  EXPECT_EQ(std::string(f.param_status.data(), static_cast<std::size_t>(w)), "1100");
  EXPECT_EQ(std::string(f.param_status.data() + w, static_cast<std::size_t>(w)), "1110");
  // Standard errors are the square roots of the packed covariance diagonal.
  const std::size_t packed = static_cast<std::size_t>(w) * (w + 1) / 2;
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(f.std_errors[static_cast<std::size_t>(w + i)],
                std::sqrt(f.covariances[packed + static_cast<std::size_t>(i * (i + 1) / 2 + i)]), 1e-12);
  EXPECT_TRUE(nuv::IsMissing(f.std_errors[static_cast<std::size_t>(w + 3)]));
  // dfe = n - parameters; MSE of the table is SSR / dfe.
  EXPECT_EQ(f.dfe[0], 150 - 2);
  EXPECT_EQ(f.dfe[1], 150 - 3);
  // Intervals contain their date.
  for (int k = 0; k < 4; ++k) {
    EXPECT_LE(f.ci_lower[4 * 1 * m + k * m], f.break_dates[m]);
    EXPECT_GE(f.ci_upper[4 * 1 * m + k * m], f.break_dates[m]);
  }
}

TEST(ScbpExtension, RefusesARecordWithTooFewRows) {
  const Series s = MakeSeries(3, 0, 1, {}, {0.0}, 1.0, 1);
  RecordFixture f(s, 1, 1);
  f.record.trim = 0.25;
  EXPECT_EQ(RunProblem(f.record), RunStatus::kTooFewRows);
}

TEST(ScbpExtension, RefusesRowsWithAMissingValue) {
  Series s = MakeSeries(60, 0, 1, {29}, {0.0, 1.0}, 1.0, 2);
  s.rows[7] = nuv::kOrdinaryMissing;
  RecordFixture f(s, 1, 1);
  EXPECT_EQ(RunProblem(f.record), RunStatus::kBadInput);
}

TEST(ScbpExtension, LoadsThroughTheHostKernelAndRunsAsTheModuleCallsIt) {
  nuv::HostKernelObject* kernel = nuvhost::KernelObject();
  auto* extension = reinterpret_cast<nuv::ScbpExtensionEntry*>(
      kernel->load_extension(kernel, u"qzescbp", 7, 0));
  ASSERT_NE(extension, nullptr);
  const Series s = MakeSeries(120, 0, 1, {59}, {0.0, 2.0}, 1.0, 6);
  RecordFixture f(s, 2, 3);
  nuv::ScbpProblemObject* problem = extension->create_problem(&f.record);
  ASSERT_NE(problem, nullptr);
  ASSERT_NE(problem->thread_objects, nullptr);
  EXPECT_EQ(problem->run(problem, &f.record, problem->thread_objects), 0);
  EXPECT_NEAR(f.break_dates[2 * 1 - 2 + 0 + 2], 59, 3);  // model 1, break 1: entry l M + j - 1 = 2
  for (int i = 0; i < 3; ++i) EXPECT_EQ(problem->thread_objects[i]->release(problem->thread_objects[i]), 0);
  EXPECT_EQ(problem->release(problem), 0);
  EXPECT_EQ(extension->release(reinterpret_cast<nuv::ExtensionObject*>(extension)), 0);
}

}  // namespace
