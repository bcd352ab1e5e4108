// Log lines a step writes as catalogue messages, through the real host: the
// line a user reads (level and text, word for word as the module has always
// written it), the catalogue message behind it, and a completion code the
// line does not change.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/program_fixture.h"

namespace {

struct LogLineCase {
  const char* name;
  const char* program;
  nuvhost::LogLevel level;
  int number;  // in group 328
  const char* text;
  int completion;
};

void PrintTo(const LogLineCase& c, std::ostream* os) { *os << c.name; }

class LogLineMessages : public testing_support::ProgramTest,
                        public ::testing::WithParamInterface<LogLineCase> {
 protected:
  LogLineMessages() : ProgramTest("log_line_messages") {
    std::ofstream data(directory_ / "d.csv", std::ios::binary);
    data << "r,x\n";
    for (int i = 0; i < 12; ++i) data << ((i * 7) % 5 - 2) * 0.3 + 0.1 * i << "," << i << "\n";
  }
};

TEST_P(LogLineMessages, SameLineFromTheCatalogue) {
  const LogLineCase& c = GetParam();
  const auto& step = Run(c.program);
  int said = 0;
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.text != c.text) continue;
    ++said;
    EXPECT_EQ(entry.level, c.level);
    EXPECT_EQ(entry.group, 328);
    EXPECT_EQ(entry.number, c.number);
  }
  EXPECT_EQ(said, 1);
  EXPECT_EQ(step.completion, c.completion);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LogLineMessages,
    ::testing::Values(LogLineCase{
        "QzorEngine", "proc kestrel data=d optimizer=qzor; model r = x; run;", nuvhost::LogLevel::Note, 8144,
        "Sorry, QZOR optimization engine is not supported at this time.  Reverting to default optimizer.",
        0}),
    [](const ::testing::TestParamInfo<LogLineCase>& test_case) { return std::string(test_case.param.name); });

}  // namespace
