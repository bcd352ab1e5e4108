// The row block of a GARCH-family fit, read straight into its place, holds
// the very bits of the block built row by row through a copy of each raw
// row: the reference below is that earlier reader, kept as the oracle. The
// fixture has leading incomplete rows, a gap in the response, missing
// HETERO values and values whose bits a conversion would change (-0.0,
// subnormals); the sources tell their row count, tell none, or tell too few.
// A block read into memory of its own leaves out the intercept column of
// 1.0: the rows the passes read from it are still the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "estimation/model_row_source.h"
#include "procedure/garch_fit/garch_rows.h"

namespace garch_rows_test {

using kestrel::GarchRowBlock;
using kestrel::InMemoryModelRows;
using kestrel::ModelRowSource;
using kestrel::ReadGarchRows;
using kestrel::RowSliceReader;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// The earlier reader: each raw row into a buffer, then its stored values
// appended to the block.
void ReadRowByRow(ModelRowSource& rows, std::int32_t width, std::int32_t hetero_count, bool drop_intercept,
                  double missing, GarchRowBlock& out) {
  const std::size_t first = drop_intercept ? 1 : 0;
  const std::size_t model_values = static_cast<std::size_t>(width) - first;
  const auto k = static_cast<std::size_t>(hetero_count);
  out.stride = width - static_cast<std::int32_t>(first) + hetero_count;
  out.values.clear();
  out.count = 0;
  out.leading_rows = 0;
  std::vector<double> sums(k, 0.0);
  std::int64_t complete_rows = 0;
  std::vector<double> raw(static_cast<std::size_t>(width + hetero_count));
  const auto stored = static_cast<std::size_t>(out.stride);
  const auto any_nan = [](std::span<const double> values) {
    for (const double v : values) {
      if (std::isnan(v)) return true;
    }
    return false;
  };
  bool complete_seen = false;
  rows.Rewind();
  while (rows.Next(raw)) {
    const std::span<const double> row = std::span<const double>(raw).subspan(first, stored);
    const bool model_complete = !any_nan(row.first(model_values));
    if (!complete_seen) {
      if (!model_complete) {
        ++out.leading_rows;
        continue;
      }
      complete_seen = true;
    }
    out.values.insert(out.values.end(), row.begin(), row.end());
    ++out.count;
    const std::span<const double> hetero = row.subspan(model_values);
    if (k > 0 && model_complete && !any_nan(hetero)) {
      for (std::size_t j = 0; j < k; ++j) sums[j] += hetero[j];
      ++complete_rows;
    }
  }
  out.hetero_means.assign(k, missing);
  if (complete_rows > 0) {
    for (std::size_t j = 0; j < k; ++j) out.hetero_means[j] = sums[j] / static_cast<double>(complete_rows);
  }
}

// Delivers another source's rows through Next alone, with the row count it
// is given (-1: none), so that the block is grown rather than sized.
class NextOnlyRows final : public ModelRowSource {
 public:
  NextOnlyRows(ModelRowSource& rows, std::int64_t count) : rows_(rows), count_(count) {}
  void Rewind() override { rows_.Rewind(); }
  bool Next(std::span<double> row) override { return rows_.Next(row); }
  std::int64_t RowCount() const override { return count_; }

 private:
  ModelRowSource& rows_;
  std::int64_t count_;
};

// Rows of 1 (intercept), x, y, z1, z2.
std::vector<double> FixtureRows() {
  std::vector<double> rows = {
      1, kNaN,  0.5,  1,    2,     // leading: x missing
      1, 0.25,  kNaN, 1,    2,     // leading: y missing
      1, 0.75,  1.5,  kNaN, 3,     // first complete row, z1 missing
      1, -0.0,  2.5,  4,    5,     // -0.0 kept as it is
      1, 1.25,  kNaN, 6,    7,     // a gap in the response
      1, kTiny, 3.5,  -8,   kTiny  // subnormals
  };
  for (int t = 0; t < 40; ++t) {
    const double v = 0.1 * t - 1.3;
    rows.insert(rows.end(), {1.0, v, v * v + 0.7, std::sin(v), t % 7 == 3 ? kNaN : std::cos(v)});
  }
  return rows;
}

// The same bits in both (memcmp is not given the null data of an empty
// vector).
bool SameBits(const double* left, const double* right, std::size_t count) {
  return count == 0 || std::memcmp(left, right, count * sizeof(double)) == 0;
}

// `expected` holds its rows in full.
void ExpectSameBlock(const GarchRowBlock& expected, const GarchRowBlock& actual) {
  // Stored: every value of a row, or all but the intercept's.
  EXPECT_EQ(expected.stride - (actual.implicit_intercept ? 1 : 0), actual.stride);
  EXPECT_EQ(expected.count, actual.count);
  EXPECT_EQ(expected.leading_rows, actual.leading_rows);
  // What the likelihood passes read: count rows of the full row's values,
  // copied or viewed where the source holds them.
  ASSERT_EQ(expected.values.size(), static_cast<std::size_t>(expected.count * expected.stride));
  const kestrel::variance::VarianceRows view = actual.View();
  ASSERT_EQ(view.count, expected.count);
  std::vector<double> scratch(static_cast<std::size_t>(expected.stride));
  for (std::int64_t t = 0; t < expected.count; ++t) {
    const std::span<const double> row = view.Row(t, expected.stride, scratch);
    EXPECT_TRUE(SameBits(expected.values.data() + t * expected.stride, row.data(), row.size()))
        << "row " << t;
  }
  ASSERT_EQ(expected.hetero_means.size(), actual.hetero_means.size());
  EXPECT_TRUE(
      SameBits(expected.hetero_means.data(), actual.hetero_means.data(), expected.hetero_means.size()));
}

TEST(GarchRowBlock, HoldsTheBitsOfTheRowByRowBlockWhateverTheSourceTells) {
  const std::vector<double> values = FixtureRows();
  InMemoryModelRows memory(values, 5);
  ASSERT_EQ(memory.RowCount(), 46);
  for (const bool drop_intercept : {false, true}) {
    for (const std::int32_t hetero_count : {0, 2}) {
      // Without HETERO values the raw row ends at the response.
      const std::int32_t width = 3;
      GarchRowBlock expected;
      ReadRowByRow(memory, width, hetero_count, drop_intercept, kNaN, expected);
      EXPECT_EQ(expected.leading_rows, 2);
      for (const std::int64_t told : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{3}, std::int64_t{46}}) {
        SCOPED_TRACE(testing::Message()
                     << "drop " << drop_intercept << " hetero " << hetero_count << " told " << told);
        GarchRowBlock held;
        ReadGarchRows(memory, width, hetero_count, drop_intercept, kNaN, held);
        ExpectSameBlock(expected, held);
        // Copied (the held rows are not the raw row) with the intercept's
        // ones left out; viewed as they are held.
        const bool viewed = !drop_intercept && hetero_count == 2;
        EXPECT_EQ(held.implicit_intercept, !drop_intercept && !viewed);
        // Sized once from the count the source tells: never grown, not even
        // by the read that finds no more rows.
        EXPECT_LE(held.values.capacity(), 46 * static_cast<std::size_t>(held.stride) + 5);
        NextOnlyRows next_only(memory, told);
        GarchRowBlock read;
        ReadGarchRows(next_only, width, hetero_count, drop_intercept, kNaN, read);
        ExpectSameBlock(expected, read);
        EXPECT_EQ(read.implicit_intercept, !drop_intercept);
        EXPECT_EQ(read.values.size(), static_cast<std::size_t>(read.count * read.stride));
      }
    }
  }
}

// Rows the source holds whole in memory are the block itself: the block
// views them from its first complete row on and copies nothing, so that a
// large group is not held twice. Dropping the intercept column, or a source
// whose held rows are wider or narrower than the raw row, still copies.
TEST(GarchRowBlock, ViewsTheRowsTheSourceHoldsInItsLayout) {
  const std::vector<double> values = FixtureRows();
  struct Case {
    const char* name;
    std::int32_t width;
    std::int32_t hetero_count;
    bool drop_intercept;
    bool viewed;
  };
  const Case cases[] = {
      {"intercept, response and two HETERO values: the held layout", 3, 2, false, true},
      {"the intercept column dropped", 3, 2, true, false},
      {"held rows wider than the raw row", 3, 0, false, false},
  };
  InMemoryModelRows memory(values, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarchRowBlock block;
    ReadGarchRows(memory, c.width, c.hetero_count, c.drop_intercept, kNaN, block);
    ASSERT_EQ(block.leading_rows, 2);
    ASSERT_EQ(block.count, 44);
    if (c.viewed) {
      EXPECT_EQ(block.View().values, values.data() + 2 * 5);
      EXPECT_EQ(block.values.capacity(), 0U);
    } else {
      EXPECT_EQ(block.View().values, block.values.data());
      EXPECT_EQ(block.values.size(), static_cast<std::size_t>(block.count * block.stride));
    }
  }
}

// A block of its own stores the intercept column only when a row holds
// something else than 1.0 there (none is known to: the column is checked,
// not assumed), and never under NOINT, whose rows leave it out anyway.
TEST(GarchRowBlock, LeavesOutTheInterceptColumnWhenEveryRowHoldsOne) {
  struct Case {
    const char* name;
    std::size_t changed_row;  // whose intercept value is set, past the end for none
    double intercept;
    bool drop_intercept;
    bool implicit;
  };
  const Case cases[] = {
      {"ones in every row", 99, 1.0, false, true},
      {"2 in a complete row", 20, 2.0, false, false},
      {"a missing value in a leading row", 0, kNaN, false, false},
      {"-1 in the last row", 45, -1.0, false, false},
      {"NOINT", 99, 1.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = FixtureRows();
    if (c.changed_row < 46) values[5 * c.changed_row] = c.intercept;
    InMemoryModelRows memory(values, 5);
    GarchRowBlock expected;
    ReadRowByRow(memory, 3, 2, c.drop_intercept, kNaN, expected);
    NextOnlyRows next_only(memory, 46);
    GarchRowBlock block;
    ReadGarchRows(next_only, 3, 2, c.drop_intercept, kNaN, block);
    EXPECT_EQ(block.implicit_intercept, c.implicit);
    EXPECT_EQ(block.stride, c.implicit || c.drop_intercept ? 4 : 5);
    EXPECT_EQ(block.values.size(), static_cast<std::size_t>(block.count * block.stride));
    ExpectSameBlock(expected, block);
  }
}

// A slice from the middle of a longer raw row, every row kept: the HETERO
// fit's reading.
TEST(RowSliceReader, KeepsTheSliceOfEveryRowInOrder) {
  const std::vector<double> values = FixtureRows();
  InMemoryModelRows memory(values, 5);
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}}) {
    for (const std::int64_t told : {std::int64_t{-1}, std::int64_t{46}}) {
      NextOnlyRows next_only(memory, told);
      std::vector<double> block;
      RowSliceReader reader(next_only, 5, first, 3, block);
      std::span<const double> row;
      while (reader.Next(row)) reader.Keep();
      reader.Finish();
      std::vector<double> expected;
      for (std::size_t t = 0; t < 46; ++t) {
        const auto begin = values.begin() + static_cast<std::ptrdiff_t>(5 * t + first);
        expected.insert(expected.end(), begin, begin + 3);
      }
      ASSERT_EQ(expected.size(), block.size());
      EXPECT_EQ(0, std::memcmp(expected.data(), block.data(), expected.size() * sizeof(double)));
    }
  }
}

}  // namespace garch_rows_test
