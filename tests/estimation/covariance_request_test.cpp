#include "estimation/covariance_request.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "estimation/ols_pass.h"
#include "estimation/variance_parameters.h"
#include "kernels/packed_storage.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

// A stand-in estimator: records what it was asked and answers with the
// packed matrix diag(1, 2, ...) times 4.
struct RecordingEstimator {
  CovarianceEstimator base{&Compute};
  CovarianceRequestRecord seen{};
  int calls = 0;

  static int Compute(CovarianceEstimator* self, CovarianceRequestRecord* request) {
    auto* me = reinterpret_cast<RecordingEstimator*>(self);
    me->seen = *request;
    ++me->calls;
    for (int i = 0; i < request->parameter_count; ++i) {
      request->result[static_cast<std::size_t>(PackedIndex(i, i))] = 4.0 * (i + 1);
    }
    return 0;
  }
};

std::vector<double> SimulatedRows(int n) {
  std::mt19937 generator(31);
  std::normal_distribution<double> normal;
  std::vector<double> rows;
  for (int t = 0; t < n; ++t) {
    const double x1 = normal(generator), x2 = normal(generator);
    rows.insert(rows.end(), {1.0, x1, x2, 1.0 + x1 - x2 + normal(generator)});
  }
  return rows;
}

class CovarianceRequestTest : public ::testing::Test {
 protected:
  testing_support::TestHost host;
  std::vector<double> rows = SimulatedRows(30);
  InMemoryModelRows source{rows, 4};
  OlsModel model = [] {
    OlsModel m;
    m.raw_columns = m.design_columns = 4;
    return m;
  }();
  OlsWork work;
  OlsFit fit;
};

TEST_F(CovarianceRequestTest, NeweyWestSendsBartlettKernelAndEmbedsTheResultOverMse) {
  RecordingEstimator estimator;
  model.covariance.covest_code = kCovestNeweyWest;
  model.covariance_estimator = &estimator.base;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ASSERT_EQ(estimator.calls, 1);
  const CovarianceRequestRecord& r = estimator.seen;
  EXPECT_EQ(r.covariance_kind, 5);
  EXPECT_EQ(r.hac_kernel, 1);
  EXPECT_EQ(r.bandwidth, -3.0);
  EXPECT_EQ(r.row_count, 30);
  EXPECT_EQ(r.row_width, 4);
  EXPECT_EQ(r.parameter_count, 3);
  EXPECT_EQ(r.has_intercept, 1);
  EXPECT_EQ(r.sample_size_bandwidth, 1);
  EXPECT_EQ(r.residual_column, r.score_rows + 3);
  // The residual column holds y - x b of each row.
  const double u0 = rows[3] - (fit.parameters[0] + fit.parameters[1] * rows[1] + fit.parameters[2] * rows[2]);
  EXPECT_NEAR(r.residual_column[0], u0, 1e-12);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(fit.matrix[static_cast<std::size_t>(PackedIndex(i, i))], 4.0 * (i + 1) / fit.mse, 1e-12);
  }
  EXPECT_EQ(fit.matrix[static_cast<std::size_t>(PackedIndex(1, 0))], 0.0);
  EXPECT_FALSE(fit.messages.covariance_unavailable);
}

TEST_F(CovarianceRequestTest, WithoutTheExtensionTheOlsInverseStays) {
  model.covariance.covest_code = 101;  // HC1
  FitOrdinaryLeastSquares(model, source, work, fit);
  EXPECT_TRUE(fit.messages.covariance_unavailable);
  EXPECT_EQ(fit.step_status, 0);
  for (std::size_t k = 0; k < fit.swept.size(); ++k) EXPECT_EQ(fit.matrix[k], fit.swept[k]);
}

TEST(CovarianceTriangles, EmbedAndScaleTouchOnlyTheirBlock) {
  const std::vector<double> source = {1, 2, 3};  // order 2
  std::vector<double> destination(PackedSize(3), 9.0);
  EmbedPackedTriangle(source, destination, 2, 1);
  EXPECT_EQ(destination, (std::vector<double>{9, 9, 1, 9, 2, 3}));
  ScaleMatrixRows(destination, 2, 1, 2.0);
  EXPECT_EQ(destination, (std::vector<double>{9, 9, 2, 9, 4, 6}));
}

// One count for the set-up and the OUTEST writer: QGARCH(q=2, p=1) has
// QARCHA0..2, QARCHB1..2 and QGARCH1; EGARCH(1,1) has EARCH0, EARCH1,
// EGARCH1 and THETA; PGARCH adds LAMBDA and its second ARCH set.
TEST(VarianceParameters, CountsMatchTheNamedParameters) {
  ModelFlags qgarch;
  qgarch.garch = 1;
  qgarch.qgarch = 1;
  EXPECT_EQ(VarianceParameterCount(qgarch, 2, 1), 6);
  ModelFlags egarch;
  egarch.garch = 1;
  egarch.egarch = 1;
  EXPECT_EQ(VarianceParameterCount(egarch, 1, 1), 4);
  ModelFlags pgarch;
  pgarch.garch = 1;
  pgarch.pgarch = 1;
  pgarch.student_t = 1;
  EXPECT_EQ(VarianceParameterCount(pgarch, 1, 1), 6);  // PARCHA0,1 PARCHB1 PGARCH1 LAMBDA TDFI
  ModelFlags plain_garch;
  plain_garch.garch = 1;
  EXPECT_EQ(VarianceParameterCount(plain_garch, 1, 1), 3);  // no STARTUP unless estimated
  plain_garch.startup_estimated = 1;
  EXPECT_EQ(VarianceParameterCount(plain_garch, 1, 1), 4);
  EXPECT_EQ(VarianceParameterCount(ModelFlags{}, 3, 2), 0);
  // OUTEST: variance 4 + AR 2 + regressors (3 variable columns - 1) + 2 presample.
  EXPECT_EQ(OutestParameterCount(plain_garch, 1, 1, 2, 3, 0), 10);
  EXPECT_EQ(OutestParameterCount(ModelFlags{}, 0, 0, 2, 3, 0), 4);
}

}  // namespace
}  // namespace kestrel

#include "estimation/parameter_names.h"

namespace kestrel {
namespace {

std::vector<std::string> VarianceNames(const ModelFlags& flags, int q, int p, bool long_form) {
  const int base = VarianceTypeBase(flags);
  std::vector<std::string> names;
  for (int lag = 0; lag <= q; ++lag)
    names.push_back(VarianceParameterName(lag, base + kVarianceArchTerm, long_form));
  if (base == kVarianceBaseQgarch || base == kVarianceBaseTgarch || base == kVarianceBasePgarch) {
    for (int lag = 1; lag <= q; ++lag)
      names.push_back(VarianceParameterName(lag, base + kVarianceSecondArch, long_form));
  }
  for (int lag = 1; lag <= p; ++lag)
    names.push_back(VarianceParameterName(lag, base + kVarianceGarchTerm, long_form));
  if (base == kVarianceBaseEgarch || base == kVarianceBasePgarch) {
    names.push_back(VarianceParameterName(0, base + kVarianceShapeTerm, long_form));
  }
  return names;
}

TEST(ParameterNames, VarianceNamesInBothForms) {
  ModelFlags qgarch;
  qgarch.garch = 1;
  qgarch.qgarch = 1;
  EXPECT_EQ(VarianceNames(qgarch, 2, 1, true),
            (std::vector<std::string>{"QARCHA0", "QARCHA1", "QARCHA2", "QARCHB1", "QARCHB2", "QGARCH1"}));
  EXPECT_EQ(VarianceNames(qgarch, 2, 1, false),
            (std::vector<std::string>{"_AH_0", "_AH_1", "_AH_2", "_AHQ_1", "_AHQ_2", "_GH_1"}));
  ModelFlags egarch;
  egarch.garch = 1;
  egarch.egarch = 1;
  EXPECT_EQ(VarianceNames(egarch, 1, 1, true),
            (std::vector<std::string>{"EARCH0", "EARCH1", "EGARCH1", "THETA"}));
  EXPECT_EQ(ArParameterName(4, true), "AR4");
  EXPECT_EQ(ArParameterName(4, false), "_A_4");
  EXPECT_EQ(HeteroParameterName(2, false), "_HET_2");
  EXPECT_EQ(VarianceParameterName(0, kVarianceTdfi, false), "_TDFI_");
  // The named parameters are exactly the counted ones.
  EXPECT_EQ(static_cast<int>(VarianceNames(qgarch, 2, 1, true).size()), VarianceParameterCount(qgarch, 2, 1));
  EXPECT_EQ(static_cast<int>(VarianceNames(egarch, 1, 1, true).size()), VarianceParameterCount(egarch, 1, 1));
}

TEST(ModelDimensionsTest, CountsFollowTheParts) {
  ModelFlags flags;
  ModelParts parts;
  parts.variable_columns = 3;  // intercept, x, y
  parts.pdl_column_total = 3;  // x(4,2)
  parts.pdl_term_count = 1;
  parts.ar_lag_count = 2;
  ModelDimensions d = ComputeModelDimensions(flags, parts);
  EXPECT_EQ(d.design_columns, 5);
  EXPECT_EQ(d.all_parameter_order, 7);
  EXPECT_EQ(d.parameter_count, 4);  // 2 AR + intercept + x
  EXPECT_EQ(d.covariance_order, 5);
  flags.garch = 1;
  parts.arch_order = parts.garch_order = 1;
  parts.uls_or_ml = true;
  d = ComputeModelDimensions(flags, parts);
  EXPECT_EQ(d.all_parameter_order, 7 + 3);
  EXPECT_EQ(d.covariance_order, 10);
}

}  // namespace
}  // namespace kestrel
