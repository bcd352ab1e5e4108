#pragma once
// Row-indexed sparse storage of a packed symmetric matrix with every element
// of the lower triangle stored (index[0 .. n] row starts, then the columns;
// values[0 .. n-1] the diagonal), for the tests of the sparse modes.
#include <cstdint>
#include <vector>

#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer::test {

struct SparseStorage {
  std::vector<std::int32_t> index;
  std::vector<double> values;
  SparseStorage(const std::vector<double>& packed, int n) {
    index.assign(static_cast<std::size_t>(n + 1), 0);
    values.assign(static_cast<std::size_t>(n + 1), 0.0);
    for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = packed[Pos(i, i)];
    int next = n + 1;
    for (int i = 0; i < n; ++i) {
      index[static_cast<std::size_t>(i)] = next;
      for (int j = 0; j < i; ++j) {
        index.push_back(j);
        values.push_back(packed[Pos(i, j)]);
        ++next;
      }
    }
    index[static_cast<std::size_t>(n)] = next;
  }
};

}  // namespace kestrel::optimizer::test
