// Pre-sample values of the variance recursion (with the fallback for fits
// outside the stationary region), the HETERO variance prediction, the
// non-finite test and the pool wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "interface/host_object.h"
#include "interface/missing_values.h"
#include "kernels/vector_kernels.h"
#include "procedure/model_lists.h"
#include "procedure/residual_series/garch_presample.h"
#include "procedure/residual_series/hetero_variance.h"
#include "procedure/residual_series/pool_block.h"
#include "procedure/residual_series/residual_series.h"
#include "procedure/run_state.h"
#include "support/test_host.h"

namespace {

using kestrel::PresampleHistories;
using kestrel::VarianceType;

bool IsMissing(double v) { return nuv::IsMissing(v); }

TEST(GarchPresample, DefaultTypeUsesTheUnconditionalVariance) {
  VarianceType t;
  t.default_type = true;
  const double arch[] = {0.1, 0.2};
  const double garch[] = {0.5};
  const auto v = PresampleHistories(t, 2.0, 0.4, arch, garch, 3, 1);
  // (2 x 0.3 + 0.4) / (1 - 0.5) = 2
  EXPECT_EQ(v.squared_innovations, std::vector<double>(3, 2.0));
  ASSERT_EQ(v.variances.size(), 3u);
  EXPECT_DOUBLE_EQ(v.variances[0], 2.0);
  ASSERT_EQ(v.work.size(), 9u);
  EXPECT_TRUE(IsMissing(v.work[0]));
  // Without a variance constant the constant counts 0: 0.6 / 0.5.
  t.no_constant = true;
  EXPECT_DOUBLE_EQ(PresampleHistories(t, 2.0, 0.4, arch, garch, 3, 1).variances[0], 1.2);
}

TEST(GarchPresample, StationaryType) {
  VarianceType t;
  t.stationary = true;
  const double arch[] = {0.1};
  const double garch[] = {0.6};
  const auto v = PresampleHistories(t, 5.0, 0.3, arch, garch, 1, 2);
  EXPECT_DOUBLE_EQ(v.variances[1], 0.3 / 0.3);
  EXPECT_DOUBLE_EQ(v.squared_innovations[0], 1.0);
}

// Unconstrained fits outside the stationary region: the denominators are at
// or below zero, and the histories start from the start value instead.
TEST(GarchPresample, DenominatorAtOrBelowZeroFallsBackToTheStartValue) {
  const double arch[] = {0.4};
  const double at_one[] = {1.0};
  const double above[] = {1.3};
  VarianceType def;
  def.default_type = true;
  for (const double* garch : {at_one, above}) {
    const auto v = PresampleHistories(def, 0.8, 0.1, arch, {garch, 1}, 1, 1);
    EXPECT_EQ(v.variances[0], 0.8);
    EXPECT_EQ(v.squared_innovations[0], 0.8);
  }
  VarianceType stationary;
  stationary.stationary = true;
  const double garch[] = {0.6};
  const auto v = PresampleHistories(stationary, 0.8, 0.1, arch, garch, 1, 1);  // 1 - 1.0 = 0
  EXPECT_EQ(v.variances[0], 0.8);
  // A negative constant would give a negative variance: the start value too.
  const double small_garch[] = {0.1};
  EXPECT_EQ(PresampleHistories(stationary, 0.8, -0.1, arch, small_garch, 1, 1).variances[0], 0.8);
}

TEST(GarchPresample, EgarchAndQuadraticTypes) {
  VarianceType egarch;
  egarch.egarch = true;
  auto v = PresampleHistories(egarch, std::exp(1.5), 0, {}, {}, 2, 1);
  EXPECT_DOUBLE_EQ(v.variances[0], 1.5);
  EXPECT_EQ(v.squared_innovations, std::vector<double>(2, 0.0));
  EXPECT_EQ(PresampleHistories(egarch, 0.0, 0, {}, {}, 1, 1).variances[0], 0.0);  // tiny s: 0

  egarch.egarch_level = true;
  v = PresampleHistories(egarch, 3.0, 0, {}, {}, 2, 1);
  EXPECT_EQ(v.variances[0], 3.0);
  EXPECT_TRUE(IsMissing(v.squared_innovations[0]));
  EXPECT_EQ(v.work[0], 3.0);
  EXPECT_EQ(PresampleHistories(egarch, 1e-200, 0, {}, {}, 1, 1).variances[0], 1e-6);

  VarianceType threshold;
  threshold.threshold = true;
  v = PresampleHistories(threshold, 0.7, 0.1, {}, {}, 1, 3);
  EXPECT_TRUE(IsMissing(v.squared_innovations[0]));
  EXPECT_EQ(v.variances, std::vector<double>(3, 0.7));
  EXPECT_EQ(v.work, std::vector<double>(9, 0.7));

  VarianceType other;  // NONNEGATIVE, INTEGRATED, NOCONSTRAINT
  v = PresampleHistories(other, 0.7, 0.1, {}, {}, 1, 1);
  EXPECT_EQ(v.squared_innovations[0], 0.7);
  EXPECT_EQ(v.variances[0], 0.7);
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
  run->fitted_model.regression = {1.0, 2.0};
  run->by_group_number = 1;
  EXPECT_EQ(kestrel::ComputeResidualSeries(*run, series, &stored, &present, 2, 1, moments, 2), 0);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(run->step_status, 0);

  const double row[] = {1, 2, 3};
  EXPECT_TRUE(IsMissing(kestrel::PredictHeteroVariance(*run, row)));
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
  kestrel::HeteroSpec spec;
  spec.link = kestrel::hetero_link::kExp;
  run->hetero_cursor = &spec;
  kestrel::KeepHeteroFit(*run, {0.5, 2.0}, {1.5, 0.4});
  run->fitted_model.present = true;
  // Row: intercept position, x, response, z.
  const double row[] = {1, 3.0, 9.0, -2.0};
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(*run, row), 2.25 * std::exp(-0.8));
  spec.noconst = 1;
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(*run, row), 2.25 * std::exp(-0.8));
  spec.noconst = 0;
  spec.link = kestrel::hetero_link::kLinear;
  EXPECT_DOUBLE_EQ(kestrel::PredictHeteroVariance(*run, row), 2.25 * (1 - 0.8));
  EXPECT_EQ(run->step_status, 0);
}

}  // namespace
