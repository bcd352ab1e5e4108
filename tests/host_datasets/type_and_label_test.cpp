// An output data set's type and label (xoinfo 21 and 22): kept while it is
// open, and said in the log when it is completed, since its file holds only
// names and values; a data set without them is said with its size alone.
// Two data sets of one name in one step: the later one's replacing the
// earlier is said.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/service_families.h"
#include "host/datasets/data_set_api.h"
#include "module/host/data_sets.h"
#include "test_support.h"

namespace nuvhost::testing {
namespace {

class TypeAndLabel : public DataSetTest {
 protected:
  // One numeric variable bound to `value_`, two observations written.
  nuv::Handle WriteTwoRows(const char* member) {
    const DataSetResult out = CreateOutputDataSet(member);
    EXPECT_TRUE(out.ok()) << out.outcome.message;
    nuv::Handle writer = nullptr;
    EXPECT_EQ(kestrel::HostOutputVariablesBegin(out.handle, 1, &writer), 0);
    nuv::VariableAttributes description{};
    EXPECT_EQ(kestrel::HostVariableDescInit(&description), 0);
    description.name = "v";
    description.name_length = 1;
    EXPECT_EQ(kestrel::HostOutputVariableAdd(writer, &description, 0, &value_, 0), 0);
    EXPECT_EQ(kestrel::HostOutputVariablesEnd(writer), 0);
    EXPECT_EQ(kestrel::HostWriteObservation(writer), 0);
    EXPECT_EQ(kestrel::HostWriteObservation(writer), 0);
    return out.handle;
  }
  double value_ = 1.5;
};

TEST_F(TypeAndLabel, CompletedDataSetSaysItsTypeAndLabel) {
  const nuv::Handle out = WriteTwoRows("est");
  char type[8];
  std::memcpy(type, "EST     ", sizeof type);
  ASSERT_EQ(kestrel::xoinfo(out, 21, type), 0);
  struct {
    std::uint16_t length = 34;
    char text[34];
  } label;
  std::memcpy(label.text, "Parameter Estimates and Statistics", sizeof label.text);
  ASSERT_EQ(kestrel::xoinfo(out, 22, &label), 0);
  EXPECT_EQ(DataSetType(out), "EST");
  EXPECT_EQ(DataSetLabel(out), "Parameter Estimates and Statistics");
  ASSERT_TRUE(CloseDataSet(out).ok());
  EXPECT_TRUE(Logged(LogLevel::Note, {"WORK.EST", "2 observations and 1 variables", "its type is EST",
                                      "its label is \"Parameter Estimates and Statistics\""}));
  EXPECT_EQ(ReadText(Work("est.csv")), "v\n1.5\n1.5\n");
}

// A data set without a type or a label (an OUTPUT data set) is said in the
// log too, with its size alone.
TEST_F(TypeAndLabel, PlainDataSetGetsANoteWithItsSizeAlone) {
  ASSERT_TRUE(CloseDataSet(WriteTwoRows("plain")).ok());
  EXPECT_FALSE(Logged(LogLevel::Note, {"its type is"}));
  EXPECT_FALSE(Logged(LogLevel::Note, {"its label is"}));
  EXPECT_TRUE(Logged(LogLevel::Note, {"WORK.PLAIN has 2 observations and 1 variables"}));
}

// OUTEST= and OUTPUT OUT= naming one data set, both open at once: the one
// completed last is on disk, and a WARNING says it replaced the other
// before the NOTE that describes it.
TEST_F(TypeAndLabel, ADataSetWrittenTwiceInOneStepIsWarnedAbout) {
  const nuv::Handle first = WriteTwoRows("same");
  value_ = 2.5;
  const nuv::Handle second = WriteTwoRows("same");
  ASSERT_TRUE(CloseDataSet(first).ok());
  EXPECT_FALSE(Logged(LogLevel::Warning, {"WORK.SAME"}));
  ASSERT_TRUE(CloseDataSet(second).ok());
  EXPECT_TRUE(Logged(LogLevel::Warning, {"WORK.SAME was written more than once in this step"}));
  EXPECT_EQ(ReadText(Work("same.csv")), "v\n2.5\n2.5\n");
  const LogEntry& last = session_.current_step()->log.back();
  EXPECT_EQ(last.level, LogLevel::Note);
  EXPECT_NE(last.text.find("WORK.SAME has 2 observations"), std::string::npos) << last.text;
}

// The same name in the next step is an ordinary replacement.
TEST_F(TypeAndLabel, ADataSetOfAnEarlierStepIsReplacedWithoutAWarning) {
  ASSERT_TRUE(CloseDataSet(WriteTwoRows("again")).ok());
  session_.RunStepCleanup();
  session_.EndStep(0);
  session_.BeginStep("KESTREL");
  ASSERT_TRUE(CloseDataSet(WriteTwoRows("again")).ok());
  EXPECT_FALSE(Logged(LogLevel::Warning, {"WORK.AGAIN"}));
}

// The data sets still open at the step's end are put in place together:
// each is written, the last of one name replaces the earlier, its NOTE
// comes after the WARNING as when they are closed one by one, and no
// temporary file is left.
TEST_F(TypeAndLabel, DataSetsOpenAtTheStepsEndArePutInPlaceTogether) {
  WriteTwoRows("first");
  WriteTwoRows("twice");
  value_ = 2.5;
  WriteTwoRows("twice");
  FinishStepDataSets(/*keep_outputs=*/true);
  EXPECT_EQ(ReadText(Work("first.csv")), "v\n1.5\n1.5\n");
  EXPECT_EQ(ReadText(Work("twice.csv")), "v\n2.5\n2.5\n");
  EXPECT_TRUE(Logged(LogLevel::Warning, {"WORK.TWICE was written more than once in this step"}));
  const LogEntry& last = session_.current_step()->log.back();
  EXPECT_NE(last.text.find("WORK.TWICE has 2 observations"), std::string::npos) << last.text;
  for (const std::string& name : DirectoryEntries(work_.path())) EXPECT_NE(name.front(), '.') << name;
}

// A data set this run put in place is found again by its name in another
// case, closed at once or at the step's end: the folder's names listed
// once for the run take in the files the run makes.
TEST_F(TypeAndLabel, AFileTheRunMadeIsReplacedByItsNameInAnotherCase) {
  WriteTwoRows("AtEnd");
  FinishStepDataSets(/*keep_outputs=*/true);
  ASSERT_TRUE(CloseDataSet(WriteTwoRows("Closed")).ok());
  value_ = 2.5;
  ASSERT_TRUE(CloseDataSet(WriteTwoRows("ATEND")).ok());
  ASSERT_TRUE(CloseDataSet(WriteTwoRows("closed")).ok());
  std::vector<std::string> names = DirectoryEntries(work_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"AtEnd.csv", "Closed.csv"}));
  EXPECT_EQ(ReadText(Work("AtEnd.csv")), "v\n2.5\n2.5\n");
  EXPECT_EQ(ReadText(Work("Closed.csv")), "v\n2.5\n2.5\n");
}

}  // namespace
}  // namespace nuvhost::testing
