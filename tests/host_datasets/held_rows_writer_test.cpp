// The rows' writer of an output data set: blocks handed over while the next
// one fills reach the file in row order with the lines built here value by
// value (shortest round-trip text by std::to_chars); a write that fails is
// reported at the next hand-over or at the finish, and every hand-over after
// it fails too. Rows written ahead of their block (a step's many small data
// sets) go to the process's write queue: the pass does not wait for them.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/held_rows_writer.h"

namespace nuvhost {
namespace {

constexpr std::size_t kWriterVariables = 8;

double WriterRowValue(std::size_t row, std::size_t variable) {
  return static_cast<double>(row) / 7.0 + static_cast<double>(variable) * 1e-3;
}

std::string WriterExpectedLines(std::size_t rows) {
  std::string lines;
  char buffer[64];
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t v = 0; v < kWriterVariables; ++v) {
      lines.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, WriterRowValue(r, v)).ptr);
      lines.push_back(v + 1 < kWriterVariables ? ',' : '\n');
    }
  }
  return lines;
}

// Adds rows [first, end) through the writer, handing over each full block;
// the number of hand-overs, or -1 after a failed one.
int AddWriterRows(HeldRowsWriter& writer, std::size_t first, std::size_t end, Outcome& failure) {
  int handed = 0;
  for (std::size_t r = first; r < end; ++r) {
    ObservationBlock& block = writer.Filling();
    for (std::size_t v = 0; v < kWriterVariables; ++v) block.AddNumber(WriterRowValue(r, v));
    block.EndRow();
    if (!block.Full()) continue;
    failure = writer.HandOver();
    if (!failure.ok()) return -1;
    ++handed;
  }
  return handed;
}

class HeldRowsWriterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("held_rows_" + std::to_string(::getpid()) + ".csv");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path path_;
};

TEST_F(HeldRowsWriterFile, BlocksReachTheFileInRowOrder) {
  // Over three blocks of about a million values, the last one partial.
  const std::size_t rows = 3 * ((std::size_t{1} << 20) / kWriterVariables) + 1234;
  const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::write(descriptor, "a\n", 2), 2);  // a header before the rows stays in front
  {
    HeldRowsWriter writer(std::vector<bool>(kWriterVariables, false), descriptor, "the test file");
    Outcome failure;
    EXPECT_EQ(AddWriterRows(writer, 0, rows, failure), 3) << failure.message;
    const Outcome finished = writer.Finish();
    EXPECT_TRUE(finished.ok()) << finished.message;
  }
  ::close(descriptor);
  EXPECT_EQ(Contents(), "a\n" + WriterExpectedLines(rows));
}

// Everything the pipe's reading end gives until it is closed.
std::string DrainPipe(int descriptor) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(HeldRowsWriterQueue, RowsWrittenAheadDoNotHoldUpThePass) {
  // A pipe that nobody reads yet takes 64 KiB; these rows are several
  // times that, and less than a block, so only WriteHeldRows writes them.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::size_t rows = 6000;
  auto writer = std::make_unique<HeldRowsWriter>(std::vector<bool>(kWriterVariables, false), ends[1],
                                                 "the test pipe");
  Outcome failure;
  ASSERT_EQ(AddWriterRows(*writer, 0, rows, failure), 0) << failure.message;
  std::future<void> handed = std::async(std::launch::async, [&writer] { writer->WriteHeldRows(); });
  const bool returned = handed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "WriteHeldRows waited for the pipe to be read";
  EXPECT_EQ(writer->ValuesHeld(), 0U);
  // Read now: the rows reach the pipe whole and in order, the finish waits
  // for them.
  std::future<std::string> read = std::async(std::launch::async, [&ends] { return DrainPipe(ends[0]); });
  handed.wait();
  const Outcome finished = writer->Finish();
  EXPECT_TRUE(finished.ok()) << finished.message;
  EXPECT_EQ(writer->RowsOnFile(), static_cast<std::int64_t>(rows));
  writer.reset();
  ::close(ends[1]);
  const std::string text = read.get();
  ::close(ends[0]);
  EXPECT_EQ(text, WriterExpectedLines(rows));
}

TEST(HeldRowsWriterFailure, AFailedWriteIsReportedAndRefusesTheRest) {
  // Every write to /dev/full fails for want of space.
  const int descriptor = ::open("/dev/full", O_WRONLY);
  if (descriptor < 0) GTEST_SKIP() << "no /dev/full";
  HeldRowsWriter writer(std::vector<bool>(kWriterVariables, false), descriptor,
                        "the data set WORK.FULL to /dev/full");
  const std::size_t block_rows = (std::size_t{1} << 20) / kWriterVariables;
  Outcome failure;
  // The first block's write fails on its thread; the second hand-over says so.
  EXPECT_EQ(AddWriterRows(writer, 0, 3 * block_rows, failure), -1);
  EXPECT_EQ(failure.status, ds_status::kFileWriteFailed);
  EXPECT_NE(failure.message.find("cannot write the data set WORK.FULL to /dev/full: "), std::string::npos)
      << failure.message;
  // Every later hand-over and the finish fail with the same report.
  EXPECT_EQ(writer.HandOver().message, failure.message);
  EXPECT_EQ(writer.Finish().message, failure.message);
  ::close(descriptor);
}

TEST(HeldRowsWriterFailure, AFailureOfTheLastBlockIsReportedAtTheFinish) {
  const int descriptor = ::open("/dev/full", O_WRONLY);
  if (descriptor < 0) GTEST_SKIP() << "no /dev/full";
  HeldRowsWriter writer(std::vector<bool>(kWriterVariables, false), descriptor, "the test file");
  Outcome failure;
  EXPECT_EQ(AddWriterRows(writer, 0, 10, failure), 0);
  const Outcome finished = writer.Finish();
  EXPECT_EQ(finished.status, ds_status::kFileWriteFailed);
  EXPECT_NE(finished.message.find("cannot write the test file: "), std::string::npos) << finished.message;
  ::close(descriptor);
}

}  // namespace
}  // namespace nuvhost
