// The least-squares passes read each row where the source holds it instead
// of copying it into their own buffer; the passes after the cross products
// read a row in place only when it already carries the intercept value 1 at
// place 0 (else it is copied and 1 put there, as before). Whatever the
// source does, the fit, the residual pass and the score rows must be those
// of a source that copies every row, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"
#include "estimation/residual_autocovariances.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

// The rows in memory, delivered only by copying (the interface's own
// NextHeld reads into the caller's buffer).
class CopyingRows final : public ModelRowSource {
 public:
  CopyingRows(std::span<const double> values, int width) : rows_(values, width) {}
  void Rewind() override { rows_.Rewind(); }
  bool Next(std::span<double> row) override { return rows_.Next(row); }

 private:
  InMemoryModelRows rows_;
};

// InMemoryModelRows, counting the rows it hands out where they lie.
class CountingHeldRows final : public ModelRowSource {
 public:
  CountingHeldRows(std::span<const double> values, int width) : values_(values), rows_(values, width) {}
  void Rewind() override { rows_.Rewind(); }
  bool Next(std::span<double> row) override { return rows_.Next(row); }
  bool NextHeld(std::span<double> scratch, std::span<const double>& row) override {
    if (!rows_.NextHeld(scratch, row)) return false;
    if (row.data() >= values_.data() && row.data() < values_.data() + values_.size()) ++views;
    return true;
  }
  int views = 0;

 private:
  std::span<const double> values_;
  InMemoryModelRows rows_;
};

struct HeldRowsCase {
  std::string name;
  double intercept_value;  // what the rows carry at place 0
  bool no_intercept;
  int source_width;  // values a row of the source holds
  bool streamed;     // score rows read back by the covariance request
};
void PrintTo(const HeldRowsCase& c, std::ostream* os) { *os << c.name; }

// Rows [c, x1, x2, y] and, with a wider source, a value beyond the raw row;
// a missing x1 or y every few rows.
std::vector<double> HeldTestRows(int n, double intercept_value, int width) {
  std::mt19937 generator(11);
  std::normal_distribution<double> normal;
  std::vector<double> rows;
  for (int t = 0; t < n; ++t) {
    const double x1 = normal(generator), x2 = normal(generator);
    const double y = 0.5 + x1 - 2.0 * x2 + normal(generator);
    rows.insert(rows.end(),
                {intercept_value, t % 7 == 3 ? MissingValue() : x1, x2, t % 9 == 5 ? MissingValue() : y});
    for (int extra = 4; extra < width; ++extra) rows.push_back(-3.0 * t);
  }
  return rows;
}

// A stand-in covariance extension: keeps the score rows it was given or
// read, answers the identity.
struct KeptScoreRows {
  CovarianceEstimator base{&Compute};
  std::vector<double> rows;

  static int Compute(CovarianceEstimator* self, CovarianceRequestRecord* request) {
    auto* me = reinterpret_cast<KeptScoreRows*>(self);
    const std::size_t size = static_cast<std::size_t>(request->row_count) *
                             static_cast<std::size_t>(request->row_width);
    me->rows.assign(size, 0.0);
    if (request->score_rows != nullptr) {
      std::copy_n(request->score_rows, size, me->rows.begin());
    } else if (request->read_score_rows(request->read_context, 0,
                                        static_cast<std::int32_t>(request->row_count),
                                        me->rows.data()) != 0) {
      return 1;
    }
    for (int i = 0; i < request->parameter_count; ++i)
      request->result[static_cast<std::size_t>(PackedIndex(i, i))] = 1.0;
    return 0;
  }
};

std::vector<std::uint64_t> HeldPassBits(std::span<const double> values) {
  std::vector<std::uint64_t> bits;
  for (const double value : values) bits.push_back(std::bit_cast<std::uint64_t>(value));
  return bits;
}

// Everything the passes produce that a row could change.
struct HeldPassResults {
  std::vector<std::uint64_t> fit;
  std::vector<std::uint64_t> score_rows;
  std::vector<std::uint64_t> residual_pass;
  std::int32_t step_status = -1;
};

HeldPassResults RunHeldRowPasses(const HeldRowsCase& c, ModelRowSource& source) {
  KeptScoreRows extension;
  OlsModel model;
  model.raw_columns = model.design_columns = 4;
  model.no_intercept = c.no_intercept;
  model.largest_ar_lag = 2;
  model.durbin_watson_order = 2;
  model.covariance.covest_code = kCovestHac;
  model.covariance.hac_kernel = 1;
  model.covariance.bandwidth = 3;
  model.covariance_estimator = &extension.base;
  model.held_score_rows_limit = c.streamed ? 0 : kHeldScoreRowsLimit;
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  HeldPassResults out;
  out.step_status = fit.step_status;
  out.fit = HeldPassBits(fit.parameters);
  for (const double value : {fit.sse, fit.mae, fit.mape, fit.sst})
    out.fit.push_back(std::bit_cast<std::uint64_t>(value));
  const std::vector<std::uint64_t> matrix = HeldPassBits(fit.matrix);
  out.fit.insert(out.fit.end(), matrix.begin(), matrix.end());
  out.score_rows = HeldPassBits(extension.rows);
  ResidualPassWork pass;
  ResidualAutocovariances residuals;
  ComputeResidualAutocovariances(model, ResidualPassAfterOls(model, fit), source, work, pass, residuals);
  out.residual_pass = HeldPassBits(residuals.lagged_products);
  const std::vector<std::uint64_t> dw = HeldPassBits(residuals.durbin_watson);
  out.residual_pass.insert(out.residual_pass.end(), dw.begin(), dw.end());
  out.residual_pass.push_back(static_cast<std::uint64_t>(residuals.complete_rows));
  return out;
}

class OlsHeldRows : public ::testing::TestWithParam<HeldRowsCase> {
 protected:
  testing_support::TestHost host_;
};

TEST_P(OlsHeldRows, GiveTheFitOfRowsCopiedIntoThePassesBuffer) {
  const HeldRowsCase& c = GetParam();
  const std::vector<double> rows = HeldTestRows(150, c.intercept_value, c.source_width);
  CopyingRows copied(rows, c.source_width);
  CountingHeldRows held(rows, c.source_width);
  const HeldPassResults expected = RunHeldRowPasses(c, copied);
  const HeldPassResults got = RunHeldRowPasses(c, held);
  ASSERT_EQ(expected.step_status, 0);
  EXPECT_EQ(got.step_status, expected.step_status);
  EXPECT_EQ(got.fit, expected.fit);
  ASSERT_FALSE(expected.score_rows.empty());
  EXPECT_EQ(got.score_rows, expected.score_rows);
  EXPECT_EQ(got.residual_pass, expected.residual_pass);
  // Every pass took its rows from where the source holds them (a row
  // without the intercept value 1 is then copied by the passes after the
  // cross products).
  EXPECT_GE(held.views, 3 * 150);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OlsHeldRows,
    ::testing::Values(HeldRowsCase{"InterceptHeldInTheRows", 1.0, false, 4, false},
                      HeldRowsCase{"InterceptHeldScoreRowsReadBack", 1.0, false, 4, true},
                      HeldRowsCase{"NoInterceptWiderRows", 1.0, true, 5, true},
                      HeldRowsCase{"RowsWithoutTheInterceptValueAreCopied", 2.0, false, 4, true}),
    [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace kestrel
