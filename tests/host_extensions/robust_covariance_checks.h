#pragma once
// What the HC and HAC tests of the covariance extension share: the input
// record of a plain least-squares fit, and the comparison of a computed
// covariance with the oracle's, relative to the oracle's largest element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "host/extensions/qzehccme/robust_covariance.h"
#include "tests/host_extensions/robust_covariance_oracle.h"

namespace covariance_checks {

// Score rows of n rows, p regressors then the residual, every column in the fit.
inline nuvhost::qzehccme::RobustCovarianceInput InputFor(const std::vector<double>& rows, int n, int p,
                                                         nuvhost::qzehccme::CovarianceKind kind) {
  nuvhost::qzehccme::RobustCovarianceInput input;
  input.score_rows = rows;
  input.row_count = n;
  input.row_width = p + 1;
  input.in_fit.assign(static_cast<std::size_t>(p), 1);
  input.kind = kind;
  return input;
}

inline void ExpectSameMatrix(const nuvhost::qzehccme::Matrix& got, const covariance_oracle::Dense& want,
                             double relative) {
  ASSERT_EQ(got.rows(), want.rows);
  double scale = 0;
  for (double x : want.v) scale = std::max(scale, std::fabs(x));
  for (int i = 0; i < want.rows; ++i)
    for (int j = 0; j < want.cols; ++j) EXPECT_NEAR(got(i, j), want(i, j), relative * scale) << i << "," << j;
}

}  // namespace covariance_checks
