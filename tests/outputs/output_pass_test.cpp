// The OUTPUT pass on rows handed in by the test: what a row without error
// degrees of freedom, a missing TRANSFORM= value and a row whose regressor
// is missing receive. Values from the definitions in outputs/output_pass.h.
#include "outputs/output_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace el = kestrel::output_element;

struct FakeRow {
  double x1;
  double y;
  double transform;
};

// Rows [1, x1] with the response and one TRANSFORM= value; keeps a copy of
// every written row.
class FakeIo final : public kestrel::OutputPassIo {
 public:
  FakeIo(std::vector<FakeRow> rows, std::span<double> buffer) : rows_(std::move(rows)), buffer_(buffer) {}
  bool NextRow(std::span<double> x, double& y, std::span<double> transforms) override {
    if (next_ >= rows_.size()) return false;
    const FakeRow& r = rows_[next_++];
    x[0] = 1.0;
    x[1] = r.x1;
    y = r.y;
    transforms[0] = r.transform;
    return true;
  }
  void FillSeries(std::int32_t, std::span<double>) override {}
  bool WriteRow() override {
    written.emplace_back(buffer_.begin(), buffer_.end());
    return true;
  }
  std::vector<std::vector<double>> written;

 private:
  std::vector<FakeRow> rows_;
  std::span<double> buffer_;
  std::size_t next_ = 0;
};

bool IsMissingCell(double v) { return std::isnan(v); }

constexpr double kPassNaN = std::numeric_limits<double>::quiet_NaN();

TEST(OutputPass, MissingValuesAreWrittenOnTheirOwnRowOnlyWithoutArLags) {
  const std::vector<double> b{1.0, 2.0};
  const std::vector<double> covariance{0.5, 0.1, 0.25};  // packed 2 x 2
  kestrel::OutputPassModel model;
  model.coefficients = b;
  model.covariance = covariance;
  model.sse = 4.0;
  model.error_df = 2;
  kestrel::OutputPassRequest request;
  request.mean_limits = true;
  request.transform_count = 1;
  request.first_transform = 20;
  request.computed_end = 21;
  std::vector<double> buffer(24, 0.0);
  buffer[22] = 7.0;  // a constant of the pass (SSE=) stays as set
  FakeIo io({{1.0, 4.0, 10.0}, {kPassNaN, 5.0, 11.0}, {2.0, 6.0, kPassNaN}, {3.0, kPassNaN, 13.0}}, buffer);
  const kestrel::OutputPassNotes notes = kestrel::RunOutputPass(model, request, nullptr, io, buffer);
  ASSERT_EQ(notes.rows_written, 4);
  const auto& w = io.written;
  // Row 1: complete. xb = 3, q = x'Ox = 0.5 + 0.2 + 0.25 = 0.95.
  EXPECT_DOUBLE_EQ(w[0][el::kPredictedM], 3.0);
  EXPECT_DOUBLE_EQ(w[0][el::kResidualM], 1.0);
  EXPECT_DOUBLE_EQ(w[0][el::kConstant], 1.0);
  EXPECT_DOUBLE_EQ(w[0][20], 10.0);
  const double t = 4.302652729911275;  // t(0.975, 2), Boost.Math
  EXPECT_NEAR(w[0][el::kLclm], 3.0 - t * std::sqrt(0.95), 1e-6);
  // Row 2: the regressor is missing: nothing computed.
  for (int e : {el::kPredicted, el::kPredictedM, el::kResidual, el::kResidualM, el::kLclm, 20})
    EXPECT_TRUE(IsMissingCell(w[1][e])) << e;
  // Row 3: the TRANSFORM= value is missing there only.
  EXPECT_TRUE(IsMissingCell(w[2][20]));
  EXPECT_DOUBLE_EQ(w[2][el::kResidualM], 1.0);
  // Row 4: a forecast: predictions and limits, no residuals; the TRANSFORM=
  // value of a row without response is not written.
  EXPECT_DOUBLE_EQ(w[3][el::kPredicted], 7.0);
  EXPECT_FALSE(IsMissingCell(w[3][el::kUclm]));
  EXPECT_TRUE(IsMissingCell(w[3][el::kResidual]));
  EXPECT_TRUE(IsMissingCell(w[3][20]));
  for (const auto& row : w) EXPECT_DOUBLE_EQ(row[22], 7.0);
}

// An AR model without error degrees of freedom has no fit to predict from:
// every computed value of every row is missing, the constants stay.
TEST(OutputPass, ArModelWithoutDegreesOfFreedomWritesMissingRows) {
  const std::vector<double> b{1.0, 2.0};
  const std::vector<double> covariance{0.5, 0.1, 0.25};
  const std::vector<int> lags{1};
  const std::vector<double> phi{-0.5};
  kestrel::OutputPassModel model;
  model.coefficients = b;
  model.covariance = covariance;
  model.sse = 1.0;
  model.error_df = 0;
  model.ar_lags = lags;
  model.ar_coefficients = phi;
  kestrel::OutputPassRequest request;
  request.prediction_limits = request.mean_limits = true;
  request.transform_count = 1;
  request.first_transform = 20;
  request.computed_end = 21;
  std::vector<double> buffer(24, 0.0);
  buffer[21] = 1.0;
  FakeIo io({{1.0, 4.0, 10.0}, {2.0, 6.0, 11.0}}, buffer);
  const kestrel::OutputPassNotes notes = kestrel::RunOutputPass(model, request, nullptr, io, buffer);
  ASSERT_EQ(notes.rows_written, 2);
  for (const auto& row : io.written) {
    for (int e = 0; e < 21; ++e) EXPECT_TRUE(IsMissingCell(row[static_cast<std::size_t>(e)])) << e;
    EXPECT_DOUBLE_EQ(row[21], 1.0);
  }
}

TEST(OutputPass, SignificanceLevelsAreClampedToTheirRange) {
  struct Case {
    double given;
    double used;
    bool changed;
  } cases[] = {
      {0.05, 0.05, false}, {0.00005, 0.0001, true}, {0.99995, 0.9999, true}, {0.0001, 0.0001, false}};
  for (const Case& c : cases) {
    bool changed = false;
    EXPECT_DOUBLE_EQ(kestrel::ClampOutputAlpha(c.given, changed), c.used) << c.given;
    EXPECT_EQ(changed, c.changed) << c.given;
  }
  EXPECT_NEAR(kestrel::TwoSidedTQuantile(0.05, 10), 2.2281388519649385, 1e-6);  // Boost.Math
  EXPECT_LT(kestrel::TwoSidedTQuantile(0.05, 0), 0.0);
}

}  // namespace

namespace {

// A conditional variance that fails on its second step.
class FakeVariance final : public kestrel::OutputVarianceStage {
 public:
  void Start() override { steps = 0; }
  kestrel::OutputVarianceStep Step(std::span<const double>, double, std::span<const double>) override {
    ++steps;
    kestrel::OutputVarianceStep step;
    step.valid = steps != 2;
    step.variance = 2.0 * steps;
    step.prediction = 3.0 * steps;
    return step;
  }
  int steps = 0;
};

// CEV and CPEV come from the variance stage; a failed step leaves them
// missing (never the previous row's), and the prediction limits use the
// conditional prediction-error variance instead of s2 V.
TEST(OutputPass, ConditionalVarianceStepsFillTheirElementsOnlyWhenValid) {
  const std::vector<double> b{1.0, 2.0};
  const std::vector<double> covariance{0.0, 0.0, 0.0};  // known coefficients: q = 0
  kestrel::OutputPassModel model;
  model.coefficients = b;
  model.covariance = covariance;
  model.sse = 100.0;
  model.error_df = 10;
  kestrel::OutputPassRequest request;
  request.prediction_limits = true;
  request.variance_elements = true;
  request.transform_count = 1;
  request.first_transform = 22;
  request.computed_end = 23;
  std::vector<double> buffer(26, 0.0);
  FakeIo io({{1.0, 4.0, 1.0}, {1.0, 4.0, 1.0}, {1.0, 4.0, 1.0}}, buffer);
  FakeVariance variance;
  kestrel::RunOutputPass(model, request, nullptr, io, buffer, &variance);
  const auto& w = io.written;
  ASSERT_EQ(w.size(), 3u);
  const double t = kestrel::TwoSidedTQuantile(0.05, 10);
  EXPECT_DOUBLE_EQ(w[0][el::kCev], 2.0);
  EXPECT_DOUBLE_EQ(w[0][el::kCpev], 3.0);
  EXPECT_NEAR(w[0][el::kUcl] - w[0][el::kPredicted], t * std::sqrt(3.0), 1e-12);
  EXPECT_TRUE(IsMissingCell(w[1][el::kCev]));
  EXPECT_TRUE(IsMissingCell(w[1][el::kCpev]));
  EXPECT_NEAR(w[1][el::kUcl] - w[1][el::kPredicted], t * std::sqrt(10.0), 1e-12);  // s2 V = 100 / 10
  EXPECT_DOUBLE_EQ(w[2][el::kCev], 6.0);
  EXPECT_DOUBLE_EQ(w[2][el::kCpev], 9.0);
}

}  // namespace
