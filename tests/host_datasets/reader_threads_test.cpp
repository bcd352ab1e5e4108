// The data-set reader takes its thread count from the system options:
// THREADS=0 and CPUCOUNT=1 read a large file on the calling thread alone (no
// part of the read runs on another thread), CPUCOUNT=n on at most n threads,
// and the values read are the same bits whatever the count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "host/datasets/parallel_jobs.h"
#include "host/datasets/reader_threads.h"
#include "host/datasets/table.h"
#include "host/datasets/worker_threads.h"
#include "tests/host_datasets/test_support.h"

namespace nuvhost {
namespace {

struct ThreadOptionCase {
  const char* name;
  std::optional<std::string> threads;
  std::optional<std::string> cpucount;
  std::size_t cores;
  unsigned expected;
};

void PrintTo(const ThreadOptionCase& c, std::ostream* out) { *out << c.name; }

class ReaderThreadOptions : public ::testing::TestWithParam<ThreadOptionCase> {};

TEST_P(ReaderThreadOptions, CountFollowsTheOptions) {
  const ThreadOptionCase& c = GetParam();
  EXPECT_EQ(ReaderThreadsFor(c.threads, c.cpucount, c.cores), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ReaderThreadOptions,
    ::testing::Values(ThreadOptionCase{"NoOptionOnePerCore", std::nullopt, std::nullopt, 8, 8},
                      ThreadOptionCase{"ThreadsOff", "0", std::nullopt, 8, 1},
                      ThreadOptionCase{"ThreadsOffWinsOverCpucount", "0", "4", 8, 1},
                      ThreadOptionCase{"ThreadsOnKeepsTheCores", "1", std::nullopt, 8, 8},
                      ThreadOptionCase{"CpucountOne", std::nullopt, "1", 8, 1},
                      ThreadOptionCase{"CpucountThree", "1", "3", 8, 3},
                      ThreadOptionCase{"CpucountBeyondTheCores", std::nullopt, "64", 8, 8},
                      ThreadOptionCase{"OneCore", std::nullopt, std::nullopt, 1, 1}),
    [](const ::testing::TestParamInfo<ThreadOptionCase>& param_info) { return param_info.param.name; });

// A numeric file of about 6 MB: several chunks of the reader's 1 MB least.
constexpr int kRows = 120000;
constexpr int kWidth = 5;

class ReaderThreadsThroughOptions : public testing::DataSetTest {
 protected:
  void SetUp() override {
    testing::DataSetTest::SetUp();
    std::string text = "a,b,c,d,e\n";
    char field[40];
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kWidth; ++c) {
        std::snprintf(field, sizeof field, "%.17g", std::sin(0.37 * r + 1.3 * c) * (1 + r % 97));
        text += field;
        text += c + 1 < kWidth ? ',' : '\n';
      }
    }
    testing::WriteText(Work("wide.csv"), text);
  }

  // The table read under the session's options, and the parts of the read
  // that ran on other threads than the caller's.
  std::uint64_t ReadWithOptions(Table* table) {
    const std::uint64_t before = ReadJobThreadCounts().helper_parts;
    EXPECT_TRUE(LoadTableFile(Work("wide.csv"), table).ok());
    EXPECT_EQ(table->RowCount(), kRows);
    return ReadJobThreadCounts().helper_parts - before;
  }
};

bool SameBits(const Table& a, const Table& b) {
  if (a.columns.size() != b.columns.size()) return false;
  for (std::size_t c = 0; c < a.columns.size(); ++c) {
    const ColumnValues& x = a.columns[c].numbers;
    const ColumnValues& y = b.columns[c].numbers;
    if (x.size() != y.size() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) != 0) return false;
  }
  return true;
}

TEST_F(ReaderThreadsThroughOptions, ThreadsOffReadsOnTheCallingThread) {
  session_.SetOption("THREADS", "0");
  Table table;
  EXPECT_EQ(ReadWithOptions(&table), 0U);
}

TEST_F(ReaderThreadsThroughOptions, CpucountOneReadsOnTheCallingThread) {
  session_.SetOption("CPUCOUNT", "1");
  Table table;
  EXPECT_EQ(ReadWithOptions(&table), 0U);
}

TEST_F(ReaderThreadsThroughOptions, SameValuesOnOneThreadAndOnSeveral) {
  if (UsableCores() < 2) GTEST_SKIP() << "one usable core: every read is on one thread";
  session_.SetOption("CPUCOUNT", "1");
  Table one;
  EXPECT_EQ(ReadWithOptions(&one), 0U);
  session_.SetOption("CPUCOUNT", "4");
  Table several;
  EXPECT_GT(ReadWithOptions(&several), 0U);
  EXPECT_TRUE(SameBits(one, several));
}

}  // namespace
}  // namespace nuvhost
