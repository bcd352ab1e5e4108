// Utility files through the module's call stubs: a round trip of doubles,
// positioning, reads past the end, and release at the end of the step.
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/status_text.h"
#include "module/host/data_sets.h"
#include "test_support.h"

namespace nuvhost::testing {
namespace {

// Exercises the host's utility-file calls through the stubs in kestrel, checking return codes,
// where 0 is success and a ds_status value is a refusal. Opening yields a handle, and writes,
// reads and seeks through it share one file position, so data just written can be read back only
// after a seek. The handle stops being accepted once the file is closed or the step's cleanup has
// run. Two of the failures are also checked by their log message.
class UtilityFiles : public DataSetTest {};

TEST_F(UtilityFiles, RoundTripWithSeeks) {
  const nuv::UtilityFileOptions options = kestrel::UtilityFileOptionsRecord();
  nuv::Handle file = nullptr;
  ASSERT_EQ(kestrel::HostFileOpen(&file, &options), 0);
  ASSERT_NE(file, nullptr);
  std::vector<double> rows(1000);
  // Row i holds i + 0.5, which a double represents exactly, so the comparisons below can use plain
  // equality.
  std::iota(rows.begin(), rows.end(), 0.5);
  const auto bytes = static_cast<std::int64_t>(rows.size() * sizeof(double));
  ASSERT_EQ(kestrel::HostFileWrite(file, rows.data(), bytes), 0);
  // The write left the position at byte 8000, the end of the data.
  ASSERT_EQ(kestrel::HostFileSeek(file, 0), 0);
  std::vector<double> back(rows.size());
  ASSERT_EQ(kestrel::HostFileRead(file, back.data(), bytes), 0);
  EXPECT_EQ(back, rows);
  // Overwrite row 10 after reading (the stream switches direction), then
  // read it back through the large-offset seek.
  const double replacement = -7.25;
  ASSERT_EQ(kestrel::HostFileSeek(file, 10 * sizeof(double)), 0);
  ASSERT_EQ(kestrel::HostFileWrite(file, &replacement, sizeof replacement), 0);
  // No seek comes first: the 8-byte write at 80 moved the position to 88, where row 11 starts.
  double row11 = 0;
  ASSERT_EQ(kestrel::HostFileRead(file, &row11, sizeof row11), 0);
  EXPECT_EQ(row11, 11.5);
  double row10 = 0;
  // This seek takes its offset as a double, here 80.0.
  ASSERT_EQ(kestrel::HostFileSeekLarge(file, 10.0 * sizeof(double)), 0);
  ASSERT_EQ(kestrel::HostFileRead(file, &row10, sizeof row10), 0);
  EXPECT_EQ(row10, replacement);
  ASSERT_EQ(kestrel::HostFileClose(file), 0);
  EXPECT_EQ(kestrel::HostFileRead(file, &row10, sizeof row10), ds_status::kInvalidHandle);
}

TEST_F(UtilityFiles, ReadingPastTheEndIsAFailure) {
  nuv::Handle file = nullptr;
  // Null options are accepted when opening.
  ASSERT_EQ(kestrel::HostFileOpen(&file, nullptr), 0);
  const double value = 3.0;
  ASSERT_EQ(kestrel::HostFileWrite(file, &value, sizeof value), 0);
  ASSERT_EQ(kestrel::HostFileSeek(file, 0), 0);
  double two[2];
  EXPECT_EQ(kestrel::HostFileRead(file, two, sizeof two), ds_status::kReadPastEnd);
  EXPECT_TRUE(Logged(LogLevel::Error, {"16 bytes were asked for but only 8 remained"}));
  EXPECT_EQ(kestrel::HostFileSeek(file, -1), ds_status::kInvalidArgument);
  // An offset must be a whole number of bytes, so half a byte is refused like the negative one
  // above.
  EXPECT_EQ(kestrel::HostFileSeekLarge(file, 0.5), ds_status::kInvalidArgument);
  EXPECT_EQ(kestrel::HostFileRead(file, two, -8), ds_status::kInvalidArgument);
}

TEST_F(UtilityFiles, OpenFilesAreReleasedAtTheEndOfTheStep) {
  nuv::Handle file = nullptr;
  const nuv::UtilityFileOptions options = kestrel::UtilityFileOptionsRecord();
  ASSERT_EQ(kestrel::HostFileOpen(&file, &options), 0);
  session_.RunStepCleanup();
  const double value = 1.0;
  // The variable still holds the old handle value, which must be refused after the cleanup.
  EXPECT_EQ(kestrel::HostFileWrite(file, &value, sizeof value), ds_status::kInvalidHandle);
  EXPECT_TRUE(Logged(LogLevel::Error, {"is not an open utility file"}));
}

TEST_F(UtilityFiles, SaveAndRestoreStateKeepNothing) {
  unsigned char record[80] = {};
  EXPECT_EQ(kestrel::CallHost<nuv::svc::SaveState>(record, 0), 0);
  EXPECT_EQ(kestrel::CallHost<nuv::svc::RestoreState>(record, 0), 0);
  for (unsigned char byte : record) EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace nuvhost::testing
