#pragma once
// Runs a program: global statements change the session, procedure steps go
// to the module's handler.
#include <cstddef>
#include <optional>
#include <string>

#include "host/core/host_instance.h"
#include "host/program/program_reader.h"

namespace nuvhost {

struct RunOutcome {
  int worst_completion = 0;
  bool program_unreadable = false;
  bool report_unwritten = false;  // a --json or --html file could not be written
};

RunOutcome RunProgram(HostInstance& host, Session& session, const Program& program);

// Exit code of nuv: 0 all steps ended with 0, 1 the worst was a warning
// (1 to 4), 2 otherwise (also when a report file could not be written), 3
// the program could not be read.
int ExitCodeFor(const RunOutcome& outcome);

// The largest program file read: a program of statements is far smaller,
// and a larger file (or a device that never ends) would only fill memory.
inline constexpr std::size_t kLargestProgramBytes = std::size_t{64} << 20;
inline constexpr std::size_t kProgramReadBlock = std::size_t{1} << 16;

// The text of the program file, or nothing with the reason (a directory, a
// file that cannot be opened or read, one larger than `largest_bytes`, one
// that is not text).
std::optional<std::string> ReadProgramFile(const std::string& path, std::string* error,
                                           std::size_t largest_bytes = kLargestProgramBytes);

// Applies "name=value ..." pairs of an OPTIONS statement; false on a
// malformed item, with the reason.
bool ApplyOptions(Session& session, const std::string& items, std::string* error);

}  // namespace nuvhost
