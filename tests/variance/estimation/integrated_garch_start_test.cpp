// Integrated GARCH started from its equality rows: with HETERO terms the own
// optimiser fits what the default path fits, and a kept engine end reports
// nothing of the comparison run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

// An integrated GARCH model on the default path with start values that
// miss the row its ARCH and GARCH coefficients keep (their sum is 1). The
// engine starts from them as given; the own optimiser, run after it to
// compare maxima, moves them onto the row and says so. Where the engine's
// end is kept, nothing of that comparison run is reported: the estimates
// shown come from the start as given.
namespace kestrel {
namespace {

class IntegratedGarchStart : public testing_support::ProgramTest {
 protected:
  IntegratedGarchStart() : ProgramTest("integrated_garch_start") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data/garch.csv",
                               directory_ / "garch.csv");
  }
};

TEST_F(IntegratedGarchStart, KeptEngineEndReportsNothingOfTheComparisonRun) {
  // The list gives the first parameters (intercept, x, ARCH0); ARCH1 and
  // GARCH1 keep their start of 1e-6 each, which misses the sum of 1.
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=garch;\n model r = x / garch=(q=1,p=1,type=integ) initial=(0.05 0.3 0.3);\nrun;\n");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  ASSERT_EQ(step.completion, 0) << log;
  // The engine's end stands (no note that the own optimiser's replaced it).
  ASSERT_EQ(log.find("procedure's own optimizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("moved into the feasible region"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrel

// An integrated GARCH model with a HETERO term on OPTIMIZER=NLP, whose
// start the own optimiser places within the bounds: ARCH1 is fixed at 1
// (off its start 1e-6), and that placement also moved the HETERO
// coefficient, started at its bound 0, into the interior, to 1 in the
// optimiser's scaled units (about 4e10 here), where 1 + HET1 x1 is
// negative on every row with x1 below 0. The fit failed with "The
// likelihood cannot be evaluated at the start values" and no reason in the
// log, where the default path fits the model. The data:
// igarch_hetero_start_10.csv, ten rows found by a search over random data
// sets of 6 to 10 rows (seed 3 of that search; five in a hundred failed so).
//
// The own optimiser now starts again from the start moved onto its bounds
// by the least change, says so in the log, and converges at the maximum
// the default path reaches.
namespace igarch_hetero_start_test {
namespace {

std::filesystem::path Fixture() {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/igarch_hetero_start_10.csv";
}

struct LinkCase {
  const char* name;
  const char* link;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const LinkCase kLinks[] = {{"Linear", "linear"}, {"Exp", "exp"}};

class IgarchHeteroStart : public testing_support::ProgramTest, public testing::WithParamInterface<LinkCase> {
 protected:
  IgarchHeteroStart() : ProgramTest("igarch_hetero_start") {
    std::filesystem::copy_file(Fixture(), directory_ / "rows.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  const nuvhost::StepRecord& Fit(const std::string& proc_options) {
    return Run("proc kestrel data=rows" + proc_options +
               ";\n model y = x1 / garch=(q=1,type=igarch);\n hetero x1 / link=" + GetParam().link +
               ";\nrun;\n");
  }
};

TEST_P(IgarchHeteroStart, TheOwnOptimiserFitsWhatTheDefaultPathFits) {
  const nuvhost::StepRecord& engine = Fit("");
  const std::string engine_log = Log(engine);
  ASSERT_EQ(engine.completion, 0) << engine_log;
  const double engine_ll = LogLikelihood(engine);
  ASSERT_TRUE(std::isfinite(engine_ll)) << engine_log;

  const nuvhost::StepRecord& own = Fit(" optimizer=nlp");
  const std::string log = Log(own);
  EXPECT_EQ(own.completion, 0) << log;
  EXPECT_EQ(log.find("cannot be evaluated at the start values"), std::string::npos) << log;
  EXPECT_NE(log.find("the optimization was started again from the start values changed by the least amount"),
            std::string::npos)
      << log;
  const std::vector<double> estimates = FinalEstimates(own);
  ASSERT_EQ(estimates.size(), 5U) << log;
  EXPECT_EQ(estimates[3], 1.0) << "ARCH1 of the integrated model";
  // Both paths reach one maximum: the own optimiser to its CONVERGE=.
  EXPECT_GE(LogLikelihood(own), engine_ll - 1e-3) << log;
}

INSTANTIATE_TEST_SUITE_P(Fits, IgarchHeteroStart, testing::ValuesIn(kLinks),
                         [](const testing::TestParamInfo<LinkCase>& i) { return i.param.name; });

}  // namespace
}  // namespace igarch_hetero_start_test
