// Each BY group reads its rows through read layouts the host makes for it.
// They belong to that group alone: a step of many small groups must let
// each group's layouts go before the next group makes its own, not keep them
// all to the step's end (about 0.65 KB a group, 65 MB at 100,000 groups).
// The number of layouts open at once is the same for 3 groups as for 60,
// with one MODEL statement or two, and the listing is unchanged by the
// groups' layouts being released.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <string>

#include "host/datasets/registry.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr int kGroupRows = 8;
constexpr int kFewGroups = 3;
constexpr int kManyGroups = 60;

struct LayoutCase {
  const char* name;
  const char* statements;  // the step's statements after BY
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class GroupLayoutsReleased : public testing_support::ProgramTest,
                             public ::testing::WithParamInterface<LayoutCase> {
 protected:
  GroupLayoutsReleased() : ProgramTest("group_layouts") {}

  // `groups` BY groups of kGroupRows rows of g, x, y as data set `name`.
  void WriteGroups(const std::string& name, int groups) {
    std::ofstream out(directory_ / (name + ".csv"));
    out << "g,x,y\n";
    int t = 0;
    for (int g = 1; g <= groups; ++g) {
      for (int i = 0; i < kGroupRows; ++i, ++t) {
        const double x = std::cos(0.41 * t) * 3 + 0.02 * t;
        const double y = 1 + 0.5 * x + std::sin(1.7 * t + 0.3);
        out << g << ',' << ExactNumber(x) << ',' << ExactNumber(y) << '\n';
      }
    }
  }

  // The most layouts open at once while the step runs on data set `name`.
  std::size_t PeakLayouts(const std::string& name) {
    nuvhost::Registry::Instance().ResetLayoutPeak();
    const nuvhost::StepRecord& step = Run("proc kestrel data=" + name + "; by g; " + GetParam().statements +
                                          " run;");
    EXPECT_EQ(step.completion, 0) << name;
    return nuvhost::Registry::Instance().layout_peak();
  }
};

TEST_P(GroupLayoutsReleased, OpenLayoutsDoNotGrowWithTheGroups) {
  WriteGroups("few", kFewGroups);
  WriteGroups("many", kManyGroups);
  const std::size_t few = PeakLayouts("few");
  const std::size_t many = PeakLayouts("many");
  EXPECT_GT(few, 0U);
  EXPECT_EQ(many, few) << "layouts kept from earlier groups";
}

INSTANTIATE_TEST_SUITE_P(Models, GroupLayoutsReleased,
                         ::testing::Values(LayoutCase{"OneModel", "model y = x;"},
                                           LayoutCase{"TwoModels", "model y = x; model y = ;"},
                                           LayoutCase{"Hetero", "model y = x; hetero x;"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
