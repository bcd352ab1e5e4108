// The conditional-variance recursion of the residual series (its pre-sample
// and its refusals), the HETERO variance prediction, the non-finite test
// and the pool wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "interface/host_object.h"
#include "interface/missing_values.h"
#include "kernels/vector_kernels.h"
#include "procedure/fit/keep_fit.h"
#include "procedure/residual_series/garch_series_recursion.h"
#include "procedure/residual_series/hetero_variance.h"
#include "procedure/residual_series/pool_block.h"
#include "procedure/residual_series/residual_series.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"
#include "support/test_host.h"

namespace {

using kestrel::GarchSeriesRecursion;
namespace variance = kestrel::variance;

bool IsMissing(double v) { return nuv::IsMissing(v); }

// A variance model without regression or AR terms: the parameter vector
// is omega, the ARCH, second-set and GARCH coefficients, then theta.
variance::VarianceModelSettings VarianceOnly(variance::VarianceModelType type, variance::GarchKind kind,
                                             std::span<const std::int32_t> arch,
                                             std::span<const std::int32_t> garch, double s0) {
  variance::VarianceModelSettings s;
  s.type = type;
  s.garch_kind = kind;
  s.arch_lags = arch;
  s.garch_lags = garch;
  s.startup_variance = s0;
  return s;
}

// h of the first rows, each row's innovation given.
std::vector<double> Variances(GarchSeriesRecursion& recursion, std::vector<double> innovations) {
  std::vector<double> h;
  for (double e : innovations) {
    double residual = e;
    h.push_back(recursion.Step({}, e, residual));
  }
  return h;
}

const std::int32_t kLagOne[] = {1};
const std::int32_t kLagsOneTwo[] = {1, 2};

// NELSONCAO: the pre-sample variance is (omega + s0 sum alpha) / (1 - sum
// beta), the squared innovations s0; so h_1 equals it.
TEST(GarchSeriesRecursion, NelsonCaoStartsFromItsUnconditionalVariance) {
  const auto s = VarianceOnly(variance::VarianceModelType::kGarch, variance::GarchKind::kNelsonCao,
                              kLagsOneTwo, kLagOne, 2.0);
  GarchSeriesRecursion recursion(s, std::vector<double>{0.4, 0.1, 0.2, 0.5});
  ASSERT_TRUE(recursion.Start());
  // (0.4 + 2 x 0.3) / 0.5 = 2; then 0.4 + 0.1 x 1 + 0.2 x 2 + 0.5 x 2 = 1.9.
  const std::vector<double> h = Variances(recursion, {1.0, 0.5});
  EXPECT_DOUBLE_EQ(h[0], 2.0);
  EXPECT_DOUBLE_EQ(h[1], 1.9);
  // Starting again gives the same rows.
  ASSERT_TRUE(recursion.Start());
  EXPECT_DOUBLE_EQ(Variances(recursion, {1.0})[0], 2.0);
}

// STATIONARY: both windows start at omega / (1 - sum alpha - sum beta);
// no positive denominator, no recursion.
TEST(GarchSeriesRecursion, StationaryAndItsRefusal) {
  const auto s = VarianceOnly(variance::VarianceModelType::kGarch, variance::GarchKind::kStationary, kLagOne,
                              kLagOne, 5.0);
  GarchSeriesRecursion recursion(s, std::vector<double>{0.3, 0.1, 0.6});
  ASSERT_TRUE(recursion.Start());
  EXPECT_DOUBLE_EQ(Variances(recursion, {1.0})[0], 1.0);  // 0.3 + 0.1 + 0.6 of v = 1
  GarchSeriesRecursion outside(s, std::vector<double>{0.3, 0.4, 0.6});
  EXPECT_FALSE(outside.Start());
  EXPECT_TRUE(IsMissing(Variances(outside, {1.0})[0]));
}

// A NELSONCAO fit outside the stationary region: the pre-sample variance is
// negative, the first step fails and every later row has no variance.
TEST(GarchSeriesRecursion, FailedStepLeavesTheRestMissing) {
  const auto s = VarianceOnly(variance::VarianceModelType::kGarch, variance::GarchKind::kNelsonCao, kLagOne,
                              kLagOne, 0.8);
  GarchSeriesRecursion recursion(s, std::vector<double>{0.1, 0.4, 1.3});
  recursion.Start();
  const std::vector<double> h = Variances(recursion, {1.0, 1.0});
  EXPECT_TRUE(IsMissing(h[0]));
  EXPECT_TRUE(IsMissing(h[1]));
}

// The other types start both windows from s0; their pre-sample innovations
// are missing (a missing TGARCH innovation counts (alpha + psi / 2) h, an
// EGARCH one drops its news term); EGARCH floors a tiny s0 at 1e-6.
TEST(GarchSeriesRecursion, OtherTypesStartFromTheStartValue) {
  {
    const auto s = VarianceOnly(variance::VarianceModelType::kGarch, variance::GarchKind::kNonnegative,
                                kLagOne, kLagOne, 0.7);
    GarchSeriesRecursion recursion(s, std::vector<double>{0.1, 0.2, 0.5});
    ASSERT_TRUE(recursion.Start());
    EXPECT_DOUBLE_EQ(Variances(recursion, {1.0})[0], 0.1 + 0.7 * 0.7);
  }
  {
    const auto s = VarianceOnly(variance::VarianceModelType::kTgarch, variance::GarchKind::kNelsonCao,
                                kLagOne, kLagOne, 0.7);
    GarchSeriesRecursion recursion(s, std::vector<double>{0.1, 0.2, 0.4, 0.5});
    ASSERT_TRUE(recursion.Start());
    EXPECT_DOUBLE_EQ(Variances(recursion, {1.0})[0], 0.1 + (0.2 + 0.2) * 0.7 + 0.5 * 0.7);
  }
  for (const double s0 : {std::exp(1.5), 1e-200}) {
    const auto s = VarianceOnly(variance::VarianceModelType::kEgarch, variance::GarchKind::kNelsonCao,
                                kLagOne, kLagOne, s0);
    GarchSeriesRecursion recursion(s, std::vector<double>{0.1, 0.2, 0.5, 0.3});
    ASSERT_TRUE(recursion.Start());
    const double start = s0 > 1e-100 ? 1.5 : std::log(1e-6);
    EXPECT_NEAR(Variances(recursion, {1.0})[0], std::exp(0.1 + 0.5 * start), 1e-15);
  }
}

// Row: intercept position, x1, x2, response, z1, z2.
TEST(HeteroVariance, LinksAgainstHandValues) {
  const double b[] = {1.0, 0.5, -0.25};
  const double row[] = {1, 2, 4, 9.0, 0.5, -1.0};
  // z'g = 0.5 x 0.2 + -1 x 0.3 = -0.2
  const double hetero[] = {1.5, 0.2, 0.3};
  kestrel::HeteroVarianceModel m{b, hetero};
  m.link = kestrel::hetero_link::kLinear;
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(m, row), 2.25 * 0.8);
  m.link = kestrel::hetero_link::kSquare;
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(m, row), (1.5 * 0.8) * (1.5 * 0.8));
  m.link = kestrel::hetero_link::kExp;  // no 1 added
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(m, row), 2.25 * std::exp(-0.2));
  m.link = kestrel::hetero_link::kLinear;
  m.noconst = true;  // d = -0.2: not positive
  EXPECT_TRUE(IsMissing(kestrel::PredictHeteroVariance(m, row)));
}

TEST(HeteroVariance, XbetaAndNoint) {
  const double b[] = {0.5, -0.25};  // NOINT: x1, x2 from the row's second position
  const double row[] = {0, 2, 4, 9.0};
  const double hetero[] = {2.0, 0.1};
  kestrel::HeteroVarianceModel m{b, hetero};
  m.noint = true;
  m.xbeta = true;
  m.link = kestrel::hetero_link::kLinear;
  // x'b = 1 - 1 = 0; d = 0 x 0.1 + 1 = 1
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(m, row), 4.0);
  const double b2[] = {1.0, 0.0};
  m.regression = b2;
  m.link = kestrel::hetero_link::kExp;  // d = 2 x 0.1
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(m, row), 4.0 * std::exp(0.2));
}

TEST(HeteroVariance, OutOfRangeGivesMissing) {
  const double b[] = {1.0};
  // Row: intercept position, response, one HETERO value z.
  struct Case {
    double sigma;
    double g;
    int link;
    double z;
  } cases[] = {
      {2e154, 0.5, kestrel::hetero_link::kLinear, 1.0},   // scale too large
      {1e-160, 0.5, kestrel::hetero_link::kLinear, 1.0},  // scale too small
      {1.0, -1.0, kestrel::hetero_link::kSquare, 1.0},    // d = -1 + 1 = 0
      {1.0, -1.0, kestrel::hetero_link::kExp, 800.0},     // exp(-800): no variance
      {1.0, 1.0, kestrel::hetero_link::kExp, 800.0},      // exp(800) overflows
      {1.0, 1.0, kestrel::hetero_link::kExp, nuv::kOrdinaryMissing},
      {nuv::kOrdinaryMissing, 1.0, kestrel::hetero_link::kExp, 1.0},
  };
  for (const Case& c : cases) {
    const double hetero[] = {c.sigma, c.g};
    const double row[] = {1, 0, c.z};
    kestrel::HeteroVarianceModel m{b, hetero};
    m.link = c.link;
    EXPECT_TRUE(IsMissing(kestrel::PredictHeteroVariance(m, row))) << c.sigma << " " << c.link;
  }
  // Just inside the range: a value.
  const double hetero[] = {1.0, 1.0};
  const double row[] = {1, 0, 700.0};
  kestrel::HeteroVarianceModel m{b, hetero};
  // The module's own exponential agrees with the runtime's to about 1e-13.
  EXPECT_NEAR(kestrel::PredictHeteroVariance(m, row) / std::exp(700.0), 1.0, 1e-12);
}

TEST(NonFinite, ExponentBitsDecide) {
  EXPECT_TRUE(kestrel::IsNonFinite(nuv::kOrdinaryMissing));
  EXPECT_TRUE(kestrel::IsNonFinite(nuv::MissingValue('Z')));
  EXPECT_TRUE(kestrel::IsNonFinite(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(kestrel::IsNonFinite(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(kestrel::IsNonFinite(-std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(kestrel::IsNonFinite(std::numeric_limits<double>::max()));
  EXPECT_FALSE(kestrel::IsNonFinite(0.0));
}

struct RecordingPool {
  nuv::HostPool pool{&Allocate, nullptr};
  std::int64_t size = 0;
  std::int64_t flags = 0;
  alignas(8) char block[64] = {};
  static void* Allocate(nuv::HostPool* p, std::int64_t size, std::int64_t flags) {
    auto* self = reinterpret_cast<RecordingPool*>(p);
    self->size = size;
    self->flags = flags;
    return self->block;
  }
};

TEST(PoolBlock, StepFlagsAndTheThirdArgumentIgnored) {
  RecordingPool recorder;
  EXPECT_EQ(kestrel::AllocatePoolBlock(&recorder.pool, 48, 12345), recorder.block);
  EXPECT_EQ(recorder.size, 48);
  EXPECT_EQ(recorder.flags, 0x3006);
}

// A model with no fit in the current BY group has no residuals: the series
// stays empty with zero moments and no values are made up; nor has it a
// HETERO variance to predict.
TEST(ModelResidualSeries, WithoutAFitNothingIsStoredAndNoHeteroVarianceIsPredicted) {
  testing_support::TestHost host;
  auto run = std::make_unique<kestrel::RunState>();
  run->mode = kestrel::ProcedureMode::Kestrel;
  double series[4] = {7, 7, 7, 7};
  double moments[2] = {7, 7};
  std::int32_t stored = -1;
  std::int32_t present = -1;
  EXPECT_EQ(kestrel::ComputeResidualSeries(*run, series, &stored, &present, 2, 1, moments, 2), 0);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(moments[0], 0.0);
  EXPECT_EQ(moments[1], 0.0);
  EXPECT_EQ(series[0], 7.0);
  // A fit kept for another BY group is not this group's.
  run->fitted_model.present = true;
  run->fitted_model.by_group = 0;
  run->fitted_model.fit = kestrel::LeastSquaresFitRecord{{1.0, 2.0}};
  run->by_group_number = 1;
  EXPECT_EQ(kestrel::ComputeResidualSeries(*run, series, &stored, &present, 2, 1, moments, 2), 0);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(run->step_status, 0);

  const double row[] = {1, 2, 3};
  EXPECT_TRUE(IsMissing(kestrel::PredictHeteroVariance(*run, *run, row)));
  EXPECT_EQ(run->step_status, 0);
}

// The variance the fitted HETERO model predicts for a row is the one its
// likelihood used: sigma^2 exp(z'eta) under LINK=EXP, with no 1 added to
// the index (whatever NOCONST says), sigma^2 (1 + z'eta) under LINEAR.
TEST(ModelResidualSeries, FittedHeteroModelPredictsTheLikelihoodsVariance) {
  testing_support::TestHost host;
  auto run = std::make_unique<kestrel::RunState>();
  run->mode = kestrel::ProcedureMode::Kestrel;
  run->current_model_position = 0;
  run->by_group_number = 0;
  kestrel::HeteroSpec hetero_statement;
  hetero_statement.link = kestrel::hetero_link::kExp;
  run->hetero_cursor = &hetero_statement;
  // Intercept 0.5, slope 2.0, then the scale 1.5 and the HETERO
  // coefficient 0.4.
  kestrel::KeepFitRecord(*run, *run, kestrel::OlsFit{},
                         kestrel::HeteroFitRecord(std::vector<double>{0.5, 2.0, 1.5, 0.4}, 2,
                                                  kestrel::InterceptPlace::kEstimated));
  run->fitted_model.present = true;
  // Row: intercept position, x, response, z.
  const double row[] = {1, 3.0, 9.0, -2.0};
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(*run, *run, row), 2.25 * std::exp(-0.8));
  hetero_statement.noconst = 1;
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(*run, *run, row), 2.25 * std::exp(-0.8));
  hetero_statement.noconst = 0;
  hetero_statement.link = kestrel::hetero_link::kLinear;
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(*run, *run, row), 2.25 * (1 - 0.8));
  EXPECT_EQ(run->step_status, 0);
}

}  // namespace
