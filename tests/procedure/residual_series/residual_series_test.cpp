// Residual series of every kind with their moments, computed over rows a
// test double supplies, against hand computations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "interface/missing_values.h"
#include "kernels/vector_kernels.h"
#include "procedure/residual_series/residual_series.h"

namespace {

using kestrel::FilteredRow;
using kestrel::ResidualSeriesModel;
namespace kind = kestrel::residual_kind;

const double kMissing = nuv::kOrdinaryMissing;

// Rows from a table; the AR filter and the variance recursion as simple
// known rules, with every call recorded.
class TableStages : public kestrel::ResidualSeriesStages {
 public:
  explicit TableStages(std::vector<std::vector<double>> rows) : rows_(std::move(rows)) {}

  void StartRows() override { next_ = 0; }
  bool NextRow(std::span<double> row) override {
    if (next_ >= rows_.size()) return false;
    const auto& r = rows_[next_++];
    std::fill(row.begin(), row.end(), -999.0);
    std::copy(r.begin(), r.end(), row.begin());
    return true;
  }
  bool StartArFilter() override {
    ++filter_starts;
    previous_ = 0;
    first_ = true;
    return stationary;
  }
  // value_t = e_t - phi e_(t-1); the first row is scaled by sqrt(1 - phi^2)
  // and carries the factor 1 / (1 - phi^2). A missing row restarts the lag.
  FilteredRow FilterRow(double residual, bool missing) override {
    filtered.push_back(missing ? kMissing : residual);
    if (missing) {
      first_ = true;
      return {kMissing, kMissing};
    }
    FilteredRow out{};
    if (first_) {
      out = {std::sqrt(1 - phi * phi) * residual, 1 / (1 - phi * phi)};
    } else {
      out = {residual - phi * previous_, 1.0};
    }
    previous_ = residual;
    first_ = false;
    return out;
  }
  bool StartVarianceRecursion() override {
    ++recursion_starts;
    return recursion_starts_ok;
  }
  // h_t = 0.5 + 0.25 t; records the cells and the ring position.
  double StepVariance(std::span<const double> parameters, std::span<const double> row, double& innovation,
                      double& residual, std::int32_t ring_position) override {
    const std::size_t k = parameters.size() > 0 ? coefficient_count : 0;
    hetero_seen.push_back(row.size() > k + 1 ? row[k + 1] : kMissing);
    seen_parameters.assign(parameters.begin(), parameters.end());
    innovations.push_back(innovation);
    residuals.push_back(residual);
    ring_positions.push_back(ring_position);
    const double h = 0.5 + 0.25 * static_cast<double>(step_++);
    variances.push_back(h);
    return h;
  }

  double phi = 0;
  bool stationary = true;
  std::size_t coefficient_count = 2;
  std::vector<double> hetero_seen;
  int filter_starts = 0;
  std::vector<double> filtered, innovations, residuals, variances, seen_parameters;
  std::vector<std::int32_t> ring_positions;
  int recursion_starts = 0;
  bool recursion_starts_ok = true;

 private:
  std::vector<std::vector<double>> rows_;
  std::size_t next_ = 0;
  double previous_ = 0;
  bool first_ = true;
  int step_ = 0;
};

// y = 1 + 2 x + residual; rows: intercept position, x, y.
std::vector<std::vector<double>> LineRows() { return {{0, 1, 3.5}, {0, 2, 4.0}, {0, 3, 7.25}, {0, 4, 9.0}}; }
const double kLineResiduals[] = {0.5, -1.0, 0.25, 0.0};

ResidualSeriesModel LineModel(const std::vector<double>& parameters) {
  ResidualSeriesModel m;
  m.parameters = parameters;
  m.coefficient_count = 2;
  return m;
}

struct Series {
  std::vector<double> values = std::vector<double>(16, -1);
  double moments[3] = {-1, -1, -1};
  kestrel::ResidualSeriesCounts counts;
};

Series SeriesOf(const ResidualSeriesModel& model, TableStages& stages, int k, bool skip = false) {
  Series s;
  s.counts = kestrel::ComputeResidualSeriesWith(model, stages, k, skip, s.values, s.moments, 3);
  return s;
}

bool IsMissing(double v) { return kestrel::IsNonFinite(v); }

// No AR lags, GARCH or HETERO: kinds 2, 3, 4 and 5 are the same residual
// (variance factor 1), kind 1 the response; moments are the raw means of
// the powers.
TEST(ResidualSeries, PlainModelKindsAgree) {
  const std::vector<double> b{1.0, 2.0};
  const ResidualSeriesModel model = LineModel(b);
  for (int k : {kind::kFinal, kind::kMean, kind::kStandardized, kind::kStructural}) {
    TableStages stages(LineRows());
    const Series s = SeriesOf(model, stages, k);
    ASSERT_EQ(s.counts.stored, 4) << "kind " << k;
    EXPECT_EQ(s.counts.non_missing, 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_DOUBLE_EQ(s.values[static_cast<std::size_t>(i)], kLineResiduals[i]) << k;
    // (0.5 - 1 + 0.25 + 0) / 4; (0.25 + 1 + 0.0625) / 4; (0.125 - 1 + 0.015625) / 4
    EXPECT_DOUBLE_EQ(s.moments[0], -0.0625);
    EXPECT_DOUBLE_EQ(s.moments[1], 0.328125);
    EXPECT_DOUBLE_EQ(s.moments[2], -0.21484375);
  }
  TableStages stages(LineRows());
  const Series y = SeriesOf(model, stages, kind::kResponse);
  EXPECT_EQ(y.values[2], 7.25);
  EXPECT_DOUBLE_EQ(y.moments[0], (3.5 + 4.0 + 7.25 + 9.0) / 4);
  // Any other kind reads as the response.
  TableStages other(LineRows());
  EXPECT_EQ(SeriesOf(model, other, 9).values[3], 9.0);
}

TEST(ResidualSeries, CentringValueIsTakenFromTheResponse) {
  const std::vector<double> b{1.0, 2.0};
  ResidualSeriesModel model = LineModel(b);
  model.centre = 0.5;
  TableStages stages(LineRows());
  const Series s = SeriesOf(model, stages, kind::kStructural);
  EXPECT_DOUBLE_EQ(s.values[0], 0.0);
  EXPECT_DOUBLE_EQ(s.values[1], -1.5);
}

// A row with a missing regressor: skipped with the flag, stored as the
// missing value without it; the moments count only the present values.
TEST(ResidualSeries, MissingRowsAndTheSkipFlag) {
  const std::vector<double> b{1.0, 2.0};
  const ResidualSeriesModel model = LineModel(b);
  auto rows = LineRows();
  rows[1][1] = kMissing;
  rows[3][2] = nuv::MissingValue('A');
  for (bool skip : {true, false}) {
    TableStages stages(rows);
    const Series s = SeriesOf(model, stages, kind::kMean, skip);
    EXPECT_EQ(s.counts.non_missing, 2);
    EXPECT_DOUBLE_EQ(s.moments[0], (0.5 + 0.25) / 2);
    EXPECT_DOUBLE_EQ(s.moments[1], (0.25 + 0.0625) / 2);
    if (skip) {
      EXPECT_EQ(s.counts.stored, 2);
      EXPECT_DOUBLE_EQ(s.values[1], 0.25);
    } else {
      EXPECT_EQ(s.counts.stored, 4);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(s.values[1]), nuv::kOrdinaryMissingBits);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(s.values[3]), nuv::kOrdinaryMissingBits);
    }
    // The filter advanced over the missing rows too.
    EXPECT_EQ(stages.filtered.size(), 4u);
    EXPECT_TRUE(IsMissing(stages.filtered[1]));
  }
}

TEST(ResidualSeries, NoPresentValueLeavesMomentsZero) {
  const std::vector<double> b{1.0, 2.0};
  auto rows = LineRows();
  for (auto& r : rows) r[2] = kMissing;
  TableStages stages(rows);
  const Series s = SeriesOf(LineModel(b), stages, kind::kFinal, true);
  EXPECT_EQ(s.counts.stored, 0);
  EXPECT_EQ(s.counts.non_missing, 0);
  for (double m : s.moments) EXPECT_EQ(m, 0.0);
}

// The AR error filter: kind 2 is its output, kind 4 that divided by the
// square root of its variance factor; kind 3 stays the untransformed value.
TEST(ResidualSeries, ArFilterGivesFinalAndStandardizedResiduals) {
  const std::vector<double> b{1.0, 2.0, -0.5};  // regression, then the AR coefficient
  const std::int32_t lags[] = {1};
  ResidualSeriesModel model = LineModel(b);
  model.ar_filter = true;
  model.ar_lags = lags;
  const double phi = 0.6;
  const double first_scale = std::sqrt(1 - phi * phi);  // 0.8
  const double expected_final[] = {first_scale * 0.5, -1.0 - phi * 0.5, 0.25 - phi * -1.0, 0.0 - phi * 0.25};
  TableStages finals(LineRows());
  finals.phi = phi;
  const Series f = SeriesOf(model, finals, kind::kFinal);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(f.values[static_cast<std::size_t>(i)], expected_final[i]);
  EXPECT_EQ(finals.filter_starts, 1);

  TableStages standard(LineRows());
  standard.phi = phi;
  const Series s = SeriesOf(model, standard, kind::kStandardized);
  // Factor 1 / (1 - phi^2) on the first row: 0.4 / sqrt(1 / 0.64) = 0.32.
  EXPECT_DOUBLE_EQ(s.values[0], 0.4 * 0.8);
  EXPECT_DOUBLE_EQ(s.values[1], expected_final[1]);

  TableStages mean(LineRows());
  mean.phi = phi;
  EXPECT_DOUBLE_EQ(SeriesOf(model, mean, kind::kMean).values[1], -1.0);

  // Response and structural residual without the filter's pass... unless
  // the filter runs on the rows, the filter is not touched for kinds 1, 5.
  model.ar_filter = false;
  TableStages untouched(LineRows());
  EXPECT_DOUBLE_EQ(SeriesOf(model, untouched, kind::kStructural).values[1], -1.0);
  EXPECT_EQ(untouched.filter_starts, 0);
}

// A non-stationary polynomial: the filter does not run; kind 2 is then the
// untransformed residual.
TEST(ResidualSeries, NonStationaryFilterIsNotRun) {
  const std::vector<double> b{1.0, 2.0, -0.5};
  const std::int32_t lags[] = {1};
  ResidualSeriesModel model = LineModel(b);
  model.ar_filter = true;
  model.ar_lags = lags;
  TableStages stages(LineRows());
  stages.phi = 0.6;
  stages.stationary = false;
  const Series s = SeriesOf(model, stages, kind::kFinal);
  EXPECT_TRUE(stages.filtered.empty());
  EXPECT_DOUBLE_EQ(s.values[1], -1.0);
}

// HETERO without GARCH: kind 4 is the mean residual over the square root of
// sigma^2 (1 + g z) (LINEAR link), z the HETERO value after the response.
TEST(ResidualSeries, HeteroStandardizedResidual) {
  const std::vector<double> p{1.0, 2.0, /*sigma*/ 2.0, /*g*/ 0.5};
  ResidualSeriesModel model = LineModel(p);
  model.hetero_without_garch = true;
  model.hetero_count = 2;
  model.hetero_link = kestrel::hetero_link::kLinear;
  auto rows = LineRows();
  const double z[] = {2.0, 6.0, kMissing, 0.0};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].push_back(z[i]);
  TableStages stages(rows);
  const Series s = SeriesOf(model, stages, kind::kStandardized);
  EXPECT_DOUBLE_EQ(s.values[0], 0.5 / std::sqrt(4.0 * 2.0));
  EXPECT_DOUBLE_EQ(s.values[1], -1.0 / std::sqrt(4.0 * 4.0));
  EXPECT_TRUE(IsMissing(s.values[2]));  // no HETERO value, no variance
  EXPECT_DOUBLE_EQ(s.values[3], 0.0);
  EXPECT_EQ(s.counts.non_missing, 3);
}

// GARCH(1,1) with an AR(1) error: innovations add phi times the previous
// residual; the standardized residual divides by sqrt(h); the recursion
// sees missing cells for a missing row, and the ring a missing residual.
TEST(ResidualSeries, GarchInnovationsAndStandardizedResiduals) {
  // regression 1, 2; AR -0.5; constant 0.1; ARCH 0.2; GARCH 0.7
  const std::vector<double> p{1.0, 2.0, -0.5, 0.1, 0.2, 0.7};
  const std::int32_t lags[] = {1};
  ResidualSeriesModel model = LineModel(p);
  model.ar_filter = true;
  model.ar_lags = lags;
  model.garch = true;
  model.estimated = true;
  model.variance_type.default_type = true;
  model.arch_count = 1;
  model.garch_count = 1;
  model.largest_arch_lag = 1;
  model.largest_garch_lag = 1;
  model.ols_mse = 0.5;
  auto rows = LineRows();
  rows.insert(rows.begin() + 2, {0, kMissing, 1.0});
  TableStages stages(rows);
  const Series s = SeriesOf(model, stages, kind::kStandardized);
  // The recursion starts once, before the first row.
  EXPECT_EQ(stages.recursion_starts, 1);
  ASSERT_EQ(stages.innovations.size(), 5u);
  // e = 0.5, -1, (missing), 0.25, 0; the ring starts at 0.
  EXPECT_DOUBLE_EQ(stages.innovations[0], 0.5);
  EXPECT_DOUBLE_EQ(stages.innovations[1], -1.0 + -0.5 * 0.5);
  EXPECT_TRUE(IsMissing(stages.innovations[2]));
  EXPECT_TRUE(IsMissing(stages.residuals[2]));
  EXPECT_TRUE(IsMissing(stages.innovations[3]));  // the previous residual is missing
  EXPECT_DOUBLE_EQ(stages.innovations[4], 0.0 + -0.5 * 0.25);
  EXPECT_EQ(stages.ring_positions, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));  // one place
  EXPECT_DOUBLE_EQ(s.values[0], 0.5 / std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(s.values[1], -1.25 / std::sqrt(0.75));
  EXPECT_TRUE(IsMissing(s.values[2]));
  EXPECT_TRUE(IsMissing(s.values[3]));
  EXPECT_DOUBLE_EQ(s.values[4], -0.125 / std::sqrt(1.5));
  EXPECT_EQ(s.counts.non_missing, 3);
}

// ARCH-in-mean: kind 3 subtracts delta sqrt(h), kind 5 does not; the
// start-up variance parameter replaces the OLS mean squared error.
TEST(ResidualSeries, ArchInMeanAndStartupParameter) {
  // regression 1, 2; constant 0.1; ARCH 0.2; GARCH 0.3; delta 0.4; start-up 2.0
  const std::vector<double> p{1.0, 2.0, 0.1, 0.2, 0.3, 0.4, 2.0};
  ResidualSeriesModel model = LineModel(p);
  model.garch = true;
  model.estimated = true;
  model.arch_in_mean = true;
  model.startup_parameter = true;
  model.arch_count = 1;
  model.garch_count = 1;
  model.largest_arch_lag = 1;
  model.largest_garch_lag = 1;
  model.ols_mse = 99;
  TableStages mean(LineRows());
  const Series m = SeriesOf(model, mean, kind::kMean);
  EXPECT_EQ(mean.recursion_starts, 1);
  for (int i = 0; i < 4; ++i) {
    const double h = 0.5 + 0.25 * i;
    EXPECT_NEAR(m.values[static_cast<std::size_t>(i)], kLineResiduals[i] - 0.4 * std::sqrt(h), 1e-14);
  }
  TableStages structural(LineRows());
  const Series r = SeriesOf(model, structural, kind::kStructural);
  EXPECT_DOUBLE_EQ(r.values[1], -1.0);
  EXPECT_TRUE(structural.innovations.empty());  // kinds 1 and 5 without the filter: no recursion
}

// NOINT with the AR filter and a GARCH part: the recursion sees a zero
// coefficient in front of the regression coefficients; the residual itself
// reads the regressors from the row's second position.
TEST(ResidualSeries, NointGarchSeesLeadingZero) {
  const std::vector<double> p{2.0, -0.5, 0.1, 0.2, 0.3};  // x coefficient, AR, const, ARCH, GARCH
  const std::int32_t lags[] = {1};
  ResidualSeriesModel model;
  model.parameters = p;
  model.coefficient_count = 1;
  model.noint = true;
  model.ar_filter = true;
  model.ar_lags = lags;
  model.garch = true;
  model.estimated = true;
  model.arch_count = 1;
  model.garch_count = 1;
  model.largest_arch_lag = 1;
  model.largest_garch_lag = 1;
  model.ols_mse = 1;
  TableStages stages({{7, 1, 2.5}, {7, 2, 3.0}});
  const Series s = SeriesOf(model, stages, kind::kMean);
  EXPECT_EQ(stages.seen_parameters, (std::vector<double>{0.0, 2.0, -0.5, 0.1, 0.2, 0.3}));
  EXPECT_DOUBLE_EQ(s.values[0], 0.5);
  EXPECT_DOUBLE_EQ(s.values[1], -1.0);
  EXPECT_DOUBLE_EQ(stages.innovations[1], -1.0 + -0.5 * 0.5);
}

// The recursion finds the HETERO values right after the place of the
// response of a row with k coefficients, also under NOINT without the
// leading zero (there the values move one place down).
TEST(ResidualSeries, RecursionSeesHeteroValuesAfterTheCoefficients) {
  // x coefficient; constant, ARCH, GARCH; HETERO scale and coefficient
  const std::vector<double> p{2.0, 0.1, 0.2, 0.3, 1.0, 0.5};
  ResidualSeriesModel model;
  model.parameters = p;
  model.coefficient_count = 1;
  model.noint = true;
  model.garch = true;
  model.estimated = true;
  model.arch_count = 1;
  model.garch_count = 1;
  model.largest_arch_lag = 1;
  model.largest_garch_lag = 1;
  model.ols_mse = 1;
  model.hetero_count = 2;
  TableStages stages({{7, 1, 2.5, 10.0}, {7, 2, 3.0, 20.0}});
  stages.coefficient_count = 1;
  const Series s = SeriesOf(model, stages, kind::kMean);
  EXPECT_EQ(stages.hetero_seen, (std::vector<double>{10.0, 20.0}));
  EXPECT_DOUBLE_EQ(s.values[0], 0.5);
  EXPECT_DOUBLE_EQ(s.values[1], -1.0);
}

// A recursion whose pre-sample cannot be formed steps no row: every
// standardized residual is missing, the others stay.
TEST(ResidualSeries, RecursionThatCannotStartLeavesVariancesMissing) {
  const std::vector<double> p{1.0, 2.0, 0.1, 0.2, 0.7};
  ResidualSeriesModel model = LineModel(p);
  model.garch = true;
  model.estimated = true;
  model.arch_count = 1;
  model.garch_count = 1;
  model.largest_arch_lag = 1;
  model.largest_garch_lag = 1;
  TableStages standardized(LineRows());
  standardized.recursion_starts_ok = false;
  const Series s = SeriesOf(model, standardized, kind::kStandardized);
  EXPECT_TRUE(standardized.variances.empty());
  EXPECT_EQ(s.counts.non_missing, 0);
  TableStages mean(LineRows());
  mean.recursion_starts_ok = false;
  const Series m = SeriesOf(model, mean, kind::kMean);
  EXPECT_DOUBLE_EQ(m.values[1], -1.0);
  EXPECT_EQ(m.counts.non_missing, 4);
}

// A series buffer shorter than the group keeps what fits and says so; the
// moments still cover every present value.
TEST(ResidualSeries, ShortSeriesBufferIsNotOverrun) {
  const std::vector<double> b{1.0, 2.0};
  TableStages stages(LineRows());
  std::vector<double> values(3, -1);
  values.resize(2);
  double moments[1] = {};
  const auto counts = kestrel::ComputeResidualSeriesWith(LineModel(b), stages, kind::kMean, false, values,
                                                         moments, 3);
  EXPECT_EQ(counts.stored, 2);
  EXPECT_EQ(counts.non_missing, 4);
  EXPECT_DOUBLE_EQ(values[1], -1.0);
  EXPECT_DOUBLE_EQ(moments[0], -0.0625);
}

}  // namespace
