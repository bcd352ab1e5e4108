// Second starts through the whole host: both optimisation paths end at the
// higher maximum a second start reaches (coefficient at a bound, the grid
// over a further lag, a lag spread).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/coordinate_steps.h"
#include "tests/variance/garch_fit_cases.h"
#include "tests/variance/garch_oracle.h"
#include "tests/variance/garch_series_files.h"
#include "tests/variance/nelder_mead_maximum.h"

// GARCH fits that ended below a point they could easily have known, on
// both optimisation paths, judged by the test's own likelihood
// (tests/variance/garch_fit_cases.h, written from the model's definition).
// The data are the two BY groups of a 600-row series of the sweep of GARCH
// models (300 rows each, tests/procedure/data/gby_group{1,2}_300.csv).
//
// - Held at a bound: on group 2, GARCH(3,1) with DIST=T ended on both paths
//   at GARCH1 = 0, the maximum of the ARCH(3) model (log L -354.463), while
//   an interior maximum with GARCH1 near 0.94 is 0.35 higher; the default
//   path's GARCH(1,1) with DIST=T ended likewise 0.64 below its interior
//   maximum. The fit must end clearly above the ARCH model's fit.
// - Below the smaller model: on group 1, GARCH(3,1) ended on both paths at
//   log L -407.6, below the GARCH(1,1) fit it contains (-403.6 at the
//   GARCH(1,1) estimates with ARCH2 = ARCH3 = 0): a negative
//   likelihood-ratio statistic. The fit must reach at least the smaller
//   model's fit.
namespace second_start_test {
namespace {

namespace gf = kestrel::garch_fit;

std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / (name + ".csv");
}

struct SecondStartCase {
  const char* name;
  const char* data;       // the fixture's name
  const char* model;      // the MODEL statement's options
  const char* smaller;    // the smaller model it contains
  std::vector<int> arch;  // the oracle's ARCH lags
  bool student = false;
  // Where the smaller model's estimates go in the larger one's vector (-1:
  // a parameter held at 0 there).
  std::vector<int> smaller_at;
  // The larger fit is clearly above the smaller (an interior maximum above
  // a bound's), or at least as high (the smaller model's fit contained).
  double least_gain = 0.0;
  const char* note;
  bool default_path = true;
  bool own_optimiser = true;
  // Options the own optimiser's larger fit takes: the MAXITER= its run
  // needs to reach the maximum.
  const char* own_optimiser_options = "";
};

// The case's name in test listings and failures.
void PrintTo(const SecondStartCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kOffBoundNote = "with the first ARCH or GARCH coefficient at its bound 0";
constexpr const char* kNestedNote = "with its ARCH and GARCH terms beyond the first lag of each held at 0";

std::vector<SecondStartCase> Cases() {
  return {
      // Intercept, x, ARCH0, ARCH1..3, TDFI of ARCH(3) into Intercept, x,
      // ARCH0, ARCH1..3, GARCH1, TDFI.
      {"HeldAtBoundGarch31StudentT",
       "gby_group2_300",
       "garch=(q=3,p=1) dist=t",
       "garch=(q=3) dist=t",
       {1, 2, 3},
       true,
       {0, 1, 2, 3, 4, 5, -1, 6},
       0.1,
       kOffBoundNote,
       true,
       true,
       // The second start converges at iteration 75.
       " maxiter=75"},
      {"HeldAtBoundGarch11StudentT",
       "gby_group2_300",
       "garch=(q=1,p=1) dist=t",
       "garch=(q=1) dist=t",
       {1},
       true,
       {0, 1, 2, 3, -1, 4},
       0.1,
       kOffBoundNote,
       true,
       false},
      // Intercept, x, ARCH0, ARCH1, GARCH1 of GARCH(1,1) into Intercept, x,
      // ARCH0, ARCH1..3, GARCH1.
      {"BelowSmallerModelGarch31",
       "gby_group1_300",
       "garch=(q=3,p=1)",
       "garch=(q=1,p=1)",
       {1, 2, 3},
       false,
       {0, 1, 2, 3, -1, -1, 4},
       0.0,
       kNestedNote},
  };
}

class SecondStart : public testing_support::ProgramTest, public testing::WithParamInterface<SecondStartCase> {
 protected:
  SecondStart() : ProgramTest("second_start") {
    std::filesystem::copy_file(Fixture(GetParam().data), directory_ / "series.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  struct Fits {
    std::vector<double> smaller;
    std::vector<double> larger;
    std::string log;
    int completion = -1;
  };

  Fits Estimate(const std::string& proc_options, const std::string& model_options) {
    const SecondStartCase& c = GetParam();
    const nuvhost::StepRecord& step = Run("proc kestrel data=series" + proc_options + ";\n model r = x / " +
                                          c.smaller + ";\n model r = x / " + c.model + model_options +
                                          ";\nrun;\n");
    Fits fits;
    for (const auto& entry : step.log) fits.log += entry.text + "\n";
    fits.completion = step.completion;
    std::vector<std::vector<double>> tables;
    for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
      std::vector<double> theta;
      for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
      // The least-squares tables have two rows; the likelihood fits more.
      if (theta.size() > 2) tables.push_back(theta);
    }
    if (tables.size() != 2) {
      ADD_FAILURE() << "expected two likelihood fits: " << fits.log;
      return fits;
    }
    fits.smaller = tables[0];
    fits.larger = tables[1];
    return fits;
  }

  void Check(const std::string& proc_options, const std::string& model_options) {
    const SecondStartCase& c = GetParam();
    const Fits fits = Estimate(proc_options, model_options);
    ASSERT_EQ(fits.larger.size(), c.smaller_at.size()) << fits.log;
    std::vector<double> contained(c.smaller_at.size(), 0.0);
    for (std::size_t i = 0; i < c.smaller_at.size(); ++i) {
      if (c.smaller_at[i] >= 0) contained[i] = fits.smaller[static_cast<std::size_t>(c.smaller_at[i])];
    }
    gf::FitCase oracle;
    oracle.name = c.name;
    oracle.arch.assign(c.arch.begin(), c.arch.end());
    oracle.student = c.student;
    const gf::FitData d = gf::FitDataFromDayXrFile(Fixture(c.data).string());
    const double at_smaller = gf::OracleLogLikelihood(oracle, d, contained);
    const double at_fit = gf::OracleLogLikelihood(oracle, d, fits.larger);
    ASSERT_TRUE(std::isfinite(at_smaller)) << fits.log;
    ASSERT_TRUE(std::isfinite(at_fit)) << fits.log;
    EXPECT_GE(at_fit, at_smaller + c.least_gain - 1e-6 * std::fabs(at_smaller))
        << "log L " << at_fit << " at the fit, " << at_smaller << " at the smaller model's fit\n"
        << fits.log;
    // The fit is a maximum of the likelihood, not a point on the way: no
    // coordinate step of the test's own likelihood rises from it.
    kestrel::garch_fit::ExpectNoCoordinateStepRises(
        [&](const std::vector<double>& x) { return gf::OracleLogLikelihood(oracle, d, x); }, fits.larger,
        at_fit, 1e-4);
    EXPECT_NE(fits.log.find(c.note), std::string::npos) << fits.log;
    EXPECT_EQ(fits.completion, 0) << fits.log;
  }
};

TEST_P(SecondStart, TheDefaultPathEndsAtTheHigherMaximum) {
  if (!GetParam().default_path) GTEST_SKIP() << "this path reached the higher maximum from the start";
  Check("", "");
}

TEST_P(SecondStart, TheOwnOptimiserEndsAtTheHigherMaximum) {
  if (!GetParam().own_optimiser) GTEST_SKIP() << "this path reached the higher maximum from the start";
  Check(" optimizer=nlp", GetParam().own_optimiser_options);
}

INSTANTIATE_TEST_SUITE_P(Fits, SecondStart, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SecondStartCase>& i) { return i.param.name; });

// On group 1, GARCH(2,2) with NLAG=1 on the own optimiser ends converged at
// log L -403.1, below the smaller model's fit (-389.4); the second start
// from there climbs to about -388.0 but stops at the default MAXITER=
// before converging. The end is kept, and a warning says that a higher
// point is known; with a larger MAXITER= the second start converges and is
// taken. The warning is judged by the test's own likelihood: the fit with
// the larger limit lies clearly above the one the warning was given for.
class SecondStartUnconverged : public testing_support::ProgramTest {
 protected:
  SecondStartUnconverged() : ProgramTest("second_start_unconverged") {
    std::filesystem::copy_file(Fixture("gby_group1_300"), directory_ / "series.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_F(SecondStartUnconverged, TheOwnOptimiserTellsOfAHigherPointItStoppedShortOf) {
  constexpr const char* kHigherPointWarning =
      "without converging: the estimates shown are not at the highest point";
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=series optimizer=nlp;\n"
      " model r = x / garch=(q=2,p=2) nlag=1;\n"
      " model r = x / garch=(q=2,p=2) nlag=1 maxiter=1000;\n"
      "run;\n");
  std::string log;
  int warnings = 0;
  for (const auto& entry : step.log) {
    log += entry.text + "\n";
    if (entry.text.find(kHigherPointWarning) != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1) << log;
  std::vector<std::vector<double>> fits;
  for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
    std::vector<double> theta;
    for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
    if (theta.size() == 8) fits.push_back(theta);  // Intercept, x, AR1, ARCH0..2, GARCH1..2
  }
  ASSERT_EQ(fits.size(), 2U) << log;
  gf::FitCase oracle;
  oracle.name = "Garch22Ar1";
  oracle.arch = {1, 2};
  oracle.garch = {1, 2};
  oracle.ar = {1};
  const gf::FitData d = gf::FitDataFromDayXrFile(Fixture("gby_group1_300").string());
  const double warned = gf::OracleLogLikelihood(oracle, d, fits[0]);
  const double longer = gf::OracleLogLikelihood(oracle, d, fits[1]);
  ASSERT_TRUE(std::isfinite(warned) && std::isfinite(longer)) << log;
  EXPECT_GT(longer, warned + 1.0) << "log L " << warned << " with the warning, " << longer
                                  << " with the larger limit\n"
                                  << log;
}

// Rows 61-120 of the simulated AR-GARCH series (tests/procedure/data/
// sim_argarch_n1500.csv): GARCH(2,2) on the default path ended questionable
// at log L -84.2475 with ARCH1 = 0 and GARCH1 = 2e-14, the variance nearly
// constant. The start off ARCH1's bound beside that small GARCH1 (ARCH1 0.1,
// GARCH1 0.8) now reaches a maximum at -83.920316. Judged by the test's own
// likelihood: the fit is clearly above the earlier end (whose estimates
// stand below as it printed them). The test's likelihood does not enforce
// the constraints on the ARCH(infinity) weights that hold this fit
// (GARCH2 < 0), so no coordinate check of optimality is made here.
class SecondStartArchBesideSmallGarch : public testing_support::ProgramTest {
 protected:
  SecondStartArchBesideSmallGarch() : ProgramTest("second_start_arch_small_garch") {
    std::ifstream in(Fixture("sim_argarch_n1500"));
    std::ofstream out(directory_ / "series.csv");
    out << "day,x,r\n";
    std::string line;
    std::getline(in, line);  // t,y,x
    for (int row = 1; row <= 120 && std::getline(in, line); ++row) {
      if (row < 61) continue;
      std::stringstream fields(line);
      std::string t, y, x;
      std::getline(fields, t, ',');
      std::getline(fields, y, ',');
      std::getline(fields, x, ',');
      out << t << ',' << x << ',' << y << '\n';
    }
  }
};

TEST_F(SecondStartArchBesideSmallGarch, TheDefaultPathEndsAboveTheNearlyConstantVariance) {
  const nuvhost::StepRecord& step = Run("proc kestrel data=series;\n model r = x / garch=(q=2,p=2);\nrun;\n");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  std::vector<double> fit;
  for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
    std::vector<double> theta;
    for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
    if (theta.size() == 7) fit = theta;  // Intercept, x, ARCH0..2, GARCH1..2
  }
  ASSERT_EQ(fit.size(), 7U) << log;
  gf::FitCase oracle;
  oracle.name = "Garch22";
  oracle.arch = {1, 2};
  oracle.garch = {1, 2};
  const gf::FitData d = gf::FitDataFromDayXrFile((directory_ / "series.csv").string());
  const std::vector<double> earlier_end = {-0.222114, 0.38944,   1.0037115, 0.0,
                                           2.217e-06, 2.362e-14, 1.667e-06};
  const double at_earlier = gf::OracleLogLikelihood(oracle, d, earlier_end);
  const double at_fit = gf::OracleLogLikelihood(oracle, d, fit);
  ASSERT_TRUE(std::isfinite(at_earlier) && std::isfinite(at_fit)) << log;
  EXPECT_GT(at_fit, at_earlier + 0.3)
      << "log L " << at_fit << " at the fit, " << at_earlier << " at the earlier end\n"
      << log;
  EXPECT_EQ(step.completion, 0) << log;
}

}  // namespace
}  // namespace second_start_test

// GARCH-family fits with one ARCH and one GARCH lag that converged at a
// lower of two maxima of their likelihood, on both optimisation paths,
// judged by the test's own likelihood (tests/variance/garch_oracle.h,
// written from the model's definition) and by the maxima an independent
// maximiser (tools/maxima_check/garch_maxima.py: L-BFGS-B and Nelder-Mead
// from 17 starts on a likelihood written in Python) found on the same data:
//
// - garch11_t_second_maximum_1000.csv, GARCH(1,1) with DIST=T: the default
//   path converged at log L -1093.464 (GARCH1 0.563); the maximum is
//   -1088.34424 (GARCH1 0.969).
// - garch11_bound_saddle_300.csv, GARCH(1,1): both paths ended at GARCH1 = 0
//   (-437.0675), and the start moved off that bound went back to it; the
//   maximum is -437.02315 (GARCH1 0.678).
// - egarch11_second_maximum_300.csv, EGARCH(1,1): both paths converged at
//   -452.0699 (EGARCH1 0.659); the maximum is -451.31391 (EGARCH1 0.970).
// - garch11_high_share_500.csv (series 8 of the batch, seed 7208), normal:
//   both paths converged at -556.668 (ARCH1 0.030, GARCH1 0.862), GARCH1
//   holding most of a persistence below 0.9; the maximum is -556.567991
//   (ARCH1 0.0126693, GARCH1 0.969807), between the points of the
//   persistence-and-split grid.
// - garch11_t_arch_at_zero_500.csv (series 249, seed 7449), DIST=T: both
//   paths converged at -411.424 with ARCH1 at its bound 0 (GARCH1 0.888);
//   the maximum is -410.922333 (ARCH1 0.00562028, GARCH1 0.987365).
// - egarch11_engine_limit_300.csv (series 165, seed 7365), EGARCH(1,1):
//   both paths stopped at their iteration limits at -450.3553, crawling
//   towards EARCH1 = 0 with THETA at -4e5 (a limit no finite point
//   attains); the maximum is -449.634250 (EARCH1 0.117, EGARCH1 0.750,
//   THETA 0.903), and the best grid point (-450.608) lies below the end.
//
// The fit must end at the maximum: within 1e-4 of its log L on the default
// path, within what CONVERGE=0.001 leaves on the own optimiser; no
// coordinate step of the test's likelihood rises from it, nor does the
// test's own Nelder-Mead search started at the fit's estimates (EGARCH's
// default-path ends also have a small gradient); and the log gives both
// values in the grid search's note (after an end at a limit, naming it).
namespace grid_second_start_test {
namespace {

namespace go = kestrel::garch_oracle;

std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / (name + ".csv");
}

struct GridCase {
  const char* name;
  const char* data;
  const char* model;  // the MODEL statement's options
  go::Kind kind;
  bool student;
  double maximum;  // log L at the maximum the independent maximiser found
  // The own optimiser alone ended at the lower maximum (and the grid's
  // note is due on that path too).
  bool own_optimiser_lower = true;
  // The first run stopped at its iteration limit, which the note names.
  bool after_iteration_limit = false;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

const GridCase kCases[] = {
    {"Garch11StudentT", "garch11_t_second_maximum_1000", "garch=(q=1,p=1) dist=t", go::Kind::kGarch, true,
     -1088.34424, false},
    {"Garch11GarchAtBound", "garch11_bound_saddle_300", "garch=(q=1,p=1)", go::Kind::kGarch, false,
     -437.02315},
    {"Egarch11", "egarch11_second_maximum_300", "garch=(q=1,p=1,type=egarch)", go::Kind::kEgarch, false,
     -451.31391},
    {"Garch11HighShare", "garch11_high_share_500", "garch=(q=1,p=1)", go::Kind::kGarch, false, -556.567991},
    {"Garch11StudentArchAtZero", "garch11_t_arch_at_zero_500", "garch=(q=1,p=1) dist=t", go::Kind::kGarch,
     true, -410.922333},
    {"Egarch11AfterIterationLimit", "egarch11_engine_limit_300", "garch=(q=1,p=1,type=egarch)",
     go::Kind::kEgarch, false, -449.634250, true, true},
};

// What a step of 1e-3 (relative) of one parameter may still gain at an end
// the own optimiser's CONVERGE=0.001 accepts.
constexpr double kNearbyGain = 1e-3;
// The largest scaled gradient of an EGARCH end on the default path (the
// ends of these series: 2e-4 and 2e-3).
constexpr double kEgarchGradient = 1e-2;

struct Series {
  go::Data data;
  double mse = 0;  // of the intercept-only least-squares fit
};

Series Read(const std::string& name) {
  std::ifstream in(Fixture(name));
  EXPECT_TRUE(in.good()) << name;
  std::string line;
  std::getline(in, line);  // y
  Series s;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    s.data.x.push_back({1.0});
    s.data.y.push_back(std::stod(line));
    s.data.z.push_back({});
  }
  double mean = 0;
  for (double y : s.data.y) mean += y;
  mean /= static_cast<double>(s.data.y.size());
  double sse = 0;
  for (double y : s.data.y) sse += (y - mean) * (y - mean);
  s.mse = sse / static_cast<double>(s.data.y.size() - 1);
  return s;
}

// The oracle's log L at the estimates in the table's order: Intercept,
// the constant, ARCH1, GARCH1, then THETA (EGARCH) or TDFI.
double OracleAt(const GridCase& c, const Series& s, const std::vector<double>& x) {
  go::Model m = go::OneLagOfEach(c.kind, {x[0]}, x[1], x[2], x[3], s.mse);
  if (c.kind == go::Kind::kEgarch) m.theta = x[4];
  if (c.student) {
    m.student = true;
    m.nu = 1.0 / x[4];
  }
  const go::Answer a = go::Evaluate(m, s.data);
  return a.ok ? a.ll : go::kNaN;
}

// Nelder-Mead's parameters for plain GARCH: Intercept, ln ARCH0, sqrt
// ARCH1, sqrt GARCH1 (below 1), ln TDFI (below 1/2).
std::vector<double> Free(const GridCase& c, const std::vector<double>& x) {
  std::vector<double> p = {x[0], std::log(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
  if (c.student) p.push_back(std::log(x[4]));
  return p;
}

double FreeLogLikelihood(const GridCase& c, const Series& s, const std::vector<double>& p) {
  std::vector<double> x = {p[0], std::exp(p[1]), p[2] * p[2], p[3] * p[3]};
  if (!(x[3] < 1.0)) return -HUGE_VAL;
  if (c.student) {
    x.push_back(std::exp(p[4]));
    if (!(x[4] < 0.5)) return -HUGE_VAL;
  }
  const double ll = OracleAt(c, s, x);
  return std::isfinite(ll) ? ll : -HUGE_VAL;
}

class GridSecondStart : public testing_support::ProgramTest, public testing::WithParamInterface<GridCase> {
 protected:
  GridSecondStart() : ProgramTest("grid_second_start") {
    std::filesystem::copy_file(Fixture(GetParam().data), directory_ / "series.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  void Check(const std::string& proc_options, double tolerance, bool note_due) {
    const GridCase& c = GetParam();
    const nuvhost::StepRecord& step = Run("proc kestrel data=series" + proc_options + ";\n model y = / " +
                                          c.model + ";\nrun;\n");
    const std::string log = Log(step);
    const std::vector<double> estimates = FinalEstimates(step);
    const bool extra = c.student || c.kind == go::Kind::kEgarch;
    ASSERT_EQ(estimates.size(), extra ? 5U : 4U) << log;
    const Series s = Read(c.data);
    const double at_fit = OracleAt(c, s, estimates);
    ASSERT_TRUE(std::isfinite(at_fit)) << log;
    EXPECT_GE(at_fit, c.maximum - tolerance) << "log L " << at_fit << " at the fit\n" << log;
    kestrel::garch_fit::ExpectNoCoordinateStepRises(
        [&](const std::vector<double>& x) { return OracleAt(c, s, x); }, estimates, at_fit, kNearbyGain);
    if (c.kind == go::Kind::kGarch) {
      // ARCH1 may end at its bound 0, outside Nelder-Mead's square root:
      // the search starts just inside it.
      std::vector<double> inside = estimates;
      inside[2] = std::max(inside[2], 1e-8);
      const double searched = kestrel::garch_fit::NelderMeadMaximum(
          [&](const std::vector<double>& p) { return FreeLogLikelihood(c, s, p); }, Free(c, inside), 4);
      EXPECT_LE(searched, at_fit + tolerance) << "Nelder-Mead from the fit's end rose to " << searched;
    } else {
      // EGARCH's parameters are free: on the default path, whose runs stop
      // on the engine's relative gradient 1e-5, the gradient (central
      // differences of the test's likelihood, scaled by each parameter's
      // size) is small; the own optimiser's CONVERGE=0.001 leaves more.
      for (std::size_t i = 0; i < estimates.size() && tolerance < kNearbyGain; ++i) {
        const double scale = std::max(1.0, std::fabs(estimates[i]));
        const double h = 1e-6 * scale;
        std::vector<double> up = estimates;
        std::vector<double> down = estimates;
        up[i] += h;
        down[i] -= h;
        const double slope = (OracleAt(c, s, up) - OracleAt(c, s, down)) / (2 * h);
        EXPECT_LT(std::fabs(slope) * scale, kEgarchGradient) << "parameter " << i << "\n" << log;
      }
      // ... and Nelder-Mead searches them as they are.
      const double searched = kestrel::garch_fit::NelderMeadMaximum(
          [&](const std::vector<double>& x) {
            const double ll = OracleAt(c, s, x);
            return std::isfinite(ll) ? ll : -HUGE_VAL;
          },
          estimates, 4);
      EXPECT_LE(searched, at_fit + tolerance) << "Nelder-Mead from the fit's end rose to " << searched;
    }
    if (note_due) {
      EXPECT_NE(log.find("on a small grid of ARCH and GARCH coefficients"), std::string::npos) << log;
      if (c.after_iteration_limit) {
        // The engine's limit on the default path, MAXITER=50 on the own
        // optimiser (whose run once went on to 774 iterations and -450.355).
        const std::string stopped = proc_options.empty() ? "-450.355" : "-450.367886";
        EXPECT_NE(
            log.find("The optimization stopped at its iteration limit at a log-likelihood of " + stopped),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("converged at the higher -449.634"), std::string::npos) << log;
      }
    }
    EXPECT_EQ(step.completion, 0) << log;
  }
};

TEST_P(GridSecondStart, TheDefaultPathEndsAtTheMaximum) { Check("", 1e-4, true); }

TEST_P(GridSecondStart, TheOwnOptimiserEndsAtTheMaximum) {
  Check(" optimizer=nlp", kNearbyGain, GetParam().own_optimiser_lower);
}

INSTANTIATE_TEST_SUITE_P(Fits, GridSecondStart, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GridCase>& i) { return i.param.name; });

}  // namespace
}  // namespace grid_second_start_test

// A GARCH-family fit with a further ARCH lag that converged with that
// lag's coefficient at its bound 0, below a higher maximum of the
// likelihood with the lag in use, on both optimisation paths.
//
// pgarch21_edge_maximum_600.csv (a copy of examples/data/garch.csv),
// `model r = x / garch=(q=2,p=1,type=pgarch)`: both paths converged at
// log L -786.44734 with PARCHA2 = 0; the maximum, -786.30941, has PARCHA2
// 0.018 and PARCHB2 on the edge 1 of the power term (found from several
// starts with INITIAL=, and by the independent maximiser of
// tools/maxima_check run on this model). The fit is judged by the test's
// own likelihood (tests/variance/garch_oracle.h, written from the model's
// definition): it must reach the maximum (within 1e-4 of its log L on the
// default path, within what CONVERGE=0.001 leaves on the own optimiser),
// no coordinate step may rise from it, the log gives both values in the
// search's note, and it says that PARCHB2 ended on (or short of) the edge.
namespace lag_spread_start_test {
namespace {

namespace go = kestrel::garch_oracle;

constexpr const char* kFixture = "pgarch21_edge_maximum_600.csv";
constexpr double kMaximum = -786.30941;
// What a step of 1e-3 (relative) of one parameter may still gain at an end
// the own optimiser's CONVERGE=0.001 accepts.
constexpr double kNearbyGain = 1e-3;

std::filesystem::path Fixture() {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / kFixture;
}

go::Data Read() { return kestrel::garch_series_files::ReadDayXr(Fixture()); }

// The oracle's log L at the estimates in the table's order: Intercept, x,
// PARCHA0, PARCHA1, PARCHA2, PARCHB1, PARCHB2, PGARCH1, LAMBDA.
double OracleAt(const go::Data& d, double s0, const std::vector<double>& p) {
  return kestrel::garch_series_files::TwoArchLagsOracleAt(go::Kind::kPgarch, d, s0, p);
}

struct PathCase {
  const char* name;
  const char* proc_options;
  double tolerance;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kPaths[] = {
    {"DefaultPath", "", 1e-4},
    {"OwnOptimiser", " optimizer=nlp", kNearbyGain},
};

class LagSpreadStart : public testing_support::ProgramTest, public testing::WithParamInterface<PathCase> {
 protected:
  LagSpreadStart() : ProgramTest("lag_spread_start") {
    std::filesystem::copy_file(Fixture(), directory_ / "series.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_P(LagSpreadStart, TheFitEndsAtTheMaximumWithTheFurtherLagInUse) {
  const PathCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + c.proc_options +
                                        ";\n model r = x / garch=(q=2,p=1,type=pgarch);\nrun;\n");
  const std::string log = Log(step);
  const std::vector<double> estimates = FinalEstimates(step);
  ASSERT_EQ(estimates.size(), 9U) << log;
  const go::Data d = Read();
  const double s0 = go::FitLine(d).mse;
  const double at_fit = OracleAt(d, s0, estimates);
  ASSERT_TRUE(std::isfinite(at_fit)) << log;
  EXPECT_GE(at_fit, kMaximum - c.tolerance) << "log L " << at_fit << " at the fit\n" << log;
  EXPECT_NEAR(LogLikelihood(step), at_fit, 1e-4);
  EXPECT_GT(estimates[4], 0.01) << "PARCHA2";
  EXPECT_GT(estimates[6], 0.99) << "PARCHB2";
  kestrel::garch_fit::ExpectNoCoordinateStepRises(
      [&](const std::vector<double>& x) { return OracleAt(d, s0, x); }, estimates, at_fit, kNearbyGain);
  EXPECT_NE(log.find("on a small grid that moves part of the first lag's coefficient to that lag"),
            std::string::npos)
      << log;
  // The maximum lies on the edge of the power term: an end on it (within
  // 0.001, warning 328/587) or short of it where log L rises towards it
  // (warning 328/8387) is told, and the step ends with completion code 4.
  EXPECT_NE(log.find("edge |PARCHB| = 1 of the power term"), std::string::npos) << log;
  EXPECT_EQ(step.completion, 4) << log;
}

INSTANTIATE_TEST_SUITE_P(Fits, LagSpreadStart, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& i) { return i.param.name; });

}  // namespace
}  // namespace lag_spread_start_test

// A PGARCH(1,1) fit with Student t errors that converged with PARCHB1 on
// the edge |PARCHB| = 1 of the power term, below an interior maximum, on
// both optimisation paths.
//
// pgarch11_t_edge_end_1000.csv (series 263 of tools/maxima_check's batch,
// seed 7463), `model y = / garch=(q=1,p=1,type=pgarch) dist=t`: both paths
// converged at log L -1005.6971 with PARCHB1 near the edge (0.99989 on the
// default path, 0.99759 on the own optimiser) and LAMBDA near 0.8; the
// maximum the independent maximiser of tools/maxima_check found is
// -1005.657915, at PARCHB1 0.450 and LAMBDA 0.272. The fit is judged by the
// test's own likelihood (tests/variance/garch_oracle.h): it must end inside
// the power term's edges at that maximum (within 1e-4 of its log L on the
// default path, within what CONVERGE=0.001 leaves on the own optimiser),
// no coordinate step and no Nelder-Mead search of the test's likelihood
// from its estimates may rise from it, and the log gives the end set aside
// and the end taken in the search's note.
namespace power_edge_start_test {
namespace {

namespace go = kestrel::garch_oracle;

constexpr const char* kFixture = "pgarch11_t_edge_end_1000.csv";
constexpr double kMaximum = -1005.657915;
// What a step of 1e-3 (relative) of one parameter may still gain at an end
// the own optimiser's CONVERGE=0.001 accepts.
constexpr double kNearbyGain = 1e-3;

go::Data Read() { return kestrel::garch_series_files::Read(kFixture); }

using kestrel::garch_series_files::Mse;

double OracleAt(const go::Data& d, double s0, const std::vector<double>& p) {
  return kestrel::garch_series_files::OracleAt(d, s0, true, p);
}

// Nelder-Mead's parameters: Intercept, ln PARCHA0, sqrt PARCHA1, atanh
// PARCHB1 (inside the edges), sqrt PGARCH1, ln LAMBDA, ln TDFI.
std::vector<double> Free(const std::vector<double>& p) {
  return {p[0],           std::log(p[1]), std::sqrt(p[2]), std::atanh(p[3]), std::sqrt(p[4]),
          std::log(p[5]), std::log(p[6])};
}

double FreeLogLikelihood(const go::Data& d, double s0, const std::vector<double>& f) {
  const std::vector<double> p = {f[0],        std::exp(f[1]), f[2] * f[2],   std::tanh(f[3]),
                                 f[4] * f[4], std::exp(f[5]), std::exp(f[6])};
  if (!(p[2] + p[4] < 1.0) || !(p[6] < 0.5)) return -HUGE_VAL;
  const double ll = OracleAt(d, s0, p);
  return std::isfinite(ll) ? ll : -HUGE_VAL;
}

struct PathCase {
  const char* name;
  const char* proc_options;
  double tolerance;
  const char* model_options;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// The own optimiser's CONVERGE=0.001 (a relative gradient) stops 0.0011
// short of the maximum on this flat likelihood: within what it allows.
constexpr double kOwnOptimiserResidue = 2e-3;

const PathCase kPaths[] = {
    {"DefaultPath", "", 1e-4, ""},
    // The own optimiser's first run converges on the edge after more than
    // the default 50 iterations, within 60.
    {"OwnOptimiser", " optimizer=nlp", kOwnOptimiserResidue, " maxiter=60"},
};

class PowerEdgeStart : public testing_support::ProgramTest, public testing::WithParamInterface<PathCase> {
 protected:
  PowerEdgeStart() : ProgramTest("power_edge_start") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / kFixture,
                               directory_ / "series.csv", std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_P(PowerEdgeStart, TheFitLeavesTheEdgeForTheInteriorMaximum) {
  const PathCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + c.proc_options +
                                        ";\n model y = / garch=(q=1,p=1,type=pgarch) dist=t" +
                                        c.model_options + ";\nrun;\n");
  const std::string log = Log(step);
  const std::vector<double> estimates = FinalEstimates(step);
  ASSERT_EQ(estimates.size(), 7U) << log;
  const go::Data d = Read();
  const double s0 = Mse(d);
  const double at_fit = OracleAt(d, s0, estimates);
  ASSERT_TRUE(std::isfinite(at_fit)) << log;
  EXPECT_GE(at_fit, kMaximum - c.tolerance) << "log L " << at_fit << " at the fit\n" << log;
  EXPECT_NEAR(LogLikelihood(step), at_fit, 1e-4);
  EXPECT_LT(std::fabs(estimates[3]), 0.9) << "PARCHB1";
  kestrel::garch_fit::ExpectNoCoordinateStepRises(
      [&](const std::vector<double>& x) { return OracleAt(d, s0, x); }, estimates, at_fit, kNearbyGain);
  const double searched = kestrel::garch_fit::NelderMeadMaximum(
      [&](const std::vector<double>& f) { return FreeLogLikelihood(d, s0, f); }, Free(estimates), 2);
  EXPECT_LE(searched, at_fit + c.tolerance) << "Nelder-Mead from the fit's end rose to " << searched;
  // The note gives the end on the edge set aside and the end taken.
  EXPECT_NE(log.find("converged at a log-likelihood of -1005.697"), std::string::npos) << log;
  EXPECT_NE(
      log.find(
          "with PARCHB1 within 0.01 of the edge |PARCHB| = 1 of the power term; from the point with PARCHB1 "
          "moved back to 0.5"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("converged at the higher -1005.65"), std::string::npos) << log;
  EXPECT_EQ(step.completion, 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Fits, PowerEdgeStart, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& i) { return i.param.name; });

}  // namespace
}  // namespace power_edge_start_test

// A GARCH(1,1) fit stopped by MAXITER=2 on group 1 of the BY sweep
// (gby_group1_300.csv, `model r = x`), on both optimisation paths: the
// grid search runs after that end too, and its run from the best grid
// point, under the same limit, rises clearly higher without converging.
// Such a run does not replace the end (an end at a limit is bettered only
// by a run that converged): the estimates stay where the first run
// stopped, the status stays the limit's, and the log names the higher
// point. Judged by the test's own likelihood (garch_fit_cases.h): the
// estimates are at the note's first log L, and the fit without MAXITER=
// reaches at least the higher point the note names.
namespace grid_after_limit_test {
namespace {

namespace gf = kestrel::garch_fit;

struct LimitPath {
  const char* name;
  const char* proc_options;
};

void PrintTo(const LimitPath& c, std::ostream* os) { *os << c.name; }

const LimitPath kLimitPaths[] = {{"DefaultPath", ""}, {"OwnOptimiser", " optimizer=nlp"}};

// The three log L values of the note: where the first run stopped, the
// best grid point and the point the run from there reached.
std::vector<double> NoteValues(const std::string& log) {
  static const std::regex note(
      "stopped at its iteration limit at a log-likelihood of (-?[0-9.]+) without converging; on a small grid "
      "[^\n]* has a log-likelihood of (-?[0-9.]+), [^\n]* reached the higher (-?[0-9.]+) without converging "
      "either: the estimates shown are not at the highest point of the likelihood known");
  std::smatch m;
  if (!std::regex_search(log, m, note)) return {};
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

class GridAfterLimit : public testing_support::ProgramTest, public testing::WithParamInterface<LimitPath> {
 protected:
  GridAfterLimit() : ProgramTest("grid_after_limit") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/gby_group1_300.csv",
        directory_ / "series.csv", std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_P(GridAfterLimit, TheEndAtTheLimitStaysAndTheHigherPointIsNamed) {
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + GetParam().proc_options +
                                        ";\n model r = x / garch=(q=1,p=1) maxiter=2;\n"
                                        " model r = x / garch=(q=1,p=1);\nrun;\n");
  const std::string log = Log(step);
  std::vector<std::vector<double>> fits;
  for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
    std::vector<double> theta;
    for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
    if (theta.size() > 2) fits.push_back(theta);  // the likelihood fits, not the least-squares ones
  }
  ASSERT_EQ(fits.size(), 2U) << log;
  const std::vector<double> note = NoteValues(log);
  ASSERT_EQ(note.size(), 3U) << log;
  gf::FitCase oracle;
  oracle.name = "Garch11";
  const gf::FitData d = gf::FitDataFromDayXrFile(
      (std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/gby_group1_300.csv").string());
  const double at_limit_end = gf::OracleLogLikelihood(oracle, d, fits[0]);
  const double at_full_fit = gf::OracleLogLikelihood(oracle, d, fits[1]);
  ASSERT_TRUE(std::isfinite(at_limit_end) && std::isfinite(at_full_fit)) << log;
  // The estimates are where the first run stopped (the note's %f).
  EXPECT_NEAR(at_limit_end, note[0], 1e-5) << log;
  EXPECT_GT(note[2], note[0] + 1.0) << log;
  // A larger MAXITER= goes beyond the point the note names.
  EXPECT_GE(at_full_fit, note[2] - 1e-6 * std::fabs(note[2])) << log;
  // The status is the limit's: the first model's row names MAXITER=2.
  const std::vector<const nuvhost::OutputItem*> statuses = Named(step, "ConvergenceStatus");
  ASSERT_EQ(statuses.size(), 2U) << log;
  EXPECT_EQ(statuses[0]->rows[0][Column(*statuses[0], "Status")].integer, 2) << log;
  EXPECT_NE(statuses[0]->rows[0][Column(*statuses[0], "Reason")].text.find("MAXITER=2 "), std::string::npos)
      << log;
  EXPECT_EQ(step.completion, 4) << log;
}

INSTANTIATE_TEST_SUITE_P(Paths, GridAfterLimit, testing::ValuesIn(kLimitPaths),
                         [](const testing::TestParamInfo<LimitPath>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace grid_after_limit_test
