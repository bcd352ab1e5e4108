#pragma once
// The linear restrictions of a HETERO likelihood fit: RESTRICT on the
// regression coefficients, and every regressor the least-squares fit left
// out as collinear held at 0.
#include <string_view>
#include <vector>

#include "estimation/linear_restrictions.h"
#include "variance/variance_constraint_set.h"

namespace kestrel {

// One relation (an equality) per restriction over the n parameters of the
// likelihood (the k regression coefficients first). `status` marks each
// parameter estimated ('1') or held at 0 ('0'). The relations point into
// `rows`: the record can be moved, never copied.
struct HeteroRestrictions {
  HeteroRestrictions() = default;
  HeteroRestrictions(HeteroRestrictions&&) = default;
  HeteroRestrictions& operator=(HeteroRestrictions&&) = default;
  HeteroRestrictions(const HeteroRestrictions&) = delete;
  HeteroRestrictions& operator=(const HeteroRestrictions&) = delete;

  std::vector<std::vector<double>> rows;
  std::vector<variance::RestrictionRelation> relations;
  std::vector<char> status;
  // The collinear regressors (positions among the k), in order: the
  // likelihood fit holds them at 0 in its covariance and tests too.
  std::vector<int> held_regression;
};

// `restrictions`: RESTRICT over the k regression coefficients (a set over
// another count is not this model's and is left out); `ols_status`: the
// least-squares column status ('1' swept) of the design columns, where the
// k regressors start at column `first` (1 when the intercept position is
// dropped). The RESTRICT relations come first, then one per collinear
// regressor.
HeteroRestrictions HeteroRestrictionsOf(const LinearHypothesis& restrictions, std::string_view ols_status,
                                        int first, int k, int n);

}  // namespace kestrel
