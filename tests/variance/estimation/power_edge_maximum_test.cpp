// PGARCH(1,1) fits whose highest log L lies at the edge |PARCHB1| = 1 of
// the power term, where (|e| - PARCHB1 e)^(2 LAMBDA) tends to 0 for every
// residual of one sign; the program's likelihood is defined only inside
// the edge, the test's on it too. Both series are
// of tools/maxima_check's batch, fitted as
// `model y = / garch=(q=1,p=1,type=pgarch) [dist=t]` on both paths:
// - pgarch11_edge_maximum_300.csv (series 6, seed 7206, normal errors):
//   both paths converged at -125.0718 (the default path with PARCHB1
//   0.99931, PGARCH1 0.39); the best point the independent maximiser of
//   tools/maxima_check found is -124.970403, at PARCHB1 1, PGARCH1 0.80,
//   LAMBDA 1.47;
// - pgarch11_t_edge_maximum_300.csv (series 247, seed 7447, DIST=T): both
//   paths converged at -200.3804 with PARCHA1 at its bound 0; the
//   independent maximiser's own starts found -196.914737, at PARCHB1 1 with
//   LAMBDA 0.077, where log L falls by 0.58 at PARCHB1 1 - 1e-6 (the slope
//   towards the edge has no bound), and, climbing from the fit on the edge,
//   -196.802747, at PARCHB1 1 with LAMBDA 0.124. With PARCHB1 held at the
//   largest double below 1, where the program's likelihood is still
//   defined, scipy's Nelder-Mead (tools/maxima_check's likelihood, from
//   that point) rises to -196.802861: the highest log L inside the edge
//   lies 1.1e-4 below the edge's own ((1 - PARCHB1)^(2 LAMBDA) is 1e-4 at
//   1 - 2^-53 with LAMBDA 0.124).
// Each end is judged by the test's own likelihood
// (tests/variance/garch_oracle.h, written from the model's definition): it
// must reach that maximum (within 1e-4 of its log L on the default path,
// within what CONVERGE=0.001 leaves on the own optimiser), lie next to the
// edge, and no coordinate step and no Nelder-Mead search of the test's
// likelihood, inside the edges, may rise from it. The log tells the fit on
// the edge and that the standard errors there are not reliable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/coordinate_steps.h"
#include "tests/variance/garch_oracle.h"
#include "tests/variance/garch_series_files.h"
#include "tests/variance/nelder_mead_maximum.h"

namespace power_edge_maximum_test {
namespace {

namespace go = kestrel::garch_oracle;

using kestrel::garch_series_files::Mse;
using kestrel::garch_series_files::OracleAt;
using kestrel::garch_series_files::Read;

struct EdgeCase {
  const char* name;
  const char* fixture;
  bool student;
  const char* proc_options;
  double maximum;    // the best log L found next to the edge PARCHB1 = 1
  double tolerance;  // how far below it the path may end
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// The own optimiser's CONVERGE=0.001 (a relative gradient) may stop short
// of the maximum on these flat likelihoods by about this much.
constexpr double kOwnOptimiserResidue = 2e-3;
// What a step of 1e-3 (relative) of one parameter may still gain at an end
// the own optimiser's CONVERGE=0.001 accepts.
constexpr double kNearbyGain = 1e-3;
// The largest double below 1.
constexpr double kJustInsideEdge = 1.0 - std::numeric_limits<double>::epsilon() / 2;

constexpr EdgeCase kCases[] = {
    {"NormalDefaultPath", "pgarch11_edge_maximum_300.csv", false, "", -124.970403, 1e-4},
    {"NormalOwnOptimiser", "pgarch11_edge_maximum_300.csv", false, " optimizer=nlp", -124.970403,
     kOwnOptimiserResidue},
    {"StudentTDefaultPath", "pgarch11_t_edge_maximum_300.csv", true, "", -196.802861, 1e-4},
    {"StudentTOwnOptimiser", "pgarch11_t_edge_maximum_300.csv", true, " optimizer=nlp", -196.802861,
     kOwnOptimiserResidue},
};

// Nelder-Mead's parameters: Intercept, ln PARCHA0, sqrt PARCHA1, f with
// PARCHB1 = side (1 - f^2) (the edge at f = 0, held inside it at the
// largest double below 1 in magnitude, as the program's likelihood is;
// beyond the far edge the test's likelihood is not defined), sqrt PGARCH1,
// ln LAMBDA[, ln TDFI].
std::vector<double> Free(const std::vector<double>& p) {
  std::vector<double> f = {p[0], std::log(p[1]), std::sqrt(p[2]), 0.0, std::sqrt(p[4]), std::log(p[5])};
  if (p.size() > 6) f.push_back(std::log(p[6]));
  return f;
}

double FreeLogLikelihood(const go::Data& d, double s0, bool student, double side,
                         const std::vector<double>& f) {
  const double inside = std::min(1.0 - f[3] * f[3], kJustInsideEdge);
  std::vector<double> p = {f[0], std::exp(f[1]), f[2] * f[2], side * inside, f[4] * f[4], std::exp(f[5])};
  if (student) p.push_back(std::exp(f[6]));
  if (!(p[2] + p[4] < 1.0) || (student && !(p[6] < 0.5))) return -HUGE_VAL;
  const double ll = OracleAt(d, s0, student, p);
  return std::isfinite(ll) ? ll : -HUGE_VAL;
}

class PowerEdgeMaximum : public testing_support::ProgramTest, public testing::WithParamInterface<EdgeCase> {
 protected:
  PowerEdgeMaximum() : ProgramTest("power_edge_maximum") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / GetParam().fixture,
        directory_ / "series.csv", std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_P(PowerEdgeMaximum, TheFitReachesTheMaximumOnTheEdge) {
  const EdgeCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + c.proc_options +
                                        ";\n model y = / garch=(q=1,p=1,type=pgarch)" +
                                        (c.student ? " dist=t" : "") + ";\nrun;\n");
  const std::string log = Log(step);
  const std::vector<double> estimates = FinalEstimates(step);
  ASSERT_EQ(estimates.size(), c.student ? 7U : 6U) << log;
  const go::Data d = Read(c.fixture);
  const double s0 = Mse(d);
  const double at_fit = OracleAt(d, s0, c.student, estimates);
  ASSERT_TRUE(std::isfinite(at_fit)) << log;
  EXPECT_GE(at_fit, c.maximum - c.tolerance) << "log L " << at_fit << " at the fit\n" << log;
  EXPECT_NEAR(LogLikelihood(step), at_fit, 1e-4);
  EXPECT_GT(std::fabs(estimates[3]), 1.0 - 1e-12) << "PARCHB1";
  EXPECT_LT(std::fabs(estimates[3]), 1.0) << "PARCHB1";
  kestrel::garch_fit::ExpectNoCoordinateStepRises(
      [&](const std::vector<double>& x) { return OracleAt(d, s0, c.student, x); }, estimates, at_fit,
      kNearbyGain);
  const double side = std::copysign(1.0, estimates[3]);
  const double searched = kestrel::garch_fit::NelderMeadMaximum(
      [&](const std::vector<double>& f) { return FreeLogLikelihood(d, s0, c.student, side, f); },
      Free(estimates), 2);
  EXPECT_LE(searched, at_fit + c.tolerance) << "Nelder-Mead from the fit's end rose to " << searched;
  // The note gives the fit on the edge; the warning that the standard
  // errors of PARCHB1 and PARCHA1 are not reliable there stays.
  EXPECT_NE(log.find("with PARCHB1 held next to the edge |PARCHB| = 1 of the power term"), std::string::npos)
      << log;
  EXPECT_NE(log.find("PARCHB1 ended at"), std::string::npos) << log;
  EXPECT_NE(log.find("the standard errors of that PARCHB and of the PARCHA of lag 1 are not reliable"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Fits, PowerEdgeMaximum, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EdgeCase>& i) { return i.param.name; });

// A held end on the edge that lies above the path's end while the
// likelihood rises further inside leads the own optimiser, run on from it
// free, to the maximum inside. pgarch11_edge_inside_5000.csv (series 238 of
// tools/maxima_check's batch, seed 7438, normal errors): OPTIMIZER=NLP
// converged at -3665.4953 (PARCHB1 0.43); the default path converges at
// -3665.37738 (PARCHB1 0.956, PGARCH1 0, PARCHA1 0.005, where the
// likelihood is nearly flat in PARCHB1), the best point the batch's
// independent maximiser found inside the edge.
class PowerEdgeLeadsInside : public testing_support::ProgramTest {
 protected:
  PowerEdgeLeadsInside() : ProgramTest("power_edge_leads_inside") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / kFixture,
                               directory_ / "series.csv", std::filesystem::copy_options::overwrite_existing);
  }
  static constexpr const char* kFixture = "pgarch11_edge_inside_5000.csv";
  static constexpr double kMaximum = -3665.37738;
};

TEST_F(PowerEdgeLeadsInside, TheOwnOptimiserRunsOnToTheMaximumInside) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=series optimizer=nlp;\n model y = / garch=(q=1,p=1,type=pgarch);\nrun;\n");
  const std::string log = Log(step);
  const std::vector<double> estimates = FinalEstimates(step);
  ASSERT_EQ(estimates.size(), 6U) << log;
  const go::Data d = Read(kFixture);
  const double s0 = Mse(d);
  const double at_fit = OracleAt(d, s0, false, estimates);
  ASSERT_TRUE(std::isfinite(at_fit)) << log;
  EXPECT_GE(at_fit, kMaximum - kOwnOptimiserResidue) << "log L " << at_fit << " at the fit\n" << log;
  EXPECT_NEAR(LogLikelihood(step), at_fit, 1e-4);
  EXPECT_LT(std::fabs(estimates[3]), kJustInsideEdge) << "PARCHB1 still held on the edge";
  kestrel::garch_fit::ExpectNoCoordinateStepRises(
      [&](const std::vector<double>& x) { return OracleAt(d, s0, false, x); }, estimates, at_fit,
      kNearbyGain);
  EXPECT_NE(log.find("where the likelihood rises further inside; run on from there with PARCHB1 free, it "
                     "converged at the higher"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("the highest point of the likelihood known lies at the edge"), std::string::npos) << log;
}

}  // namespace
}  // namespace power_edge_maximum_test
