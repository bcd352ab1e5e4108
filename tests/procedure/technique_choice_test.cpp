// The technique of a likelihood fit, through the whole host on the module's
// own optimiser: TRUST, GARCH=(TR) and the HETERO statement's TRUST ask for
// the trust region, and OPTMETHOD= names the technique whatever they asked
// for (TRUREG the trust region, QUANEW the quasi-Newton technique). A fit
// is the one of the technique it names when its iteration history is that
// fit's, row by row; each case also checks that the two techniques' histories
// differ on its data, so the comparison can tell them apart. OPTMETHOD=
// was once dropped on a HETERO model and did not turn off a TRUST or
// GARCH=(TR) on any model.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/program_fixture.h"

namespace kestrel::technique_choice_test {
namespace {

struct TechniqueCase {
  const char* name;
  const char* data;
  const char* written;          // MODEL options; then the HETERO statement, if any
  const char* same_as;          // the same model with the technique asked for another way
  const char* other_technique;  // the same model on the other technique
};

void PrintTo(const TechniqueCase& c, std::ostream* os) { *os << c.name; }

class TechniqueChoice : public testing_support::ProgramTest,
                        public ::testing::WithParamInterface<TechniqueCase> {
 protected:
  TechniqueChoice() : ProgramTest("technique_choice") {
    for (const char* name : {"quickstart.csv", "garch.csv"}) {
      std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data" / name,
                                 directory_ / name);
    }
  }

  // How the step ended and the IterHistory rows of its likelihood fit,
  // every cell written out exactly.
  std::string History(const char* data, const char* model) {
    const auto& step = Run(std::string("proc kestrel data=") + data + " optimizer=nlp; model " + model +
                           "; run;");
    const auto tables = Named(step, "IterHistory");
    EXPECT_EQ(tables.size(), 1u) << model << "\n" << Log(step);
    std::string text = "completion " + std::to_string(step.completion) + "\n";
    for (const nuvhost::OutputItem* table : tables) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row) text += cell.text + testing_support::ExactNumber(cell.number) + ",";
        text += "\n";
      }
    }
    return text;
  }
};

TEST_P(TechniqueChoice, OptmethodNamesTheTechnique) {
  const TechniqueCase& c = GetParam();
  const std::string written = History(c.data, c.written);
  const std::string same = History(c.data, c.same_as);
  const std::string other = History(c.data, c.other_technique);
  ASSERT_NE(written.find(",\n"), std::string::npos) << "no iteration history";
  ASSERT_NE(same, other) << "the techniques' histories do not tell them apart on these data";
  EXPECT_EQ(written, same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TechniqueChoice,
    ::testing::Values(TechniqueCase{"HeteroTruregIsTheTrustRegion", "quickstart",
                                    "y = x1 x2 / itprint optmethod=trureg; hetero x1 / link=exp",
                                    "y = x1 x2 / itprint; hetero x1 / link=exp trust",
                                    "y = x1 x2 / itprint; hetero x1 / link=exp"},
                      TechniqueCase{"HeteroQuanewOverTrust", "quickstart",
                                    "y = x1 x2 / itprint optmethod=quanew; hetero x1 / link=exp trust",
                                    "y = x1 x2 / itprint; hetero x1 / link=exp",
                                    "y = x1 x2 / itprint; hetero x1 / link=exp trust"},
                      TechniqueCase{"GarchQuanewOverGarchTr", "garch",
                                    "r = x / itprint garch=(q=1,p=1,tr) optmethod=quanew",
                                    "r = x / itprint garch=(q=1,p=1)", "r = x / itprint garch=(q=1,p=1,tr)"},
                      TechniqueCase{"GarchTruregIsTheTrustRegion", "garch",
                                    "r = x / itprint garch=(q=1,p=1) optmethod=trureg",
                                    "r = x / itprint garch=(q=1,p=1,tr)", "r = x / itprint garch=(q=1,p=1)"}),
    [](const ::testing::TestParamInfo<TechniqueCase>& param) { return param.param.name; });

}  // namespace
}  // namespace kestrel::technique_choice_test
