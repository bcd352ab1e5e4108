#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "procedure/model_slots/group_rows.h"

namespace kestrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A data set of (BY value, x, y); the producer walks one BY group of it and
// builds rows [1, x, y] (intercept, regressor, response).
struct Observation {
  int by;
  double x;
  double y;
};

GroupRowProducer GroupProducer(const std::vector<Observation>& data, int by, int& reads) {
  auto position = std::make_shared<std::size_t>(0);
  GroupRowProducer producer;
  producer.rewind = [&data, by, position] {
    *position = 0;
    while (*position < data.size() && data[*position].by != by) ++*position;
  };
  producer.next = [&data, by, position, &reads](std::span<double> row, std::uint32_t& flags) {
    if (*position >= data.size() || data[*position].by != by) return false;
    const Observation& o = data[(*position)++];
    ++reads;
    row[0] = 1.0;
    row[1] = o.x;
    row[2] = o.y;
    flags = RowFlags(row_flag::kDesignMissing, row.first(2), o.y, true);
    return true;
  };
  return producer;
}

// Rows [1, x, y]: two regressors, no HETERO part.
constexpr GroupRowLayout kPlainLayout{2, 0};

const std::vector<Observation> kData = {
    {1, kNaN, 1.0}, {1, 2.0, kNaN}, {1, 3.0, 3.0},  {1, 4.0, 4.5}, {1, kNaN, 5.0},
    {1, 6.0, 6.5},  {2, 1.0, 2.0},  {2, 2.0, 4.1},  {2, 3.0, 5.9}, {2, 1e160, 7.0},
    {3, kNaN, 1.0}, {3, kNaN, 1.0}, {3, 2.0, kNaN}, {3, 1.0, 2.0}, {3, 2.0, 3.0},
};

std::vector<std::vector<double>> AllRows(ModelGroupRows& rows, bool skip_leading) {
  std::vector<std::vector<double>> out;
  if (skip_leading) {
    if (!rows.RewindSkipLeading()) return out;
  } else {
    rows.Rewind();
  }
  std::span<const double> row;
  while (rows.Next(row)) out.emplace_back(row.begin(), row.end());
  return out;
}

void ExpectSameRows(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (std::size_t j = 0; j < a[i].size(); ++j) {
      if (std::isnan(a[i][j])) {
        EXPECT_TRUE(std::isnan(b[i][j]));
      } else {
        EXPECT_EQ(a[i][j], b[i][j]);
      }
    }
  }
}

struct GroupCase {
  int by;
  int rows;
  int unusable;
  int leading;
};

TEST(GroupRows, CountsPerByGroupFromMemoryAndFromDataSetAlike) {
  constexpr std::int64_t kDefaultLimit = 64LL * 1024 * 1024;
  constexpr std::int64_t kForcedReRead = 1;  // INMEMCUT=1
  // Hand counts: group 1 rows 1,2,5 unusable (1,2 leading); group 2 the huge
  // x counts as missing; group 3 three leading unusable rows.
  const GroupCase cases[] = {{1, 6, 3, 2}, {2, 4, 1, 0}, {3, 5, 3, 3}};
  for (const GroupCase& c : cases) {
    int reads_memory = 0;
    int reads_data_set = 0;
    ModelGroupRows in_memory;
    ModelGroupRows re_read;
    ASSERT_TRUE(in_memory.Prepare(GroupProducer(kData, c.by, reads_memory), kPlainLayout, kDefaultLimit));
    ASSERT_TRUE(re_read.Prepare(GroupProducer(kData, c.by, reads_data_set), kPlainLayout, kForcedReRead));
    EXPECT_EQ(in_memory.Source(), RowSource::Memory) << c.by;
    EXPECT_EQ(re_read.Source(), RowSource::DataSet) << c.by;
    for (const ModelGroupRows* rows : {&in_memory, &re_read}) {
      EXPECT_EQ(rows->Counts().rows, c.rows) << c.by;
      EXPECT_EQ(rows->Counts().unusable, c.unusable) << c.by;
      EXPECT_EQ(rows->Counts().leading_unusable, c.leading) << c.by;
    }
    ExpectSameRows(AllRows(in_memory, false), AllRows(re_read, false));
    const auto skipped = AllRows(in_memory, true);
    EXPECT_EQ(static_cast<int>(skipped.size()), c.rows - c.leading);
    ExpectSameRows(skipped, AllRows(re_read, true));
    // Memory rows are read twice while preparing, never again afterwards.
    const int memory_reads_before = reads_memory;
    AllRows(in_memory, false);
    EXPECT_EQ(reads_memory, memory_reads_before);
  }
}

TEST(GroupRows, ThreeLeadingUnusableRowsStartAtTheFourth) {
  int reads = 0;
  ModelGroupRows rows;
  ASSERT_TRUE(rows.Prepare(GroupProducer(kData, 3, reads), kPlainLayout, 1 << 20));
  ASSERT_TRUE(rows.RewindSkipLeading());
  std::span<const double> row;
  ASSERT_TRUE(rows.Next(row));
  EXPECT_EQ(row[1], 1.0);
  EXPECT_EQ(row[2], 2.0);
}

TEST(GroupRows, EmptyGroupFails) {
  int reads = 0;
  ModelGroupRows rows;
  EXPECT_FALSE(rows.Prepare(GroupProducer(kData, 9, reads), kPlainLayout, 1 << 20));
}

TEST(GroupRows, SwitchToDataSetReadsTheDataSetAgain) {
  int reads = 0;
  ModelGroupRows rows;
  ASSERT_TRUE(rows.Prepare(GroupProducer(kData, 2, reads), kPlainLayout, 1 << 20));
  const auto before = AllRows(rows, false);
  rows.SwitchToDataSet();
  EXPECT_EQ(rows.Source(), RowSource::DataSet);
  const int reads_before = reads;
  ExpectSameRows(before, AllRows(rows, false));
  EXPECT_EQ(reads, reads_before + 4);
}

TEST(RowSourceChoice, LimitIsStrictAndComputedIn64Bits) {
  const GroupRowCounts ten{10, 0, 0};
  EXPECT_EQ(ChooseRowSource(ten, 2, 24, 241), RowSource::Memory);
  EXPECT_EQ(ChooseRowSource(ten, 2, 24, 240), RowSource::DataSet);  // equal to the limit
  // Fewer usable rows than regressors: always re-read.
  EXPECT_EQ(ChooseRowSource(GroupRowCounts{10, 9, 0}, 2, 24, 1LL << 40), RowSource::DataSet);
  // 100 million rows of 80 bytes is 8e9 bytes: a 32-bit product would wrap.
  const GroupRowCounts many{100'000'000, 0, 0};
  EXPECT_EQ(ChooseRowSource(many, 2, 80, 64LL * 1024 * 1024), RowSource::DataSet);
  EXPECT_EQ(ChooseRowSource(many, 2, 80, 8'000'000'001LL), RowSource::Memory);
}

TEST(RowFlagsTest, MissingAndHugeValues) {
  const double fine[] = {1.0, 2.0};
  const double missing[] = {1.0, kNaN};
  const double huge[] = {1.0, -2e152};
  EXPECT_EQ(RowFlags(row_flag::kDesignMissing, fine, 1.0, true), 0u);
  EXPECT_EQ(RowFlags(row_flag::kDesignMissing, missing, 1.0, true), row_flag::kDesignMissing);
  // A huge value makes the row unusable and is marked as the reason.
  EXPECT_EQ(RowFlags(0, huge, 1.0, true), row_flag::kDesignMissing | row_flag::kTooLarge);
  EXPECT_EQ(RowFlags(0, huge, 1.0, false), 0u);
  EXPECT_EQ(RowFlags(0, fine, 1e153, true), row_flag::kResponseMissing | row_flag::kTooLarge);
  // A continuous value that is missing (bit 0x10 of the observation map) is
  // not a value too large.
  GroupRowCounter counter;
  counter.Add(RowFlags(row_flag::kDesignMissing | 0x10u, missing, 1.0, true));
  for (const std::uint32_t flags :
       {RowFlags(0, huge, 1.0, true), RowFlags(row_flag::kDesignMissing, missing, 1.0, true),
        RowFlags(0, fine, 1.0, true), RowFlags(0, fine, 1e153, true)}) {
    counter.Add(flags);
  }
  EXPECT_EQ(counter.Counts().unusable, 4);
  EXPECT_EQ(counter.Counts().too_large, 2);
  EXPECT_EQ(RowFlags(0, fine, kNaN, false), row_flag::kResponseMissing);
  // An observation whose CLASS value has no level stays unusable.
  EXPECT_TRUE(IsUnusableRow(RowFlags(row_flag::kLevelMissing, fine, 1.0, false)));
}

// RowFlags as its definition reads: a NaN among the design values keeps
// the design bit, else it is cleared; a NaN response sets the response
// bit; under the magnitude check a design value (when the design bit is
// clear) or the response (when its bit is clear) above the limit in
// magnitude sets the bit and the too-large mark.
std::uint32_t RowFlagsByDefinition(std::uint32_t mapped, std::span<const double> design, double response,
                                   bool magnitude_check) {
  std::uint32_t flags = mapped;
  bool missing = false;
  for (const double value : design) missing = missing || std::isnan(value);
  if (!missing) flags &= ~row_flag::kDesignMissing;
  if (std::isnan(response)) flags |= row_flag::kResponseMissing;
  if (!magnitude_check) return flags;
  if ((flags & row_flag::kDesignMissing) == 0) {
    for (const double value : design) {
      if (std::fabs(value) > kRowMagnitudeLimit) flags |= row_flag::kDesignMissing | row_flag::kTooLarge;
    }
  }
  if ((flags & row_flag::kResponseMissing) == 0 && std::fabs(response) > kRowMagnitudeLimit) {
    flags |= row_flag::kResponseMissing | row_flag::kTooLarge;
  }
  return flags;
}

TEST(RowFlagsTest, AgreesWithItsDefinitionOnEveryPairOfSpecialValues) {
  const double limit = kRowMagnitudeLimit;
  const double infinity = std::numeric_limits<double>::infinity();
  const double values[] = {1.0,       -0.0,  kNaN,   nuv::kOrdinaryMissing,           infinity,
                           -infinity, limit, -limit, std::nextafter(limit, infinity), -2e152,
                           0.5};
  int compared = 0;
  for (const double a : values) {
    for (const double b : values) {
      const double design[] = {a, b};
      for (const std::uint32_t mapped : {0u, row_flag::kDesignMissing, row_flag::kLevelMissing | 0x20u}) {
        for (const double response : {1.0, kNaN, 1e153, -infinity}) {
          for (const bool check : {true, false}) {
            EXPECT_EQ(RowFlags(mapped, design, response, check),
                      RowFlagsByDefinition(mapped, design, response, check))
                << a << ", " << b << " mapped " << mapped << " response " << response << " check " << check;
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 11 * 11 * 3 * 4 * 2);
}

TEST(ValueOrder, RegressorsInUseResponseThenHeteroValues) {
  using namespace parameter_status;
  // Row places: intercept 0, level a 1 (absent in this group), level b 2,
  // x 3 (kept out); Het_z has the place of its own 4; the response is at 5.
  const std::uint8_t regressors[] = {kInUse, kAbsent, kInUse, kKeptOut};
  // HETERO: its intercept (a constant, left out), Het_x on x's place, Het_z,
  // Het_c_a absent like level a.
  const HeteroOrderItem hetero[] = {{kInUse, 0}, {kInUse, 3}, {kInUse, 4}, {kAbsent, 1}};
  EXPECT_EQ(BuildValueOrder(regressors, hetero, true, 5), (std::vector<std::int32_t>{0, 2, 5, 3, 4}));
  // Without an intercept first every HETERO value in use is delivered.
  EXPECT_EQ(BuildValueOrder(regressors, std::span(hetero).subspan(1, 2), false, 5),
            (std::vector<std::int32_t>{0, 2, 5, 3, 4}));
  EXPECT_EQ(BuildValueOrder(regressors, {}, false, 4), (std::vector<std::int32_t>{0, 2, 4}));
  // A place at or beyond the response is never read as a HETERO value.
  const HeteroOrderItem outside[] = {{kInUse, 5}, {kInUse, 9}};
  EXPECT_EQ(BuildValueOrder(regressors, outside, false, 5), (std::vector<std::int32_t>{0, 2, 5}));
}

TEST(GroupRowLayoutTest, HeteroPartFollowsTheRegressorsAndPrecedesTheResponse) {
  // Rows [1, x, x * 10, y]: two regressors and one HETERO value of its own.
  const std::vector<Observation> data = {{1, 2.0, 5.0}, {1, 3.0, 7.0}};
  auto position = std::make_shared<std::size_t>(0);
  GroupRowProducer producer;
  producer.rewind = [position] { *position = 0; };
  producer.next = [&data, position](std::span<double> row, std::uint32_t& flags) {
    if (*position >= data.size()) return false;
    const Observation& o = data[(*position)++];
    row[0] = 1.0;
    row[1] = o.x;
    row[2] = o.x * 10;
    row[3] = o.y;
    flags = 0;
    return true;
  };
  ModelGroupRows rows;
  const GroupRowLayout layout{2, 1};
  ASSERT_TRUE(rows.Prepare(producer, layout, 1 << 20));
  EXPECT_EQ(rows.RowValues(), 4);
  rows.Rewind();
  std::span<const double> row;
  ASSERT_TRUE(rows.Next(row));
  ASSERT_TRUE(rows.Next(row));
  ASSERT_EQ(rows.HeteroValues(row).size(), 1u);
  EXPECT_EQ(rows.HeteroValues(row)[0], 30.0);
  EXPECT_EQ(rows.Response(row), 7.0);
}

TEST(ValueOrder, OrderedReadDeliversTheChosenPositions) {
  int reads = 0;
  ModelGroupRows rows;
  ASSERT_TRUE(rows.Prepare(GroupProducer(kData, 2, reads), kPlainLayout, 1 << 20));
  rows.SetValueOrder({2, 1});
  rows.Rewind();
  double out[2] = {};
  ASSERT_TRUE(rows.ReadOrdered(out));
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], 1.0);
}

// The order 0, 1, ... delivers the leading values as they stand, and a
// shorter output takes as many as fit.
TEST(ValueOrder, OrderInPlaceDeliversTheLeadingValues) {
  int reads = 0;
  ModelGroupRows rows;
  ASSERT_TRUE(rows.Prepare(GroupProducer(kData, 2, reads), kPlainLayout, 1 << 20));
  rows.SetValueOrder({0, 1, 2});
  rows.Rewind();
  std::span<const double> first;
  ASSERT_TRUE(rows.Next(first));
  const std::vector<double> expected(first.begin(), first.begin() + 3);
  rows.Rewind();
  double out[3] = {-1.0, -1.0, -1.0};
  ASSERT_TRUE(rows.ReadOrdered(out));
  EXPECT_EQ(std::vector<double>(out, out + 3), expected);
  double shorter[2] = {-1.0, -1.0};
  ASSERT_TRUE(rows.ReadOrdered(std::span<double>(shorter)));
  rows.Rewind();
  std::span<const double> again;
  ASSERT_TRUE(rows.Next(again));
  ASSERT_TRUE(rows.Next(again));
  EXPECT_EQ(shorter[0], again[0]);
  EXPECT_EQ(shorter[1], again[1]);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

struct ExpectedRowsCase {
  const char* name;
  std::int64_t expected_rows;
  std::int64_t memory_limit;
  int reads_per_row;  // passes over the group while preparing
  RowSource source;
};

void PrintTo(const ExpectedRowsCase& c, std::ostream* out) { *out << c.name; }

class GroupRowsExpected : public ::testing::TestWithParam<ExpectedRowsCase> {};

// Rows of 3 values (24 bytes); group 1 has 6 rows (144 bytes).
TEST_P(GroupRowsExpected, KeepsTheRowsOfTheCountingPassWhenTheExpectedRowsFit) {
  const ExpectedRowsCase& c = GetParam();
  int reads_expected = 0;
  int reads_plain = 0;
  ModelGroupRows with_hint;
  ModelGroupRows without_hint;
  ASSERT_TRUE(with_hint.Prepare(GroupProducer(kData, 1, reads_expected), kPlainLayout, c.memory_limit,
                                c.expected_rows));
  ASSERT_TRUE(without_hint.Prepare(GroupProducer(kData, 1, reads_plain), kPlainLayout, c.memory_limit));
  EXPECT_EQ(reads_expected, c.reads_per_row * 6);
  EXPECT_EQ(with_hint.Source(), c.source);
  EXPECT_EQ(without_hint.Source(), c.source);
  EXPECT_EQ(with_hint.Counts().rows, 6);
  EXPECT_EQ(with_hint.Counts().unusable, without_hint.Counts().unusable);
  EXPECT_EQ(with_hint.Counts().leading_unusable, without_hint.Counts().leading_unusable);
  ExpectSameRows(AllRows(with_hint, false), AllRows(without_hint, false));
  ExpectSameRows(AllRows(with_hint, true), AllRows(without_hint, true));
  if (c.source == RowSource::Memory) {
    const int reads_before = reads_expected;
    AllRows(with_hint, false);
    EXPECT_EQ(reads_expected, reads_before);  // served from memory
  }
}

INSTANTIATE_TEST_SUITE_P(
    GroupRows, GroupRowsExpected,
    ::testing::Values(ExpectedRowsCase{"ExactCountOnePass", 6, 1 << 20, 1, RowSource::Memory},
                      ExpectedRowsCase{"LargerCountOnePass", 9, 1 << 20, 1, RowSource::Memory},
                      ExpectedRowsCase{"ShorterCountCountsThenKeeps", 4, 1 << 20, 2, RowSource::Memory},
                      // 9 expected rows would not fit (216 bytes), the 6 do (144).
                      ExpectedRowsCase{"ExpectedBeyondTheLimitCountsThenKeeps", 9, 200, 2, RowSource::Memory},
                      ExpectedRowsCase{"NotKeptReadsOnce", 6, 144, 1, RowSource::DataSet},
                      ExpectedRowsCase{"UnknownCountCountsThenKeeps", 0, 1 << 20, 2, RowSource::Memory}),
    [](const ::testing::TestParamInfo<ExpectedRowsCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

struct InPlaceCase {
  const char* name;
  std::int64_t memory_limit;  // 1 MB keeps the rows, 8 bytes re-reads them
  std::vector<std::int32_t> order;
  std::size_t scratch_values;
  bool viewed;  // the row is read where it is kept or built
};

void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.name; }

class GroupRowsInPlace : public ::testing::TestWithParam<InPlaceCase> {};

// A read in place gives every row's values exactly as the ordered read
// does; where the value order is in place and the scratch no longer than
// the order, the values are those of the kept rows (or the producer's row
// buffer) themselves, and nothing is written into the scratch.
TEST_P(GroupRowsInPlace, GivesTheValuesOfTheOrderedReadWithoutACopyWhereTheOrderIsInPlace) {
  const InPlaceCase& c = GetParam();
  int reads_ordered = 0;
  int reads_in_place = 0;
  ModelGroupRows ordered;
  ModelGroupRows in_place;
  ASSERT_TRUE(ordered.Prepare(GroupProducer(kData, 1, reads_ordered), kPlainLayout, c.memory_limit));
  ASSERT_TRUE(in_place.Prepare(GroupProducer(kData, 1, reads_in_place), kPlainLayout, c.memory_limit));
  ordered.SetValueOrder(c.order);
  in_place.SetValueOrder(c.order);
  ordered.Rewind();
  in_place.Rewind();
  constexpr double kUntouched = -123.0;
  std::vector<double> expected(c.scratch_values, kUntouched);
  std::vector<double> scratch(c.scratch_values, kUntouched);
  const std::span<const double> kept = in_place.RowsAsDelivered();
  int rows = 0;
  for (;;) {
    std::span<const double> row;
    const bool read = in_place.ReadInPlace(scratch, row);
    ASSERT_EQ(read, ordered.ReadOrdered(expected));
    if (!read) break;
    ++rows;
    ASSERT_EQ(row.size(), expected.size());
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (std::isnan(expected[k])) {
        EXPECT_TRUE(std::isnan(row[k])) << "row " << rows << " value " << k;
      } else {
        EXPECT_EQ(row[k], expected[k]) << "row " << rows << " value " << k;
      }
    }
    EXPECT_EQ(row.data() != scratch.data(), c.viewed) << "row " << rows;
    if (c.viewed && !kept.empty()) {
      EXPECT_TRUE(row.data() >= kept.data() && row.data() < kept.data() + kept.size()) << "row " << rows;
    }
  }
  EXPECT_EQ(rows, 6);
  if (c.viewed) {
    EXPECT_EQ(scratch, std::vector<double>(c.scratch_values, kUntouched));
  }
}

INSTANTIATE_TEST_SUITE_P(
    GroupRows, GroupRowsInPlace,
    ::testing::Values(InPlaceCase{"KeptRowsViewed", 1 << 20, {0, 1, 2}, 3, true},
                      InPlaceCase{"ProducersBufferViewed", 8, {0, 1, 2}, 3, true},
                      InPlaceCase{"ShorterScratchViewed", 1 << 20, {0, 1, 2}, 2, true},
                      InPlaceCase{"OrderNotInPlaceCopied", 1 << 20, {2, 1, 0}, 3, false},
                      InPlaceCase{"ScratchLongerThanTheOrderCopied", 8, {0, 1}, 3, false}),
    [](const ::testing::TestParamInfo<InPlaceCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace kestrel
