#pragma once
// Runs the real build/nuv on a program, as a user does, with WORK the given
// folder: the program is written to program.nuv there, the listing and the
// log are read back from the files the run wrote.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

struct NuvProcessRun {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string listing;
  std::string log;
};

inline NuvProcessRun RunNuvProcess(const std::filesystem::path& work, const std::string& program) {
  const std::filesystem::path source = work / "program.nuv";
  std::ofstream(source) << program << '\n';
  const std::filesystem::path listing = work / "listing.txt";
  const std::filesystem::path log = work / "log.txt";
  const std::string command = "'" + (std::filesystem::path(KESTREL_BINARY_DIR) / "nuv").string() +
                              "' --work '" + work.string() + "' '" + source.string() + "' >'" +
                              listing.string() + "' 2>'" + log.string() + "'";
  NuvProcessRun run;
  const int status = std::system(command.c_str());
  if (status != -1 && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  std::stringstream listing_text, log_text;
  listing_text << std::ifstream(listing).rdbuf();
  log_text << std::ifstream(log).rdbuf();
  run.listing = listing_text.str();
  run.log = log_text.str();
  return run;
}

}  // namespace testing_support
