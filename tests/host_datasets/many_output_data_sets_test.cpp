// A step with thousands of small output data sets, all defined before any
// is written (as a PROC step with one OUTPUT statement per data set does):
// the rows of the data sets written first go to their files while the later
// ones are written, and their memory is taken again by the later ones, so
// that what the step holds does not grow with the count of data sets. Every
// file still reads back as its rows in order, whatever rows came after.
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/data_set_api.h"
#include "module/host/data_sets.h"
#include "test_support.h"
#include "tests/support/heap_in_use.h"

namespace nuvhost::testing {
namespace {

using testing_support::HeapInUse;
using testing_support::kHeapCountedByLibrary;

constexpr int kVariables = 5;
constexpr int kRowsEach = 128;
const char* const kVariableNames[kVariables] = {"p", "t", "x1", "x2", "y"};

double RowValue(int data_set, int row, int variable) {
  return static_cast<double>(row) / 7.0 + static_cast<double>(variable) * 1e-3 + data_set;
}

// The file's text from its definition: a header, then one line per row of
// shortest round-trip numbers (std::to_chars).
std::string ExpectedText(int data_set, int rows) {
  std::string text = "p,t,x1,x2,y\n";
  char buffer[64];
  for (int r = 0; r < rows; ++r) {
    for (int v = 0; v < kVariables; ++v) {
      text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, RowValue(data_set, r, v)).ptr);
      text.push_back(v + 1 < kVariables ? ',' : '\n');
    }
  }
  return text;
}

// The write calls this process has made (/proc/self/io), or -1 when the
// system does not count them.
long long WriteCallsOfProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

class ManyOutputDataSets : public DataSetTest {
 protected:
  // Makes `count` data sets m0, m1, ... and defines their variables, bound
  // to `values_`; none is written yet.
  void DefineAll(int count) {
    for (int i = 0; i < count; ++i) {
      const DataSetResult made = CreateOutputDataSet("m" + std::to_string(i));
      ASSERT_TRUE(made.ok()) << made.outcome.message;
      nuv::Handle writer = nullptr;
      ASSERT_EQ(kestrel::HostOutputVariablesBegin(made.handle, kVariables, &writer), 0);
      for (int v = 0; v < kVariables; ++v) {
        nuv::VariableAttributes description{};
        ASSERT_EQ(kestrel::HostVariableDescInit(&description), 0);
        description.name = kVariableNames[v];
        description.name_length = static_cast<std::uint16_t>(std::strlen(kVariableNames[v]));
        ASSERT_EQ(kestrel::HostOutputVariableAdd(writer, &description, 0, &values_[v], 0), 0);
      }
      ASSERT_EQ(kestrel::HostOutputVariablesEnd(writer), 0);
      data_sets_.push_back(made.handle);
      writers_.push_back(writer);
    }
  }

  // Writes rows [first, end) of data set `i`.
  void WriteRows(int i, int first, int end) {
    for (int r = first; r < end; ++r) {
      for (int v = 0; v < kVariables; ++v) values_[v] = RowValue(i, r, v);
      ASSERT_EQ(kestrel::HostWriteObservation(writers_[static_cast<std::size_t>(i)]), 0);
    }
  }

  void CloseAll() {
    for (nuv::Handle data_set : data_sets_) ASSERT_TRUE(CloseDataSet(data_set).ok());
  }

  // The temporary file of data set `i` (the one file whose name begins
  // ".mI.csv.").
  std::filesystem::path TemporaryOf(int i) const {
    const std::string prefix = ".m" + std::to_string(i) + ".csv.";
    for (const std::string& name : DirectoryEntries(Work(""))) {
      if (name.rfind(prefix, 0) == 0) return Work(name);
    }
    return {};
  }

  double values_[kVariables] = {};
  std::vector<nuv::Handle> data_sets_;
  std::vector<nuv::Handle> writers_;
};

struct ManyCase {
  const char* name;
  int data_sets;  // written (one more is defined and given no row)
  int rounds;     // the rows of each come in this many rounds, as BY groups give them
  bool bounded;   // the heap held per data set is bounded
};

// Held to the step's end, every data set's rows (128 rows of 5 numbers:
// 5,120 bytes) stayed in memory until it was closed; now the heap grows by
// less than half that a data set, and the first data set's file holds its
// rows before any data set is closed. Rows that come after a data set's
// earlier rows went to its file follow them there, in order; a data set
// given no row is its header alone.
TEST_F(ManyOutputDataSets, HoldLittleAndReadBackInOrder) {
  constexpr long long kBoundPerDataSet = kRowsEach * kVariables * sizeof(double) / 2;
  for (const ManyCase& c :
       {ManyCase{"written in turn", 2500, 1, true}, ManyCase{"in rounds, as BY groups", 2500, 4, true},
        ManyCase{"few, held to the end", 3, 4, false}}) {
    SCOPED_TRACE(c.name);
    data_sets_.clear();
    writers_.clear();
    for (const std::string& name : DirectoryEntries(Work(""))) std::filesystem::remove(Work(name));
    DefineAll(c.data_sets + 1);
    const long long before = HeapInUse();
    const int rows_a_round = kRowsEach / c.rounds;
    for (int round = 0; round < c.rounds; ++round) {
      for (int i = 0; i < c.data_sets; ++i) WriteRows(i, round * rows_a_round, (round + 1) * rows_a_round);
    }
    if (c.bounded && kHeapCountedByLibrary) {
      EXPECT_LT((HeapInUse() - before) / c.data_sets, kBoundPerDataSet) << "bytes held per data set";
    }
    if (c.bounded) {
      const std::string early = ReadText(TemporaryOf(0));
      EXPECT_TRUE(early == ExpectedText(0, kRowsEach)) << "before the close, " << early.size() << " bytes";
    }
    CloseAll();
    for (int i : {0, 1, c.data_sets / 2, c.data_sets - 1}) {
      EXPECT_EQ(ReadText(Work("m" + std::to_string(i) + ".csv")), ExpectedText(i, kRowsEach)) << "m" << i;
    }
    EXPECT_EQ(ReadText(Work("m" + std::to_string(c.data_sets) + ".csv")), ExpectedText(c.data_sets, 0));
  }
}

// A small data set's file is one write, header and rows together (it was
// one for the header when the variables were defined and one for the rows);
// the only other write of each is its NOTE in the log.
TEST_F(ManyOutputDataSets, SmallDataSetIsOneWrite) {
  constexpr int kDataSets = 20;
  const long long before = WriteCallsOfProcess();
  if (before < 0) GTEST_SKIP() << "the system does not count write calls";
  DefineAll(kDataSets);
  for (int i = 0; i < kDataSets; ++i) WriteRows(i, 0, kRowsEach);
  CloseAll();
  const long long writes = WriteCallsOfProcess() - before;
  // Two a data set, and room for a few writes of the sanitizers' own (the
  // undefined-behaviour checks probe memory through a pipe); three a data
  // set is the fault.
  EXPECT_LT(writes, 2 * kDataSets + kDataSets / 2)
      << "write calls for " << kDataSets << " data sets and their NOTEs";
  for (int i : {0, kDataSets - 1}) {
    EXPECT_EQ(ReadText(Work("m" + std::to_string(i) + ".csv")), ExpectedText(i, kRowsEach)) << "m" << i;
  }
}

}  // namespace
}  // namespace nuvhost::testing
