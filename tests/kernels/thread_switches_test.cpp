#include "kernels/thread_switches.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "tests/kernels/kernel_host_fixture.h"

namespace kestrel {
namespace {

class ThreadSwitches : public ::testing::Test {
 protected:
  void SetSymbol(const std::string& name, const std::optional<std::string>& value) {
    // The host keeps session symbols as options "SYMBOL.<name>"; an empty
    // text stands for a symbol that was never set.
    host.session().SetOption("SYMBOL." + name, value.value_or(""));
  }
  test::KernelHost host;
};

TEST_F(ThreadSwitches, GeneralAndKeyedSwitches) {
  using Value = std::optional<std::string>;
  struct Case {
    Value general;
    Value keyed;
    int expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, -1},
      {"0", std::nullopt, 0},
      {"0", "1", 1},
      {"1", "0", 1},
      {std::nullopt, "0", 0},
      {std::nullopt, "2", 1},
      {"nan", std::nullopt, -1},  // a missing value counts as unset
      {"nan", "0", 0},
      {"1", "nan", 1},
      {"-3", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SetSymbol("_testthread", c.general);
    SetSymbol("_testthreadzlev", c.keyed);
    EXPECT_EQ(TestThreadSwitch("zlev", 4), c.expected)
        << c.general.value_or("unset") << " / " << c.keyed.value_or("unset");
  }
  SetSymbol("_testthread", std::nullopt);
  SetSymbol("_testthreadzlev", "1");
  EXPECT_EQ(TestThreadSwitch("zlevel", 4), 1);  // only the key's length counts
  EXPECT_EQ(TestThreadSwitch("zlev", 0), -1);   // no key: the general switch alone
}

TEST_F(ThreadSwitches, ThreadOptions) {
  struct Case {
    std::string threads;
    std::string cpus;
    std::uint8_t on;
    int count;
  };
  const Case cases[] = {
      {"0", "8", 0, 8},
      {"1", "3.9", 1, 3},
      {"2", "1", 1, 1},
      // A host may hand over any number: beyond int's range the count is
      // held at the nearest end, and NaN counts as none.
      {"1", "1e12", 1, std::numeric_limits<int>::max()},
      {"1", "-1e12", 1, std::numeric_limits<int>::min()},
      {"1", "nan", 1, 0},
  };
  for (const Case& c : cases) {
    host.session().SetOption("THREADS", c.threads);
    host.session().SetOption("CPUCOUNT", c.cpus);
    const ThreadOptions read = ReadThreadOptions();
    EXPECT_EQ(read.status, nuv::completion::kSuccess) << c.threads;
    EXPECT_EQ(read.threads_on, c.on) << c.threads;
    EXPECT_EQ(read.cpu_count, c.count) << c.cpus;
  }
}

// An option the host cannot read comes back as a failure naming it; the
// kernel writes nothing and leaves the end of the step to its caller.
TEST_F(ThreadSwitches, UnreadableOptionIsReturned) {
  struct Case {
    const char* name;
    std::string threads;
    std::string cpus;
    const char* problem;
  };
  const Case cases[] = {
      {"cpucount", "1", "many", "problem with global cpucount option"},
      {"threads", "on", "4", "problem with global threads option"},
  };
  for (const Case& c : cases) {
    host.session().SetOption("THREADS", c.threads);
    host.session().SetOption("CPUCOUNT", c.cpus);
    const ThreadOptions read = ReadThreadOptions();
    EXPECT_EQ(read.status, nuv::completion::kFailed) << c.name;
    EXPECT_STREQ(read.problem, c.problem) << c.name;
  }
  EXPECT_TRUE(host.LogTexts().empty());
}

}  // namespace
}  // namespace kestrel
