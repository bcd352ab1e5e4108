// An integrated GARCH model on the default path with start values that
// miss the row its ARCH and GARCH coefficients keep (their sum is 1). The
// engine starts from them as given; the own optimiser, run after it to
// compare maxima, moves them onto the row and says so. Where the engine's
// end is kept, nothing of that comparison run is reported: the estimates
// shown come from the start as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/program_fixture.h"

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
