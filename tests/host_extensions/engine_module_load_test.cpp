// The engine module (NLopt) is loaded by the first solve, not when the
// program starts: a run of build/nuv that fits no nonlinear model never
// maps it; and the interior-point module (Ipopt, its linear solver and
// LAPACK) only by a problem with constraint rows, which a fit with bounds
// alone never maps. The dynamic loader's own trace
// (LD_DEBUG=files) names every object it opens, so the test reads that
// rather than anything the program says about itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct TracedRun {
  int exit_status = -1;
  std::string trace;  // the log with the loader's trace
  std::string listing;
};

class EngineModuleLoad : public ::testing::Test {
 protected:
  EngineModuleLoad()
      : directory_(fs::temp_directory_path() / ("nuv_engine_load_" + std::to_string(::getpid()))) {
    fs::create_directories(directory_);
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/sim_argarch_n1500.csv",
                  directory_ / "sim.csv", fs::copy_options::overwrite_existing);
  }
  ~EngineModuleLoad() override { fs::remove_all(directory_); }

  // `debug`: what the loader traces (LD_DEBUG), the objects it opens or
  // every symbol it binds.
  TracedRun Run(const std::string& program, const std::string& debug = "files") const {
    const fs::path source = directory_ / "program.nuv";
    std::ofstream(source) << program << '\n';
    const fs::path listing = directory_ / "listing.txt";
    const fs::path log = directory_ / "log.txt";
    const std::string command = "LD_DEBUG=" + debug + " '" + (fs::path(KESTREL_BINARY_DIR) / "nuv").string() +
                                "' --work '" + directory_.string() + "' '" + source.string() + "' >'" +
                                listing.string() + "' 2>'" + log.string() + "'";
    TracedRun run;
    const int status = std::system(command.c_str());
    if (status != -1 && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    std::stringstream trace, printed;
    trace << std::ifstream(log).rdbuf();
    printed << std::ifstream(listing).rdbuf();
    run.trace = trace.str();
    run.listing = printed.str();
    return run;
  }

  fs::path directory_;
};

TEST_F(EngineModuleLoad, ALinearFitNeverLoadsTheEngine) {
  const TracedRun run = Run("proc kestrel data=sim;\n  model y = x;\nrun;");
  ASSERT_EQ(run.exit_status, 0) << run.trace;
  EXPECT_NE(run.listing.find("Parameter Estimates"), std::string::npos) << run.listing;
  // The module itself is loaded (the trace is there to read) ...
  EXPECT_NE(run.trace.find("libnuvkestr"), std::string::npos);
  // ... and neither the engine module nor the engine's library.
  EXPECT_EQ(run.trace.find("libnuvnleng"), std::string::npos);
  EXPECT_EQ(run.trace.find("libipopt"), std::string::npos);
}

TEST_F(EngineModuleLoad, AGarchFitOnTheDefaultEngineLoadsItAndConverges) {
  const TracedRun run = Run("proc kestrel data=sim;\n  model y = x / garch=(q=1,p=1);\nrun;");
  ASSERT_EQ(run.exit_status, 0) << run.trace;
  EXPECT_NE(run.trace.find("libnuvnleng"), std::string::npos);
  EXPECT_NE(run.listing.find("ARCH1"), std::string::npos) << run.listing;
  EXPECT_EQ(run.trace.find("could not be loaded"), std::string::npos);
  // Bounds alone: the active-set engine solves it, Ipopt is never mapped.
  EXPECT_EQ(run.trace.find("libnuvipopt"), std::string::npos);
  EXPECT_EQ(run.trace.find("libipopt"), std::string::npos);
  EXPECT_EQ(run.trace.find("mumps"), std::string::npos);
}

TEST_F(EngineModuleLoad, AFitWithAConstraintRowLoadsTheInteriorPointEngine) {
  const TracedRun run = Run(
      "proc kestrel data=sim;\n  model y = x / garch=(q=1,p=1);\n  restrict arch1 + garch1 = 0.9;\nrun;");
  ASSERT_EQ(run.exit_status, 0) << run.trace;
  EXPECT_NE(run.trace.find("libnuvipopt"), std::string::npos);
  EXPECT_NE(run.trace.find("libipopt"), std::string::npos);
  EXPECT_NE(run.listing.find("ARCH1"), std::string::npos) << run.listing;
  EXPECT_EQ(run.trace.find("could not be loaded"), std::string::npos);
}

// Ipopt 3.11 times its every task by getrusage system calls through
// Ipopt::CpuTime and Ipopt::SysTime; the interior-point module defines both
// (host/extensions/nuvnlobr/ipopt_timing.cpp), and Ipopt's own calls must
// bind to those, not to libipopt's.
TEST_F(EngineModuleLoad, IpoptsTimingCallsBindToTheModulesOwnClock) {
  const TracedRun run = Run(
      "proc kestrel data=sim;\n  model y = x / garch=(q=1,p=1);\n  restrict arch1 + garch1 = 0.9;\nrun;",
      "bindings");
  ASSERT_EQ(run.exit_status, 0) << run.listing;
  EXPECT_NE(run.listing.find("ARCH1"), std::string::npos) << run.listing;
  for (const std::string symbol : {"_ZN5Ipopt7CpuTimeEv", "_ZN5Ipopt7SysTimeEv"}) {
    // "binding file <from> [0] to <to> [0]: normal symbol `<symbol>'"
    const std::size_t at = run.trace.find("`" + symbol + "'");
    ASSERT_NE(at, std::string::npos) << symbol;
    const std::size_t line = run.trace.rfind('\n', at) + 1;
    const std::string binding = run.trace.substr(line, at - line);
    const std::size_t to = binding.find(" to ");
    ASSERT_NE(to, std::string::npos) << binding;
    EXPECT_NE(binding.substr(0, to).find("libipopt"), std::string::npos) << binding;
    EXPECT_NE(binding.substr(to).find("libnuvipopt"), std::string::npos) << binding;
  }
}

}  // namespace
