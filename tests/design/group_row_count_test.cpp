// The count of a BY group's rows read a block at a time through the host
// gives the per-row reader's count, counts them on the element as it does
// and leaves the element at the group's end; groups of fewer rows than a
// block, of exactly one block and of more than one are counted, each
// again after a rewind to the group's start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "design/group_row_count.h"
#include "host/datasets/data_set_api.h"
#include "module/host/data_sets.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

TEST(GroupRowCount, BlocksCountTheRowsThePerRowReaderCounts) {
  testing_support::TestHost host;
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("group_row_count_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const std::vector<int> sizes = {3, 4096, 5000, 1};
  {
    std::ofstream csv(directory / "g.csv");
    csv << "g,y\n";
    for (std::size_t group = 0; group < sizes.size(); ++group) {
      for (int r = 0; r < sizes[group]; ++r) csv << group + 1 << ',' << r << '\n';
    }
  }
  host.session.SetLibrary("WORK", directory.string());
  const nuvhost::DataSetResult input = nuvhost::OpenInputDataSet("work.g");
  ASSERT_TRUE(input.ok()) << input.outcome.message;
  const std::vector<nuvhost::ByVariable> by = {{"g"}};
  ASSERT_TRUE(nuvhost::SetByVariables(input.handle, by, false).ok());
  nuv::ObservationReader reader{};
  reader.element = static_cast<nuv::PipeElement*>(input.handle);
  for (const int size : sizes) {
    ASSERT_NE(HostDataSetNextGroup(input.handle), 0);
    const std::int64_t counted_before = reader.element->rows_counted;
    EXPECT_EQ(CountGroupRows(reader), size);
    EXPECT_EQ(reader.element->rows_counted - counted_before, size);
    EXPECT_EQ(reader.element->current_row, nullptr);
    // Row by row from the group's start: the same count.
    ASSERT_EQ(HostDataSetRewind(input.handle, kRewindGroupStart), 0);
    std::int64_t rows = 0;
    while (ReadNextRow(&reader, /*counting=*/true)) ++rows;
    EXPECT_EQ(rows, size);
    ASSERT_EQ(HostDataSetRewind(input.handle, kRewindGroupStart), 0);
    EXPECT_EQ(CountGroupRows(reader), size);
  }
  EXPECT_EQ(HostDataSetNextGroup(input.handle), 0);
  nuvhost::FinishStepDataSets(false);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace kestrel
