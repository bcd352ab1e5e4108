// Rows a data set holds column by column are viewed there instead of kept
// as a copy: every read delivers the very rows the producer builds, and no
// row is copied into the module's memory. Rows that are not usable as they
// stand (a missing value, a value beyond the magnitude limit, a count that
// disagrees) are kept as before. A GARCH row block reads the same columns
// in place, and its rows are the bits of the block it would copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "procedure/garch_fit/garch_rows.h"
#include "procedure/model_slots/group_rows.h"

namespace kestrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Columns x and y of a data set; the producer builds rows [1, x, y] from
// them, and offers them as columns when `offer` says so.
struct ColumnData {
  std::vector<double> x;
  std::vector<double> y;
  std::int64_t offered_rows = -1;  // -1: the rows there are
};

GroupRowProducer ColumnProducer(const ColumnData& data, bool offer, int& reads) {
  auto position = std::make_shared<std::size_t>(0);
  GroupRowProducer producer;
  producer.rewind = [position] { *position = 0; };
  producer.next = [&data, position, &reads](std::span<double> row, std::uint32_t& flags) {
    if (*position >= data.x.size()) return false;
    const std::size_t t = (*position)++;
    ++reads;
    row[0] = 1.0;
    row[1] = data.x[t];
    row[2] = data.y[t];
    flags = RowFlags(row_flag::kDesignMissing, row.first(2), row[2], true);
    if (IsUnusableRow(flags)) row[2] = kNaN;
    return true;
  };
  if (offer) {
    producer.columns = [&data] {
      GroupRowColumns viewed;
      viewed.columns = {nullptr, data.x.data(), data.y.data()};
      viewed.constants = {1.0, 0.0, 0.0};
      viewed.rows = data.offered_rows >= 0 ? data.offered_rows : static_cast<std::int64_t>(data.x.size());
      return viewed;
    };
  }
  return producer;
}

std::vector<std::vector<double>> AllRows(ModelGroupRows& rows) {
  std::vector<std::vector<double>> out;
  rows.Rewind();
  std::span<const double> row;
  while (rows.Next(row)) out.emplace_back(row.begin(), row.end());
  return out;
}

bool SameBits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size() ||
        std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)) != 0)
      return false;
  }
  return true;
}

constexpr GroupRowLayout kPlainLayout{2, 0};
constexpr std::int64_t kRoomy = std::int64_t{1} << 30;

struct ViewCase {
  std::string name;
  ColumnData data;
  std::int64_t memory_limit;
  bool viewed;   // the rows are read from the columns, not kept
  bool offered;  // the columns are offered to other readers (a GARCH block)
};

TEST(GroupRowColumns, UsableRowsAreViewedAndReadAsBuilt) {
  const std::vector<double> x = {0.5, -0.0, kTiny, 3.0, 1e150};
  const std::vector<double> y = {1.0, 2.0, -3.5, kTiny, 4.0};
  std::vector<double> y_missing = y;
  y_missing[3] = kNaN;
  std::vector<double> x_huge = x;
  x_huge[1] = 1e160;
  const std::vector<ViewCase> cases = {
      {"usable rows in memory", {x, y}, kRoomy, true, true},
      {"usable rows over the memory limit", {x, y}, 8, false, true},
      {"a missing response", {x, y_missing}, kRoomy, false, false},
      {"a value beyond the magnitude limit", {x_huge, y}, kRoomy, false, false},
      {"columns shorter than the group", {x, y, 4}, kRoomy, false, false},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    int copied_reads = 0;
    ModelGroupRows copied;
    ASSERT_TRUE(copied.Prepare(ColumnProducer(c.data, false, copied_reads), kPlainLayout, c.memory_limit,
                               static_cast<std::int64_t>(c.data.x.size())));
    int viewed_reads = 0;
    ModelGroupRows viewed;
    ASSERT_TRUE(viewed.Prepare(ColumnProducer(c.data, true, viewed_reads), kPlainLayout, c.memory_limit,
                               static_cast<std::int64_t>(c.data.x.size())));
    viewed.SetValueOrder({0, 1, 2});
    copied.SetValueOrder({0, 1, 2});
    EXPECT_EQ(viewed.Source(), copied.Source());
    EXPECT_EQ(viewed.Counts().unusable, copied.Counts().unusable);
    const int reads_after_count = viewed_reads;
    EXPECT_TRUE(SameBits(AllRows(viewed), AllRows(copied)));
    EXPECT_TRUE(SameBits(AllRows(viewed), AllRows(copied)));
    // Viewed rows are never copied into memory of the module's own, nor
    // read through the producer again.
    EXPECT_EQ(viewed.RowsAsDelivered().empty(), c.viewed || viewed.Source() != RowSource::Memory);
    if (c.viewed) {
      EXPECT_EQ(viewed_reads, reads_after_count);
    }
    ASSERT_EQ(viewed.ColumnsAsDelivered() != nullptr, c.offered);
    if (c.offered) {
      EXPECT_EQ(viewed.ColumnsAsDelivered()->columns[1], c.data.x.data());
    }
    // Reads in place deliver the same leading values.
    viewed.Rewind();
    copied.Rewind();
    std::vector<double> scratch_a(2), scratch_b(2);
    std::span<const double> a, b;
    while (copied.ReadInPlace(scratch_b, b)) {
      ASSERT_TRUE(viewed.ReadInPlace(scratch_a, a));
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
    }
    EXPECT_FALSE(viewed.ReadInPlace(scratch_a, a));
  }
}

// Rows held column by column, as a model's rows viewed in the data set.
class ColumnRows final : public ModelRowSource {
 public:
  ColumnRows(std::vector<const double*> columns, std::vector<double> constants, std::int64_t rows)
      : columns_(std::move(columns)), constants_(std::move(constants)), rows_(rows) {}
  void Rewind() override { next_ = 0; }
  bool Next(std::span<double> row) override {
    if (next_ >= rows_) return false;
    for (std::size_t v = 0; v < row.size() && v < columns_.size(); ++v)
      row[v] = columns_[v] != nullptr ? columns_[v][next_] : constants_[v];
    ++next_;
    return true;
  }
  std::int64_t RowCount() const override { return rows_; }
  HeldRowColumns HeldColumns() const override { return {columns_, constants_, rows_}; }

 private:
  std::vector<const double*> columns_;
  std::vector<double> constants_;
  std::int64_t rows_;
  std::int64_t next_ = 0;
};

// Hides the columns of another source: the block is then read as a copy.
class RowsOnly final : public ModelRowSource {
 public:
  explicit RowsOnly(ModelRowSource& rows) : rows_(rows) {}
  void Rewind() override { rows_.Rewind(); }
  bool Next(std::span<double> row) override { return rows_.Next(row); }
  std::int64_t RowCount() const override { return rows_.RowCount(); }

 private:
  ModelRowSource& rows_;
};

struct BlockCase {
  std::string name;
  std::vector<double> intercept_constant;  // the constants of the row's places
  bool intercept_column;                   // place 0 has a column of its own
  bool drop_intercept;
  std::int32_t hetero_count;
  bool viewed;
};

TEST(GarchRowColumns, BlockReadsTheColumnsInPlaceAndSeesTheCopiedRows) {
  const std::vector<double> x = {0.25, -0.0, kTiny, 7.0, -2.5, 1e-300};
  const std::vector<double> y = {1.5, -1.0, 2.0, kTiny, 3.25, 0.0};
  const std::vector<double> ones(x.size(), 1.0);
  const std::vector<double> h = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const std::vector<BlockCase> cases = {
      {"intercept 1.0", {1.0, 0.0, 0.0}, false, false, 0, true},
      {"NOINT", {0.0, 0.0, 0.0}, false, true, 0, true},
      {"intercept place not 1.0", {2.0, 0.0, 0.0}, false, false, 0, false},
      {"intercept as a column", {0.0, 0.0, 0.0}, true, false, 0, false},
      {"HETERO values", {1.0, 0.0, 0.0, 0.0}, false, false, 1, false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const double*> columns = {c.intercept_column ? ones.data() : nullptr, x.data(), y.data()};
    if (c.hetero_count > 0) columns.push_back(h.data());
    ColumnRows held(columns, c.intercept_constant, static_cast<std::int64_t>(x.size()));
    GarchRowBlock block;
    ReadGarchRows(held, 3, c.hetero_count, c.drop_intercept, kNaN, block);
    RowsOnly rows_only(held);
    GarchRowBlock copy;
    ReadGarchRows(rows_only, 3, c.hetero_count, c.drop_intercept, kNaN, copy);
    EXPECT_EQ(!block.columns.empty(), c.viewed);
    if (c.viewed) {
      EXPECT_TRUE(block.values.empty());
      EXPECT_EQ(block.columns.front(), x.data());
    }
    const variance::VarianceRows a = block.View();
    const variance::VarianceRows b = copy.View();
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(block.leading_rows, copy.leading_rows);
    EXPECT_EQ(block.hetero_means.size(), copy.hetero_means.size());
    const std::int32_t length = (c.drop_intercept ? 2 : 3) + c.hetero_count;
    std::vector<double> scratch_a(static_cast<std::size_t>(length)), scratch_b(scratch_a.size());
    for (std::int64_t t = 0; t < a.count; ++t) {
      const std::span<const double> ra = a.Row(t, length, scratch_a);
      const std::span<const double> rb = b.Row(t, length, scratch_b);
      ASSERT_EQ(ra.size(), rb.size());
      EXPECT_EQ(std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(double)), 0) << "row " << t;
    }
  }
}

}  // namespace
}  // namespace kestrel
