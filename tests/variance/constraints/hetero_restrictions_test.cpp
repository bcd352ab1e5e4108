// The restrictions of a HETERO likelihood fit, from RESTRICT and the
// least-squares fit's collinear columns. The expected relations are written
// by hand from the rule: a RESTRICT row over the k regression coefficients
// padded with zeros to the n parameters, then a unit row with right-hand
// side 0 for each regressor whose design column the least-squares fit did
// not sweep.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "procedure/garch_fit/hetero_restrictions.h"

namespace hetero_restrictions_test {

using kestrel::HeteroRestrictions;
using kestrel::HeteroRestrictionsOf;
using kestrel::LinearHypothesis;

struct RestrictionCase {
  const char* name;
  // RESTRICT: count x parameters rows and their right-hand sides.
  int restrict_parameters;
  std::vector<std::vector<double>> restrict_rows;
  std::vector<double> restrict_rhs;
  std::string ols_status;
  int first;
  int k;
  int n;
  // Expected.
  std::vector<std::vector<double>> rows;
  std::vector<double> rhs;
  std::string status;
};

void PrintTo(const RestrictionCase& c, std::ostream* os) { *os << c.name; }

LinearHypothesis HypothesisOf(const RestrictionCase& c) {
  LinearHypothesis h;
  h.count = static_cast<int>(c.restrict_rows.size());
  h.parameters = c.restrict_parameters;
  for (const std::vector<double>& row : c.restrict_rows) h.rows.insert(h.rows.end(), row.begin(), row.end());
  h.rhs = c.restrict_rhs;
  return h;
}

const RestrictionCase kCases[] = {
    {"NothingRestrictedNothingHeld", 2, {}, {}, "111", 0, 2, 4, {}, {}, "1111"},
    {"RestrictRowPaddedToEveryParameter",
     2,
     {{1, -1}},
     {0.5},
     "111",
     0,
     2,
     4,
     {{1, -1, 0, 0}},
     {0.5},
     "1111"},
    {"RestrictOverAnotherCountIsLeftOut", 3, {{1, -1, 2}}, {0.5}, "111", 0, 2, 4, {}, {}, "1111"},
    {"CollinearRegressorHeldAtZero", 3, {}, {}, "1011", 0, 3, 5, {{0, 1, 0, 0, 0}}, {0}, "10111"},
    {"DroppedInterceptShiftsTheColumns", 2, {}, {}, "1101", 1, 2, 3, {{0, 1, 0}}, {0}, "101"},
    {"ColumnsPastTheStatusAreHeld", 2, {}, {}, "1", 0, 2, 3, {{0, 1, 0}}, {0}, "101"},
    {"RestrictFirstThenCollinear",
     2,
     {{2, 1}, {0, 3}},
     {3, -1},
     "10",
     0,
     2,
     3,
     {{2, 1, 0}, {0, 3, 0}, {0, 1, 0}},
     {3, -1, 0},
     "101"},
};

class HeteroRestrictionsTable : public testing::TestWithParam<RestrictionCase> {};

TEST_P(HeteroRestrictionsTable, GiveOneEqualityPerRestrictionAndPerCollinearRegressor) {
  const RestrictionCase& c = GetParam();
  HeteroRestrictions made = HeteroRestrictionsOf(HypothesisOf(c), c.ols_status, c.first, c.k, c.n);
  // The relations point into the record's rows: they stay right when it moves.
  const HeteroRestrictions out = std::move(made);
  EXPECT_EQ(std::string(out.status.begin(), out.status.end()), c.status);
  ASSERT_EQ(out.relations.size(), c.rows.size());
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    SCOPED_TRACE("relation " + std::to_string(r));
    const kestrel::variance::RestrictionRelation& relation = out.relations[r];
    EXPECT_EQ(relation.relation, kestrel::variance::RelationKind::kEqual);
    EXPECT_EQ(relation.rhs, c.rhs[r]);
    EXPECT_EQ(std::vector<double>(relation.coefficients.begin(), relation.coefficients.end()), c.rows[r]);
    EXPECT_EQ(relation.coefficients.data(), out.rows[r].data());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeteroRestrictionsTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RestrictionCase>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace hetero_restrictions_test
