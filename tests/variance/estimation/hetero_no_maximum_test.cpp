// HETERO (LINK=EXP) on groups with no more rows than parameters, whose
// likelihood has no maximum: the search that shows it (a set of rows the
// regression fits exactly, and the mean of z outside the hull of the other
// rows' z), checked against the test's own construction of a ray along
// which the oracle's log-likelihood (tests/variance/hetero_oracle.h) rises
// without bound; and the fit's end on both optimisation paths through the
// real host: no optimisation, no estimates, the note that says why, while
// a group of five rows still ends at a maximum the oracle confirms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/hetero_oracle.h"
#include "variance/hetero_no_maximum.h"

namespace {

namespace ho = kestrel::hetero_oracle;
namespace kv = kestrel::variance;

constexpr int kNoMaximumNote = 8400;
constexpr int kNotEstimated = 217;
constexpr int kUnconvergedNote = 8402;
constexpr int kConvergedNote = 8405;

// Rows (1, x, y, z_1 .. z_m) for a mean with intercept and one regressor.
ho::Data RowsOf(const std::vector<std::vector<double>>& xyz, int m) {
  ho::Data data;
  data.k = 2;
  data.m = m;
  for (const std::vector<double>& r : xyz) {
    data.values.push_back(1.0);
    data.values.insert(data.values.end(), r.begin(), r.end());
  }
  return data;
}

kv::HeteroNoMaximum Search(const ho::Data& data, ho::Link link = ho::Link::kExp, bool xbeta = false,
                           std::vector<int> held = {}) {
  kv::HeteroModelSettings s;
  s.regression_count = data.k;
  s.hetero_count = data.m;
  s.link = static_cast<kv::HeteroLink>(link);
  s.xbeta = xbeta;
  kv::VarianceRows rows;
  rows.values = data.values.data();
  rows.count = data.Count();
  rows.stride = data.k + 1 + data.m;
  return kv::ShowHeteroLikelihoodUnbounded(s, rows, held);
}

// The test's own evidence, for one HETERO variable: two complete rows with
// different x fitted exactly by b, and a direction (a, d) of
// (ln sigma^2, eta), d in {1, -1, 0}, that lowers no other row's variance
// while the sum of the changes of ln h over all rows is negative. Along it the oracle's
// log L must rise by at least 1/2 |sum| per unit step, far beyond any
// value it had at the start of the ray. True when such a ray is found.
bool OracleShowsRisingRay(const ho::Data& data) {
  std::vector<std::int64_t> used;
  for (std::int64_t t = 0; t < data.Count(); ++t)
    if (ho::RowComplete(data, t)) used.push_back(t);
  const ho::Model model{ho::Link::kExp, false, false, 0};
  for (std::size_t i = 0; i < used.size(); ++i) {
    for (std::size_t j = i + 1; j < used.size(); ++j) {
      const double* ri = data.Row(used[i]);
      const double* rj = data.Row(used[j]);
      if (ri[1] == rj[1]) continue;
      const double slope = (ri[2] - rj[2]) / (ri[1] - rj[1]);
      const double intercept = ri[2] - slope * ri[1];
      for (const double d : {1.0, -1.0, 0.0}) {
        double lowest = INFINITY;
        double z_sum = 0;
        for (const std::int64_t t : used) {
          const double z = data.Row(t)[3];
          z_sum += d * z;
          if (t != used[i] && t != used[j]) lowest = std::min(lowest, d * z);
        }
        // With no row left over every variance may fall: a = -1.
        const double a = std::isfinite(lowest) ? -lowest : -1.0;
        const double change = static_cast<double>(used.size()) * a + z_sum;
        if (!(change < 0)) continue;
        std::vector<double> values;
        for (const double lambda : {0.0, 4.0, 8.0, 16.0}) {
          const std::vector<double> theta{intercept, slope, std::exp(lambda * a / 2), lambda * d};
          const ho::Answer at = ho::LogLikelihood(model, data, theta);
          if (!at.ok) break;
          values.push_back(at.ll);
        }
        if (values.size() == 4 && values[1] < values[2] && values[2] < values[3] &&
            values[3] - values[2] >= 0.5 * -change * 8.0 * (1 - 1e-6)) {
          return true;
        }
      }
    }
  }
  return false;
}

struct SearchCase {
  std::string name;
  ho::Data data;
  ho::Link link = ho::Link::kExp;
  bool xbeta = false;
  std::vector<int> held;
  bool shown;
  std::int64_t used_rows;
  bool oracle_applies = true;  // one free HETERO variable under EXP: the oracle's ray search decides
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class HeteroNoMaximumSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(HeteroNoMaximumSearch, ShowsExactlyWhereTheOracleFindsARisingRay) {
  const SearchCase& c = GetParam();
  const kv::HeteroNoMaximum found = Search(c.data, c.link, c.xbeta, c.held);
  EXPECT_EQ(found.shown, c.shown);
  EXPECT_EQ(found.used_rows, c.link == ho::Link::kExp && !c.xbeta ? c.used_rows : 0);
  if (found.shown) {
    EXPECT_EQ(found.exact_rows, 2);  // the two regressor columns' rows
  }
  if (c.oracle_applies) {
    EXPECT_EQ(OracleShowsRisingRay(c.data), c.shown);
  }
}

const double kNaN = ho::kNaN;

INSTANTIATE_TEST_SUITE_P(
    Groups, HeteroNoMaximumSearch,
    ::testing::Values(
        // The lead's groups of 3 and 4 rows (x, y, z).
        SearchCase{
            "ThreeRows",
            RowsOf({{0.2941, 1.8487, 0.0284}, {-0.7365, -0.1809, -0.1629}, {0.5988, 1.3005, 0.0397}}, 1),
            ho::Link::kExp,
            false,
            {},
            true,
            3},
        SearchCase{"FourRows",
                   RowsOf({{-0.7819, 0.2253, -0.2572},
                           {-0.2756, 2.6471, 1.2941},
                           {-2.7112, -1.7791, -1.8890},
                           {-0.4222, 0.8196, 0.2136}},
                          1),
                   ho::Link::kExp,
                   false,
                   {},
                   true,
                   4},
        // z = 0, 1, 1, 2: the mean 1 lies in the hull of every pair left
        // over, so no set of two exactly fitted rows leaves a ray.
        SearchCase{"FourRowsMeanInsideEveryHull",
                   RowsOf({{0, 0.3, 0}, {1, 2.1, 1}, {2, 1.7, 1}, {3, 3.9, 2}}, 1),
                   ho::Link::kExp,
                   false,
                   {},
                   false,
                   4},
        // A row with a missing value is not used: the three complete rows
        // show it.
        SearchCase{"MissingRowLeftOut",
                   RowsOf({{0.2941, 1.8487, 0.0284},
                           {-0.7365, -0.1809, -0.1629},
                           {0.1, kNaN, 0.3},
                           {0.5988, 1.3005, 0.0397}},
                          1),
                   ho::Link::kExp,
                   false,
                   {},
                   true,
                   3},
        // The two rows are fitted exactly: sigma alone going to 0 shows it.
        SearchCase{"EveryRowFitted",
                   RowsOf({{0.2941, 1.8487, 0.0284}, {-0.7365, -0.1809, -0.1629}}, 1),
                   ho::Link::kExp,
                   false,
                   {},
                   true,
                   2},
        // Two rows with one x cannot both be fitted: nothing shown.
        SearchCase{"TwoRowsOneX",
                   RowsOf({{0.5, 1.8487, 0.0284}, {0.5, -0.1809, -0.1629}}, 1),
                   ho::Link::kExp,
                   false,
                   {},
                   false,
                   2,
                   false},
        // Two HETERO variables: the mean of z (1/3, 1/3) is not on the
        // segment between the third row's z and any other.
        SearchCase{"TwoHeteroVariables",
                   RowsOf({{0.0, 1.0, 0.0, 0.0}, {1.0, 2.5, 1.0, 0.0}, {2.0, 2.0, 0.0, 1.0}}, 2),
                   ho::Link::kExp,
                   false,
                   {},
                   true,
                   3,
                   false},
        // The only HETERO variable held at 0: no direction is left.
        SearchCase{
            "HeldVariable",
            RowsOf({{0.2941, 1.8487, 0.0284}, {-0.7365, -0.1809, -0.1629}, {0.5988, 1.3005, 0.0397}}, 1),
            ho::Link::kExp,
            false,
            {0},
            false,
            3,
            false},
        // Only LINK=EXP without XBETA is searched.
        SearchCase{
            "SquareLinkNotSearched",
            RowsOf({{0.2941, 1.8487, 0.0284}, {-0.7365, -0.1809, -0.1629}, {0.5988, 1.3005, 0.0397}}, 1),
            ho::Link::kSquare,
            false,
            {},
            false,
            3,
            false},
        SearchCase{
            "XbetaNotSearched",
            RowsOf({{0.2941, 1.8487, 0.0284}, {-0.7365, -0.1809, -0.1629}, {0.5988, 1.3005, 0.0397}}, 1),
            ho::Link::kExp,
            true,
            {},
            false,
            3,
            false}),
    [](const ::testing::TestParamInfo<SearchCase>& param_info) { return param_info.param.name; });

// One row (group 35 of the tiny-groups benchmark): least squares leaves x
// out (held at 0), and the intercept alone fits the row exactly, so log L
// = -1/2 (ln 2 pi + ln sigma^2) rises without bound as sigma goes to 0.
// With x counted free the row cannot show it (fewer rows than columns).
TEST(HeteroNoMaximumHeldRegressor, OneRowFittedByTheInterceptAlone) {
  const ho::Data data = RowsOf({{0.3063621982, 2.292900411, -1.446425645}}, 1);
  kv::HeteroModelSettings s;
  s.regression_count = 2;
  s.hetero_count = 1;
  kv::VarianceRows rows;
  rows.values = data.values.data();
  rows.count = 1;
  rows.stride = 4;
  const std::vector<int> held_x{1};
  const kv::HeteroNoMaximum found = kv::ShowHeteroLikelihoodUnbounded(s, rows, {}, held_x);
  EXPECT_TRUE(found.shown);
  EXPECT_EQ(found.used_rows, 1);
  EXPECT_EQ(found.exact_rows, 1);
  EXPECT_FALSE(kv::ShowHeteroLikelihoodUnbounded(s, rows, {}).shown);
  const ho::Model model{ho::Link::kExp, false, false, 0};
  double before = -INFINITY;
  for (const double sigma : {1e-1, 1e-3, 1e-6, 1e-9}) {
    const ho::Answer at = ho::LogLikelihood(model, data, {2.292900411, 0.0, sigma, 0.0});
    ASSERT_TRUE(at.ok);
    EXPECT_NEAR(at.ll, -0.5 * (std::log(2 * std::numbers::pi) + 2 * std::log(sigma)),
                1e-12 * std::fabs(at.ll));
    EXPECT_GT(at.ll, before);
    before = at.ll;
  }
}

// The smallest variance over the largest, against the oracle's variances
// of the complete rows (sigma^2 exp(z eta)); a row with a missing value
// takes no part.
TEST(HeteroSmallestVarianceRatio, MatchesTheOraclesVariances) {
  const ho::Data data = RowsOf(
      {{0.2941, 1.8487, 0.0284}, {-0.7365, -0.1809, -0.1629}, {0.1, kNaN, 5.0}, {0.5988, 1.3005, 0.0397}}, 1);
  kv::HeteroModelSettings s;
  s.regression_count = 2;
  s.hetero_count = 1;
  kv::VarianceRows rows;
  rows.values = data.values.data();
  rows.count = data.Count();
  rows.stride = 4;
  const ho::Model model{ho::Link::kExp, false, false, 0};
  for (const double eta : {0.0, 2.0, -30.0}) {
    const std::vector<double> theta{0.5, 1.0, 0.7, eta};
    double lowest = INFINITY;
    double highest = 0;
    for (const std::int64_t t : {0, 1, 3}) {
      const double h = ho::Variance(model, data, theta, data.Row(t));
      lowest = std::min(lowest, h);
      highest = std::max(highest, h);
    }
    EXPECT_NEAR(kv::SmallestVarianceRatio(s, rows, theta), lowest / highest, 1e-13 * lowest / highest);
  }
  // eta = 4000 spreads ln h over 4000 x 0.2026 = 810.4, though each h
  // overflows or underflows: the ratio exp(-810.4) is below the smallest
  // double (0 or a subnormal), never NaN.
  const double tiny = kv::SmallestVarianceRatio(s, rows, std::vector<double>{0.5, 1.0, 0.7, 4000.0});
  EXPECT_GE(tiny, 0.0);
  EXPECT_LT(tiny, std::numeric_limits<double>::min());
  EXPECT_EQ(kv::SmallestVarianceRatio(s, rows, std::vector<double>{0.5, 1.0, 0.0, 1.0}), 1.0);
}

// Through the host: the lead's groups 3, 4 and 5 of the tiny-groups
// example, and group 23 of the tiny-groups benchmark (five rows whose
// likelihood has no maximum, climbed to the iteration limit), as four BY
// groups of one step.
struct PathCase {
  std::string name;
  std::string optimizer;  // "" the default engine, or "optimizer=nlp"
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Rows x, z, y by group.
const std::vector<std::vector<std::vector<double>>> kGroups{
    {{0.2941, 0.0284, 1.8487}, {-0.7365, -0.1629, -0.1809}, {0.5988, 0.0397, 1.3005}},
    {{-0.7819, -0.2572, 0.2253},
     {-0.2756, 1.2941, 2.6471},
     {-2.7112, -1.8890, -1.7791},
     {-0.4222, 0.2136, 0.8196}},
    {{2.1178, -1.1120, 2.9013},
     {2.0428, 0.6467, 3.9590},
     {-0.5140, -1.6481, 0.5595},
     {0.1090, -1.2274, 0.7391},
     {-0.0720, -0.9448, 0.8667}},
    {{-0.3121526772, -1.108569086, 1.738393147},
     {-1.253310514, 0.9095557652, -0.05795714161},
     {-1.721307939, -1.632556039, -0.04802831476},
     {-0.7342378263, -0.1073331045, 0.4559002928},
     {-1.263701836, 0.03690567386, 0.6436693009}}};

class HeteroTinyGroupEnds : public testing_support::ProgramTest,
                            public ::testing::WithParamInterface<PathCase> {
 protected:
  HeteroTinyGroupEnds() : ProgramTest("hetero_no_maximum") {
    std::ofstream csv(directory_ / "g.csv");
    csv << "g,x,z,y\n";
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
      for (const auto& r : kGroups[g])
        csv << g + 3 << ',' << testing_support::ExactNumber(r[0]) << ',' << testing_support::ExactNumber(r[1])
            << ',' << testing_support::ExactNumber(r[2]) << '\n';
    }
  }

  static int TimesLogged(const nuvhost::StepRecord& step, int number) {
    int times = 0;
    for (const auto& entry : step.log)
      if (entry.group == 328 && entry.number == number) ++times;
    return times;
  }
  static std::vector<const nuvhost::OutputItem*> HeteroEstimates(const nuvhost::StepRecord& step) {
    std::vector<const nuvhost::OutputItem*> found;
    for (const auto* item : Named(step, "ParameterEstimates")) {
      if (std::find(item->path.begin(), item->path.end(), "Hetero") != item->path.end())
        found.push_back(item);
    }
    return found;
  }
};

// The groups of 3 and 4 rows, whose likelihood has no maximum, end before
// any optimisation (iteration histories only of the five-row groups) with
// the note that says so and no estimates (completion 1012), on either
// path; the first group of five rows ends converged at a maximum of the
// oracle's log-likelihood (gradient 0, no higher point a small step away);
// the second, whose likelihood has no maximum either, ends short of
// convergence (on the default path where the engine's first run stalls,
// with no second run of another method), keeps its estimates and has the
// note that says why it did not converge.
TEST_P(HeteroTinyGroupEnds, NoMaximumEndsAtOnceAndFiveRowsConverge) {
  const auto& step = Run("proc kestrel data=g " + GetParam().optimizer +
                         "; by g; model y = x / itprint; hetero z / link=exp; run;");
  EXPECT_EQ(step.completion, 1012);
  EXPECT_EQ(TimesLogged(step, kNoMaximumNote), 2);
  EXPECT_EQ(TimesLogged(step, kNotEstimated), 2);
  EXPECT_EQ(TimesLogged(step, kUnconvergedNote), 1);
  // The own optimiser's history is IterHistory, the engine's IterHist.
  EXPECT_EQ(Named(step, "IterHistory").size() + Named(step, "IterHist").size(), 2u);
  const std::vector<const nuvhost::OutputItem*> estimates = HeteroEstimates(step);
  ASSERT_EQ(estimates.size(), 2u);
  const std::vector<const nuvhost::OutputItem*> status = Named(step, "ConvergenceStatus");
  std::vector<std::int64_t> codes;
  for (const auto* table : status) {
    if (std::find(table->path.begin(), table->path.end(), "OptimizationDetail") == table->path.end())
      codes.push_back(table->rows[0][Column(*table, "Status")].integer);
  }
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], 0) << "the five rows with a maximum converge";
  // On the default path the engine's active-set run stalls on the five
  // rows without a maximum; it spends no interior-point run after it.
  int engines = 0;
  for (const auto* description : Named(step, "ProblemDescription")) {
    for (const auto& row : description->rows) {
      if (row[0].text == "Engine") {
        ++engines;
        EXPECT_EQ(row[1].text.find("Ipopt"), std::string::npos) << row[1].text;
      }
    }
  }
  EXPECT_EQ(engines, GetParam().optimizer.empty() ? 2 : 0);
  EXPECT_GT(codes[1], 0) << "the five rows without one end short";
  const std::size_t column = Column(*estimates[0], "Estimate");
  std::vector<double> theta;
  for (const auto& row : estimates[0]->rows) theta.push_back(row[column].number);
  ASSERT_EQ(theta.size(), 4u);
  ho::Data data;
  data.k = 2;
  data.m = 1;
  for (const auto& r : kGroups[2]) data.values.insert(data.values.end(), {1.0, r[0], r[2], r[1]});
  const ho::Model model{ho::Link::kExp, false, false, 0};
  const ho::Answer at = ho::LogLikelihood(model, data, theta);
  ASSERT_TRUE(at.ok);
  const std::vector<double> g = ho::CentralGradient(model, data, theta);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(g[i], 0.0, 1e-3) << "parameter " << i;
    for (const double step_size : {1e-3, -1e-3}) {
      std::vector<double> near = theta;
      near[i] += step_size;
      const ho::Answer there = ho::LogLikelihood(model, data, near);
      if (there.ok) {
        EXPECT_LE(there.ll, at.ll + 1e-9) << "parameter " << i;
      }
    }
  }
}

// The five rows with a maximum of their own (whose likelihood also rises
// without bound elsewhere) cut short by MAXITER=3: the end is short of
// convergence, its variances of one size, and no note claims it was
// climbing towards the unbounded rise.
TEST_P(HeteroTinyGroupEnds, RunCutShortOnItsWayToAMaximumHasNoNote) {
  {
    std::ofstream csv(directory_ / "five.csv");
    csv << "x,z,y\n";
    for (const auto& r : kGroups[2])
      csv << testing_support::ExactNumber(r[0]) << ',' << testing_support::ExactNumber(r[1]) << ','
          << testing_support::ExactNumber(r[2]) << '\n';
  }
  const auto& step = Run("proc kestrel data=five " + GetParam().optimizer +
                         "; model y = x / maxiter=3; hetero z / link=exp; run;");
  EXPECT_EQ(step.completion, 4);
  EXPECT_EQ(HeteroEstimates(step).size(), 1u);
  EXPECT_EQ(TimesLogged(step, kUnconvergedNote), 0);
  EXPECT_EQ(TimesLogged(step, kNoMaximumNote), 0);
}

// Group 38 of the tiny-groups benchmark: five rows whose likelihood has
// no maximum, where a run collapses onto the row the regression fits
// (z = 1.74, HET1 near -16: that row's variance about 4e-22 of the
// largest). The default engine meets its convergence criterion there, the
// own optimiser stops at MAXITER=; either way the end is no maximum, and
// exactly one note says so: 328/8405 with a converged status, 328/8402
// without. The estimates and the status stand as the run left them.
TEST_P(HeteroTinyGroupEnds, CollapsedEndIsNamedWhetherOrNotItConverged) {
  {
    std::ofstream csv(directory_ / "collapse.csv");
    csv << "x,z,y\n"
        << "1.53492861,-1.276323394,2.966649769\n"
        << "-0.1609125938,-1.31082734,1.926584771\n"
        << "0.07964517479,-0.2590949236,1.031982227\n"
        << "-0.2441675903,-1.240932884,2.130112135\n"
        << "-0.4824632587,1.739768438,1.131216831\n";
  }
  const auto& step = Run("proc kestrel data=collapse " + GetParam().optimizer +
                         "; model y = x; hetero z / link=exp; run;");
  ASSERT_EQ(HeteroEstimates(step).size(), 1u);
  std::int64_t code = -1;
  for (const auto* table : Named(step, "ConvergenceStatus")) {
    if (std::find(table->path.begin(), table->path.end(), "OptimizationDetail") == table->path.end())
      code = table->rows[0][Column(*table, "Status")].integer;
  }
  ASSERT_GE(code, 0);
  if (GetParam().optimizer.empty()) {
    EXPECT_EQ(code, 0) << "the default engine's converged collapse";
  }
  EXPECT_EQ(TimesLogged(step, kConvergedNote), code == 0 ? 1 : 0) << "status " << code;
  EXPECT_EQ(TimesLogged(step, kUnconvergedNote), code == 0 ? 0 : 1) << "status " << code;
  EXPECT_EQ(TimesLogged(step, kNoMaximumNote), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, HeteroTinyGroupEnds,
                         ::testing::Values(PathCase{"DefaultEngine", ""},
                                           PathCase{"OwnOptimizer", "optimizer=nlp"}),
                         [](const ::testing::TestParamInfo<PathCase>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
