// nuv: the stand-in host. Loads the statistical module, runs a program of
// statements, writes the listing to standard output and the log to standard
// error, and optionally the results as JSON or HTML.
//
//   nuv [--lib NAME=DIR] [--work DIR] [--option NAME=VALUE] [--json FILE]
//       [--html FILE] [--module PATH] [--version] PROGRAM
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/blas_threads.h"
#include "host/core/host_instance.h"
#include "host/core/replacement_file.h"
#include "host/core/session.h"
#include "host/datasets/member_names.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "host/program/report_files.h"
#include "host/program/system_option_values.h"

namespace {

constexpr int kExitUsage = 3;
// The C library gives each thread that allocates an arena of its own (up to
// eight per core), each reserving 64 MB of address space: under a limit on
// virtual memory (ulimit -v) a run failed at about a third of the memory it
// used. Two arenas keep the threads from waiting on one lock and halved the
// address space a 1,000,000-row PROC MERLIN step needs (690 MB to 347 MB,
// no slower).
constexpr int kMallocArenas = 2;

// Unless the user chose a count (MALLOC_ARENA_MAX), before any thread starts.
void BoundMallocArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, kMallocArenas);
}

void Usage() {
  std::cerr << "usage: nuv [--lib NAME=DIR] [--work DIR] [--option NAME=VALUE] [--json FILE]\n"
               "           [--html FILE] [--module PATH] [--version] PROGRAM\n";
}

std::string DefaultModulePath(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return (self.parent_path() / "libnuvkestr.so").string();
}

bool SplitPair(const std::string& text, std::string& name, std::string& value) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

// Whether two paths name one file, through "." and "..", symbolic links
// and hard links alike; neither need exist yet. A path is made absolute
// first: the canonical form of a relative path to a file not yet made stays
// relative ("r.json" against "$PWD/r.json").
bool SameFile(const std::string& first, const std::string& second) {
  std::error_code ec;
  if (std::filesystem::equivalent(first, second, ec) && !ec) return true;
  const auto canonical = [](const std::string& path, std::error_code& error) {
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::filesystem::path() : std::filesystem::weakly_canonical(absolute, error);
  };
  const std::filesystem::path a = canonical(first, ec);
  if (ec) return false;
  const std::filesystem::path b = canonical(second, ec);
  return !ec && a == b;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the program may start again from here (see
  // blas_threads.h), and nothing may have been done twice.
  nuvhost::RunAgainWithOneBlasThreadUnlessChosen(argv);
  BoundMallocArenas();
  nuvhost::Session session;
  nuvhost::Session::SetCurrent(&session);
  std::string module_path = DefaultModulePath(argv[0]);
  std::string program_path, json_path, html_path;
  std::string work_directory = ".";
  bool show_version = false;
  std::vector<std::pair<std::string, std::string>> libraries, options;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::cerr << "nuv: " << arg << " needs a value\n";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string value, name, item;
    if (arg == "--lib") {
      if (!next(value) || !SplitPair(value, name, item)) {
        std::cerr << "nuv: --lib takes NAME=DIR\n";
        return kExitUsage;
      }
      if (std::optional<std::string> problem = nuvhost::LibraryNameProblem(name)) {
        std::cerr << "nuv: --lib: " << *problem << "\n";
        return kExitUsage;
      }
      libraries.emplace_back(name, item);
    } else if (arg == "--option") {
      if (!next(value) || !SplitPair(value, name, item)) {
        std::cerr << "nuv: --option takes NAME=VALUE\n";
        return kExitUsage;
      }
      if (const std::optional<std::string> problem = nuvhost::SystemOptionProblem(name, item)) {
        std::cerr << "nuv: --option " << value << ": " << *problem << "\n";
        return kExitUsage;
      }
      options.emplace_back(name, item);
    } else if (arg == "--work") {
      if (!next(work_directory)) return kExitUsage;
    } else if (arg == "--json" || arg == "--html") {
      std::string& path = arg == "--json" ? json_path : html_path;
      // A second value would replace the first, and that report would be
      // lost without a word.
      if (!path.empty()) {
        std::cerr << "nuv: " << arg << " may be given only once\n";
        return kExitUsage;
      }
      if (!next(path)) return kExitUsage;
      // An empty name would read as no report asked for.
      if (path.empty()) {
        std::cerr << "nuv: " << arg << " needs a file name\n";
        return kExitUsage;
      }
    } else if (arg == "--module") {
      if (!next(module_path)) return kExitUsage;
    } else if (arg == "--version") {
      show_version = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "nuv: unknown option " << arg << "\n";
      Usage();
      return kExitUsage;
    } else if (program_path.empty()) {
      program_path = arg;
    } else {
      std::cerr << "nuv: only one program may be given\n";
      return kExitUsage;
    }
  }

  // Both reports in one file: the last one written would replace the other.
  if (!json_path.empty() && !html_path.empty() && SameFile(json_path, html_path)) {
    std::cerr << "nuv: --json and --html name the same file " << html_path << "\n";
    return kExitUsage;
  }

  // A run stopped by SIGTERM or SIGINT leaves no half-written data set or
  // report behind.
  nuvhost::RemoveTemporaryFilesOnSignal();
  // One BLAS thread unless the user has chosen a count (see blas_threads.h).
  nuvhost::UseOneBlasThreadUnlessChosen();
  std::string error;
  auto entry = nuvhost::LoadModuleImage(module_path, &error);
  if (!entry) {
    std::cerr << "nuv: cannot load the module " << module_path << ": " << error << "\n";
    return kExitUsage;
  }
  nuvhost::HostInstance host(session, *entry);
  if (show_version) {
    std::cout << host.VersionReport();
    if (program_path.empty()) return 0;
  }
  if (program_path.empty()) {
    Usage();
    return kExitUsage;
  }

  if (const std::optional<std::string> problem = nuvhost::LibraryDirectoryProblem(work_directory)) {
    std::cerr << "nuv: the WORK directory " << work_directory << " " << *problem << "\n";
    return kExitUsage;
  }
  session.SetLibrary("WORK", work_directory);
  for (const auto& [lib, dir] : libraries) {
    if (const std::optional<std::string> problem = nuvhost::LibraryDirectoryProblem(dir)) {
      std::cerr << "nuv: the directory " << dir << " of library " << lib << " " << *problem << "\n";
      return kExitUsage;
    }
    session.SetLibrary(lib, dir);
  }
  // The HTML report is where graphs are seen: it switches them on unless
  // the program or --option says otherwise.
  if (!html_path.empty()) session.SetOption("OZRGRAPHICS", "on");
  // The reports take each output item as it is delivered; no step keeps
  // its items.
  nuvhost::StreamReports(session, json_path, html_path);
  // A report that cannot be written, or would replace a data set, is
  // refused now rather than found after a long run.
  for (const auto& [kind, path] :
       {std::pair{nuvhost::ReportKind::Json, json_path}, std::pair{nuvhost::ReportKind::Html, html_path}}) {
    if (path.empty()) continue;
    if (const std::optional<std::string> problem = nuvhost::ReportProblemBeforeTheRun(session, kind, path)) {
      std::cerr << "nuv: cannot write " << path << ": " << *problem << "\n";
      nuvhost::EndReportStreams(session);
      return kExitUsage;
    }
  }
  for (const auto& [opt, val] : options) session.SetOption(opt, val);

  session.SetProgramFile(program_path);
  const std::optional<std::string> text = nuvhost::ReadProgramFile(program_path, &error);
  if (!text) {
    std::cerr << "nuv: " << error << "\n";
    return kExitUsage;
  }
  const nuvhost::Program program = nuvhost::ReadProgram(*text);
  nuvhost::RunOutcome outcome = nuvhost::RunProgram(host, session, program);

  if (!json_path.empty() && !nuvhost::WriteJsonFile(session, json_path, &error)) {
    std::cerr << "nuv: cannot write " << json_path << ": " << error << "\n";
    outcome.report_unwritten = true;
  }
  if (!html_path.empty() && !nuvhost::WriteHtmlFile(session, html_path, &error)) {
    std::cerr << "nuv: cannot write " << html_path << ": " << error << "\n";
    outcome.report_unwritten = true;
  }
  nuvhost::EndReportStreams(session);
  std::cout.flush();
  return nuvhost::ExitCodeFor(outcome);
}
