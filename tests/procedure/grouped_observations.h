#pragma once
// Helpers over the simulated observations of the end-to-end fit tests: any
// record with a BY group number and the fields x1, x2 and y.
#include <vector>

#include "tests/estimation/least_squares_oracle.h"

namespace grouped_observations {

// The rows of one group, or of all groups when `group` is 0.
template <class Observation>
std::vector<Observation> GroupRows(const std::vector<Observation>& data, int group) {
  std::vector<Observation> rows;
  for (const Observation& o : data) {
    if (group == 0 || o.group == group) rows.push_back(o);
  }
  return rows;
}

// y on an intercept, x1 and x2.
template <class Observation>
estimation_test::Design PlainDesign(const std::vector<Observation>& rows) {
  estimation_test::Design d;
  d.columns = 3;
  for (const Observation& o : rows) {
    d.x.insert(d.x.end(), {1.0, o.x1, o.x2});
    d.y.push_back(o.y);
    ++d.rows;
  }
  return d;
}

}  // namespace grouped_observations
