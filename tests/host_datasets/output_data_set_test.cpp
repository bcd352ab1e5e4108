// Output data sets written through the module's call stubs: variables bound
// to module memory, copies of input variables, completion on close, and no
// file at all from a step that ends early.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/run_lock.h"
#include "host/core/step_exit.h"
#include "host/datasets/data_set_api.h"
#include "interface/missing_values.h"
#include "module/host/data_sets.h"
#include "test_support.h"

namespace nuvhost::testing {
namespace {

nuv::DataSetNameRecord NameRecord(const char* library, const char* member) {
  nuv::DataSetNameRecord record{};
  std::memset(record.library, ' ', sizeof record.library);
  std::memset(record.member, ' ', sizeof record.member);
  std::memcpy(record.library, library, std::strlen(library));
  std::memcpy(record.member, member, std::strlen(member));
  record.member_length = static_cast<std::uint16_t>(std::strlen(member));
  return record;
}

nuv::VariableAttributes Numeric(const char* name) {
  nuv::VariableAttributes description{};
  EXPECT_EQ(kestrel::HostVariableDescInit(&description), 0);
  description.name = name;
  description.name_length = static_cast<std::uint16_t>(std::strlen(name));
  return description;
}

class OutputDataSets : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    WriteText(Work("in.csv"), "g,t,w\na,1,10\na,2,20\nb,3,30\n");
    const DataSetResult opened = OpenInputDataSet("in");
    ASSERT_TRUE(opened.ok()) << opened.outcome.message;
    input_ = opened.handle;
    const ByVariable by[] = {{"g"}};
    ASSERT_TRUE(SetByVariables(input_, by, false).ok());
    reader_.element = static_cast<nuv::PipeElement*>(input_);
  }

  // Defines prediction (numeric), status (character, 8 bytes), a copy of
  // the BY variable g and of w through its attribute record; writes one
  // observation per input observation.
  nuv::Handle DefineAndWrite(nuv::Handle out, int rows_to_write) {
    nuv::Handle writer = nullptr;
    EXPECT_EQ(kestrel::HostOutputVariablesBegin(out, 4, &writer), 0);
    nuv::VariableAttributes predicted = Numeric("predicted");
    EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &predicted, 0, &value_, 0), 0);
    nuv::VariableAttributes status = Numeric("status");
    status.type = nuv::kVariableCharacter;
    status.length = sizeof status_;
    EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &status, 0, status_, 0), 0);
    const std::int32_t by_number = 1;
    EXPECT_EQ(kestrel::HostOutputVariablesCopy(writer, input_, &by_number, 1), 0);
    nuv::VariableAttributes* w = nullptr;
    EXPECT_EQ(kestrel::HostVariableAttributes(input_, 3, &w), 0);
    nuv::VariableAttributes copy = *w;
    EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &copy, copy.source, nullptr, copy.length, input_), 0);
    EXPECT_EQ(kestrel::HostOutputVariablesEnd(writer), 0);
    int written = 0;
    EXPECT_EQ(kestrel::HostDataSetRewind(input_, kestrel::kRewindBeforeFirst), 0);
    while (written < rows_to_write && kestrel::HostDataSetNextGroup(input_) != 0) {
      while (written < rows_to_write && kestrel::ReadNextRow(&reader_, false)) {
        double t = 0;
        EXPECT_EQ(kestrel::HostRowNumericValue(reader_.element->current_row, 2, &t), 0);
        value_ = t / 3.0;
        std::memcpy(status_, written == 1 ? "a\"b,c  " : "ok      ", sizeof status_);
        EXPECT_EQ(kestrel::HostWriteObservation(writer), 0);
        ++written;
      }
    }
    return writer;
  }

  nuv::Handle input_ = nullptr;
  nuv::ObservationReader reader_{};
  double value_ = 0;
  char status_[8] = {};
};

TEST_F(OutputDataSets, CompletedDataSetReadsBackExactly) {
  const nuv::DataSetNameRecord name = NameRecord("WORK", "fit");
  nuv::Handle out = nullptr;
  ASSERT_EQ(kestrel::HostDataSetCreate(&out, &name), 0);
  const nuv::Handle writer = DefineAndWrite(out, 3);
  char type[8] = {'E', 'S', 'T', ' ', ' ', ' ', ' ', ' '};
  ASSERT_EQ(kestrel::xoinfo(out, 21, type), 0);
  struct {
    std::uint16_t length = 5;
    char text[5] = {'F', 'i', 't', 's', '!'};
  } label;
  ASSERT_EQ(kestrel::xoinfo(out, 22, &label), 0);
  EXPECT_EQ(DataSetType(out), "EST");
  EXPECT_EQ(DataSetLabel(out), "Fits!");
  std::int64_t written = 0;
  ASSERT_EQ(kestrel::xoinfo(out, 3, &written), 0);
  EXPECT_EQ(written, 3);
  // Nothing is in place before the data set is closed.
  EXPECT_FALSE(std::filesystem::exists(Work("fit.csv")));
  ASSERT_EQ(kestrel::HostWriterRelease(writer), 0);
  EXPECT_EQ(kestrel::HostWriteObservation(writer), ds_status::kInvalidHandle);
  ASSERT_EQ(kestrel::HostDataSetClose(out), 0);

  EXPECT_EQ(ReadText(Work("fit.csv")),
            "predicted,status,g,w\n"
            "0.3333333333333333,\"ok\",\"a\",10\n"
            "0.6666666666666666,\"a\"\"b,c\",\"a\",20\n"
            "1,\"ok\",\"b\",30\n");
  const DataSetResult back = OpenInputDataSet("fit");
  ASSERT_TRUE(back.ok()) << back.outcome.message;
  nuv::ObservationReader reader{};
  reader.element = static_cast<nuv::PipeElement*>(back.handle);
  ASSERT_NE(kestrel::HostDataSetNextGroup(back.handle), 0);
  const double expected[] = {1.0 / 3.0, 2.0 / 3.0, 1.0};
  for (double e : expected) {
    ASSERT_TRUE(kestrel::ReadNextRow(&reader, false));
    double value = 0;
    ASSERT_EQ(kestrel::HostRowNumericValue(reader.element->current_row, 1, &value), 0);
    EXPECT_EQ(value, e);  // exact: 17 significant digits survive
  }
  // The character variables stay character, even those holding digits.
  const nuv::VariableAttributes* g = VariableAttributesOf(back.handle, 3);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, nuv::kVariableCharacter);
  // Only the data set's own file is left in the library.
  const auto entries = DirectoryEntries(work_.path());
  EXPECT_EQ(entries.size(), 2u);
}

// A data set gets the mode any program's output file gets (0666 less the
// umask), not the private mode of a temporary file.
TEST_F(OutputDataSets, CompletedDataSetHasTheUsualFileMode) {
  const mode_t previous = ::umask(022);
  const DataSetResult out = CreateOutputDataSet("moded");
  ASSERT_TRUE(out.ok()) << out.outcome.message;
  DefineAndWrite(out.handle, 3);
  const bool closed = CloseDataSet(out.handle).ok();
  ::umask(previous);
  ASSERT_TRUE(closed);
  struct stat status {};
  ASSERT_EQ(::stat(Work("moded.csv").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(OutputDataSets, MissingAndSpecialMissingAreWrittenByCode) {
  const DataSetResult out = CreateOutputDataSet("codes");
  ASSERT_TRUE(out.ok()) << out.outcome.message;
  nuv::Handle writer = nullptr;
  ASSERT_EQ(kestrel::HostOutputVariablesBegin(out.handle, 1, &writer), 0);
  nuv::VariableAttributes v = Numeric("v");
  ASSERT_EQ(kestrel::HostOutputVariableAdd(writer, &v, 0, &value_, 0), 0);
  ASSERT_EQ(kestrel::HostOutputVariablesEnd(writer), 0);
  for (double x :
       {nuv::kOrdinaryMissing, nuv::MissingValue('A'), nuv::MissingValue('_'), -0.0, 1e300 * 1e10}) {
    value_ = x;
    ASSERT_EQ(kestrel::HostWriteObservation(writer), 0);
  }
  ASSERT_TRUE(CloseDataSet(out.handle).ok());
  EXPECT_EQ(ReadText(Work("codes.csv")), "v\n.\n.A\n._\n-0\n.\n");
  EXPECT_TRUE(Logged(LogLevel::Warning, {"v of WORK.CODES", "not a number", "observation 5"}));
}

TEST_F(OutputDataSets, StepThatEndsEarlyLeavesNoFile) {
  WriteText(Work("keep.csv"), "old\n1\n");  // an earlier data set of the same name
  const nuv::DataSetNameRecord name = NameRecord("        ", "keep");
  auto failing_step = [&] {
    nuv::Handle out = nullptr;
    ASSERT_EQ(kestrel::HostDataSetCreate(&out, &name), 0);
    DefineAndWrite(out, 2);
    throw StepExit(1020);  // what HostErrorExit does: the step ends here
  };
  EXPECT_THROW(failing_step(), StepExit);
  // The half-written data set exists only as a temporary file until the
  // step's clean-up runs.
  EXPECT_EQ(DirectoryEntries(work_.path()).size(), 3u);
  session_.RunStepCleanup();
  std::vector<std::string> entries = DirectoryEntries(work_.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"in.csv", "keep.csv"}));
  EXPECT_EQ(ReadText(Work("keep.csv")), "old\n1\n");  // the earlier data set is untouched
  EXPECT_TRUE(Logged(LogLevel::Warning, {"WORK.KEEP was not closed", "not been written"}));
}

TEST_F(OutputDataSets, FinishStepCompletesOrDiscardsOutputs) {
  const DataSetResult kept = CreateOutputDataSet("kept");
  const DataSetResult dropped = CreateOutputDataSet("WORK.dropped");
  ASSERT_TRUE(kept.ok() && dropped.ok());
  DefineAndWrite(kept.handle, 3);
  FinishStepDataSets(true);
  EXPECT_TRUE(std::filesystem::exists(Work("kept.csv")));
  EXPECT_FALSE(std::filesystem::exists(Work("dropped.csv")));  // no variables: refused
  EXPECT_TRUE(Logged(LogLevel::Error, {"WORK.DROPPED was closed before its variables"}));
  EXPECT_EQ(ObservationCount(input_), -1);  // inputs are closed too

  const DataSetResult again = CreateOutputDataSet("again");
  ASSERT_TRUE(again.ok());
  FinishStepDataSets(false);
  EXPECT_FALSE(std::filesystem::exists(Work("again.csv")));
  EXPECT_TRUE(Logged(LogLevel::Note, {"WORK.AGAIN has not been written"}));
}

TEST_F(OutputDataSets, DefinitionErrorsAreReported) {
  const DataSetResult out = CreateOutputDataSet("bad");
  ASSERT_TRUE(out.ok());
  nuv::Handle writer = nullptr;
  ASSERT_EQ(kestrel::HostOutputVariablesBegin(out.handle, 2, &writer), 0);
  EXPECT_EQ(kestrel::HostWriteObservation(writer), ds_status::kWrongState);
  nuv::VariableAttributes x = Numeric("x");
  ASSERT_EQ(kestrel::HostOutputVariableAdd(writer, &x, 0, &value_, 0), 0);
  nuv::VariableAttributes same = Numeric("X");
  EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &same, 0, &value_, 0), ds_status::kDuplicateVariable);
  nuv::VariableAttributes bad_name = Numeric("two words");
  EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &bad_name, 0, &value_, 0), ds_status::kInvalidName);
  nuv::VariableAttributes unbound = Numeric("unbound");
  EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &unbound, 0, nullptr, 0), ds_status::kInvalidArgument);
  nuv::VariableAttributes y = Numeric("y");
  ASSERT_EQ(kestrel::HostOutputVariableAdd(writer, &y, 0, &value_, 0), 0);
  nuv::VariableAttributes z = Numeric("z");
  EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &z, 0, &value_, 0), ds_status::kTooManyVariables);
  EXPECT_TRUE(Logged(LogLevel::Error, {"WORK.BAD already has a variable named X"}));
  EXPECT_TRUE(Logged(LogLevel::Error, {"only 2 variables were announced"}));
}

TEST_F(OutputDataSets, CopiedVariablesNeedACurrentObservation) {
  const DataSetResult out = CreateOutputDataSet("copies");
  nuv::Handle writer = nullptr;
  ASSERT_EQ(kestrel::HostOutputVariablesBegin(out.handle, 2, &writer), 0);
  const std::int32_t numbers[] = {1, 3};  // g (BY variable) and w
  ASSERT_EQ(kestrel::HostOutputVariablesCopy(writer, input_, numbers, 2), 0);
  ASSERT_EQ(kestrel::HostOutputVariablesEnd(writer), 0);
  ASSERT_EQ(kestrel::HostDataSetRewind(input_, kestrel::kRewindBeforeFirst), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(input_), 0);
  // No observation read yet: w has no value.
  EXPECT_EQ(kestrel::HostWriteObservation(writer), ds_status::kNoCurrentRow);
  while (kestrel::ReadNextRow(&reader_, false)) {
  }
  // After the group's end the last observation read is still current.
  ASSERT_EQ(kestrel::HostWriteObservation(writer), 0);
  ASSERT_TRUE(CloseDataSet(out.handle).ok());
  EXPECT_EQ(ReadText(Work("copies.csv")), "g,w\n\"a\",20\n");
}

TEST_F(OutputDataSets, MemberDeleteRemovesTheFile) {
  WriteText(Work("TMP_PL0.csv"), "x\n1\n");
  const nuv::DataSetNameRecord name = NameRecord("WORK", "tmp_pl0");
  ASSERT_EQ(kestrel::HostMemberDelete(nullptr, &name), 0);
  EXPECT_FALSE(std::filesystem::exists(Work("TMP_PL0.csv")));
  EXPECT_EQ(kestrel::HostMemberDelete(nullptr, &name), ds_status::kMemberNotFound);
  const nuv::DataSetNameRecord escape = NameRecord("WORK", "../in");
  EXPECT_EQ(kestrel::HostMemberDelete(nullptr, &escape), ds_status::kOutsideLibrary);
  EXPECT_TRUE(std::filesystem::exists(Work("in.csv")));
}

TEST_F(OutputDataSets, CreateRefusesBadNamesAndUnknownLibraries) {
  nuv::Handle out = reinterpret_cast<nuv::Handle>(1);
  const nuv::DataSetNameRecord unknown = NameRecord("NOPE", "x");
  EXPECT_EQ(kestrel::HostDataSetCreate(&out, &unknown), ds_status::kUnknownLibrary);
  EXPECT_EQ(out, nullptr);
  const nuv::DataSetNameRecord absolute = NameRecord("WORK", "/tmp/x");
  EXPECT_EQ(kestrel::HostDataSetCreate(&out, &absolute), ds_status::kOutsideLibrary);
  EXPECT_TRUE(Logged(LogLevel::Error, {"HostDataSetCreate", "cannot hold a path"}));
}

// Whether a process that opens `path` anew (as another run's sweep does)
// finds a lock on it.
bool LockedForOthers(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(descriptor, 0) << path;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(descriptor, F_OFD_GETLK, &probe), 0);
  ::close(descriptor);
  return probe.l_type != F_UNLCK;
}

// A step's first data sets in a folder lock their own temporary files; past
// a few dozen, the run holds its lock in the folder instead (one lock, not
// one a file), taken before the next file is made, so that every file is
// kept from other runs' sweeps all along. At the step's end the
// temporary files go, and at the run's end the lock file.
TEST_F(OutputDataSets, ManyDataSetsInAFolderAreKeptByTheRunLock) {
  constexpr int kDataSets = 100;
  for (int i = 0; i < kDataSets; ++i) {
    const DataSetResult created = CreateOutputDataSet("m" + std::to_string(i));
    ASSERT_TRUE(created.ok()) << created.outcome.message;
  }
  const auto temporary_of = [&](const std::string& member) {
    for (const std::string& name : DirectoryEntries(work_.path())) {
      if (name.starts_with("." + member + ".csv.")) return Work(name);
    }
    ADD_FAILURE() << "no temporary file of " << member;
    return std::filesystem::path();
  };
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(RunLockHeld(work_.path(), pid));
  EXPECT_TRUE(LockedForOthers(temporary_of("m0")));
  EXPECT_FALSE(LockedForOthers(temporary_of("m99")));
  FinishStepDataSets(false);
  std::vector<std::string> entries = DirectoryEntries(work_.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{".nuv-run." + pid + ".lock", "in.csv"}));
  ReleaseRunLocks();
  EXPECT_EQ(DirectoryEntries(work_.path()), std::vector<std::string>{"in.csv"});
}

}  // namespace
}  // namespace nuvhost::testing
