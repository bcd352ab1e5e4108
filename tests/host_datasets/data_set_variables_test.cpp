// The variables a data set holds: a step may keep 10,000 OUTPUT data sets of
// a few variables each to its end, so each holds little beyond its entries;
// the entries stay where they were made (the module keeps the addresses of
// their attribute records); and a name is found the same way, first of a
// name first, with few variables or many. The heap in use is read from the
// C library's own count (mallinfo2), which sees every allocation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/datasets/data_set_objects.h"
#include "host/datasets/output_writer.h"
#include "host/datasets/registry.h"
#include "tests/support/heap_in_use.h"

namespace nuvhost {
namespace {

using testing_support::HeapInUse;
using testing_support::kHeapCountedByLibrary;

const char* const kNames[] = {"t", "x1", "x2", "y", "p"};  // an OUTPUT data set of forecast.csv

// An OUTPUT data set of forecast.csv as the writer defines it: the count
// announced, then each variable.
TEST(DataSetVariables, HoldLittleBeyondTheirEntries) {
  if (!kHeapCountedByLibrary) GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
  constexpr int kDataSets = 2000;
  const int announced = static_cast<int>(std::size(kNames));
  std::vector<std::unique_ptr<OutputDataSet>> data_sets;
  data_sets.reserve(kDataSets);
  const long long before = HeapInUse();
  for (int i = 0; i < kDataSets; ++i) {
    data_sets.push_back(std::make_unique<OutputDataSet>(DataSetName{"WORK", "O"}, MemberFile{}));
    ASSERT_TRUE(BeginDefinitions(*data_sets.back(), announced).ok());
    for (const char* name : kNames) {
      ASSERT_TRUE(AddOutputVariable(*data_sets.back(), name, "", false, kNumericLength, ValueBinding{}).ok());
    }
  }
  const long long per_data_set = (HeapInUse() - before) / kDataSets;
  for (auto& data_set : data_sets) Registry::Instance().ReleaseWriter(data_set.get());
  // The object and its entries, and at most 700 bytes for the rest: the
  // writer's block and its registry entry, the bindings, and the blocks'
  // and lists' own overheads (530 bytes; a container of a node per entry
  // and its map, with an index of the names, made it 1,340).
  const long long payload = static_cast<long long>(sizeof(OutputDataSet) +
                                                   std::size(kNames) * sizeof(VariableEntry));
  EXPECT_GE(per_data_set, payload);
  EXPECT_LE(per_data_set, payload + 700);
}

struct FindCase {
  const char* name;
  int variables;  // x0, x1, ... then a second X3 (upper case) at the end
};

TEST(DataSetVariables, StayInPlaceAndAreFoundByNameFirstOfANameFirst) {
  const FindCase cases[] = {{"few", 5}, {"just_over_a_scan", 17}, {"many", 3000}};
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataSet data_set(DataSetKind::Input, DataSetName{"WORK", "IN"});
    std::vector<const VariableEntry*> made;
    for (int i = 0; i < c.variables; ++i) {
      made.push_back(&data_set.AddVariable("x" + std::to_string(i), "", false, kNumericLength));
    }
    data_set.AddVariable("X3", "", false, kNumericLength);
    ASSERT_EQ(data_set.VariableCount(), c.variables + 1);
    for (int i = 0; i < c.variables; ++i) {
      EXPECT_EQ(data_set.Variable(i + 1), made[static_cast<std::size_t>(i)]);
      EXPECT_EQ(made[static_cast<std::size_t>(i)]->attributes.number, i + 1);
      EXPECT_EQ(made[static_cast<std::size_t>(i)]->attributes.name,
                made[static_cast<std::size_t>(i)]->name.c_str());
    }
    EXPECT_EQ(data_set.FindVariable("X3"), 4);
    EXPECT_EQ(data_set.FindVariable("x0"), 1);
    EXPECT_EQ(data_set.FindVariable("X" + std::to_string(c.variables - 1)), c.variables);
    EXPECT_EQ(data_set.FindVariable("x" + std::to_string(c.variables)), 0);
    EXPECT_EQ(data_set.FindVariable("x"), 0);
    EXPECT_EQ(data_set.Variable(c.variables + 2), nullptr);
  }
}

}  // namespace
}  // namespace nuvhost
