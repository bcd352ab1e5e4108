// The lag weights' standard errors of a fit whose swept matrix carries
// RESTRICT rows: the restriction rows are held apart from the block of the
// regressors, and the standard errors read the block alone. Checked against
// their definition sqrt(MSE b_j' V b_j), b_j the term's basis values at lag
// j and V the block of the term's columns, written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "estimation/pdl_terms.h"
#include "estimation/restriction_rows.h"
#include "kernels/packed_storage.h"
#include "procedure/merlin/lag_distribution.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

std::string NameX(int) { return "X"; }
std::size_t Z(int i) { return static_cast<std::size_t>(i); }

struct RestrictedViewCase {
  const char* name;
  int restrictions;
};

void PrintTo(const RestrictedViewCase& c, std::ostream* os) { *os << c.name; }

class LagDistributionOfRestrictedFit : public ::testing::TestWithParam<RestrictedViewCase> {
 protected:
  testing_support::TestHost host;
};

TEST_P(LagDistributionOfRestrictedFit, ReadsTheBlockOfTheTermsColumns) {
  PdlModel pdl;
  const std::vector<double> regressors = {1};
  const std::vector<double> numbers = {4, kPdlFieldMarker, 2};  // x(4,2)
  ASSERT_EQ(SetupPdlTerms(regressors, numbers, NameX, pdl, {}), PdlSetupStatus::kBuilt);
  const PdlTermBasis& term = pdl.terms[0];
  ASSERT_EQ(term.Columns(), 3u);
  ASSERT_EQ(term.first_column, 1);
  // The intercept, the term's three columns, the response.
  const int order = 5;
  std::vector<double> block(PackedSize(order), 0.0);
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j <= i; ++j) block[Z(PackedIndex(i, j))] = i == j ? 0.5 + 0.25 * i : 0.01 * (i + 2 * j);
  }
  const int n = GetParam().restrictions;
  RestrictionRows rows;
  rows.Assign(order, n);
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < order; ++j) rows.At(k, j) = 0.3 * (k + 1) - 0.1 * j;
    rows.diagonal[Z(k)] = -2.0;
  }
  const std::string status = std::string(Z(order), '1') + std::string(Z(n), '1');
  const std::vector<double> parameters = {1.0, 0.4, -0.2, 0.1};
  const double mse = 1.7;
  const SweptFitView view{parameters, block, status, mse, 20, &rows};

  const LagDistribution lags = ComputeLagDistribution(term, view);
  ASSERT_EQ(lags.standard_errors.size(), term.Lags());
  const auto first = Z(term.first_column);
  for (std::size_t j = 0; j < term.Lags(); ++j) {
    double quadratic = 0.0;
    for (std::size_t k = 0; k < term.Columns(); ++k) {
      for (std::size_t m = 0; m < term.Columns(); ++m) {
        const double v = block[Z(PackedIndex(static_cast<int>(first + k), static_cast<int>(first + m)))];
        quadratic += term.BasisRow(static_cast<int>(k))[j] * v * term.BasisRow(static_cast<int>(m))[j];
      }
    }
    const double expected = std::sqrt(mse * quadratic);
    EXPECT_GT(expected, 0.0);
    EXPECT_NEAR(lags.standard_errors[j], expected, 1e-13 * expected) << "lag " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Views, LagDistributionOfRestrictedFit,
                         ::testing::Values(RestrictedViewCase{"NoRestriction", 0},
                                           RestrictedViewCase{"OneRestriction", 1},
                                           RestrictedViewCase{"ManyRestrictions", 40}),
                         [](const ::testing::TestParamInfo<RestrictedViewCase>& given) {
                           return std::string(given.param.name);
                         });

}  // namespace
}  // namespace kestrel
