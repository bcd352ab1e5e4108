// BP= end to end through the real host: a series with two known breaks in
// the intercept and the slope. The break dates and SSRs are checked against
// an exhaustive search over all admissible partitions computed here, the
// sup-F statistics (with HR) against the F statistics computed from those
// SSRs, the regime estimates against least squares on each regime, and one
// worker thread against eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr int kRows = 90;
constexpr int kFirstBreak = 30;   // the last row of the first regime (1-based)
constexpr int kSecondBreak = 60;  // the last row of the second regime
constexpr int kChanging = 2;      // intercept and slope
// Regimes hold at least max(floor(0.05 n), q + 1) rows.
constexpr int kShortestRegime = 4;

// Least squares of y on (1, x) over rows first .. last (0-based, inclusive).
struct SegmentFit {
  double ssr = 0, intercept = 0, slope = 0;
};
SegmentFit FitSegment(const std::vector<double>& x, const std::vector<double>& y, int first, int last) {
  const double n = last - first + 1;
  double mx = 0, my = 0;
  for (int t = first; t <= last; ++t) {
    mx += x[static_cast<std::size_t>(t)] / n;
    my += y[static_cast<std::size_t>(t)] / n;
  }
  double sxx = 0, sxy = 0;
  for (int t = first; t <= last; ++t) {
    sxx += (x[static_cast<std::size_t>(t)] - mx) * (x[static_cast<std::size_t>(t)] - mx);
    sxy += (x[static_cast<std::size_t>(t)] - mx) * (y[static_cast<std::size_t>(t)] - my);
  }
  SegmentFit fit;
  fit.slope = sxy / sxx;
  fit.intercept = my - fit.slope * mx;
  for (int t = first; t <= last; ++t) {
    const double e = y[static_cast<std::size_t>(t)] - fit.intercept -
                     fit.slope * x[static_cast<std::size_t>(t)];
    fit.ssr += e * e;
  }
  return fit;
}

// The best partition with l breaks by trying every one.
struct Partition {
  double ssr = std::numeric_limits<double>::infinity();
  std::vector<int> ends;  // 1-based last rows of the first l regimes
};
Partition ExhaustiveSearch(const std::vector<double>& x, const std::vector<double>& y, int breaks) {
  const int n = static_cast<int>(y.size()), h = kShortestRegime;
  Partition best;
  if (breaks == 0) {
    best.ssr = FitSegment(x, y, 0, n - 1).ssr;
    return best;
  }
  if (breaks == 1) {
    for (int t1 = h; t1 <= n - h; ++t1) {
      const double ssr = FitSegment(x, y, 0, t1 - 1).ssr + FitSegment(x, y, t1, n - 1).ssr;
      if (ssr < best.ssr) best = {ssr, {t1}};
    }
    return best;
  }
  for (int t1 = h; t1 <= n - 2 * h; ++t1) {
    const double first = FitSegment(x, y, 0, t1 - 1).ssr;
    for (int t2 = t1 + h; t2 <= n - h; ++t2) {
      const double ssr = first + FitSegment(x, y, t1, t2 - 1).ssr + FitSegment(x, y, t2, n - 1).ssr;
      if (ssr < best.ssr) best = {ssr, {t1, t2}};
    }
  }
  return best;
}

class BreakPoints : public testing_support::ProgramTest {
 protected:
  BreakPoints() : ProgramTest("break_points") {
    std::mt19937_64 engine(23);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    std::normal_distribution<double> noise(0.0, 0.4);
    std::ofstream csv(directory_ / "breaks.csv");
    csv << "x,y\n";
    for (int t = 1; t <= kRows; ++t) {
      const double a = t <= kFirstBreak ? 1.0 : (t <= kSecondBreak ? 4.0 : 0.0);
      const double b = t <= kFirstBreak ? 0.5 : (t <= kSecondBreak ? -1.0 : 2.0);
      const double xv = uniform(engine);
      const double yv = a + b * xv + noise(engine);
      csv << ExactNumber(xv) << ',' << ExactNumber(yv) << '\n';
      x_.push_back(xv);
      y_.push_back(yv);
    }
  }

  static const nuvhost::OutputItem& Table(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    static const nuvhost::OutputItem kEmpty;
    return found.empty() ? kEmpty : *found.front();
  }
  static double Number(const nuvhost::OutputItem& table, std::size_t row, const std::string& column) {
    const nuvhost::OutputCell& cell = table.rows.at(row)[Column(table, column)];
    return cell.kind == nuvhost::CellKind::Integer ? static_cast<double>(cell.integer) : cell.number;
  }
  static bool Warned(const nuvhost::StepRecord& step, int number) {
    return std::any_of(step.log.begin(), step.log.end(), [number](const nuvhost::LogEntry& entry) {
      return entry.group == 328 && entry.number == number;
    });
  }

  std::vector<double> x_, y_;
};

TEST_F(BreakPoints, FindTheTwoBreaksWithTheSsrOfTheExhaustiveSearch) {
  const auto& step = Run("proc kestrel data=breaks; model y = x / bp=(m=3); run;");
  ASSERT_EQ(step.completion, 0);
  const auto& fit = Table(step, "FitSummarySCBP");
  ASSERT_EQ(fit.rows.size(), 4u);
  for (int l = 0; l <= 2; ++l) {
    const Partition best = ExhaustiveSearch(x_, y_, l);
    const auto row = static_cast<std::size_t>(l);
    EXPECT_EQ(Number(fit, row, "M"), l);
    EXPECT_NEAR(Number(fit, row, "SSR"), best.ssr, 1e-9 * best.ssr) << l << " breaks";
    const int dfe = kRows - (l + 1) * kChanging;
    EXPECT_EQ(Number(fit, row, "DFE"), dfe);
    EXPECT_NEAR(Number(fit, row, "MSE"), best.ssr / dfe, 1e-9 * best.ssr / dfe);
  }
  // Three breaks fit no worse than two.
  EXPECT_LE(Number(fit, 3, "SSR"), Number(fit, 2, "SSR"));

  const auto& dates = Table(step, "BreakDatesSCBP");
  ASSERT_EQ(dates.rows.size(), 6u);  // 1 + 2 + 3
  EXPECT_EQ(Number(dates, 0, "T"), ExhaustiveSearch(x_, y_, 1).ends[0]);
  EXPECT_EQ(Number(dates, 1, "M"), 2);
  EXPECT_EQ(Number(dates, 1, "T"), kFirstBreak);
  EXPECT_EQ(Number(dates, 2, "T"), kSecondBreak);
  EXPECT_EQ(ExhaustiveSearch(x_, y_, 2).ends, (std::vector<int>{kFirstBreak, kSecondBreak}));
  for (std::size_t r = 0; r < dates.rows.size(); ++r) {
    EXPECT_LE(Number(dates, r, "LB1"), Number(dates, r, "LB10"));
    EXPECT_LE(Number(dates, r, "LB10"), Number(dates, r, "T"));
    EXPECT_GE(Number(dates, r, "UB10"), Number(dates, r, "T"));
    EXPECT_GE(Number(dates, r, "UB1"), Number(dates, r, "UB10"));
  }

  EXPECT_EQ(Table(step, "SupFSCBP").rows.size(), 3u);
  EXPECT_EQ(Table(step, "UDmaxFSCBP").rows.size(), 1u);
  EXPECT_EQ(Table(step, "WDmaxFSCBP").rows.size(), 4u);
  const auto& sequential = Table(step, "SeqFSCBP");
  ASSERT_EQ(sequential.rows.size(), 4u);
  // The sequential tests reject 0 and 1 breaks and accept 2.
  EXPECT_LT(Number(sequential, 0, "Prob"), 0.01);
  EXPECT_LT(Number(sequential, 1, "Prob"), 0.01);
  EXPECT_GT(Number(sequential, 2, "Prob"), 0.05);
  for (const char* name : {"FitSummarySCBP", "SupFSCBP", "ParameterEstimatesSCBP"}) {
    const auto& path = Table(step, name).path;
    EXPECT_NE(std::find(path.begin(), path.end(), "TestingForSCBP"), path.end()) << name;
  }

  // PRINTEST=ALL: every model, each regime with the intercept and x, the
  // estimates of the two-break model those of least squares on each regime.
  const auto& estimates = Table(step, "ParameterEstimatesSCBP");
  ASSERT_EQ(estimates.rows.size(), 2u * (1 + 2 + 3 + 4));
  const int ends[] = {0, kFirstBreak, kSecondBreak, kRows};
  for (int r = 1; r <= 3; ++r) {
    const SegmentFit segment = FitSegment(x_, y_, ends[r - 1], ends[r] - 1);
    const std::size_t row = 2 * (1 + 2) + 2 * static_cast<std::size_t>(r - 1);
    EXPECT_EQ(Number(estimates, row, "M"), 2);
    EXPECT_EQ(Number(estimates, row, "Regime"), r);
    EXPECT_EQ(estimates.rows[row][Column(estimates, "Variable")].text, "Intercept");
    EXPECT_EQ(estimates.rows[row + 1][Column(estimates, "Variable")].text, "x");
    EXPECT_NEAR(Number(estimates, row, "Estimate"), segment.intercept, 1e-9);
    EXPECT_NEAR(Number(estimates, row + 1, "Estimate"), segment.slope, 1e-9);
  }
}

TEST_F(BreakPoints, SupFEqualsTheFStatisticOfTheBestPartitionWithHr) {
  const auto& step = Run("proc kestrel data=breaks; model y = x / bp=(m=2 hr); run;");
  ASSERT_EQ(step.completion, 0);
  const auto& supf = Table(step, "SupFSCBP");
  ASSERT_EQ(supf.rows.size(), 2u);
  const double ssr0 = ExhaustiveSearch(x_, y_, 0).ssr;
  for (int l = 1; l <= 2; ++l) {
    const double ssr = ExhaustiveSearch(x_, y_, l).ssr;
    const double f = ((ssr0 - ssr) / (l * kChanging)) / (ssr / (kRows - (l + 1) * kChanging));
    EXPECT_NEAR(Number(supf, static_cast<std::size_t>(l - 1), "Stat"), f, 1e-8 * f) << l << " breaks";
  }
  const auto& udmax = Table(step, "UDmaxFSCBP");
  EXPECT_EQ(Number(udmax, 0, "Stat"), std::max(Number(supf, 0, "Stat"), Number(supf, 1, "Stat")));
}

TEST_F(BreakPoints, OneAndEightThreadsGiveTheSameTables) {
  const auto& one = Run("proc kestrel data=breaks; model y = x / bp=(m=3 nthreads=1); run;");
  const auto& eight = Run("proc kestrel data=breaks; model y = x / bp=(m=3 nthreads=8); run;");
  for (const char* name : {"FitSummarySCBP", "BreakDatesSCBP", "SupFSCBP", "UDmaxFSCBP", "WDmaxFSCBP",
                           "SeqFSCBP", "ParameterEstimatesSCBP"}) {
    const auto& a = Table(one, name);
    const auto& b = Table(eight, name);
    ASSERT_EQ(a.rows.size(), b.rows.size()) << name;
    ASSERT_FALSE(a.rows.empty()) << name;
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
      for (std::size_t c = 0; c < a.rows[r].size(); ++c) {
        EXPECT_EQ(a.rows[r][c].number, b.rows[r][c].number) << name << " row " << r << " column " << c;
        EXPECT_EQ(a.rows[r][c].integer, b.rows[r][c].integer) << name << " row " << r << " column " << c;
        EXPECT_EQ(a.rows[r][c].text, b.rows[r][c].text) << name << " row " << r << " column " << c;
      }
    }
  }
}

struct PrintCase {
  const char* name;
  const char* options;
  std::vector<int> models;  // the M values shown, in order
};
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class BreakPointPrintest : public BreakPoints, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(BreakPointPrintest, ShowsTheChosenModels) {
  const PrintCase& c = GetParam();
  const auto& step = Run(std::string("proc kestrel data=breaks; model y = x / bp=(") + c.options + "); run;");
  ASSERT_EQ(step.completion, 0);
  const auto& estimates = Table(step, "ParameterEstimatesSCBP");
  std::vector<int> shown;
  for (std::size_t r = 0; r < estimates.rows.size(); ++r) {
    const int m = static_cast<int>(Number(estimates, r, "M"));
    if (shown.empty() || shown.back() != m) shown.push_back(m);
  }
  EXPECT_EQ(shown, c.models);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, BreakPointPrintest,
    ::testing::Values(PrintCase{"All", "m=2", {0, 1, 2}}, PrintCase{"Bic", "m=3 printest=bic", {2}},
                      PrintCase{"Lwz", "m=3 printest=lwz", {2}},
                      PrintCase{"Sequential", "m=3 printest=seq", {2}},
                      PrintCase{"None", "m=2 printest=none", {}}, PrintCase{"One", "m=2 printest=1", {1}},
                      PrintCase{"BeyondM", "m=2 printest=3", {}}),
    [](const ::testing::TestParamInfo<PrintCase>& print_case) { return std::string(print_case.param.name); });

TEST_F(BreakPoints, FixedInterceptIsListedOnceInRegimeZero) {
  const auto& step = Run("proc kestrel data=breaks; model y = x / bp=(m=1 p=1 printest=1); run;");
  ASSERT_EQ(step.completion, 0);
  const auto& estimates = Table(step, "ParameterEstimatesSCBP");
  ASSERT_EQ(estimates.rows.size(), 3u);
  EXPECT_EQ(Number(estimates, 0, "Regime"), 0);
  EXPECT_EQ(estimates.rows[0][Column(estimates, "Variable")].text, "Intercept");
  EXPECT_EQ(Number(estimates, 1, "Regime"), 1);
  EXPECT_EQ(Number(estimates, 2, "Regime"), 2);
  EXPECT_EQ(estimates.rows[2][Column(estimates, "Variable")].text, "x");
  EXPECT_EQ(Table(step, "FitSummarySCBP").rows.size(), 2u);
  EXPECT_EQ(Table(step, "BreakDatesSCBP").rows.size(), 1u);
  EXPECT_EQ(Table(step, "SeqFSCBP").rows.size(), 2u);
}

TEST_F(BreakPoints, NoChangingColumnWarnsAndShowsNoGroup) {
  const auto& step = Run("proc kestrel data=breaks; model y = x / noint bp=(m=1 p=1); run;");
  EXPECT_TRUE(Warned(step, 560));
  EXPECT_TRUE(Named(step, "FitSummarySCBP").empty());
  EXPECT_TRUE(Named(step, "ParameterEstimates").size() == 1u) << "the model is still fitted";
}

// BP=(M=20) on 15 rows: regimes of at least max(floor(0.05 * 15), 2 + 1) = 3
// rows allow 15 / 3 - 1 = 4 breaks. M is cut to 4 with a warning, so every
// count has its dates, UDmax and WDmax are the maximum over supF(1..4), and
// no sequential row shows a break that does not exist.
// A regressor near 1e150 among values near 1e-250: the segment regressions
// of the two-break model have no SSR that is a number, so that model has no
// break dates and shows missing values; the others are fitted. (Its break
// search once read a row at index -1 and ended the process.)
TEST_F(BreakPoints, SegmentsWithoutAnSsrLeaveTheirModelMissing) {
  std::ofstream csv(directory_ / "mixed.csv");
  csv << "y,x\n1.93,1e150\n2.80,1e-241\n3.00,-4e-50\n2.68,-1.3e-290\n3.25,5.4e-278\n0.44,1.8e-251\n";
  csv.close();
  const auto& step = Run("proc kestrel data=mixed; model y = x / bp=(m=18, p=1); run;");
  ASSERT_EQ(step.completion, 0);
  const auto& summary = Table(step, "FitSummarySCBP");
  ASSERT_EQ(summary.rows.size(), 3u);
  for (std::size_t l = 0; l < 2; ++l) EXPECT_GT(Number(summary, l, "SSR"), 0.0) << l;
  EXPECT_EQ(summary.rows[2][Column(summary, "SSR")].kind, nuvhost::CellKind::Missing);
}

TEST_F(BreakPoints, MoreBreaksThanTheRowsAllowAreCutWithAWarning) {
  const int rows = 15;
  std::ofstream csv(directory_ / "short.csv");
  csv << "x,y\n";
  for (int t = 0; t < rows; ++t)
    csv << ExactNumber(x_[static_cast<std::size_t>(t)]) << ',' << ExactNumber(y_[static_cast<std::size_t>(t)])
        << '\n';
  csv.close();
  const auto& step = Run("proc kestrel data=short; model y = x / bp=(m=20); run;");
  ASSERT_EQ(step.completion, 0);
  EXPECT_TRUE(Warned(step, 581));
  const int largest = 4;
  EXPECT_EQ(Table(step, "FitSummarySCBP").rows.size(), static_cast<std::size_t>(largest + 1));
  const auto& dates = Table(step, "BreakDatesSCBP");
  ASSERT_EQ(dates.rows.size(), static_cast<std::size_t>(largest * (largest + 1) / 2));
  for (std::size_t r = 0; r < dates.rows.size(); ++r) {
    EXPECT_GE(Number(dates, r, "T"), 3) << r;  // a regime of 3 rows at least before it
    EXPECT_LE(Number(dates, r, "T"), rows - 3) << r;
    EXPECT_GE(Number(dates, r, "LB1"), 1) << r;
  }
  const auto& supf = Table(step, "SupFSCBP");
  ASSERT_EQ(supf.rows.size(), static_cast<std::size_t>(largest));
  double top = 0;
  for (std::size_t r = 0; r < supf.rows.size(); ++r) top = std::max(top, Number(supf, r, "Stat"));
  const auto& udmax = Table(step, "UDmaxFSCBP");
  EXPECT_EQ(Number(udmax, 0, "M"), largest);
  EXPECT_EQ(Number(udmax, 0, "Stat"), top);
  const auto& wdmax = Table(step, "WDmaxFSCBP");
  ASSERT_FALSE(wdmax.rows.empty());
  EXPECT_TRUE(std::isfinite(Number(wdmax, 0, "Stat")));
  EXPECT_GE(Number(wdmax, 0, "Stat"), Number(supf, 0, "Stat"));  // weight 1 on supF(1)
  const auto& sequential = Table(step, "SeqFSCBP");
  for (std::size_t r = 0; r < sequential.rows.size(); ++r)
    EXPECT_GE(Number(sequential, r, "NEWBREAK"), 1) << r;
}

// With responses missing before the breaks, the break dates are observation
// numbers, as CHOW= and PCHOW= count them: the breaks after observations 30
// and 60 print as 30 and 60, not as their positions among complete rows.
TEST_F(BreakPoints, BreakDatesAreObservationNumbersWithMissingResponses) {
  std::ofstream csv(directory_ / "gaps.csv");
  csv << "x,y\n";
  for (int t = 1; t <= kRows; ++t) {
    const bool missing = t == 7 || t == 12 || t == 44;
    csv << ExactNumber(x_[static_cast<std::size_t>(t - 1)]) << ','
        << (missing ? std::string() : ExactNumber(y_[static_cast<std::size_t>(t - 1)])) << '\n';
  }
  csv.close();
  const auto& step = Run("proc kestrel data=gaps; model y = x / bp=(m=2) chow=(30 60); run;");
  ASSERT_EQ(step.completion, 0);
  const auto& dates = Table(step, "BreakDatesSCBP");
  ASSERT_EQ(dates.rows.size(), 3u);
  EXPECT_EQ(Number(dates, 1, "T"), kFirstBreak);
  EXPECT_EQ(Number(dates, 2, "T"), kSecondBreak);
  for (std::size_t r = 0; r < dates.rows.size(); ++r) {
    EXPECT_LE(Number(dates, r, "LB1"), Number(dates, r, "T"));
    EXPECT_GE(Number(dates, r, "UB1"), Number(dates, r, "T"));
  }
  const auto& chow = Table(step, "ChowTest");
  ASSERT_EQ(chow.rows.size(), 2u);
  EXPECT_EQ(Number(chow, 0, "BreakPoint"), kFirstBreak);
}
}  // namespace
