// MERLIN's rows of a BY group: kept in memory below the memory limit, read
// again from the data set by every pass above it; both roads give the same
// rows and the same fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "estimation/model_estimation.h"
#include "host/datasets/data_set_api.h"
#include "kernels/vector_kernels.h"
#include "module/host/data_sets.h"
#include "procedure/merlin/merlin_rows.h"
#include "procedure/run_state.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

class MerlinRows : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() / ("merlin_rows_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    // Two BY groups; the second row of the first group misses its x.
    std::ofstream(directory_ / "d.csv")
        << "g,x,y\n1,1,2.1\n1,.,3\n1,3,6.2\n1,4,7.9\n1,5,10.1\n2,1,1\n2,2,2\n";
    host_.session.SetLibrary("WORK", directory_.string());
    const nuvhost::DataSetResult input = nuvhost::OpenInputDataSet("work.d");
    ASSERT_TRUE(input.ok()) << input.outcome.message;
    const std::vector<nuvhost::ByVariable> by = {{"g"}};
    ASSERT_TRUE(nuvhost::SetByVariables(input.handle, by, false).ok());
    run_.input = input.handle;
    run_.reader.element = static_cast<nuv::PipeElement*>(input.handle);
    // The statement pass's layout of "model y = x": x at double 1, y at 2.
    std::int32_t x = 0, y = 0;
    ASSERT_EQ(HostFindVariable(run_.input, "x", 1, &x), 0);
    ASSERT_EQ(HostFindVariable(run_.input, "y", 1, &y), 0);
    HostLayoutBegin(run_.input, 2, &layout_);
    HostLayoutAdd(layout_, x, 8, 8, 8);
    HostLayoutAdd(layout_, y, 16, 8, 8);
    HostLayoutEnd(layout_);
    ASSERT_NE(HostDataSetNextGroup(run_.input), 0);
  }
  void TearDown() override {
    nuvhost::FinishStepDataSets(false);
    std::filesystem::remove_all(directory_);
  }

  static std::vector<double> Drain(ModelRowSource& source) {
    std::vector<double> all, row(3);
    source.Rewind();
    while (source.Next(row)) all.insert(all.end(), row.begin(), row.end());
    return all;
  }

  testing_support::TestHost host_;
  std::filesystem::path directory_;
  RunState run_{};
  nuv::Handle layout_ = nullptr;
  std::vector<double> fetch_, rows_;
};

TEST_F(MerlinRows, MemoryAndDataSetRoadsGiveTheSameRowsAndFit) {
  ASSERT_TRUE(ReadMerlinGroupRows(run_, layout_, 3, 1 << 20, fetch_, rows_));
  ASSERT_EQ(rows_.size(), 15u);  // the first group only
  EXPECT_EQ(rows_[0], 1.0);      // the intercept value
  EXPECT_EQ(rows_[1], 1.0);
  EXPECT_EQ(rows_[2], 2.1);
  EXPECT_EQ(rows_[14], 10.1);

  // 15 doubles do not fit in 100 bytes: the data set is read again instead.
  std::vector<double> none;
  EXPECT_FALSE(ReadMerlinGroupRows(run_, layout_, 3, 100, fetch_, none));
  EXPECT_TRUE(none.empty());
  InMemoryModelRows memory(rows_, 3);
  DataSetModelRows data_set(run_, layout_, 3);
  const std::vector<double> reread = Drain(data_set);
  ASSERT_EQ(reread.size(), rows_.size());
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    if (k == 4) continue;  // the missing x: compared below by its missing-ness
    EXPECT_EQ(reread[k], rows_[k]) << k;
  }
  EXPECT_EQ(IsMissingValue(reread[4]), IsMissingValue(rows_[4]));
  EXPECT_TRUE(IsMissingValue(rows_[4]));
  EXPECT_EQ(Drain(data_set).size(), rows_.size());  // a second pass reads the group again

  ModelEstimationPlan plan;
  plan.ols.raw_columns = plan.ols.design_columns = 3;
  plan.ols.column_names = {"Intercept", "x", "y"};
  plan.printing = false;
  ModelEstimationHooks hooks;
  OlsWork work;
  ResidualPassWork pass;
  ModelEstimation from_memory, from_data_set;
  EstimateRegressionModel(plan, memory, hooks, work, pass, from_memory);
  EstimateRegressionModel(plan, data_set, hooks, work, pass, from_data_set);
  ASSERT_EQ(from_memory.step_status, 0);
  EXPECT_EQ(from_memory.ols.observations_used, 4);
  EXPECT_EQ(from_data_set.ols.observations_used, 4);
  EXPECT_EQ(from_memory.ols.parameters, from_data_set.ols.parameters);
}

}  // namespace
}  // namespace kestrel
