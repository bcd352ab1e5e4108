// Files replaced whole through a temporary file: the mode any program's
// output gets, the previous file kept with the system's reason when the new
// one cannot be written, temporary files removed when the process is
// stopped by a signal, and stale ones of a killed process removed by the
// next write of the same name.
#include "host/core/replacement_file.h"
#include "host/core/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ReplacementFile : public ::testing::Test {
 protected:
  ReplacementFile() {
    std::string pattern = (fs::temp_directory_path() / "nuv-replace-XXXXXX").string();
    directory_ = fs::path(::mkdtemp(pattern.data()));
  }
  ~ReplacementFile() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // A process number that no process has: the system gives numbers below
  // its pid_max, which is at most 2^22 (the kernel's PID_MAX_LIMIT). The
  // number of a child that ended and was waited for would serve only until
  // the system gives it again, and where pid_max is 32768 and a build is
  // starting processes by the thousand, that can be before the write.
  static pid_t UnusedProcessNumber() {
    constexpr pid_t kAboveEveryProcessNumber = pid_t{1} << 22;
    return kAboveEveryProcessNumber;
  }

  fs::path directory_;
};

struct UmaskCase {
  const char* name;
  mode_t umask;
  mode_t expected;
};

void PrintTo(const UmaskCase& c, std::ostream* out) { *out << c.name; }

class ReplacementFileMode : public ReplacementFile, public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(ReplacementFileMode, TheFileHasMode0666LessTheUmask) {
  const mode_t previous = ::umask(GetParam().umask);
  std::string error;
  const bool written = nuvhost::ReplaceFileWith(directory_ / "report.json", "{}\n", &error);
  ::umask(previous);
  ASSERT_TRUE(written) << error;
  struct stat status {};
  ASSERT_EQ(::stat((directory_ / "report.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, GetParam().expected);
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.json"});
}

INSTANTIATE_TEST_SUITE_P(Umasks, ReplacementFileMode,
                         ::testing::Values(UmaskCase{"Usual", 022, 0644}, UmaskCase{"GroupOnly", 027, 0640},
                                           UmaskCase{"Open", 0, 0666}, UmaskCase{"Private", 077, 0600}),
                         [](const ::testing::TestParamInfo<UmaskCase>& case_info) {
                           return case_info.param.name;
                         });

TEST_F(ReplacementFile, TheNewTextReplacesTheOldWhole) {
  Write(directory_ / "report.html", "old report, longer than the new one\n");
  std::string error;
  ASSERT_TRUE(nuvhost::ReplaceFileWith(directory_ / "report.html", "new\n", &error)) << error;
  EXPECT_EQ(Read(directory_ / "report.html"), "new\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.html"});
}

// In a child process: the write of a report larger than the process may
// write; says what the writer answered and ends.
void WriteOverTheFileSizeLimit(const fs::path& target) {
  ::signal(SIGXFSZ, SIG_IGN);
  constexpr rlim_t kLimit = 1024;
  const rlimit limit{kLimit, kLimit};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::string error;
  const bool written = nuvhost::ReplaceFileWith(target, std::string(64 * kLimit, 'x'), &error);
  std::cerr << "written=" << written << " error=" << error << "\n";
  std::exit(written ? 1 : 0);
}

// In a child process: a temporary file with something written, then the
// signal, with the handler installed. The signal starts with its default
// action, as in a run from a terminal: a test executable started as a
// shell's background job inherits SIGINT ignored, and the writer rightly
// leaves an ignored signal ignored (the case below).
void SignalWhileWriting(const fs::path& target, int signal_number) {
  ::signal(signal_number, SIG_DFL);
  nuvhost::RemoveTemporaryFilesOnSignal();
  std::string error;
  const auto file = nuvhost::CreateTemporaryFor(target, &error);
  if (!file || ::write(file->descriptor, "a\n1\n", 4) != 4) std::exit(3);
  ::raise(signal_number);
  std::exit(4);
}

// A disk that fills up while the report is written (here a file-size limit
// of 1 KiB, which the system reports as EFBIG): the previous report stays
// as it was, no temporary file is left, and the reason is the system's.
TEST_F(ReplacementFile, AWriteThatFailsKeepsThePreviousFileAndGivesTheReason) {
  const fs::path target = directory_ / "report.json";
  const std::string previous = "{\"previous\": true}\n";
  Write(target, previous);
  EXPECT_EXIT(WriteOverTheFileSizeLimit(target), ::testing::ExitedWithCode(0),
              std::string("error=") + std::strerror(EFBIG));
  EXPECT_EQ(Read(target), previous);
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.json"});
}

TEST_F(ReplacementFile, AMissingDirectoryIsNamedWithTheReason) {
  std::string error;
  EXPECT_FALSE(nuvhost::ReplaceFileWith(directory_ / "absent" / "report.json", "{}", &error));
  EXPECT_EQ(error,
            "cannot create a file in " + (directory_ / "absent").string() + ": " + std::strerror(ENOENT));
}

TEST_F(ReplacementFile, ATargetThatIsADirectoryIsRefusedAndNothingIsLeft) {
  fs::create_directory(directory_ / "report.json");
  std::string error;
  EXPECT_FALSE(nuvhost::ReplaceFileWith(directory_ / "report.json", "{}", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.json"});
}

// SIGTERM and SIGINT while a file is being written: the temporary file is
// removed and the process still ends by the signal.
class ReplacementFileSignal : public ReplacementFile, public ::testing::WithParamInterface<int> {};

TEST_P(ReplacementFileSignal, TheTemporaryFileIsRemovedAndTheProcessEndsByTheSignal) {
  const int signal_number = GetParam();
  const fs::path target = directory_ / "big.csv";
  EXPECT_EXIT(SignalWhileWriting(target, signal_number), ::testing::KilledBySignal(signal_number), "");
  EXPECT_TRUE(Entries().empty());
}

// In a child process: the signal ignored before the handler is installed
// (nohup, a shell's background job), then a temporary file and the signal;
// ends with 0 when the signal is still ignored and the process lives on.
void IgnoredSignalWhileWriting(const fs::path& target, int signal_number) {
  ::signal(signal_number, SIG_IGN);
  nuvhost::RemoveTemporaryFilesOnSignal();
  std::string error;
  const auto file = nuvhost::CreateTemporaryFor(target, &error);
  if (!file) std::exit(3);
  ::raise(signal_number);
  struct sigaction now {};
  ::sigaction(signal_number, nullptr, &now);
  std::exit(now.sa_handler == SIG_IGN ? 0 : 5);
}

TEST_P(ReplacementFileSignal, ASignalTheParentIgnoredStaysIgnored) {
  const int signal_number = GetParam();
  EXPECT_EXIT(IgnoredSignalWhileWriting(directory_ / "big.csv", signal_number), ::testing::ExitedWithCode(0),
              "");
}

// Every signal whose default action ends the process and that a user or
// the system sends to end a run: a closed terminal (SIGHUP), a reader that
// went away (SIGPIPE), a timer (SIGALRM), the user's signals, and a file
// grown beyond the size limit (SIGXFSZ, ulimit -f).
INSTANTIATE_TEST_SUITE_P(Signals, ReplacementFileSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                           SIGXFSZ),
                         [](const ::testing::TestParamInfo<int>& case_info) {
                           return std::string(sigabbrev_np(case_info.param));
                         });

// In a child process: `count` temporary files at once (a step with that many
// OUTPUT data sets), then the signal; a line in the log says how the run
// ended.
void SignalWhileWritingMany(const fs::path& directory, int count) {
  ::signal(SIGTERM, SIG_DFL);
  nuvhost::RemoveTemporaryFilesOnSignal();
  std::vector<nuvhost::TemporaryFile> files;
  for (int i = 0; i < count; ++i) {
    std::string error;
    auto file = nuvhost::CreateTemporaryFor(directory / ("out" + std::to_string(i) + ".csv"), &error);
    if (!file) std::exit(3);
    files.push_back(*file);
  }
  ::raise(SIGTERM);
  std::exit(4);
}

TEST_F(ReplacementFile, EveryOneOfManyTemporaryFilesIsRemovedBySignal) {
  EXPECT_EXIT(SignalWhileWritingMany(directory_, 300), ::testing::KilledBySignal(SIGTERM),
              "stopped by SIGTERM; the files it was writing were removed");
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// A writer's lock on its temporary file, as another process (or another
// host sharing the folder) holds it while it writes.
int HoldWritersLock(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(descriptor, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
  return descriptor;
}

// What a process killed outright left behind is removed by the next write
// of the same name; the temporary files of a live writer (one that holds
// its file's lock), of another name, and names not of this form are left
// alone.
TEST_F(ReplacementFile, StaleTemporaryFilesOfTheSameNameAreRemovedOnTheNextWrite) {
  const std::string dead = std::to_string(UnusedProcessNumber());
  const std::string running = std::to_string(::getppid());
  Write(directory_ / (".a.csv." + running + ".Zz09Ab"), "keep\n");
  const int live_writer = HoldWritersLock(directory_ / (".a.csv." + running + ".Zz09Ab"));
  const std::vector<std::string> kept = {
      ".a.csv." + running + ".Zz09Ab",  // another writer still running
      ".b.csv." + dead + ".Zz09Ab",     // another data set
      ".a.csv.Zz09Ab",                  // not a name this writer makes
      ".a.csv." + dead + ".short",      // nor this
      "a.csv.x" + dead + ".Zz09Ab",
  };
  for (const std::string& name : kept) Write(directory_ / name, "keep\n");
  Write(directory_ / (".a.csv." + dead + ".Zz09Ab"), "stale\n");
  Write(directory_ / (".a.csv." + dead + ".Yy18Cd"), "stale\n");
  std::string error;
  ASSERT_TRUE(nuvhost::ReplaceFileWith(directory_ / "a.csv", "a\n1\n", &error)) << error;
  std::vector<std::string> expected = kept;
  expected.push_back("a.csv");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(), expected);
  ::close(live_writer);
}

// A writer in another PID namespace, or on another host sharing the folder,
// may have a process number that no process here has, or one that a
// process here has: its file is judged by the lock it holds, not by the
// number in its name.
TEST_F(ReplacementFile, ALiveWritersFileIsKeptWhateverItsProcessNumber) {
  const std::string elsewhere = std::to_string(UnusedProcessNumber());
  const std::string name = ".b.csv." + elsewhere + ".Qq11Rr";
  Write(directory_ / name, "being written\n");
  const int live_writer = HoldWritersLock(directory_ / name);
  std::string error;
  ASSERT_TRUE(nuvhost::ReplaceFileWith(directory_ / "b.csv", "b\n1\n", &error)) << error;
  EXPECT_EQ(Entries(), (std::vector<std::string>{name, "b.csv"}));
  ::close(live_writer);
}

// A run closes a data set's temporary file between writes (parks it) only
// while it holds its run lock in the folder (a shared lock on
// `.nuv-run.PID.lock`, PID as in the file's name), so that the file, which
// has no lock of its own while closed, is kept by another run's sweep. A
// run killed outright leaves the lock file unlocked: it and the run's files
// are then stale.
struct ParkedCase {
  const char* name;
  bool lock_file_made;
  bool lock_held;
  bool file_kept;
};

void PrintTo(const ParkedCase& c, std::ostream* out) { *out << c.name; }

class ParkedTemporaryFile : public ReplacementFile, public ::testing::WithParamInterface<ParkedCase> {};

TEST_P(ParkedTemporaryFile, IsKeptExactlyWhileItsRunHoldsTheRunLock) {
  const ParkedCase& c = GetParam();
  const std::string elsewhere = std::to_string(UnusedProcessNumber());
  const std::string parked = ".c.csv." + elsewhere + ".Pp22Kk";
  const std::string lock_name = ".nuv-run." + elsewhere + ".lock";
  Write(directory_ / parked, "parked between writes\n");
  int holder = -1;
  if (c.lock_file_made) {
    Write(directory_ / lock_name, "");
    if (c.lock_held) {
      holder = ::open((directory_ / lock_name).c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
    }
  }
  std::string error;
  ASSERT_TRUE(nuvhost::ReplaceFileWith(directory_ / "c.csv", "c\n1\n", &error)) << error;
  std::vector<std::string> expected = {"c.csv"};
  if (c.file_kept) expected = {parked, lock_name, "c.csv"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(), expected);
  if (holder >= 0) ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(RunLocks, ParkedTemporaryFile,
                         ::testing::Values(ParkedCase{"RunLockHeld", true, true, true},
                                           ParkedCase{"RunLockLeftByAKilledRun", true, false, false},
                                           ParkedCase{"NoRunLock", false, false, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// This run's own lock: held (seen as held from another open file) until it
// is let go, and its file removed then.
TEST_F(ReplacementFile, TheRunsOwnLockIsHeldUntilReleasedAndItsFileRemovedThen) {
  const std::string pid = std::to_string(::getpid());
  ASSERT_TRUE(nuvhost::HoldRunLockIn(directory_)) << std::strerror(errno);
  ASSERT_TRUE(nuvhost::HoldRunLockIn(directory_));  // once a folder
  EXPECT_EQ(Entries(), (std::vector<std::string>{".nuv-run." + pid + ".lock"}));
  EXPECT_TRUE(nuvhost::RunLockHeld(directory_, pid));
  nuvhost::ReleaseRunLocks();
  EXPECT_FALSE(nuvhost::RunLockHeld(directory_, pid));
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
