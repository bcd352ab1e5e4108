// The default path ends no lower than OPTIMIZER=NLP where the engine ran
// to an iteration or call limit it chose itself: the own optimiser's end
// replaces the engine's when it converged at least as high, or when,
// unconverged too, it lies above; the log says so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"
#include "tests/variance/garch_series_files.h"

// Two series of tools/maxima_check's batch, each fitted as
// `model y = / garch=(q=1,p=1,type=pgarch) [dist=t]` on both paths, each
// end judged by the test's own likelihood (tests/variance/garch_oracle.h,
// written from the model's definition):
// - pgarch11_t_engine_wanders_300.csv (series 127, seed 7327, DIST=T): the
//   engine ran to its iteration limit with the intercept wandering to -1933
//   (log L -2695.7), while the own optimiser, as OPTIMIZER=NLP runs it from
//   the same start, stopped at its own limit near -43.6 (the best point the
//   independent maximiser of tools/maxima_check found is at -43.3506);
// - pgarch_lambda_drift_300.csv (series 86, seed 7286, normal
//   errors): the engine ran to its own function-call limit at -256.809 with
//   LAMBDA drifting to 0, while OPTIMIZER=NLP stopped at its iteration limit
//   (MAXITER=50) at -256.542; run under the engine's limits (200
//   iterations) from the same start, the own optimiser converged at
//   -256.462, at LAMBDA on its bound next to 0 (the best point the
//   independent maximiser found is at -256.4646, there too);
// - egarch11_engine_limit_300.csv (series 165, seed 7365, `type=egarch`):
//   both runs crawl towards EARCH1 = 0 with THETA growing and stop at
//   their iteration limits, the engine's at -450.35565, 0.0003 below
//   OPTIMIZER=NLP's end (MAXITER=50) from the same start; the own
//   optimiser's run under the engine's limits stops higher than both,
//   though within the accuracy of the convergence tests of the engine's.
//   The grid search after that end at a limit then converges at the
//   interior maximum -449.634 (second_start_fits_test.cpp), so this step
//   ends converged.
namespace engine_unconverged_fallback_test {
namespace {

namespace go = kestrel::garch_oracle;

struct FallbackCase {
  const char* name;
  const char* fixture;
  bool egarch;  // else PGARCH
  bool student;
  // Two parts of the log's note of the fallback (with the start of each
  // end's log L where the note gives them).
  const char* note_opening;
  const char* note_closing;
  double near_best;  // a log L below the best point found, above the engine's end
  // The step ends with its warning status (no later run converged).
  bool ends_unconverged = true;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

constexpr FallbackCase kCases[] = {
    {"EngineIterationLimitTDistribution", "pgarch11_t_engine_wanders_300.csv", false, true,
     "The optimization engine stopped without converging at a log-likelihood of -2695.7",
     "did not converge either but stopped at the clearly higher -43.", -45.0},
    {"EngineCallLimitNormal", "pgarch_lambda_drift_300.csv", false, false,
     "The optimization engine stopped short of a maximum of the likelihood; the estimates shown are those "
     "of the procedure's own optimizer",
     "which converged at a log-likelihood at least as high", -256.5},
    {"EngineIterationLimitSlightlyHigherEgarch", "egarch11_engine_limit_300.csv", true, false,
     "The optimization engine stopped without converging at a log-likelihood of -450.3556",
     "did not converge either but stopped at the higher -450.355", -450.4, false},
};

using kestrel::garch_series_files::Mse;
using kestrel::garch_series_files::Read;

// The test's log L at the estimates (EGARCH: Intercept, EARCH0, EARCH1,
// EGARCH1, THETA); NaN where it cannot be formed.
double OracleAt(const go::Data& d, double s0, const FallbackCase& c, const std::vector<double>& p) {
  if (!c.egarch) return kestrel::garch_series_files::OracleAt(d, s0, c.student, p);
  go::Model m = go::OneLagOfEach(go::Kind::kEgarch, {p[0]}, p[1], p[2], p[3], s0);
  m.theta = p[4];
  const go::Answer a = go::Evaluate(m, d);
  return a.ok ? a.ll : go::kNaN;
}

class EngineUnconvergedFallback : public testing_support::ProgramTest,
                                  public ::testing::WithParamInterface<FallbackCase> {
 protected:
  EngineUnconvergedFallback() : ProgramTest("engine_unconverged_fallback") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / GetParam().fixture,
        directory_ / "series.csv", std::filesystem::copy_options::overwrite_existing);
  }
};

// The estimates, the log and the completion code of one step.
struct StepEnd {
  std::vector<double> estimates;
  std::string log;
  int completion = 0;
};

TEST_P(EngineUnconvergedFallback, TheDefaultPathEndsNoLowerThanTheOwnOptimiser) {
  const FallbackCase& c = GetParam();
  const std::string model = std::string(" model y = / garch=(q=1,p=1,type=") +
                            (c.egarch ? "egarch)" : "pgarch)") + (c.student ? " dist=t" : "");
  const std::size_t parameters = c.egarch ? 5U : (c.student ? 7U : 6U);
  std::vector<StepEnd> ends;
  for (const char* options : {"", " optimizer=nlp"}) {
    const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=series") + options + ";\n" + model +
                                          ";\nrun;\n");
    StepEnd& end = ends.emplace_back();
    end.log = Log(step);
    end.estimates = FinalEstimates(step);
    end.completion = step.completion;
    ASSERT_EQ(end.estimates.size(), parameters) << end.log;
  }
  const go::Data d = Read(c.fixture);
  const double s0 = Mse(d);
  const double engine_path = OracleAt(d, s0, c, ends[0].estimates);
  const double own_path = OracleAt(d, s0, c, ends[1].estimates);
  const std::string& log = ends[0].log;
  ASSERT_TRUE(std::isfinite(engine_path) && std::isfinite(own_path)) << log;
  EXPECT_GE(engine_path, own_path - 1e-6)
      << "default path " << engine_path << ", OPTIMIZER=NLP " << own_path << "\n"
      << log;
  // The default path's end is not far from the best point known.
  EXPECT_GT(engine_path, c.near_best) << log;
  EXPECT_NE(log.find(c.note_opening), std::string::npos) << log;
  EXPECT_NE(log.find(c.note_closing), std::string::npos) << log;
  // Neither end is a maximum the estimates can stand for as one (the
  // second converged with LAMBDA on its bound next to 0): the step ends
  // with its warning status, unless a later run converged.
  if (c.ends_unconverged) {
    EXPECT_NE(ends[0].completion, 0) << log;
  } else {
    EXPECT_EQ(ends[0].completion, 0) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, EngineUnconvergedFallback, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace engine_unconverged_fallback_test
