#pragma once
// The module's view of the HETERO oracle's rows: the oracle's values with
// its NaN replaced by the module's missing value, read in place. The view
// points into `values`, so the record is moved, never copied.
#include <cmath>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/variance/hetero_oracle.h"
#include "variance/variance_rows.h"

namespace kestrel::hetero_oracle {

struct ModuleRows {
  std::vector<double> values;
  variance::VarianceRows rows;
};

inline ModuleRows ModuleRowsOf(const Data& data) {
  ModuleRows m;
  m.values = data.values;
  for (double& v : m.values)
    if (std::isnan(v)) v = MissingValue();
  m.rows.values = m.values.data();
  m.rows.count = data.Count();
  m.rows.stride = data.k + 1 + data.m;
  return m;
}

}  // namespace kestrel::hetero_oracle
