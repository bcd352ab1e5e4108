// Rows taken out of an output data set's file: the rows of the ranges go,
// the rows after them move up, and the file ends after the last row kept.
// A line feed or a quote inside a quoted character value is no row's end.
#include "host/datasets/whole_groups.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace nuvhost {
namespace {

// Row r of the test file: a number and a character value that holds, in
// some rows, a quote and a line feed.
std::string Row(int r) {
  std::string text = r % 3 == 0 ? "a \"\"quoted\"\"\nline" : "plain";
  return std::to_string(r) + ",\"" + text + " " + std::string(static_cast<std::size_t>(r % 17), 'x') + "\"\n";
}

struct RemovalCase {
  const char* name;
  int rows;
  std::vector<RowRange> removed;
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class RemoveRowsFile : public ::testing::TestWithParam<RemovalCase> {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("whole_groups_" + std::to_string(::getpid()) + ".csv");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_P(RemoveRowsFile, TheRowsOfTheRangesGoAndTheFileEndsAfterTheLastKept) {
  const RemovalCase& c = GetParam();
  const std::string header = "n,text\n";
  std::string rows;
  std::string expected = header;
  int kept = 0;
  for (int r = 0; r < c.rows; ++r) {
    rows += Row(r);
    bool removed = false;
    for (const RowRange& range : c.removed) removed = removed || (r >= range.begin && r < range.end);
    if (!removed) {
      expected += Row(r);
      ++kept;
    }
  }
  // Bytes of a row whose write failed part-way lie after the rows counted.
  const std::string unfinished = "99999,\"half a";
  {
    std::ofstream out(path_, std::ios::binary);
    out << header << rows << unfinished;
  }
  const int descriptor = ::open(path_.c_str(), O_RDWR);
  ASSERT_GE(descriptor, 0);
  const std::optional<std::int64_t> left = RemoveRows(descriptor, static_cast<std::int64_t>(header.size()),
                                                      rows.size(), c.removed);
  ::close(descriptor);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, kept);
  std::ifstream in(path_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RemoveRowsFile,
    ::testing::Values(RemovalCase{"NothingRemovedOnlyTheUnfinishedRowGoes", 50, {}},
                      RemovalCase{"TheLastRows", 50, {{40, 50}}}, RemovalCase{"TheFirstRows", 50, {{0, 7}}},
                      RemovalCase{"RangesInTheMiddle", 50, {{3, 4}, {10, 20}, {30, 31}}},
                      // Over many reads of the file (64 KiB each).
                      RemovalCase{"RangesAcrossReads", 20000, {{1000, 1500}, {4999, 9001}, {19000, 20000}}},
                      RemovalCase{"EveryRow", 30, {{0, 30}}}),
    [](const ::testing::TestParamInfo<RemovalCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace nuvhost
