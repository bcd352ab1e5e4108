// The threaded CLASS levelization and effect-level collection end to end
// through the real host: with threads switched on (THREADS, CPUCOUNT and the
// "_testthread" switches) a step's JSON report is byte for byte the report
// of the same step on one thread; a worker that fails makes the
// levelization run again on one thread with the same results, and a failure
// in the effect-level collection ends the step. The host's test hook
// "_testworkerfail=n" fails the n-th worker wait of a step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "host/output/json_writer.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace {

namespace fs = std::filesystem;

// Several CLASS variables: numeric with a special and an ordinary missing
// value, character with blanks (missing), a leading blank and a punctuation
// mark; sorted by a BY variable with three groups.
void WriteData(const fs::path& file, int rows) {
  std::mt19937 engine(20261215);
  std::normal_distribution<double> noise;
  const char* numeric_levels[] = {"1", "2", "3", "4.5", "10", "", ".A", "-1"};
  const char* text_levels[] = {"north", "south", " east", "west", "n-e", "", "centre"};
  const char* short_levels[] = {"a", "bb", "ccc"};
  std::ofstream out(file);
  out << "grp,y,x,g,r,k\n";
  for (int i = 0; i < rows; ++i) {
    const int group = 3 * i / rows;
    const double x = noise(engine);
    const char* g = numeric_levels[engine() % 8];
    const char* r = text_levels[engine() % 7];
    const char* k = short_levels[engine() % 3];
    const double y = 1 + 2 * x + 0.1 * static_cast<double>(std::string(r).size()) + noise(engine);
    out << group << ',' << y << ',' << x << ',' << g << ',' << r << ',' << k << '\n';
  }
}

constexpr char kStep[] =
    "proc kestrel data=cls;\n"
    "  by grp;\n"
    "  class g r k;\n"
    "  model y = x g r k g*k r(k);\n"
    "run;\n";

class ThreadedLevelizationTest : public ::testing::Test {
 protected:
  ThreadedLevelizationTest()
      : directory_(fs::temp_directory_path() / ("nuv_threaded_levels_" + std::to_string(::getpid()))) {
    fs::create_directories(directory_);
    WriteData(directory_ / "cls.csv", 3000);
  }
  ~ThreadedLevelizationTest() override { fs::remove_all(directory_); }

  // The session's JSON report after the program.
  std::string Report(const std::string& program) {
    testing_support::TestHost host;
    host.session.SetLibrary("WORK", directory_.string());
    nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(program));
    return nuvhost::SessionJson(host.session);
  }

  fs::path directory_;
};

// The output objects of the report's last step (its log comes before them).
std::string Objects(const std::string& report) {
  const std::size_t at = report.rfind("\"objects\"");
  return at == std::string::npos ? std::string() : report.substr(at);
}

struct ThreadSetting {
  const char* name;
  const char* preamble;
};

void PrintTo(const ThreadSetting& setting, std::ostream* out) { *out << setting.name; }

class ThreadSettings : public ThreadedLevelizationTest,
                       public ::testing::WithParamInterface<ThreadSetting> {};

TEST_P(ThreadSettings, ReportIsTheOneThreadReport) {
  const std::string one_thread = Report(kStep);
  ASSERT_NE(one_thread.find("Class Level Information"), std::string::npos);
  const std::string report = Report(std::string(GetParam().preamble) + kStep);
  EXPECT_EQ(report, one_thread);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ThreadSettings,
    ::testing::Values(ThreadSetting{"TwoWorkers", "options threads=1 cpucount=1;\n%let _testthread=1;\n"},
                      ThreadSetting{"EightWorkers", "options threads=1 cpucount=4;\n%let _testthread=1;\n"},
                      ThreadSetting{"SixteenWorkersByRoutineSwitch",
                                    "options threads=1 cpucount=8;\n%let _testthreadzlev=1;\n"},
                      ThreadSetting{"ThreadsOffWithSwitch",
                                    "options threads=0 cpucount=4;\n%let _testthread=1;\n"},
                      ThreadSetting{"ThreadsOnWithoutSwitch", "options threads=1 cpucount=4;\n"},
                      ThreadSetting{"SwitchOff", "options threads=1 cpucount=4;\n%let _testthread=0;\n"}),
    [](const ::testing::TestParamInfo<ThreadSetting>& case_info) {
      return std::string(case_info.param.name);
    });

TEST_F(ThreadedLevelizationTest, WorkerFailureRerunsTheLevelizationOnOneThread) {
  const std::string one_thread = Report(kStep);
  // The second wait of any worker fails: the first levelization's workers
  // have not all started their first chunk.
  const std::string report = Report(
      std::string("options threads=1 cpucount=2;\n%let _testthread=1;\n%let _testworkerfail=2;\n") + kStep);
  EXPECT_NE(report.find("A worker thread of the CLASS-level passes failed."), std::string::npos);
  EXPECT_NE(report.find("A worker thread could not wait for its work."), std::string::npos);
  EXPECT_EQ(report.find("\"completion\":1012"), std::string::npos);
  EXPECT_EQ(Objects(report), Objects(one_thread));
  EXPECT_FALSE(Objects(report).empty());
}

// The reading thread hands whole blocks of rows to the workers. With two
// workers and blocks of 3000 / (2 x 2) = 750 rows the statement pass's
// levelization hands over four full blocks (their boundaries at rows 750,
// 1500 and 2250 fall inside the BY groups of 1000 rows) and a last empty
// one; a worker wait that fails after the first or second block makes the
// attempt end part-way, and the one-thread pass that reads every row again
// gives the same levels, so the same report.
class FailureAfterBlocks : public ThreadedLevelizationTest, public ::testing::WithParamInterface<int> {};

TEST_P(FailureAfterBlocks, LevelizationRerunsOnOneThreadWithTheSameLevels) {
  const std::string one_thread = Report(kStep);
  const std::string report = Report(
      "options threads=1 cpucount=1;\n%let _testthread=1;\n%let _testworkerfail=" +
      std::to_string(GetParam()) + ";\n" + kStep);
  EXPECT_NE(report.find("A worker thread of the CLASS-level passes failed."), std::string::npos);
  EXPECT_NE(report.find("A worker thread could not wait for its work."), std::string::npos);
  EXPECT_EQ(report.find("\"completion\":1012"), std::string::npos);
  EXPECT_NE(Objects(report).find("Class Level Information"), std::string::npos);
  EXPECT_EQ(Objects(report), Objects(one_thread));
}

INSTANTIATE_TEST_SUITE_P(Waits, FailureAfterBlocks, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int>& case_info) {
                           return "Wait" + std::to_string(case_info.param);
                         });

TEST_F(ThreadedLevelizationTest, WorkerFailureWhileCombinationsAreCollectedRerunsThemOnOneThread) {
  const std::string one_thread = Report(kStep);
  // Two workers, chunks of 3000 / (2 x 2) = 750 rows: the statement pass's
  // levelization makes 2 + 5 worker waits (one each at the start, one after
  // each of the four full chunks and the final empty one), so the eighth
  // wait is the first of the combination pass.
  const std::string report = Report(
      std::string("options threads=1 cpucount=1;\n%let _testthread=1;\n%let _testworkerfail=8;\n") + kStep);
  EXPECT_NE(report.find("A worker thread of the CLASS-level passes failed."), std::string::npos);
  EXPECT_NE(report.find("A worker thread could not wait for its work."), std::string::npos);
  EXPECT_NE(report.find("The level combinations of the CLASS effects are collected again on one thread"),
            std::string::npos);
  EXPECT_EQ(report.find("\"completion\":1012"), std::string::npos);
  EXPECT_NE(Objects(report).find("ParameterEstimates"), std::string::npos);
  EXPECT_EQ(Objects(report), Objects(one_thread));
}

}  // namespace
