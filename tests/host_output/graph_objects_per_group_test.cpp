// A step that draws fit graphs in every BY group holds no group's graph
// objects once its graphs are drawn: the graph data object (with its kept
// columns), the handle the graphs read it through and the views made over it
// go when the module is done with them, so a step with many groups holds as
// many objects at once as a step with a few.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <string>

#include "host/output/output_services.h"
#include "tests/support/program_fixture.h"

namespace {

struct GraphRequest {
  const char* name;
  const char* plots;  // the PLOTS= option
};

void PrintTo(const GraphRequest& request, std::ostream* out) { *out << request.name; }

class GraphObjectsPerGroup : public testing_support::ProgramTest,
                             public ::testing::WithParamInterface<GraphRequest> {
 protected:
  GraphObjectsPerGroup() : ProgramTest("graph_objects_per_group") {}

  // `groups` BY groups of eight rows, some with a missing x or y.
  void WriteGroups(const std::string& member, int groups) {
    std::ofstream out(directory_ / (member + ".csv"));
    out << "g,x,y\n";
    for (int g = 1; g <= groups; ++g) {
      for (int r = 0; r < 8; ++r) {
        const int i = g * 8 + r;
        const double x = ((i * 37) % 101) / 10.0;
        out << g << ',';
        if (i % 23 != 4) out << x;
        out << ',';
        if (i % 19 != 7) out << 1.0 + 0.5 * x + ((i * 53) % 17) / 17.0;
        out << '\n';
      }
    }
  }

  struct StepHeld {
    std::size_t most_objects = 0;
    std::size_t graphs = 0;
    std::size_t graphs_without_data = 0;
  };

  StepHeld RunGroups(const std::string& member) {
    const nuvhost::StepRecord& step = Run("options ozrgraphics=on; proc kestrel data=" + member + " plots" +
                                          GetParam().plots + "; by g; model y = x; run;");
    StepHeld held;
    held.most_objects = nuvhost::ozr::OutputServices::Get().most_live_objects_of_last_step();
    for (const nuvhost::OutputItem& item : step.output->items()) {
      if (item.kind != nuvhost::OutputKind::Graph) continue;
      ++held.graphs;
      if (!item.figure || !item.figure->problem.empty()) ++held.graphs_without_data;
    }
    return held;
  }
};

TEST_P(GraphObjectsPerGroup, ManyGroupsHoldNoMoreObjectsThanAFew) {
  constexpr int kFew = 3;
  constexpr int kMany = 40;
  WriteGroups("few", kFew);
  WriteGroups("many", kMany);
  const StepHeld few = RunGroups("few");
  const StepHeld many = RunGroups("many");

  // Every group's graphs were drawn, each from its own data.
  ASSERT_GT(few.graphs, 0u);
  EXPECT_EQ(many.graphs, few.graphs / kFew * kMany);
  EXPECT_EQ(few.graphs_without_data, 0u);
  EXPECT_EQ(many.graphs_without_data, 0u);
  EXPECT_EQ(many.most_objects, few.most_objects);
}

INSTANTIATE_TEST_SUITE_P(Graphs, GraphObjectsPerGroup,
                         ::testing::Values(GraphRequest{"DefaultPanel", ""},
                                           GraphRequest{"EveryGraphAlone", "(unpack)=all"},
                                           GraphRequest{"EveryGraphInPanels", "=all"}),
                         [](const ::testing::TestParamInfo<GraphRequest>& request) {
                           return request.param.name;
                         });

}  // namespace
