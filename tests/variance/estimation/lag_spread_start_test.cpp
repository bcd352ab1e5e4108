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
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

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

// day, x, r
go::Data Read() {
  std::ifstream in(Fixture());
  EXPECT_TRUE(in.good()) << Fixture();
  std::string line;
  std::getline(in, line);
  go::Data d;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string day, x, r;
    std::getline(fields, day, ',');
    std::getline(fields, x, ',');
    std::getline(fields, r, ',');
    d.x.push_back({1.0, std::stod(x)});
    d.y.push_back(std::stod(r));
    d.z.push_back({});
  }
  return d;
}

// The oracle's log L at the estimates in the table's order: Intercept, x,
// PARCHA0, PARCHA1, PARCHA2, PARCHB1, PARCHB2, PGARCH1, LAMBDA.
double OracleAt(const go::Data& d, double s0, const std::vector<double>& p) {
  go::Model m;
  m.kind = go::Kind::kPgarch;
  m.arch_lags = {1, 2};
  m.garch_lags = {1};
  m.b = {p[0], p[1]};
  m.omega = p[2];
  m.alpha = {p[3], p[4]};
  m.psi = {p[5], p[6]};
  m.beta = {p[7]};
  m.lambda = p[8];
  m.s0 = s0;
  m.whiten = false;
  const go::Answer a = go::Evaluate(m, d);
  return a.ok ? a.ll : go::kNaN;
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
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    for (double sign : {-1.0, 1.0}) {
      std::vector<double> moved = estimates;
      moved[i] += sign * 1e-3 * std::max(1.0, std::fabs(moved[i]));
      const double there = OracleAt(d, s0, moved);
      // Beyond the edge |PARCHB| = 1 the likelihood is not defined.
      if (std::isfinite(there)) {
        EXPECT_LE(there, at_fit + kNearbyGain) << "parameter " << i << " sign " << sign;
      }
    }
  }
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
