/*
 * Loads a program file and runs its steps in order against one session. Global statements change
 * the session's options and libraries as they are reached, and procedure steps go to the host
 * together with their statements. Failures are logged and folded into a RunOutcome, from which
 * ExitCodeFor derives the exit code. A failed step does not stop the ones after it, whereas a
 * program with reading errors runs no step at all.
 */
#include "host/program/program_runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/core/shown_text.h"
#include "host/core/step_source.h"
#include "host/datasets/member_names.h"
#include "host/program/system_option_values.h"
#include "interface/completion_code.h"

namespace nuvhost {

namespace {

// The worse of two completion codes. A negative code is a host status a
// step ended with (the output session could not be opened, for one): a
// failure, worse than any warning, which the largest code alone would hide.
[[nodiscard]] int WorseCompletion(int worst, int completion) {
  // Negative codes rank as 1012: after a 4, a step ending with -1 makes the result -1, but after a
  // 2000 the 2000 stays. On a tie the earlier code is kept.
  const auto severity = [](int code) { return code < 0 ? static_cast<int>(nuv::completion::kFailed) : code; };
  return severity(completion) > severity(worst) ? completion : worst;
}

bool IsKnownProcedure(const std::string& name) { return name == "KESTREL" || name == "MERLIN"; }

// The blanks after the word stay in the result, so callers skip them themselves; a text of one
// word gives an empty string.
std::string AfterFirstWord(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return {};
  while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return text.substr(i);
}

// Trims the outer blanks, then removes one pair of matching quotes. Blanks inside the quotes
// survive, and a text whose ends do not match, such as 'abc", keeps its quotes.
std::string Unquote(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// Only logs: the caller must still return false or raise the outcome's completion code.
void Fail(Session& session, int line, const std::string& message) {
  session.Log(LogLevel::Error, "Line " + std::to_string(line) + ": " + message);
}

// All checks come before SetLibrary, so a refused statement leaves the session's libraries as they
// were.
bool ApplyLibname(Session& session, const ProgramStatement& statement) {
  std::string rest = AfterFirstWord(statement.text);
  std::size_t i = rest.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) {
    Fail(session, statement.line, "LIBNAME needs a library name and a directory.");
    return false;
  }
  // The name is the whole first word, so that a name with other characters
  // ('a/b', '..') is refused rather than cut short.
  std::size_t j = i;
  // A quote also ends the name, so mylib'/data' splits into mylib and '/data' without a blank
  // between them.
  while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j])) && rest[j] != '\'' &&
         rest[j] != '"') {
    ++j;
  }
  const std::string name = rest.substr(i, j - i);
  const std::string directory = Unquote(rest.substr(j));
  if (std::optional<std::string> problem = LibraryNameProblem(name)) {
    Fail(session, statement.line, "LIBNAME: " + *problem + ".");
    return false;
  }
  if (directory.empty()) {
    Fail(session, statement.line, "LIBNAME " + ToUpper(name) + " needs a quoted directory.");
    return false;
  }
  if (const std::optional<std::string> problem = LibraryDirectoryProblem(directory)) {
    Fail(session, statement.line,
         "The directory '" + Excerpt(directory) + "' of library " + ToUpper(name) + " " + *problem + ".");
    return false;
  }
  session.SetLibrary(name, directory);
  // A relative path is taken from the current directory (as --lib and the
  // program file's path are), not from WORK: the note says which folder
  // that is.
  std::string note = "Library " + ToUpper(name) + " refers to '" + directory + "'";
  if (std::filesystem::path(directory).is_relative()) {
    // The error_code overload does not throw. The library is already set here, and a folder that
    // cannot be resolved should not undo that; the note then shows an empty folder name.
    std::error_code ignored;
    note += " (the folder " + std::filesystem::weakly_canonical(directory, ignored).string() +
            " from the current directory)";
  }
  session.Log(LogLevel::Note, note + ".");
  return true;
}

bool ApplyLet(Session& session, const ProgramStatement& statement) {
  const std::string rest = AfterFirstWord(statement.text);
  // The first '=' splits the statement, so a=b=c defines a with the value b=c.
  const std::size_t eq = rest.find('=');
  if (eq == std::string::npos) {
    Fail(session, statement.line, "%LET needs name=value.");
    return false;
  }
  std::string name = Unquote(rest.substr(0, eq));
  const std::string value = Unquote(rest.substr(eq + 1));
  // The prefix keeps macro variables apart from system options in the shared option store: %LET
  // DEBUG=1 sets SYMBOL.DEBUG and leaves DEBUG alone. SystemOptionProblem is not asked about these
  // names.
  session.SetOption("SYMBOL." + name, value);
  return true;
}

// The host delivers the words PROC and the procedure name in upper case, as
// the procedure compares them.
std::vector<ProgramStatement> WithUpperCaseProcName(std::vector<ProgramStatement> statements) {
  // Works on its own copy, so the steps of the const Program keep the user's spelling. Only the
  // first statement changes: "proc kestrel data=a" becomes "PROC KESTREL data=a".
  if (statements.empty()) return statements;
  std::string& text = statements.front().text;
  std::size_t i = text.find_first_not_of(" \t\r\n");
  for (int word = 0; word < 2 && i != std::string::npos; ++word) {
    for (; i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ';'; ++i) {
      text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    i = text.find_first_not_of(" \t\r\n", i);
  }
  return statements;
}

}  // namespace

// Scans left to right and sets each option as soon as its pair has been read and accepted. Pairs
// before a malformed one therefore stay in force: THREADS=1 CPUCOUNT=0 sets THREADS, then returns
// false. Blanks around '=' are allowed, and empty text succeeds without setting anything.
bool ApplyOptions(Session& session, const std::string& items, std::string* error) {
  std::size_t i = 0;
  while (i < items.size()) {
    while (i < items.size() && std::isspace(static_cast<unsigned char>(items[i]))) ++i;
    if (i >= items.size()) break;
    std::size_t j = i;
    while (j < items.size() && items[j] != '=' && !std::isspace(static_cast<unsigned char>(items[j]))) ++j;
    const std::string name = items.substr(i, j - i);
    while (j < items.size() && std::isspace(static_cast<unsigned char>(items[j]))) ++j;
    if (j >= items.size() || items[j] != '=') {
      if (error != nullptr) *error = "The option " + ToUpper(name) + " needs a value (name=value).";
      return false;
    }
    ++j;
    while (j < items.size() && std::isspace(static_cast<unsigned char>(items[j]))) ++j;
    std::size_t k = j;
    std::string value;
    if (k < items.size() && (items[k] == '\'' || items[k] == '"')) {
      const char quote = items[k];
      // The value runs to the next quote of the same kind, so the other kind may appear inside it,
      // and so may blanks.
      const std::size_t end = items.find(quote, k + 1);
      if (end == std::string::npos) {
        if (error != nullptr) *error = "The value of " + ToUpper(name) + " is not closed.";
        return false;
      }
      value = items.substr(k + 1, end - k - 1);
      k = end + 1;
    } else if (k < items.size() && items[k] == '(') {
      // Parentheses also let a value contain blanks; it ends at the first ')', and neither
      // parenthesis is kept.
      const std::size_t end = items.find(')', k);
      if (end == std::string::npos) {
        if (error != nullptr) *error = "The value of " + ToUpper(name) + " is not closed.";
        return false;
      }
      value = items.substr(k + 1, end - k - 1);
      k = end + 1;
    } else {
      while (k < items.size() && !std::isspace(static_cast<unsigned char>(items[k]))) ++k;
      value = items.substr(j, k - j);
    }
    // Reached for an item such as =5, where the name scan stopped at once. An unclosed value is
    // reported before this.
    if (name.empty()) {
      if (error != nullptr) *error = "An option name is missing before '='.";
      return false;
    }
    if (const std::optional<std::string> problem = SystemOptionProblem(name, value)) {
      if (error != nullptr) *error = *problem;
      return false;
    }
    session.SetOption(name, value);
    // k is just past the value and its closing mark, and at least the '=' was consumed, so each
    // round moves forward and the loop ends.
    i = k;
  }
  return true;
}

RunOutcome RunProgram(HostInstance& host, Session& session, const Program& program) {
  RunOutcome outcome;
  // The session is made current before any step can reach the host.
  Session::SetCurrent(&session);
  for (const ProgramError& error : program.errors) {
    Fail(session, error.line, error.message);
    outcome.program_unreadable = true;
  }
  // The loop above logs every reading error before giving up, so the user sees them all in one
  // run. worst_completion is still 0 here; the flag alone tells that nothing ran.
  if (outcome.program_unreadable) return outcome;

  for (const ProgramStep& step : program.steps) {
    switch (step.kind) {
      case ProgramStep::Kind::Options: {
        std::string error;
        if (!ApplyOptions(session, AfterFirstWord(step.statements.front().text), &error)) {
          Fail(session, step.line, error);
          // The explicit int is needed because the two arguments, an int and an enumerator, would
          // not deduce one type. A worse code already held, such as 2000, survives the maximum.
          outcome.worst_completion = std::max<int>(outcome.worst_completion, nuv::completion::kFailed);
        }
        break;
      }
      case ProgramStep::Kind::Libname:
        if (!ApplyLibname(session, step.statements.front())) {
          outcome.worst_completion = std::max<int>(outcome.worst_completion, nuv::completion::kFailed);
        }
        break;
      case ProgramStep::Kind::Let:
        if (!ApplyLet(session, step.statements.front())) {
          outcome.worst_completion = std::max<int>(outcome.worst_completion, nuv::completion::kFailed);
        }
        break;
      case ProgramStep::Kind::Procedure: {
        if (!IsKnownProcedure(step.procedure)) {
          Fail(session, step.line,
               "The procedure " + Excerpt(step.procedure) +
                   " is not known; this host runs PROC KESTREL and PROC MERLIN.");
          outcome.worst_completion = std::max<int>(outcome.worst_completion, nuv::completion::kFailed);
          break;
        }
        // RunStep receives only the procedure name, so the step's statements must be set as the
        // current source before the call.
        SetCurrentStepSource(StepSource{step.procedure, WithUpperCaseProcName(step.statements)});
        outcome.worst_completion = WorseCompletion(outcome.worst_completion, host.RunStep(step.procedure));
        break;
      }
    }
  }
  return outcome;
}

int ExitCodeFor(const RunOutcome& outcome) {
  // The order matters: an unreadable program has completion 0 and would otherwise exit with 0, and
  // an unwritten report outranks steps that ended well. Of the codes, 4 gives 1, while 108, 1012
  // and negative ones fall through to 2.
  if (outcome.program_unreadable) return 3;
  if (outcome.report_unwritten) return 2;
  if (outcome.worst_completion == 0) return 0;
  if (outcome.worst_completion >= 1 && outcome.worst_completion <= 4) return 1;
  return 2;
}

namespace {

// A byte count as the messages give it: whole megabytes or kilobytes when
// it is one, else bytes.
std::string SizeText(std::size_t bytes) {
  // Exact multiples only: 67108864 gives "64 MB" and 2048 gives "2 KB", but 1536 stays "1536
  // bytes", so a limit is never shown rounded.
  constexpr std::size_t kKilobyte = 1024;
  constexpr std::size_t kMegabyte = kKilobyte * kKilobyte;
  if (bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + " MB";
  if (bytes % kKilobyte == 0) return std::to_string(bytes / kKilobyte) + " KB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<std::string> ReadProgramFile(const std::string& path, std::string* error,
                                           std::size_t largest_bytes) {
  const auto fail = [error](const std::string& reason) -> std::optional<std::string> {
    if (error != nullptr) *error = reason;
    return std::nullopt;
  };
  std::error_code ec;
  // Tested before opening, since on some platforms a directory opens as a stream and fails only
  // when read. A missing path is not a directory and is reported by the open below.
  if (std::filesystem::is_directory(path, ec)) return fail("the program " + path + " is a directory");
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot read the program " + path);
  // Read in blocks up to the limit and one byte more: the size a stat
  // reports says nothing for a device or a pipe (/dev/zero never ends).
  std::string text;
  std::vector<char> block(kProgramReadBlock);
  // Using <= makes a file of exactly the limit go round once more and meet its end, while a longer
  // one passes the limit. At most one block beyond the limit is held.
  while (text.size() <= largest_bytes) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read is usually short and sets the fail state, so its gcount bytes must be appended
    // before the stream is tested.
    text.append(block.data(), static_cast<std::size_t>(file.gcount()));
    if (!file) break;
  }
  // Reaching the end sets the fail bit as well, so only bad() tells a read error from a normal
  // end.
  if (file.bad()) return fail("cannot read the program " + path);
  if (text.size() > largest_bytes) {
    return fail("the program " + path + " is larger than " + SizeText(largest_bytes) +
                ": a program is a text file of statements");
  }
  // A NUL byte never occurs in program text; it marks a binary file.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
    // The position is counted from 1: a NUL at index 0 is reported as byte 1.
    return fail("the program " + path + " is not a text file (byte " + std::to_string(nul + 1) +
                " is a NUL byte)");
  }
  return text;
}

}  // namespace nuvhost
