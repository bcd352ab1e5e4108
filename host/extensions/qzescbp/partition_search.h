#pragma once
// The partitions of the rows into l + 1 regimes (l = 0 .. M breaks) with the
// smallest total sum of squared residuals, by dynamic programming over the
// segment SSR triangle (Bai and Perron 2003, section 3): with
// best(m, j) the least SSR of rows 0 .. j cut into m + 1 regimes,
//   best(0, j) = SSR(0, j),
//   best(m, j) = min over b of best(m - 1, b) + SSR(b + 1, j),
// every regime holding at least h = min_length rows. Ties go to the earliest
// break date. Cost O(M n^2); the j of one m are spread over threads.
#include <vector>

#include "host/extensions/qzescbp/segment_ssr.h"

namespace nuvhost::qzescbp {

struct Partition {
  bool feasible = false;  // false when the rows cannot hold l + 1 regimes of h rows
  double ssr = 0.0;
  std::vector<int> ends;  // the l break dates: the last row (0-based) of regimes 1 .. l
};

// Entry l = 0 .. max_breaks.
std::vector<Partition> OptimalPartitions(const SsrTriangle& triangle, int max_breaks, int threads);

// The one break inside rows first .. last with the least SSR, both parts
// holding at least min_part rows (at least the triangle's h); feasible false
// when the rows cannot hold two such parts.
Partition BestSingleBreak(const SsrTriangle& triangle, int first, int last, int min_part);

}  // namespace nuvhost::qzescbp
