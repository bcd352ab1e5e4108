// The file line of each observation: kept as a first line and a count while
// the records are one line each, as a table once a record spans lines.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/table.h"

namespace {

using nuvhost::ObservationLines;

TEST(ObservationLines, ConsecutiveLinesAreTheFirstPlusTheRow) {
  const ObservationLines lines = ObservationLines::Consecutive(2, 4);
  EXPECT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines, (std::vector<std::int64_t>{2, 3, 4, 5}));
}

TEST(ObservationLines, ARecordOverSeveralLinesKeepsEveryLineFromThenOn) {
  ObservationLines lines;
  lines.reserve(5);
  for (std::int64_t line : {2, 3, 4, 7, 8}) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::int64_t>{2, 3, 4, 7, 8}));
  EXPECT_EQ(lines[3], 7);
}

TEST(ObservationLines, EqualWhateverTheirForm) {
  ObservationLines pushed;
  for (std::int64_t line : {10, 11, 12}) pushed.push_back(line);
  EXPECT_EQ(pushed, ObservationLines::Consecutive(10, 3));
  EXPECT_FALSE(pushed == ObservationLines::Consecutive(10, 4));
  EXPECT_FALSE(pushed == ObservationLines::Consecutive(9, 3));
  EXPECT_TRUE(ObservationLines().empty());
}

}  // namespace
