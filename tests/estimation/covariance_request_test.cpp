/*
 * Checks how FitOrdinaryLeastSquares hands a covariance request to an estimator plugged into the
 * model, and what it does with the answer. The fixture feeds 30 simulated rows through the fit; a
 * recording estimator copies the request and fills the packed result, which lands in fit.matrix
 * divided by fit.mse. With no estimator set, the fit still succeeds and keeps its own inverse. A
 * separate test runs the packed-triangle helpers on literal values.
 */
#include "estimation/covariance_request.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "estimation/ols_pass.h"
#include "kernels/packed_storage.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

// A stand-in estimator: records what it was asked and answers with the
// packed matrix diag(1, 2, ...) times 4.
struct RecordingEstimator {
  // Has to stay the first member: Compute receives a pointer to base and casts it back to the
  // whole struct.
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
  // Declared before source, which is built from it, because members initialize in declaration
  // order.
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
  // The recorded request holds a copied pointer, so the row buffer must still be alive after the
  // fit returns.
  EXPECT_NEAR(r.residual_column[0], u0, 1e-12);
  for (int i = 0; i < 3; ++i) {
    // fit.matrix is in units of the error variance: multiplying by mse gives back 4, 8 and 12.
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
  // Packed order is (0,0), (1,0), (1,1), (2,0), (2,1), (2,2); offset 1 sends 1, 2, 3 to slots 2,
  // 4, 5 and leaves column 0 at 9.
  EXPECT_EQ(destination, (std::vector<double>{9, 9, 1, 9, 2, 3}));
  ScaleMatrixRows(destination, 2, 1, 2.0);
  EXPECT_EQ(destination, (std::vector<double>{9, 9, 2, 9, 4, 6}));
}

}  // namespace
}  // namespace kestrel
