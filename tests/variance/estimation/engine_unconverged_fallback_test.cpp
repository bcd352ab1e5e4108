// The default path ends no lower than OPTIMIZER=NLP where neither method
// converges: the own optimiser's end replaces an engine end it lies
// clearly above, and the log says so.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

// pgarch11_t_engine_wanders_300.csv (series 127 of tools/maxima_check's
// batch, seed 7327), `model y = / garch=(q=1,p=1,type=pgarch) dist=t`:
// the engine ran to its iteration limit with the intercept wandering to
// -1933 (log L -2695.7), while the own optimiser, as OPTIMIZER=NLP runs it
// from the same start, stopped at its own limit near -43.6 (the best point
// the independent maximiser of tools/maxima_check found is at -43.3506).
// Both ends are judged by the test's own likelihood
// (tests/variance/garch_oracle.h, written from the model's definition).
namespace engine_unconverged_fallback_test {
namespace {

namespace go = kestrel::garch_oracle;

constexpr const char* kFixture = "pgarch11_t_engine_wanders_300.csv";

go::Data Read() {
  const std::filesystem::path path = std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" /
                                     kFixture;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::getline(in, line);  // y
  go::Data d;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    d.x.push_back({1.0});
    d.y.push_back(std::stod(line));
    d.z.push_back({});
  }
  return d;
}

double Mse(const go::Data& d) {
  double mean = 0;
  for (double y : d.y) mean += y;
  mean /= static_cast<double>(d.y.size());
  double sse = 0;
  for (double y : d.y) sse += (y - mean) * (y - mean);
  return sse / static_cast<double>(d.y.size() - 1);
}

// The oracle's log L at the estimates in the table's order: Intercept,
// PARCHA0, PARCHA1, PARCHB1, PGARCH1, LAMBDA, TDFI.
double OracleAt(const go::Data& d, double s0, const std::vector<double>& p) {
  go::Model m = go::OneLagOfEach(go::Kind::kPgarch, {p[0]}, p[1], p[2], p[4], s0);
  m.psi = {p[3]};
  m.lambda = p[5];
  m.student = true;
  m.nu = 1.0 / p[6];
  const go::Answer a = go::Evaluate(m, d);
  return a.ok ? a.ll : go::kNaN;
}

class EngineUnconvergedFallback : public testing_support::ProgramTest {
 protected:
  EngineUnconvergedFallback() : ProgramTest("engine_unconverged_fallback") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / kFixture,
                               directory_ / "series.csv", std::filesystem::copy_options::overwrite_existing);
  }
};

// The estimates, the log and the completion code of one step.
struct StepEnd {
  std::vector<double> estimates;
  std::string log;
  int completion = 0;
};

TEST_F(EngineUnconvergedFallback, TheDefaultPathEndsNoLowerThanTheOwnOptimiser) {
  std::vector<StepEnd> ends;
  for (const char* options : {"", " optimizer=nlp"}) {
    const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + options +
                                          ";\n model y = / garch=(q=1,p=1,type=pgarch) dist=t;\nrun;\n");
    StepEnd& end = ends.emplace_back();
    end.log = Log(step);
    end.estimates = FinalEstimates(step);
    end.completion = step.completion;
    ASSERT_EQ(end.estimates.size(), 7U) << end.log;
  }
  const go::Data d = Read();
  const double s0 = Mse(d);
  const double engine_path = OracleAt(d, s0, ends[0].estimates);
  const double own_path = OracleAt(d, s0, ends[1].estimates);
  const std::string& log = ends[0].log;
  ASSERT_TRUE(std::isfinite(engine_path) && std::isfinite(own_path)) << log;
  EXPECT_GE(engine_path, own_path - 1e-6)
      << "default path " << engine_path << ", OPTIMIZER=NLP " << own_path << "\n"
      << log;
  // The best point known lies at -43.3506: the default path's end is not
  // far from it.
  EXPECT_GT(engine_path, -45.0) << log;
  EXPECT_NE(log.find("The optimization engine stopped without converging at a log-likelihood of -2695.7"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("did not converge either but stopped at the clearly higher -43."), std::string::npos)
      << log;
  // Neither end converged: the status says so.
  EXPECT_NE(ends[0].completion, 0) << log;
}

}  // namespace
}  // namespace engine_unconverged_fallback_test
