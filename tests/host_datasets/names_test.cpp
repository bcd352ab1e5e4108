// Data-set names: libraries, one- and two-level names, and names that try
// to reach outside their library.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/core/host_status.h"
#include "host/datasets/data_set_api.h"
#include "host/datasets/member_names.h"
#include "test_support.h"

namespace nuvhost::testing {
namespace {

namespace fs = std::filesystem;

// One row of the name table: the text handed to the parser and the status it must give. The rows
// that expect a failure leave both name fields as "", since the test compares them only when the
// status is 0.
struct NameCase {
  const char* text;
  int status;
  const char* library;  // expected when status is 0
  const char* member;
};

// Test listings show the case by what it is about, not by its bytes.
void PrintTo(const NameCase& test_case, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(test_case.text));
}

class DataSetNames : public ::testing::TestWithParam<NameCase> {};

// The fixture sets up no session, library or directory, so each verdict has to come from the text
// alone. ParseDataSetName is called directly, and nothing is opened.
TEST_P(DataSetNames, AreCheckedBeforeAnyFileIsTouched) {
  const NameCase& c = GetParam();
  DataSetName name;
  const Outcome outcome = ParseDataSetName(c.text, &name);
  EXPECT_EQ(outcome.status, c.status) << c.text << ": " << outcome.message;
  // After a refusal the contents of `name` are not looked at; only the message is, so these cases
  // make no promise about what a failed parse leaves there.
  if (c.status == 0) {
    EXPECT_EQ(name.library, c.library);
    EXPECT_EQ(name.member, c.member);
  } else {
    EXPECT_NE(outcome.message.find('\''), std::string::npos) << "the message quotes the name";
  }
}

// A one-level name gets WORK, blanks around a name are dropped, and the library is put in upper
// case while the member keeps its spelling: "mylib.Out_2" gives MYLIB and Out_2. The two long
// names mark the member's limit: 26 letters and 6 digits make 32 characters and pass, one more
// digit makes 33 and fails. Path-like text has a status of its own: "lib.a.b" merely has a level
// too many and is kInvalidName, but "work...x" contains ".." and is kOutsideLibrary.
INSTANTIATE_TEST_SUITE_P(
    Names, DataSetNames,
    ::testing::Values(NameCase{"a", 0, "WORK", "a"}, NameCase{" sales ", 0, "WORK", "sales"},
                      NameCase{"mylib.Out_2", 0, "MYLIB", "Out_2"}, NameCase{"_x.y", 0, "_X", "y"},
                      NameCase{"abcdefghijklmnopqrstuvwxyz012345", 0, "WORK",
                               "abcdefghijklmnopqrstuvwxyz012345"},
                      NameCase{"abcdefghijklmnopqrstuvwxyz0123456", ds_status::kInvalidName, "", ""},
                      NameCase{"libraryxx.a", ds_status::kInvalidName, "", ""},  // library over 8
                      NameCase{"1abc", ds_status::kInvalidName, "", ""},
                      NameCase{"a-b", ds_status::kInvalidName, "", ""},
                      NameCase{"a b", ds_status::kInvalidName, "", ""},
                      NameCase{"lib.a.b", ds_status::kInvalidName, "", ""},
                      NameCase{"lib.", ds_status::kInvalidName, "", ""},
                      NameCase{"../x", ds_status::kOutsideLibrary, "", ""},
                      NameCase{"work...x", ds_status::kOutsideLibrary, "", ""},
                      NameCase{"/etc/passwd", ds_status::kOutsideLibrary, "", ""},
                      NameCase{"work./tmp/x", ds_status::kOutsideLibrary, "", ""},
                      NameCase{"sub/x", ds_status::kOutsideLibrary, "", ""},
                      NameCase{"..\\x", ds_status::kOutsideLibrary, "", ""},
                      NameCase{"~x", ds_status::kOutsideLibrary, "", ""}));

class LibraryFiles : public DataSetTest {};

TEST_F(LibraryFiles, UnknownLibraryIsAClearError) {
  const DataSetResult result = OpenInputDataSet("nolib.a");
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.outcome.status, ds_status::kUnknownLibrary);
  EXPECT_NE(result.outcome.message.find("NOLIB is not defined"), std::string::npos);
}

TEST_F(LibraryFiles, LibrariesAreDirectoriesAndNamesIgnoreCase) {
  TempDirectory other;
  // The library is registered in lower case and opened below as MINE, and the file Prices.csv is
  // asked for as "prices", so both levels of the name are matched without regard to case.
  session_.SetLibrary("mine", other.path().string());
  WriteText(other.path() / "Prices.csv", "p\n1\n");
  WriteText(Work("w.csv"), "q\n2\n3\n");
  const DataSetResult prices = OpenInputDataSet("MINE.prices");
  ASSERT_TRUE(prices.ok()) << prices.outcome.message;
  EXPECT_EQ(DataSetDisplayName(prices.handle), "MINE.PRICES");
  // The header line is not an observation: "p" and one value line count as 1.
  EXPECT_EQ(ObservationCount(prices.handle), 1);
  const DataSetResult w = OpenInputDataSet("W");  // one-level: WORK
  ASSERT_TRUE(w.ok()) << w.outcome.message;
  EXPECT_EQ(ObservationCount(w.handle), 2);
}

TEST_F(LibraryFiles, MissingMemberAndAmbiguousCase) {
  const DataSetResult absent = OpenInputDataSet("nothere");
  EXPECT_EQ(absent.outcome.status, ds_status::kMemberNotFound);
  EXPECT_NE(absent.outcome.message.find("WORK.NOTHERE does not exist"), std::string::npos);
  WriteText(Work("Twin.csv"), "a\n1\n");
  // The two files differ only in the case of their names, which needs a file system that tells
  // them apart. Neither spelling equals "twin", and the open has to fail rather than pick one.
  WriteText(Work("TWIN.csv"), "a\n2\n");
  const DataSetResult twin = OpenInputDataSet("twin");
  EXPECT_EQ(twin.outcome.status, ds_status::kAmbiguousMember);
}

TEST_F(LibraryFiles, SymbolicLinkOutOfTheLibraryIsRefused) {
  TempDirectory outside;
  WriteText(outside.path() / "secret.csv", "s\n42\n");
  // The link itself lies in the WORK directory under a valid member name, so checking the name
  // cannot refuse it; the place it leads to decides.
  fs::create_symlink(outside.path() / "secret.csv", Work("leak.csv"));
  const DataSetResult leak = OpenInputDataSet("leak");
  EXPECT_EQ(leak.outcome.status, ds_status::kOutsideLibrary) << leak.outcome.message;
  // A link that stays inside the library is an ordinary member.
  WriteText(Work("real.csv"), "r\n1\n");
  fs::create_symlink(Work("real.csv"), Work("alias.csv"));
  EXPECT_TRUE(OpenInputDataSet("alias").ok());
}

TEST_F(LibraryFiles, MalformedFileErrorNamesTheDataSetAndLine) {
  WriteText(Work("bad.csv"), "a,b\n1,2\n3\n");
  const DataSetResult bad = OpenInputDataSet("bad");
  EXPECT_EQ(bad.outcome.status, ds_status::kMalformedFile);
  EXPECT_NE(bad.outcome.message.find("WORK.BAD"), std::string::npos);
  EXPECT_NE(bad.outcome.message.find("bad.csv, line 3"), std::string::npos) << bad.outcome.message;
}

TEST(StatusTexts, EveryFailureHasAText) {
  // The status codes run downwards, so the loop starts at kUnknownLibrary and ends with
  // kAmbiguousMember included. A code numbered below kAmbiguousMember is not reached and needs a
  // check of its own, like those after the loop.
  for (int status = ds_status::kUnknownLibrary; status >= ds_status::kAmbiguousMember; --status) {
    EXPECT_NE(DescribeHostStatus(status), nullptr) << status;
  }
  EXPECT_NE(DescribeHostStatus(ds_status::kInternalFailure), nullptr);
  EXPECT_NE(DescribeHostStatus(ds_status::kNoSuchVariable), nullptr);
  // A number that is no host status gives a null pointer, not a general text, so a caller has to
  // test the result before using it.
  EXPECT_EQ(DescribeHostStatus(-1), nullptr);
}

TEST(StatusTexts, HostStatusMessageFindsThem) {
  ServiceRegistry registry;
  InstallDataSetServices(registry);
  InstallDataSetServices(registry);  // installing twice registers the texts once
  // HostStatusText is given only the status, not the registry, so the installation must also make
  // the texts known outside the local `registry` object.
  EXPECT_EQ(HostStatusText(ds_status::kByOrder), DescribeHostStatus(ds_status::kByOrder));
}

}  // namespace
}  // namespace nuvhost::testing
