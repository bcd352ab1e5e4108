/*
 * Builds equality rows of width n from the RESTRICT equations and then from the collinear
 * regressors. Rows and relations grow in step, so the last loop can pair them by index.
 */
#include "procedure/garch_fit/hetero_restrictions.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "module/sizes.h"

namespace kestrel {

HeteroRestrictions HeteroRestrictionsOf(const LinearHypothesis& restrictions, std::string_view ols_status,
                                        int first, int k, int n) {
  HeteroRestrictions out;
  for (int e = 0; e < restrictions.count && restrictions.parameters == k; ++e) {
    // The zeros after the copied coefficients keep a restriction from touching the likelihood's
    // other parameters; n must be at least the length of the given row.
    std::vector<double> row(sizes::Count(n), 0.0);
    const std::span<const double> given = restrictions.Row(e);
    std::copy(given.begin(), given.end(), row.begin());
    out.rows.push_back(std::move(row));
    out.relations.push_back({{}, variance::RelationKind::kEqual, restrictions.rhs[sizes::Count(e)]});
  }
  out.status.assign(sizes::Count(n), '1');
  for (int i = 0; i < k; ++i) {
    const std::size_t column = sizes::Count(i + first);
    // A column beyond the end of ols_status counts as not swept. With first 1 and status "110", i
    // = 0 stays estimated and i = 1 is held.
    if (column < ols_status.size() && ols_status[column] == '1') continue;
    out.status[sizes::Count(i)] = '0';
    out.held_regression.push_back(i);
    std::vector<double> row(sizes::Count(n), 0.0);
    row[sizes::Count(i)] = 1.0;
    out.rows.push_back(std::move(row));
    out.relations.push_back({{}, variance::RelationKind::kEqual, 0.0});
  }
  // The rows are all in place: their storage does not move any more.
  for (std::size_t r = 0; r < out.relations.size(); ++r) out.relations[r].coefficients = out.rows[r];
  return out;
}

}  // namespace kestrel
