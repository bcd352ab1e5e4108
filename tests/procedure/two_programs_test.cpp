// Two programs run one after the other in one process, each with its own
// host and session (as the test executables and an embedding application
// run them): what one program did must not show in the other. The second
// program's unnamed OUTPUT data set is DATA1 again, and its first table
// shows the BY line though the first program ended in a group with the same
// values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/core/listing.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "support/test_host.h"

namespace {

constexpr const char* kProgram = "proc kestrel data=d; by g; model y = x; output p=yhat; run;";

class TwoPrograms : public ::testing::Test {
 protected:
  TwoPrograms() {
    root_ = std::filesystem::temp_directory_path() / ("nuv_two_programs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
  }
  ~TwoPrograms() override { std::filesystem::remove_all(root_); }

  // Runs the program in a fresh host whose WORK library is `name` under
  // the root; returns the listing the program wrote.
  std::string RunInFreshHost(const std::string& name) {
    const std::filesystem::path library = root_ / name;
    std::filesystem::create_directories(library);
    // One BY group: the second program's first group has the values the
    // first program's last group had.
    std::ofstream(library / "d.csv") << "g,x,y\n1,1,2\n1,2,3.5\n1,3,3.9\n1,4,5.2\n1,5,6.3\n";
    std::ostringstream listing;
    {
      testing_support::TestHost host;
      // The listing is the session's own: each program starts a new one.
      nuvhost::Listing().SetStream(&listing);
      host.session.SetLibrary("WORK", library.string());
      nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(kProgram));
      nuvhost::Listing().Flush();
    }
    return listing.str();
  }

  static bool HasDataSet(const std::filesystem::path& library, const std::string& member) {
    for (const auto& entry : std::filesystem::directory_iterator(library)) {
      std::string stem = entry.path().stem().string();
      for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (stem == member) return true;
    }
    return false;
  }

  std::filesystem::path root_;
};

TEST_F(TwoPrograms, TheSecondProgramStartsAfresh) {
  const std::string first = RunInFreshHost("first");
  const std::string second = RunInFreshHost("second");
  // The unnamed OUTPUT data set is counted per program.
  EXPECT_TRUE(HasDataSet(root_ / "first", "DATA1"));
  EXPECT_TRUE(HasDataSet(root_ / "second", "DATA1"));
  EXPECT_FALSE(HasDataSet(root_ / "second", "DATA2"));
  // Each program's listing opens its group with the group's BY line.
  const std::string by_line = "---------- g=1 ----------";
  ASSERT_NE(first.find(by_line), std::string::npos) << first;
  EXPECT_NE(second.find(by_line), std::string::npos) << second;
  EXPECT_EQ(second, first);
}

}  // namespace
