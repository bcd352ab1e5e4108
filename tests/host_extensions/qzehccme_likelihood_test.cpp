// The covariance extension with likelihood scores: the bread is the inverse
// of the Hessian handed in, the middle is built from the score rows (whose
// residual column is 1.0). Checked against the sandwich H^-1 M H^-1 written
// from its definition with LAPACK (robust_covariance_oracle.h), with and
// without an active constraint row, and through the request record with
// its status characters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/extensions/qzehccme/covariance_extension.h"
#include "host/extensions/qzehccme/robust_covariance.h"
#include "interface/covariance_request.h"
#include "tests/host_extensions/robust_covariance_checks.h"
#include "tests/host_extensions/robust_covariance_oracle.h"

namespace {

using covariance_checks::ExpectSameMatrix;
using covariance_oracle::Dense;
using nuvhost::qzehccme::ComputeRobustCovariance;
using nuvhost::qzehccme::CovarianceKind;
using nuvhost::qzehccme::CovarianceStatus;
using nuvhost::qzehccme::RobustCovariance;
using nuvhost::qzehccme::RobustCovarianceInput;

constexpr int kScoreRows = 240;
constexpr int kParameters = 3;

// Autocorrelated score rows (residual column 1.0) and a Hessian near their
// outer product, as at a likelihood's maximum.
struct LikelihoodScores {
  std::vector<double> rows;  // kScoreRows x (kParameters + 1)
  Dense scores{kScoreRows, kParameters};
  Dense hessian{kParameters, kParameters};
  // Lower triangle row by row: h00, h10, h11, h20, h21, h22, six numbers for three parameters.
  std::vector<double> packed_hessian;
};

// The generator has a fixed seed and is built anew on each call, so the tests that call this work
// on the same rows.
LikelihoodScores MakeLikelihoodScores() {
  LikelihoodScores s;
  std::mt19937_64 rng(37);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> previous(kParameters, 0.0);
  for (int t = 0; t < kScoreRows; ++t) {
    for (int a = 0; a < kParameters; ++a) {
      // Each column follows its own previous value with weight 0.4, and the shocks have standard
      // deviations 1, 2 and 3. The dependence across rows gives the lag terms of the HAC test
      // something to add.
      const double v = 0.4 * previous[static_cast<std::size_t>(a)] + normal(rng) * (1.0 + a);
      previous[static_cast<std::size_t>(a)] = v;
      s.scores(t, a) = v;
      s.rows.push_back(v);
    }
    // A regression score is the regressor row times its residual. With 1.0 in that place the row
    // itself is the score.
    s.rows.push_back(1.0);
  }
  const Dense opg = covariance_oracle::Product(covariance_oracle::Transposed(s.scores), s.scores);
  // H is 1.2 S'S plus a matrix with 15 on the diagonal and 3 elsewhere, so it is symmetric and
  // positive definite. It must differ from S'S: if the two were equal, H^-1 S'S H^-1 would shrink
  // to (S'S)^-1, and a bread built from the scores would pass unnoticed.
  for (int i = 0; i < kParameters; ++i)
    for (int j = 0; j < kParameters; ++j) s.hessian(i, j) = 1.2 * opg(i, j) + (i == j ? 15.0 : 3.0);
  for (int i = 0; i < kParameters; ++i)
    for (int j = 0; j <= i; ++j) s.packed_hessian.push_back(s.hessian(i, j));
  return s;
}

RobustCovarianceInput LikelihoodInput(const LikelihoodScores& s, CovarianceKind kind) {
  RobustCovarianceInput input = covariance_checks::InputFor(s.rows, kScoreRows, kParameters, kind);
  input.hessian = s.packed_hessian;
  return input;
}

TEST(LikelihoodScoresTest, Hc0IsTheHessianSandwichOfTheOuterProduct) {
  const LikelihoodScores s = MakeLikelihoodScores();
  const RobustCovariance got = ComputeRobustCovariance(LikelihoodInput(s, CovarianceKind::Hc0));
  ASSERT_EQ(got.status, CovarianceStatus::kOk);
  const Dense bread = covariance_oracle::Inverse(s.hessian);
  const Dense middle = covariance_oracle::Product(covariance_oracle::Transposed(s.scores), s.scores);
  ExpectSameMatrix(got.covariance, covariance_oracle::SandwichOf(bread, middle), 1e-12);
  EXPECT_EQ(got.free_parameters, kParameters);
}

TEST(LikelihoodScoresTest, HacIsTheHessianSandwichOfTheLagWindowSum) {
  const LikelihoodScores s = MakeLikelihoodScores();
  RobustCovarianceInput input = LikelihoodInput(s, CovarianceKind::Hac);
  input.hac.kernel = nuv::kHacKernelBartlett;
  input.hac.bandwidth = 4.0;
  const RobustCovariance got = ComputeRobustCovariance(input);
  ASSERT_EQ(got.status, CovarianceStatus::kOk);
  const Dense bread = covariance_oracle::Inverse(s.hessian);
  // Kernel and bandwidth are given to the extension and again to the oracle, so a change to one
  // must be made to the other.
  const Dense middle = covariance_oracle::PairSum(s.scores, nuv::kHacKernelBartlett, 4.0, kScoreRows);
  ExpectSameMatrix(got.covariance, covariance_oracle::SandwichOf(bread, middle), 1e-12);
}

TEST(LikelihoodScoresTest, LeverageKindsWeightByTheHessianLeverages) {
  // HC3: rows weighted by 1 / (1 - h_i)^2 with h_i = s_i' H^-1 s_i.
  const LikelihoodScores s = MakeLikelihoodScores();
  const RobustCovariance got = ComputeRobustCovariance(LikelihoodInput(s, CovarianceKind::Hc3));
  ASSERT_EQ(got.status, CovarianceStatus::kOk);
  const Dense bread = covariance_oracle::Inverse(s.hessian);
  Dense middle(kParameters, kParameters);
  for (int t = 0; t < kScoreRows; ++t) {
    // h stays below 1 / 1.2, since H contains 1.2 s s' plus a positive definite part. So 1 - h is
    // above 1 / 6 and the weight stays below 36.
    double h = 0.0;
    for (int a = 0; a < kParameters; ++a)
      for (int c = 0; c < kParameters; ++c) h += s.scores(t, a) * bread(a, c) * s.scores(t, c);
    const double w = 1.0 / ((1.0 - h) * (1.0 - h));
    for (int a = 0; a < kParameters; ++a)
      for (int c = 0; c < kParameters; ++c) middle(a, c) += w * s.scores(t, a) * s.scores(t, c);
  }
  ExpectSameMatrix(got.covariance, covariance_oracle::SandwichOf(bread, middle), 1e-12);
}

TEST(LikelihoodScoresTest, ActiveConstraintRowRestrictsTheBread) {
  const LikelihoodScores s = MakeLikelihoodScores();
  // The second parameter at a bound: bread = leading block of the inverse
  // of [H e_2; e_2' 0].
  const std::vector<double> row = {0.0, 1.0, 0.0};
  RobustCovarianceInput input = LikelihoodInput(s, CovarianceKind::Hc0);
  input.restriction_rows = row;
  input.restriction_count = 1;
  input.restriction_stride = kParameters;
  const RobustCovariance got = ComputeRobustCovariance(input);
  ASSERT_EQ(got.status, CovarianceStatus::kOk);
  // Four by four: H in the leading block, the constraint in the last row and column, and zero in
  // the corner. That zero makes the matrix indefinite, so a Cholesky inverse would not do.
  Dense bordered(kParameters + 1, kParameters + 1);
  for (int i = 0; i < kParameters; ++i)
    for (int j = 0; j < kParameters; ++j) bordered(i, j) = s.hessian(i, j);
  bordered(kParameters, 1) = bordered(1, kParameters) = 1.0;
  const Dense inverse = covariance_oracle::Inverse(bordered);
  Dense bread(kParameters, kParameters);
  for (int i = 0; i < kParameters; ++i)
    for (int j = 0; j < kParameters; ++j) bread(i, j) = inverse(i, j);
  const Dense middle = covariance_oracle::Product(covariance_oracle::Transposed(s.scores), s.scores);
  ExpectSameMatrix(got.covariance, covariance_oracle::SandwichOf(bread, middle), 1e-11);
  EXPECT_EQ(got.free_parameters, kParameters - 1);
  // With the second parameter fixed, row 1 of the bread is zero, and the product carries that zero
  // into the covariance.
  for (int j = 0; j < kParameters; ++j) EXPECT_NEAR(got.covariance(1, j), 0.0, 1e-14);
}

TEST(LikelihoodScoresTest, RequestCarriesTheHessianAndReturnsStatusCharacters) {
  const LikelihoodScores s = MakeLikelihoodScores();
  const std::vector<double> row = {0.0, 1.0, 0.0, 0.0, 1.0, 0.0};  // a row and a repeat of it
  nuv::CovarianceRequestRecord request{};
  std::vector<double> result(kParameters * (kParameters + 1) / 2, 0.0);
  // One character for each of the three parameters and the two restriction rows, with no room for
  // a terminator, which is why the string below is built with an explicit length.
  char marks[kParameters + 2] = {};
  request.score_rows = s.rows.data();
  request.row_count = kScoreRows;
  request.parameter_count = kParameters;
  request.row_width = kParameters + 1;
  request.result = result.data();
  request.restriction_rows = row.data();
  request.restriction_count = 2;
  request.restriction_stride = kParameters;
  request.covariance_kind = nuv::kCovarianceKindHc0;
  // A request that leaves this field zero is served from regression scores alone; with this source
  // the Hessian is required, as the last check shows.
  request.source = nuv::kCovarianceSourceGarch;
  request.hessian = s.packed_hessian.data();
  request.status_out = marks;
  ASSERT_EQ(nuvhost::qzehccme::ComputeRequest(request), 0);
  // The three parameters and the first restriction are kept; the last character is '0' because the
  // second row repeats the first.
  EXPECT_EQ(std::string(marks, sizeof marks), "11110");
  EXPECT_GT(result[0], 0.0);
  EXPECT_NEAR(result[2], 0.0, 1e-14);  // the restricted parameter's variance
  // A likelihood request without its Hessian is refused.
  request.hessian = nullptr;
  // Nothing else in the request has changed since the served call, so the refusal comes from the
  // null pointer alone.
  EXPECT_NE(nuvhost::qzehccme::ComputeRequest(request), 0);
}

}  // namespace
