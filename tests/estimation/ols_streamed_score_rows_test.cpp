// Large score rows for the covariance extension are not held by the
// least-squares pass: the extension reads them through the request's row
// reader, which reads the model's rows again and puts each usable row's
// regressors beside its kept residual. The rows it delivers, and so the
// covariance, must be those the held rows carry, bit for bit: rows with a
// missing value left out, NOINT's intercept left out, blocks asked for in
// any order (a block before the last one reads the rows from the start).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "estimation/ols_pass.h"
#include "estimation/pdl_terms.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

// A stand-in extension: keeps the score rows of the request, read from the
// held array or, in blocks of `block` rows, through the reader (the last
// block first when `backwards`), and answers diag(1, 2, ...).
struct RowKeepingEstimator {
  CovarianceEstimator base{&Compute};
  std::vector<double> rows;
  bool streamed = false;
  int block = 7;
  bool backwards = false;

  static int Compute(CovarianceEstimator* self, CovarianceRequestRecord* request) {
    auto* me = reinterpret_cast<RowKeepingEstimator*>(self);
    const std::size_t width = static_cast<std::size_t>(request->row_width);
    const std::int64_t n = request->row_count;
    me->rows.assign(static_cast<std::size_t>(n) * width, 0.0);
    me->streamed = request->score_rows == nullptr;
    if (!me->streamed) {
      std::copy_n(request->score_rows, me->rows.size(), me->rows.begin());
    } else {
      std::vector<std::int64_t> starts;
      for (std::int64_t first = 0; first < n; first += me->block) starts.push_back(first);
      if (me->backwards) std::reverse(starts.begin(), starts.end());
      for (const std::int64_t first : starts) {
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(me->block, n - first));
        if (request->read_score_rows(request->read_context, first, count,
                                     me->rows.data() + static_cast<std::size_t>(first) * width) != 0)
          return 1;
      }
    }
    for (int i = 0; i < request->parameter_count; ++i)
      request->result[static_cast<std::size_t>(PackedIndex(i, i))] = i + 1.0;
    return 0;
  }
};

struct StreamCase {
  std::string name;
  bool no_intercept;
  bool backwards;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Rows [1, x1, x2, y], a missing x1 or y every few rows.
std::vector<double> RowsWithGaps(int n) {
  std::mt19937 generator(5);
  std::normal_distribution<double> normal;
  std::vector<double> rows;
  for (int t = 0; t < n; ++t) {
    const double x1 = normal(generator), x2 = normal(generator);
    const double y = 0.5 + x1 - 2.0 * x2 + normal(generator);
    rows.insert(rows.end(), {1.0, t % 11 == 4 ? MissingValue() : x1, x2, t % 13 == 9 ? MissingValue() : y});
  }
  return rows;
}

class OlsStreamedScoreRows : public ::testing::TestWithParam<StreamCase> {
 protected:
  OlsFit FitWith(RowKeepingEstimator& estimator, std::int64_t held_limit) {
    InMemoryModelRows source(rows_, 4);
    OlsModel model;
    model.raw_columns = model.design_columns = 4;
    model.no_intercept = GetParam().no_intercept;
    model.covariance.covest_code = kCovestHac;
    model.covariance.hac_kernel = 1;
    model.covariance.bandwidth = 3;
    model.covariance_estimator = &estimator.base;
    model.held_score_rows_limit = held_limit;
    OlsWork work;
    OlsFit fit;
    FitOrdinaryLeastSquares(model, source, work, fit);
    return fit;
  }
  testing_support::TestHost host_;
  std::vector<double> rows_ = RowsWithGaps(200);
};

TEST_P(OlsStreamedScoreRows, DeliverTheRowsTheHeldScoreRowsCarry) {
  RowKeepingEstimator held, streamed;
  streamed.backwards = GetParam().backwards;
  const OlsFit held_fit = FitWith(held, kHeldScoreRowsLimit);
  const OlsFit streamed_fit = FitWith(streamed, 0);
  ASSERT_EQ(held_fit.step_status, 0);
  ASSERT_EQ(streamed_fit.step_status, 0);
  EXPECT_FALSE(held.streamed);
  EXPECT_TRUE(streamed.streamed);
  EXPECT_TRUE(streamed_fit.score_rows.empty());
  EXPECT_EQ(streamed_fit.score_row_count, held_fit.score_row_count);
  // 200 rows, 18 with x1 missing, 15 with y missing, 2 of them with both.
  ASSERT_EQ(held_fit.score_row_count, 200 - 18 - 15 + 2);
  ASSERT_FALSE(held.rows.empty());
  EXPECT_EQ(streamed.rows, held.rows);
  EXPECT_EQ(streamed_fit.matrix, held_fit.matrix);
  // Each row's last value is its residual y - x'b.
  const int w = GetParam().no_intercept ? 3 : 4;
  const double* first = held.rows.data();
  const double b0 = GetParam().no_intercept ? 0.0 : held_fit.parameters[0];
  const double* x = first + (GetParam().no_intercept ? -1 : 0);
  EXPECT_NEAR(first[w - 1], rows_[3] - (b0 + held_fit.parameters[1] * x[1] + held_fit.parameters[2] * x[2]),
              1e-12);
}

INSTANTIATE_TEST_SUITE_P(Models, OlsStreamedScoreRows,
                         ::testing::Values(StreamCase{"Intercept", false, false},
                                           StreamCase{"NoInterceptBlocksFromTheEnd", true, true}),
                         [](const auto& case_info) { return case_info.param.name; });

// A distributed-lag term is expanded over every row of the span again, so
// its lags (which make the first rows unusable) are those of the residual
// pass.
TEST(OlsStreamedScoreRowsPdl, ExpandTheLagTermOverEveryRowAgain) {
  testing_support::TestHost host;
  constexpr int kLag = 4;
  std::mt19937 generator(9);
  std::normal_distribution<double> normal;
  std::vector<double> rows;
  for (int t = 0; t < 120; ++t) {
    const double x = normal(generator);
    rows.insert(rows.end(), {1.0, x, 1.0 + 0.4 * x + normal(generator)});
  }
  std::vector<RowKeepingEstimator> estimators(2);
  estimators[1].backwards = true;
  std::vector<OlsFit> fits(2);
  for (std::size_t k = 0; k < 2; ++k) {
    PdlModel pdl;
    const std::vector<double> regressors = {1}, numbers = {kLag, kPdlFieldMarker, 2};
    ASSERT_EQ(SetupPdlTerms(regressors, numbers, [](int) { return std::string("X"); }, pdl, {}),
              PdlSetupStatus::kBuilt);
    OlsModel model;
    model.raw_columns = 3;
    model.design_columns = 3 + pdl.column_total - 1;
    model.pdl = &pdl;
    model.covariance.covest_code = kCovestHac;
    model.covariance.hac_kernel = 1;
    model.covariance.bandwidth = 2;
    model.covariance_estimator = &estimators[k].base;
    model.held_score_rows_limit = k == 0 ? kHeldScoreRowsLimit : 0;
    InMemoryModelRows source(rows, 3);
    OlsWork work;
    FitOrdinaryLeastSquares(model, source, work, fits[k]);
    ASSERT_EQ(fits[k].step_status, 0);
  }
  EXPECT_FALSE(estimators[0].streamed);
  EXPECT_TRUE(estimators[1].streamed);
  EXPECT_EQ(fits[0].score_row_count, 120 - kLag);
  EXPECT_EQ(estimators[1].rows, estimators[0].rows);
  EXPECT_EQ(fits[1].matrix, fits[0].matrix);
}

}  // namespace
}  // namespace kestrel
