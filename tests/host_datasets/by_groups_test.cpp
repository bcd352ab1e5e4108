// BY groups as the module walks them: groups in order, DESCENDING,
// NOTSORTED, a data set out of order, and the one group of a data set
// without BY variables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/data_set_api.h"
#include "interface/missing_values.h"
#include "module/host/data_sets.h"
#include "test_support.h"

namespace nuvhost::testing {
namespace {

class ByGroups : public DataSetTest {
 protected:
  nuv::Handle Open(const std::string& text, std::vector<ByVariable> by, bool notsorted = false) {
    WriteText(Work("in.csv"), text);
    const DataSetResult opened = OpenInputDataSet("in");
    EXPECT_TRUE(opened.ok()) << opened.outcome.message;
    const Outcome set = SetByVariables(opened.handle, by, notsorted);
    EXPECT_TRUE(set.ok()) << set.message;
    return opened.handle;
  }

  // The values of variable `number`, group by group, read the way the
  // module's BY loop reads them.
  std::vector<std::vector<double>> Walk(nuv::Handle data_set, int number) {
    std::vector<std::vector<double>> groups;
    nuv::ObservationReader reader{};
    reader.element = static_cast<nuv::PipeElement*>(data_set);
    EXPECT_EQ(kestrel::HostDataSetRewind(data_set, kestrel::kRewindBeforeFirst), 0);
    while (kestrel::HostDataSetNextGroup(data_set) != 0) {
      auto& values = groups.emplace_back();
      while (kestrel::ReadNextRow(&reader, true)) {
        double value = 0;
        EXPECT_EQ(kestrel::HostRowNumericValue(reader.element->current_row, number, &value), 0);
        values.push_back(value);
      }
    }
    return groups;
  }
};

using Groups = std::vector<std::vector<double>>;

TEST_F(ByGroups, AscendingGroupsAreRunsOfEqualValues) {
  const nuv::Handle data = Open("g,x\n1,10\n1,11\n2,20\n3,30\n3,31\n3,32\n", {{"g"}});
  EXPECT_EQ(Walk(data, 2), (Groups{{10, 11}, {20}, {30, 31, 32}}));
  // The step's record holds the BY values of the last group made current.
  const StepRecord* step = session_.current_step();
  ASSERT_EQ(step->current_by.size(), 1u);
  EXPECT_EQ(step->current_by[0].name, "g");
  EXPECT_EQ(step->current_by[0].number, 3.0);
}

TEST_F(ByGroups, TwoVariablesWithDescendingAndMissingValues) {
  // a ascending with missing values first (._ < . < .A), b descending.
  const nuv::Handle data = Open("a,b,x\n._,1,1\n.,5,2\n.,4,3\n.A,9,4\n2,3,5\n2,3,6\n2,1,7\n",
                                {{"A"}, {"b", true}});
  EXPECT_EQ(Walk(data, 3), (Groups{{1}, {2}, {3}, {4}, {5, 6}, {7}}));
}

TEST_F(ByGroups, CharacterVariablesIgnoreTrailingBlanks) {
  const nuv::Handle data = Open("c,x\nab,1\n\"ab  \",2\nb,3\n", {{"c"}});
  EXPECT_EQ(Walk(data, 2), (Groups{{1, 2}, {3}}));
}

TEST_F(ByGroups, NotsortedTakesRunsAsTheyCome) {
  const nuv::Handle data = Open("g,x\n2,1\n2,2\n1,3\n2,4\n", {{"g"}}, true);
  EXPECT_EQ(Walk(data, 2), (Groups{{1, 2}, {3}, {4}}));
}

TEST_F(ByGroups, OutOfOrderNamesTheVariableAndTheRow) {
  WriteText(Work("in.csv"), "g,h,x\n1,1,0\n1,2,0\n2,1,0\n1,9,0\n");
  const DataSetResult opened = OpenInputDataSet("in");
  ASSERT_TRUE(opened.ok());
  const ByVariable by[] = {{"g"}, {"h"}};
  const Outcome set = SetByVariables(opened.handle, by, false);
  EXPECT_EQ(set.status, ds_status::kByOrder);
  for (const char* chunk :
       {"WORK.IN", "BY variable g", "observation 4 (file line 5)", "g = 1 after g = 2", "observation 3"}) {
    EXPECT_NE(set.message.find(chunk), std::string::npos) << set.message;
  }
  // Descending on the second variable: 1,2 within g = 1 is out of order.
  const ByVariable descending[] = {{"g"}, {"h", true}};
  const Outcome set2 = SetByVariables(opened.handle, descending, false);
  EXPECT_EQ(set2.status, ds_status::kByOrder);
  EXPECT_NE(set2.message.find("descending order of the BY variable h"), std::string::npos) << set2.message;
}

TEST_F(ByGroups, UnknownOrRepeatedByVariable) {
  WriteText(Work("in.csv"), "g\n1\n");
  const DataSetResult opened = OpenInputDataSet("in");
  const ByVariable unknown[] = {{"zz"}};
  EXPECT_EQ(SetByVariables(opened.handle, unknown, false).status, ds_status::kUnknownVariable);
  const ByVariable twice[] = {{"g"}, {"G"}};
  EXPECT_EQ(SetByVariables(opened.handle, twice, false).status, ds_status::kInvalidArgument);
}

TEST_F(ByGroups, WithoutByVariablesOneGroupEvenWhenEmpty) {
  const nuv::Handle data = Open("x\n1\n2\n", {});
  EXPECT_EQ(Walk(data, 1), (Groups{{1, 2}}));
  WriteText(Work("empty.csv"), "x,g\n");
  const DataSetResult empty = OpenInputDataSet("empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(Walk(empty.handle, 1), (Groups{{}}));
  // With a BY variable an empty data set has no group at all.
  const ByVariable by[] = {{"g"}};
  ASSERT_TRUE(SetByVariables(empty.handle, by, false).ok());
  EXPECT_TRUE(Walk(empty.handle, 1).empty());
}

TEST_F(ByGroups, RewindToGroupStartReadsTheGroupAgain) {
  const nuv::Handle data = Open("g,x\n1,1\n2,2\n2,3\n", {{"g"}});
  nuv::ObservationReader reader{};
  reader.element = static_cast<nuv::PipeElement*>(data);
  ASSERT_EQ(kestrel::HostDataSetRewind(data, kestrel::kRewindBeforeFirst), 0);
  // Before any group there is nothing to rewind to.
  EXPECT_LT(kestrel::HostDataSetRewind(data, kestrel::kRewindGroupStart), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(data), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(data), 0);
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(kestrel::HostDataSetRewind(data, kestrel::kRewindGroupStart), 0);
    int rows = 0;
    while (kestrel::ReadNextRow(&reader, false)) ++rows;
    EXPECT_EQ(rows, 2) << "pass " << pass;
  }
  EXPECT_EQ(kestrel::HostDataSetNextGroup(data), 0);
  EXPECT_EQ(kestrel::HostDataSetNextGroup(data), 0);  // stays at the end
  EXPECT_LT(kestrel::HostDataSetRewind(data, 12), 0);
  EXPECT_TRUE(Logged(LogLevel::Error, {"unknown rewind code 12", "WORK.IN"}));
}

}  // namespace
}  // namespace nuvhost::testing
