// Covariance of maximum-likelihood estimates against LAPACK: OP is the
// inverse of the outer product of score rows formed here, HESSIAN the
// inverse of H, QML the sandwich H^-1 S H^-1; with a parameter at a bound
// the bordered inverse equals the closed form (the inverse of the matrix
// without that parameter's row and column, zero for it); failures leave
// nothing but missing values; the extension request carries the likelihood
// source, the Hessian and the constraint rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "estimation/covariance_request.h"
#include "tests/optimizer/linear_algebra_oracle.h"
#include "variance/nonlinear_covariance.h"

namespace kestrel::variance {
namespace {

using optimizer::test::Pack;
using optimizer::test::Unpack;
using Vec = std::vector<double>;

constexpr int kOrder = 4;
constexpr double kMissingValue = -7.77e300;

// Inverse of a full row-major matrix by LAPACK's LU.
Vec LapackInverse(Vec full, int n) {
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int info = 0;
  dgetrf_(&n, &n, full.data(), &n, pivots.data(), &info);
  EXPECT_EQ(info, 0);
  int lwork = n * n;
  Vec work(static_cast<std::size_t>(lwork));
  dgetri_(&n, full.data(), &n, pivots.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  return full;
}

Vec Multiply(const Vec& a, const Vec& b, int n) {
  Vec c(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < n; ++l) c[static_cast<std::size_t>(i * n + j)] += a[i * n + l] * b[l * n + j];
  return c;
}

// The score rows (with their 1.0 column), S = sum s s', and a Hessian.
struct Derivatives {
  Vec rows;
  Vec opg;      // packed
  Vec hessian;  // packed
  int count = 60;
};

Derivatives MakeDerivatives(double scale = 1.0) {
  Derivatives d;
  std::mt19937_64 rng(2024);
  std::normal_distribution<double> normal(0.0, 1.0);
  Vec s_full(kOrder * kOrder, 0.0);
  for (int t = 0; t < d.count; ++t) {
    Vec s(kOrder);
    for (int a = 0; a < kOrder; ++a) {
      s[static_cast<std::size_t>(a)] = normal(rng) * (a + 1) * scale;
      d.rows.push_back(s[static_cast<std::size_t>(a)]);
    }
    d.rows.push_back(1.0);
    for (int a = 0; a < kOrder; ++a)
      for (int b = 0; b < kOrder; ++b) s_full[a * kOrder + b] += s[a] * s[b];
  }
  d.opg = Pack(s_full, kOrder);
  Vec h = s_full;
  for (int a = 0; a < kOrder; ++a)
    for (int b = 0; b < kOrder; ++b)
      h[a * kOrder + b] = 0.8 * h[a * kOrder + b] + (a == b ? 5.0 : 1.0) * scale * scale;
  d.hessian = Pack(h, kOrder);
  return d;
}

NonlinearCovarianceInput InputFor(const Derivatives& d, std::int32_t covest) {
  NonlinearCovarianceInput input;
  input.parameter_count = kOrder;
  input.covest = covest;
  input.opg = d.opg;
  input.hessian = d.hessian;
  return input;
}

void ExpectSamePacked(const Vec& got, const Vec& want_full, int n, double relative) {
  double scale = 0.0;
  for (double v : want_full) scale = std::max(scale, std::fabs(v));
  const Vec want = Pack(want_full, n);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], relative * scale) << i;
}

TEST(NonlinearCovarianceTest, OuterProductIsTheInverseOfTheOpg) {
  const Derivatives d = MakeDerivatives();
  const NonlinearCovariance got = ComputeNonlinearCovariance(InputFor(d, covest_code::kOuterProduct),
                                                             kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  ExpectSamePacked(got.covariance, LapackInverse(Unpack(d.opg, kOrder), kOrder), kOrder, 1e-12);
  EXPECT_EQ(got.df_parameters, kOrder);
}

TEST(NonlinearCovarianceTest, HessianIsTheInverseOfTheHessian) {
  const Derivatives d = MakeDerivatives();
  const NonlinearCovariance got = ComputeNonlinearCovariance(InputFor(d, covest_code::kHessian),
                                                             kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  ExpectSamePacked(got.covariance, LapackInverse(Unpack(d.hessian, kOrder), kOrder), kOrder, 1e-12);
}

TEST(NonlinearCovarianceTest, QuasiLikelihoodIsTheSandwich) {
  const Derivatives d = MakeDerivatives();
  const NonlinearCovariance got = ComputeNonlinearCovariance(InputFor(d, covest_code::kQuasiLikelihood),
                                                             kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  const Vec h_inverse = LapackInverse(Unpack(d.hessian, kOrder), kOrder);
  const Vec want = Multiply(Multiply(h_inverse, Unpack(d.opg, kOrder), kOrder), h_inverse, kOrder);
  ExpectSamePacked(got.covariance, want, kOrder, 1e-12);
}

// The closed form with parameter `fixed` at a bound: inverse of the
// matrices without it (sandwich for QML), zero row and column for it.
Vec WithoutParameter(const Vec& bread_full, const Vec& meat_full, int fixed, bool sandwich) {
  const int m = kOrder - 1;
  Vec b(static_cast<std::size_t>(m * m)), s(static_cast<std::size_t>(m * m));
  std::vector<int> keep;
  for (int j = 0; j < kOrder; ++j)
    if (j != fixed) keep.push_back(j);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      b[i * m + j] = bread_full[keep[i] * kOrder + keep[j]];
      s[i * m + j] = meat_full[keep[i] * kOrder + keep[j]];
    }
  Vec inv = LapackInverse(b, m);
  if (sandwich) inv = Multiply(Multiply(inv, s, m), inv, m);
  Vec full(kOrder * kOrder, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) full[keep[i] * kOrder + keep[j]] = inv[i * m + j];
  return full;
}

TEST(NonlinearCovarianceTest, BorderedInverseWithAnActiveBoundMatchesTheClosedForm) {
  // Scaled far from 1 too: the bordered inverse must not depend on units.
  for (const double scale : {1.0, 1e-5, 1e4}) {
    const Derivatives d = MakeDerivatives(scale);
    const Vec bound_row = {0.0, 0.0, 1.0, 0.0};
    for (const std::int32_t covest : {covest_code::kOuterProduct, covest_code::kQuasiLikelihood}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << " covest " << covest);
      NonlinearCovarianceInput input = InputFor(d, covest);
      input.constraint_rows = bound_row;
      input.constraint_count = 1;
      const NonlinearCovariance got = ComputeNonlinearCovariance(input, kMissingValue);
      ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
      const bool sandwich = covest == covest_code::kQuasiLikelihood;
      const Vec want = WithoutParameter(Unpack(sandwich ? d.hessian : d.opg, kOrder), Unpack(d.opg, kOrder),
                                        2, sandwich);
      ExpectSamePacked(got.covariance, want, kOrder, 1e-9);
      EXPECT_EQ(got.df_parameters, kOrder - 1);
      // The parameter at its bound has no variance at all, not rounding
      // that would print as a tiny standard error with a huge t value.
      for (int j = 0; j < kOrder; ++j) EXPECT_EQ(got.covariance[optimizer::test::Pos(2, j)], 0.0) << j;
    }
  }
}

TEST(NonlinearCovarianceTest, SingularOpgIsSweptAndItsColumnMarked) {
  Derivatives d = MakeDerivatives();
  // Parameter 3 never moves the likelihood: its scores are zero.
  Vec s = Unpack(d.opg, kOrder);
  for (int a = 0; a < kOrder; ++a) s[a * kOrder + 3] = s[3 * kOrder + a] = 0.0;
  d.opg = Pack(s, kOrder);
  const NonlinearCovariance got = ComputeNonlinearCovariance(InputFor(d, covest_code::kOuterProduct),
                                                             kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  EXPECT_EQ(got.df_parameters, kOrder - 1);
  EXPECT_EQ(std::string(got.parameter_status.begin(), got.parameter_status.end()), "1110");
  // The other three: the inverse of their block.
  Vec block(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) block[i * 3 + j] = s[i * kOrder + j];
  const Vec inv = LapackInverse(block, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(got.covariance[optimizer::test::Pos(i, j)], inv[i * 3 + j], 1e-12 * std::fabs(inv[0]));
}

// The inverse of the block of parameters 0 and 1 of a full matrix, placed
// in a full matrix of order kOrder (zero elsewhere).
Vec FirstTwoInverse(const Vec& full) {
  const Vec block = {full[0], full[1], full[kOrder], full[kOrder + 1]};
  const Vec inv = LapackInverse(block, 2);
  Vec out(kOrder * kOrder, 0.0);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) out[i * kOrder + j] = inv[i * 2 + j];
  return out;
}

struct UnidentifiedCase {
  const char* name;
  std::int32_t covest;
  bool collinear;  // parameter 3 moves the likelihood as parameter 1 does
};

void PrintTo(const UnidentifiedCase& c, std::ostream* os) { *os << c.name; }

class UnidentifiedUnderABound : public ::testing::TestWithParam<UnidentifiedCase> {};

TEST_P(UnidentifiedUnderABound, IsHeldWithoutVarianceOrDegreeOfFreedom) {
  // Parameter 2 is at a bound; with it there, parameter 3 leaves the
  // likelihood unchanged (as an asymmetry parameter of an ARCH term held
  // at 0 does), or changes it only as parameter 1 does. The direction is
  // the bordered matrix's null space: parameter 3 is shown as a collinear
  // column ('0', no degree of freedom) and the others' covariance is that
  // of the model with 2 and 3 held.
  const UnidentifiedCase& c = GetParam();
  Derivatives d = MakeDerivatives();
  Vec s = Unpack(d.opg, kOrder);
  Vec h = Unpack(d.hessian, kOrder);
  for (int a = 0; a < kOrder; ++a) {
    if (c.collinear) {
      s[a * kOrder + 3] = s[3 * kOrder + a] = s[a * kOrder + 1];
      h[a * kOrder + 3] = h[3 * kOrder + a] = h[a * kOrder + 1];
    } else {
      s[a * kOrder + 3] = s[3 * kOrder + a] = 0.0;
      h[a * kOrder + 3] = h[3 * kOrder + a] = 0.0;
    }
  }
  if (c.collinear) {
    s[3 * kOrder + 3] = s[kOrder + 1];
    h[3 * kOrder + 3] = h[kOrder + 1];
  } else {
    // A difference Hessian still sees the cross term with the parameter
    // at its bound (moving it brings parameter 3 into the likelihood).
    h[2 * kOrder + 3] = h[3 * kOrder + 2] = 0.7;
  }
  d.opg = Pack(s, kOrder);
  d.hessian = Pack(h, kOrder);
  const Vec bound_row = {0.0, 0.0, 1.0, 0.0};
  NonlinearCovarianceInput input = InputFor(d, c.covest);
  input.constraint_rows = bound_row;
  input.constraint_count = 1;
  const NonlinearCovariance got = ComputeNonlinearCovariance(input, kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  EXPECT_EQ(std::string(got.parameter_status.begin(), got.parameter_status.end()), "1110");
  EXPECT_EQ(got.df_parameters, kOrder - 2);
  const bool sandwich = c.covest == covest_code::kQuasiLikelihood;
  const bool hessian = c.covest != covest_code::kOuterProduct;
  Vec want = FirstTwoInverse(hessian ? h : s);
  if (sandwich) want = Multiply(Multiply(want, s, kOrder), want, kOrder);
  ExpectSamePacked(got.covariance, want, kOrder, 1e-9);
  for (int j = 0; j < kOrder; ++j) {
    EXPECT_EQ(got.covariance[optimizer::test::Pos(2, j)], 0.0) << j;
    EXPECT_EQ(got.covariance[optimizer::test::Pos(3, j)], 0.0) << j;
  }
}

const UnidentifiedCase kUnidentifiedCases[] = {
    {"OuterProduct", covest_code::kOuterProduct, false},
    {"Hessian", covest_code::kHessian, false},
    {"QuasiLikelihood", covest_code::kQuasiLikelihood, false},
    {"CollinearOuterProduct", covest_code::kOuterProduct, true},
    {"CollinearHessian", covest_code::kHessian, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnidentifiedUnderABound, ::testing::ValuesIn(kUnidentifiedCases),
                         [](const ::testing::TestParamInfo<UnidentifiedCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(NonlinearCovarianceTest, FailuresLeaveOnlyMissingValues) {
  const Derivatives d = MakeDerivatives();
  NonlinearCovarianceInput input = InputFor(d, covest_code::kOuterProduct);
  input.derivatives_failed = true;
  NonlinearCovariance got = ComputeNonlinearCovariance(input, kMissingValue);
  EXPECT_EQ(got.status, NonlinearCovarianceStatus::kDerivativesFailed);
  for (double v : got.covariance) EXPECT_EQ(v, kMissingValue);
  EXPECT_EQ(got.covariance.size(), 10u);
  // A Hessian the derivatives did not deliver.
  input = InputFor(d, covest_code::kHessian);
  input.hessian = {};
  got = ComputeNonlinearCovariance(input, kMissingValue);
  EXPECT_EQ(got.status, NonlinearCovarianceStatus::kDerivativesFailed);
  for (double v : got.covariance) EXPECT_EQ(v, kMissingValue);
  // The extension path without a loaded extension, or without score rows.
  input = InputFor(d, kCovestExtensionFirst);
  input.score_rows = d.rows;
  input.score_row_count = d.count;
  got = ComputeNonlinearCovariance(input, kMissingValue);
  EXPECT_EQ(got.status, NonlinearCovarianceStatus::kExtensionFailed);
  for (double v : got.covariance) EXPECT_EQ(v, kMissingValue);
  input.score_row_count = 0;
  got = ComputeNonlinearCovariance(input, kMissingValue);
  EXPECT_EQ(got.status, NonlinearCovarianceStatus::kNoScoreRows);
  for (double v : got.covariance) EXPECT_EQ(v, kMissingValue);
}

// An estimator that records what it was handed and answers from a fixture.
struct RecordingEstimator {
  CovarianceEstimator object;  // first: the routine sees this
  CovarianceRequestRecord seen{};
  int answer = 0;
};

int RecordCompute(CovarianceEstimator* self, CovarianceRequestRecord* request) {
  auto* recorder = reinterpret_cast<RecordingEstimator*>(self);
  recorder->seen = *request;
  if (recorder->answer != 0) return recorder->answer;
  for (int i = 0; i < 10; ++i) request->result[i] = i + 1.0;
  // Every parameter kept, the one constraint row independent.
  for (int i = 0; i < kOrder + 1; ++i) request->status_out[i] = '1';
  return 0;
}

TEST(NonlinearCovarianceTest, ExtensionRequestCarriesTheLikelihoodParts) {
  const Derivatives d = MakeDerivatives();
  RecordingEstimator estimator;
  estimator.object.compute = &RecordCompute;
  CovarianceRequestRecord request{};
  const Vec bound_row = {0.0, 1.0, 0.0, 0.0};
  NonlinearCovarianceInput input = InputFor(d, kCovestExtensionFirst);  // HC0
  input.score_rows = d.rows;
  input.score_row_count = d.count;
  input.constraint_rows = bound_row;
  input.constraint_count = 1;
  input.estimator = &estimator.object;
  input.request = &request;
  NonlinearCovariance got = ComputeNonlinearCovariance(input, kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  EXPECT_EQ(estimator.seen.source, nuv::kCovarianceSourceGarch);
  EXPECT_EQ(estimator.seen.hessian, d.hessian.data());
  EXPECT_EQ(estimator.seen.row_width, kOrder + 1);
  EXPECT_EQ(estimator.seen.row_count, d.count);
  EXPECT_EQ(estimator.seen.restriction_count, 1);
  EXPECT_EQ(estimator.seen.covariance_kind, 0);
  EXPECT_EQ(got.covariance[9], 10.0);
  EXPECT_EQ(got.df_parameters, kOrder - 1);
  // A refusal leaves the covariance missing.
  estimator.answer = 1;
  got = ComputeNonlinearCovariance(input, kMissingValue);
  EXPECT_EQ(got.status, NonlinearCovarianceStatus::kExtensionFailed);
  for (double v : got.covariance) EXPECT_EQ(v, kMissingValue);
}

TEST(NonlinearCovarianceTest, EgarchQuasiNewtonFactorStandsInOnlyWithoutTheHessian) {
  // L = [1 0; 0.5 1], D = (2, 3): M = L D L' = [2 1; 1 3.5].
  const Vec factor = {2.0, 0.5, 3.0};
  NonlinearCovarianceInput input;
  input.parameter_count = 2;
  input.covest = covest_code::kOuterProduct;
  input.egarch = true;
  input.quasi_newton = {factor, true};
  // No Hessian could be formed: the factor stands in, with 328/137.
  NonlinearCovariance got = ComputeNonlinearCovariance(input, kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  const Vec want = LapackInverse({2.0, 1.0, 1.0, 3.5}, 2);
  EXPECT_NEAR(got.covariance[0], want[0], 1e-14);
  EXPECT_NEAR(got.covariance[1], want[1], 1e-14);
  EXPECT_NEAR(got.covariance[2], want[3], 1e-14);
  EXPECT_TRUE(got.weak_approximation);
  // With the Hessian, the factor is not read, however many updates made it.
  const Vec hessian = {4.0, -1.0, 5.0};
  input.hessian = hessian;
  got = ComputeNonlinearCovariance(input, kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  const Vec from_hessian = LapackInverse({4.0, -1.0, -1.0, 5.0}, 2);
  EXPECT_NEAR(got.covariance[0], from_hessian[0], 1e-14);
  EXPECT_NEAR(got.covariance[1], from_hessian[1], 1e-14);
  EXPECT_NEAR(got.covariance[2], from_hessian[3], 1e-14);
  EXPECT_FALSE(got.weak_approximation);
}

TEST(NonlinearCovarianceTest, EgarchStoppedAtALimitTakesTheHessianItself) {
  // No factor is passed for a run stopped at a limit: the finite-difference
  // Hessian is inverted as it is, not read as an L D L' factor.
  const Derivatives d = MakeDerivatives();
  NonlinearCovarianceInput input = InputFor(d, covest_code::kOuterProduct);
  input.egarch = true;
  const NonlinearCovariance got = ComputeNonlinearCovariance(input, kMissingValue);
  ASSERT_EQ(got.status, NonlinearCovarianceStatus::kOk);
  ExpectSamePacked(got.covariance, LapackInverse(Unpack(d.hessian, kOrder), kOrder), kOrder, 1e-12);
  EXPECT_FALSE(got.weak_approximation);
}

}  // namespace
}  // namespace kestrel::variance
